// decided_streams.cpp - the streams earlier windows decided, found again by their bytes.
#include "encoder/decided_streams.h"

#include <cstring>

size_t TDecidedStreams::Held(const uint8_t* ABytes, int32_t ACSize, uint32_t ACrc, int32_t AClass) const {
  const auto [first, last] = FByKey.equal_range(KeyOf(ACSize, ACrc));
  for (auto at = first; at != last; ++at) {
    const auto index = static_cast<size_t>(at->second - FFirst);
    const TEntry& entry = FEntries[index];
    if (entry.Class == AClass && std::memcmp(entry.Bytes.data(), ABytes, static_cast<size_t>(ACSize)) == 0)
      return index;
  }
  return FEntries.size();
}

TDecision TDecidedStreams::Find(const uint8_t* ABytes, int32_t ACSize, uint32_t ACrc, int32_t AClass) const {
  const size_t held = Held(ABytes, ACSize, ACrc, AClass);
  return held < FEntries.size() ? FEntries[held].Decision : TDecision{};
}

void TDecidedStreams::Remember(const uint8_t* ABytes, int32_t ACSize, uint32_t ACrc, int32_t AClass,
                               const TDecision& ADecision) {
  if (ACSize <= 0 || ACSize > FCapacity) return;
  const size_t held = Held(ABytes, ACSize, ACrc, AClass);
  if (held < FEntries.size()) {
    TDecision& decision = FEntries[held].Decision;
    if (decision.Verdict == 0) decision.Verdict = ADecision.Verdict;
    decision.Tried |= ADecision.Tried;
    return;
  }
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
  FEntries.push_back({key, AClass, ADecision, std::vector<uint8_t>(ABytes, ABytes + ACSize)});
  try {
    FByKey.emplace(key, FFirst + FEntries.size() - 1);
  } catch (...) {
    FEntries.pop_back();
    throw;
  }
  FBytes += ACSize;
}
