// foreign_format.h - tells the common compressed formats by the magic number they begin with, so
// that decode can say "this is zstd data" instead of reading it as a damaged container.
#pragma once

#include <cstddef>
#include <cstdint>

// The name of the format whose magic number ABytes (ACount of them) begin with: "xz", "zstd", "gzip",
// "bzip2", "lz4" or "7z"; null for anything else. Four bytes tell every one of them apart from the
// others; no container begins with any of them except as a stream group of hundreds of thousands of
// streams, so a caller takes the name only once the bytes have failed as a container.
const char* ForeignFormatName(const uint8_t* ABytes, size_t ACount);
