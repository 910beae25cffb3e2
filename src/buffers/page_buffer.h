// page_buffer.h - a buffer of bytes that gives its memory back to the system when it is freed, so
// that the memory a process holds follows what it uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// Buffers from PAGE_MINIMUM bytes up are taken from the system in whole pages and given back when
// freed; an allocator would keep much of what is freed for later, in the arenas of the threads that
// freed it. Smaller ones come from the allocator. The contents of a new buffer are not defined.
// Moves, never copies; one thread at a time.
class TPageBuffer {
 public:
  // SIZE_MAX under the address checker: there every buffer comes from the allocator, which guards
  // its edges.
  static const size_t PAGE_MINIMUM;

  TPageBuffer() = default;
  // Fails with EOutOfMemory (AWhat the text of its cause) when the memory cannot be had.
  TPageBuffer(size_t ASize, const char* AWhat);
  TPageBuffer(TPageBuffer&& AOther) noexcept { *this = std::move(AOther); }
  TPageBuffer& operator=(TPageBuffer&& AOther) noexcept {
    if (this != &AOther) {
      Reset();
      FData = std::exchange(AOther.FData, nullptr);
      FSize = std::exchange(AOther.FSize, 0);
    }
    return *this;
  }
  ~TPageBuffer() { Reset(); }

  uint8_t* Get() const { return FData; }
  explicit operator bool() const { return FData != nullptr; }
  // Frees the memory; the buffer is then empty.
  void Reset();
  // Gives the whole pages past the first AKeep bytes back to the system (a buffer from the allocator
  // stays as it is); the bytes past AKeep must not be touched after.
  void Shrink(size_t AKeep);

 private:
  uint8_t* FData = nullptr;
  size_t FSize = 0;
};

// Memory that the codec library may read and must not write: whole pages made readable only while
// the library may see them, and a table of them, so that the calls into the library can tell whether
// the bytes they hand over are safe from it (then they need no other check) and whether a fault was a
// write into such bytes. Pages may be offered instead of sealed at once: they are sealed (made
// readable only) by the next Seal, before the library is next called, so that memory the library
// never sees costs nothing (sealing a window of 32 MiB and opening it again takes about 1 ms). Any
// thread; the table's lock is held only inside these calls.
namespace ReadOnlyPages {
// Makes the whole pages of [AData, AData + ASize) readable only now and notes them. AData must begin
// a page; the part of a page past ASize stays writable. Returns the bytes from AData now readable
// only (a multiple of the page size, 0 when the system refused or ASize is below a page).
size_t Protect(uint8_t* AData, size_t ASize);
// Notes the same pages to be sealed by the next Seal; returns their bytes as Protect does. They must
// not be written from now on.
size_t Offer(uint8_t* AData, size_t ASize);
// Makes pages that Protect or Offer noted writable again (when they were sealed) and forgets them:
// AData and the size returned for it.
void Unprotect(uint8_t* AData, size_t ASize);
// Seals every page offered so far (pages that the system will not seal are forgotten), then tells
// whether every byte of [AData, AData + ASize) lies in sealed pages (false for ASize 0). Called
// before each call into the library.
bool Seal(const void* AData, size_t ASize);
// Whether every byte of [AData, AData + ASize) lies in sealed pages, sealing nothing (ASize > 0).
bool Covers(const void* AData, size_t ASize);
}  // namespace ReadOnlyPages
