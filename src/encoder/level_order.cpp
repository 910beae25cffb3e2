// level_order.cpp - the order of the (codec, level) pairs that verification tries.
#include "encoder/level_order.h"

#include <algorithm>

namespace {

// The published speed of a level in tenths of MB/s: a try's cost is its inverse, in whole numbers so
// that the order is the same on every machine.
int64_t speed_tenths(int32_t ALevel) {
  return static_cast<int64_t>(PublishedCompressSpeed(ALevel) * 10 + 0.5);
}

// The option values of class AClass's pairs in slot order: codec by codec, each in the fixed order.
TLevelList ClassPairs(int32_t AClass) {
  const TCodecSet codecs = CodecsOfClass(AClass);
  TLevelList list;
  for (int32_t k = codecs.First; k < codecs.First + codecs.Count; k++)
    for (int32_t level : TLevelOrder::FIXED_ORDER) list.Add(OptionValue(k, level));
  return list;
}

// Level 8 of each codec of the class: known before anything is learnt.
TLevelMask StartingPairs(int32_t AClass) {
  const TCodecSet codecs = CodecsOfClass(AClass);
  TLevelMask mask = 0;
  for (int32_t k = codecs.First; k < codecs.First + codecs.Count; k++) mask |= LevelBit(OptionValue(k, 8));
  return mask;
}

}  // namespace

TLevelMask TLevelList::Mask() const {
  TLevelMask mask = 0;
  for (size_t i = 0; i < Count; i++) mask |= LevelBit(Levels[i]);
  return mask;
}

TLevelList TLevelOrder::Search(TLevelMask AKnown, int32_t AClass) {
  TLevelList pairs = ClassPairs(AClass);
  std::stable_sort(pairs.Levels.begin(), pairs.Levels.begin() + static_cast<std::ptrdiff_t>(pairs.Count),
                   [](int32_t a, int32_t b) { return speed_tenths(LevelOf(a)) > speed_tenths(LevelOf(b)); });
  TLevelList list;
  for (int32_t option : pairs.Span())
    if ((AKnown & LevelBit(option)) == 0) list.Add(option);
  return list;
}

void TLevelOrder::EndWindow(std::span<const int64_t, TRY_SLOTS> AKept) {
  for (size_t i = 0; i < TRY_SLOTS; i++) {
    FWeight[i] = FWeight[i] / 2 + AKept[i];
    const auto k = static_cast<int32_t>(i / STREAM_LEVELS);
    if (AKept[i] > 0) FKnown |= LevelBit(OptionValue(k, FIXED_ORDER[i % STREAM_LEVELS]));
  }
}

TLevelMask CheapestFree(const TLevelList& AList) {
  TLevelMask free = 0;
  double cheapest = 0;
  for (const int32_t option : AList.Span()) {
    const double cost = Level8Equivalents(LevelOf(option), 1 << 20);
    if (free == 0 || cost < cheapest) {
      free = LevelBit(option);
      cheapest = cost;
    }
  }
  return free;
}

bool TLevelOrder::Learnt(int32_t AClass) const {
  TLevelMask pairs = 0;
  const TLevelList all = ClassPairs(AClass);
  for (const int32_t option : all.Span()) pairs |= LevelBit(option);
  return (FKnown & pairs) != 0;
}

TLevelList TLevelOrder::OrderWith(int32_t AClass, int32_t AFirst, const int64_t* AKept) const {
  TLevelList pairs = ClassPairs(AClass);
  // Share against cost: weight x speed, highest first; ties keep the slot order.
  const auto weight = [this, AKept](int32_t AOption) {
    const auto slot = static_cast<size_t>(LevelSlot(AOption));
    return (FWeight[slot] + (AKept != nullptr ? AKept[slot] : 0)) * speed_tenths(LevelOf(AOption));
  };
  std::stable_sort(pairs.Levels.begin(), pairs.Levels.begin() + static_cast<std::ptrdiff_t>(pairs.Count),
                   [&](int32_t a, int32_t b) { return weight(a) > weight(b); });
  // A pair that was known before takes its place in the learnt order.
  TLevelMask before = FKnown | StartingPairs(AClass);
  for (size_t i = 0; AKept != nullptr && i < pairs.Count; i++)
    if (AKept[static_cast<size_t>(LevelSlot(pairs.Levels[i]))] > 0) before |= LevelBit(pairs.Levels[i]);
  if (AFirst != 0 && (before & LevelBit(AFirst)) != 0) AFirst = 0;
  const TLevelMask known = before | (AFirst != 0 ? LevelBit(AFirst) : 0);
  TLevelList list;
  if (AFirst != 0) list.Add(AFirst);
  for (int32_t option : pairs.Span())
    if ((known & LevelBit(option)) != 0 && option != AFirst) list.Add(option);
  list.Free = CheapestFree(list);
  return list;
}

int32_t LevelSlot(int32_t AOption) {
  if (!IsKnownOption(AOption)) return -1;
  const int32_t level = LevelOf(AOption);
  const auto* at = std::find(TLevelOrder::FIXED_ORDER.begin(), TLevelOrder::FIXED_ORDER.end(), level);
  if (at == TLevelOrder::FIXED_ORDER.end()) return -1;
  return CodecIndexOf(AOption) * static_cast<int32_t>(STREAM_LEVELS) +
         static_cast<int32_t>(at - TLevelOrder::FIXED_ORDER.begin());
}

double TLevelWork::DecidedEquivalents() const {
  double work = 0;
  for (size_t slot = 0; slot < SIZE; slot++) {
    const auto level = static_cast<int32_t>(slot % LEVEL_SLOTS) + MIN_LEVEL;
    work += Level8Equivalents(level, Bytes[slot].load(std::memory_order_relaxed));
  }
  return work;
}
