// page_buffer.cpp - buffers whose memory goes back to the system when freed.
#include "buffers/page_buffer.h"

#include <cstdint>
#include <new>

#include "buffers/errors.h"
#include "platform/platform.h"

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
