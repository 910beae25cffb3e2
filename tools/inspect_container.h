// inspect_container.h - lzlift-inspect's listing of a container (or of containers joined), as
// `xz --list` lists an .xz file: what it restores, its containers and blocks, the streams it keeps
// per codec and level, its check version and its ratio. Read with the program's own container reader.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "buffers/stream.h"
#include "codec/levels.h"

// What the first bytes of a file say of it: a container begins with the open record (every container
// that e writes since it writes checks), or is the end marker alone (an empty input's). An older
// container without checks tells nothing of itself; --list reads one.
bool LooksLikeContainer(const uint8_t* AFirst, int32_t ACount);

struct TListOptions {
  std::string Name;      // the file's name, as the lines give it
  bool Json = false;     // one JSON record per line, each with its "type"
  bool Verbose = false;  // a row per block and a row per codec and level
};

// Reads the container from AInput to its end and prints the listing on standard output: per block
// (with AOptions.Verbose in the text; always in JSON) and a summary. The restored bytes are not
// rebuilt, so the checks' CRCs are not compared (that is what `lzlift d` does); their places and
// the rest of the format are. A container that does not read to its end raises the reader's
// EStreamError, after the rows of the blocks before the fault.
void ListContainers(TStream& AInput, const TListOptions& AOptions);

// " (codec 8: 300, 9: 143)" for the streams kept per codec index, the codecs that kept none left out;
// empty when none kept any.
std::string KeptPerCodecText(const std::array<int64_t, CODEC_COUNT>& AKept);
