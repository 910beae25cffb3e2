// page_buffer.cpp - buffers whose memory goes back to the system when freed.
#include "buffers/page_buffer.h"

#include <cstdint>
#include <new>
#include <vector>

#include "buffers/errors.h"
#include "platform/platform.h"
#include "platform/sync.h"

#if defined(__SANITIZE_ADDRESS__)
#define LZLIFT_ADDRESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LZLIFT_ADDRESS_CHECKED 1
#endif
#endif

#ifdef LZLIFT_ADDRESS_CHECKED
const size_t TPageBuffer::PAGE_MINIMUM = SIZE_MAX;
#else
const size_t TPageBuffer::PAGE_MINIMUM = 65536;
#endif

TPageBuffer::TPageBuffer(size_t ASize, const char* AWhat) : FSize(ASize) {
  FData = static_cast<uint8_t*>(ASize >= PAGE_MINIMUM ? platform::allocate_pages(ASize)
                                                      : ::operator new(ASize, std::nothrow));
  if (FData == nullptr) throw EOutOfMemory(AWhat);
}

void TPageBuffer::Reset() {
  if (FData == nullptr) return;
  if (FSize >= PAGE_MINIMUM)
    platform::free_pages(FData, FSize);
  else
    ::operator delete(FData);
  FData = nullptr;
  FSize = 0;
}

void TPageBuffer::Shrink(size_t AKeep) {
  if (FData != nullptr && FSize >= PAGE_MINIMUM && AKeep < FSize)
    platform::release_tail_pages(FData, FSize, AKeep);
}

namespace ReadOnlyPages {
namespace {
struct TRange {
  uintptr_t Begin;
  uintptr_t End;
};
// Written under the lock by Protect and Unprotect, read under it by Covers. Never destroyed: a thread
// may still ask while the process ends.
struct TTable {
  platform::TLock Lock;
  std::vector<TRange> Ranges;
};
TTable& table() {
  static TTable* const made = new TTable;
  return *made;
}
}  // namespace

size_t Protect(uint8_t* AData, size_t ASize) {
  const size_t page = platform::page_size();
  const size_t whole = ASize / page * page;
  if (whole == 0 || reinterpret_cast<uintptr_t>(AData) % page != 0) return 0;
  platform::TLockGuard hold(table().Lock);
  table().Ranges.reserve(table().Ranges.size() + 1);
  if (!platform::protect_pages(AData, whole, true)) return 0;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(AData);
  table().Ranges.push_back({begin, begin + whole});
  return whole;
}

void Unprotect(uint8_t* AData, size_t ASize) {
  if (ASize == 0) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(AData);
  platform::TLockGuard hold(table().Lock);
  for (size_t i = 0; i < table().Ranges.size(); i++) {
    if (table().Ranges[i].Begin != begin || table().Ranges[i].End != begin + ASize) continue;
    // Writable first: a range forgotten while still protected would fault its next writer.
    platform::protect_pages(AData, ASize, false);
    table().Ranges.erase(table().Ranges.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

bool Covers(const void* AData, size_t ASize) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(AData);
  if (ASize == 0 || begin + ASize < begin) return false;
  const uintptr_t end = begin + ASize;
  platform::TLockGuard hold(table().Lock);
  // Ranges that touch count as one: a window's pages and its look-ahead's are noted apart.
  uintptr_t covered = begin;
  for (bool grew = true; grew && covered < end;) {
    grew = false;
    for (const TRange& range : table().Ranges) {
      if (range.Begin <= covered && covered < range.End) {
        covered = range.End;
        grew = true;
      }
    }
  }
  return covered >= end;
}

}  // namespace ReadOnlyPages
