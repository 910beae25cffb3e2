// page_buffer.cpp - buffers whose memory goes back to the system when freed.
#include "buffers/page_buffer.h"

#include <cstdint>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/sync.h"
#include "runtime/errors.h"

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
  // The nothrow form of new returns null instead of throwing std::bad_alloc, so a failure of
  // either source meets the one null check below.
  FData = static_cast<uint8_t*>(ASize >= PAGE_MINIMUM ? platform::allocate_pages(ASize)
                                                      : ::operator new(ASize, std::nothrow));
  if (FData == nullptr) throw EOutOfMemory(AWhat);
}

void TPageBuffer::Reset() {
  if (FData == nullptr) return;
  // Must be the same test as in the constructor, so that memory goes back to where it came from.
  if (FSize >= PAGE_MINIMUM)
    platform::free_pages(FData, FSize);
  else
    ::operator delete(FData);
  FData = nullptr;
  FSize = 0;
}

void TPageBuffer::Shrink(size_t AKeep) {
  // FSize keeps the full size after the tail is released: Reset needs it to choose free_pages
  // again and to name the whole range.
  if (FData != nullptr && FSize >= PAGE_MINIMUM && AKeep < FSize)
    platform::release_tail_pages(FData, FSize, AKeep);
}

namespace ReadOnlyPages {
namespace {
struct TRange {
  uintptr_t Begin;
  uintptr_t End;
  bool Sealed;  // readable only now; else offered, and sealed by the next Seal
};
// Written under the lock by every call here. Never destroyed: a thread may still ask while the
// process ends.
struct TTable {
  platform::TLock Lock;
  std::vector<TRange> Ranges;
};
TTable& table() {
  static TTable* const made = new TTable;
  return *made;
}

// The whole pages from AData, ASize bytes: 0 when AData does not begin a page.
size_t whole_pages(const uint8_t* AData, size_t ASize) {
  const size_t page = platform::page_size();
  return reinterpret_cast<uintptr_t>(AData) % page != 0 ? 0 : ASize / page * page;
}

size_t note(uint8_t* AData, size_t ASize, bool ASealed) {
  const size_t whole = whole_pages(AData, ASize);
  if (whole == 0) return 0;
  TTable& t = table();
  platform::TLockGuard hold(t.Lock);
  t.Ranges.reserve(t.Ranges.size() + 1);
  if (ASealed && !platform::protect_pages(AData, whole, true)) return 0;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(AData);
  t.Ranges.push_back({begin, begin + whole, ASealed});
  return whole;
}

// Whether the sealed ranges hold every byte of [ABegin, AEnd); ranges that touch count as one (a
// window's pages and its look-ahead's are noted apart). Under the lock.
bool covered_by_sealed(const TTable& ATable, uintptr_t ABegin, uintptr_t AEnd) {
  uintptr_t covered = ABegin;
  for (bool grew = true; grew && covered < AEnd;) {
    grew = false;
    for (const TRange& range : ATable.Ranges) {
      if (range.Sealed && range.Begin <= covered && covered < range.End) {
        covered = range.End;
        grew = true;
      }
    }
  }
  return covered >= AEnd;
}
}  // namespace

size_t Protect(uint8_t* AData, size_t ASize) { return note(AData, ASize, true); }

size_t Offer(uint8_t* AData, size_t ASize) { return note(AData, ASize, false); }

void Unprotect(uint8_t* AData, size_t ASize) {
  if (ASize == 0) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(AData);
  TTable& t = table();
  platform::TLockGuard hold(t.Lock);
  for (size_t i = 0; i < t.Ranges.size(); i++) {
    if (t.Ranges[i].Begin != begin || t.Ranges[i].End != begin + ASize) continue;
    // Writable first: a range forgotten while still sealed would fault its next writer.
    if (t.Ranges[i].Sealed) platform::protect_pages(AData, ASize, false);
    t.Ranges.erase(t.Ranges.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

bool Seal(const void* AData, size_t ASize) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(AData);
  TTable& t = table();
  platform::TLockGuard hold(t.Lock);
  for (size_t i = 0; i < t.Ranges.size();) {
    TRange& range = t.Ranges[i];
    if (!range.Sealed) {
      range.Sealed =
          platform::protect_pages(reinterpret_cast<void*>(range.Begin), range.End - range.Begin, true);
      // Pages the system would not make readable only are no concern of the table's.
      if (!range.Sealed) {
        t.Ranges.erase(t.Ranges.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    }
    i++;
  }
  if (ASize == 0 || begin + ASize < begin) return false;
  return covered_by_sealed(t, begin, begin + ASize);
}

bool Covers(const void* AData, size_t ASize) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(AData);
  if (ASize == 0 || begin + ASize < begin) return false;
  TTable& t = table();
  platform::TLockGuard hold(t.Lock);
  return covered_by_sealed(t, begin, begin + ASize);
}

}  // namespace ReadOnlyPages
