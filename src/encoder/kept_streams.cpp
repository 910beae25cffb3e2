// kept_streams.cpp - the streams earlier windows kept, found again by their bytes.
#include "encoder/kept_streams.h"

#include <cstring>

const TKeptStreams::TEntry* TKeptStreams::Held(const uint8_t* ABytes, int32_t ACSize, uint32_t ACrc,
                                               int32_t AClass) const {
  const auto [first, last] = FByKey.equal_range(KeyOf(ACSize, ACrc));
  for (auto at = first; at != last; ++at) {
    const TEntry& entry = FEntries[static_cast<size_t>(at->second - FFirst)];
    if (entry.Class == AClass && std::memcmp(entry.Bytes.data(), ABytes, static_cast<size_t>(ACSize)) == 0)
      return &entry;
  }
  return nullptr;
}

uint8_t TKeptStreams::Find(const uint8_t* ABytes, int32_t ACSize, uint32_t ACrc, int32_t AClass) const {
  const TEntry* entry = Held(ABytes, ACSize, ACrc, AClass);
  return entry != nullptr ? entry->Verdict : 0;
}

void TKeptStreams::Remember(const uint8_t* ABytes, int32_t ACSize, uint32_t ACrc, int32_t AClass,
                            uint8_t AVerdict) {
  if (ACSize <= 0 || ACSize > FCapacity || AVerdict == 0 || Held(ABytes, ACSize, ACrc, AClass) != nullptr)
    return;
  while (FBytes + ACSize > FCapacity) {
    const TEntry& oldest = FEntries.front();
    const auto [first, last] = FByKey.equal_range(oldest.Key);
    for (auto at = first; at != last; ++at)
      if (at->second == FFirst) {
        FByKey.erase(at);
        break;
      }
    FBytes -= static_cast<int64_t>(oldest.Bytes.size());
    FEntries.pop_front();
    FFirst++;
  }
  const uint64_t key = KeyOf(ACSize, ACrc);
  FEntries.push_back({key, AClass, AVerdict, std::vector<uint8_t>(ABytes, ABytes + ACSize)});
  try {
    FByKey.emplace(key, FFirst + FEntries.size() - 1);
  } catch (...) {
    FEntries.pop_back();
    throw;
  }
  FBytes += ACSize;
}
