// inspect_container.cpp - lzlift-inspect's listing of containers, read item by item with the
// program's own container reader.
#include "inspect_container.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "buffers/counting_stream.h"
#include "buffers/info.h"
#include "codec/oodle_dll.h"
#include "container/container_format.h"
#include "container/container_reader.h"
#include "decoder/recompress.h"

namespace {

// "812 B", "12.5 KiB", "1.2 GiB".
std::string human_bytes(int64_t ABytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = double(ABytes);
  int unit = 0;
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    unit++;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

// A name as a JSON string: quotes, backslashes and control bytes escaped.
std::string json_string(const std::string& AText) {
  std::string out = "\"";
  for (unsigned char c : AText) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One block as the listing shows it.
struct TBlockRow {
  int64_t Number = 0;     // from 1, through joined containers
  int64_t Container = 0;  // from 1
  int64_t Offset = 0;     // where its count begins in the file
  int64_t Bytes = 0;      // its bytes in the file, its check records not counted
  bool Group = false;
  int32_t Streams = 0;
  int64_t Restored = 0;  // the input it stands for
  int64_t Decoded = 0;   // a group's decoded bytes
};

class TLister {
 public:
  explicit TLister(const TListOptions& AOptions) : FOptions(AOptions) {}

  void Row(const TBlockRow& ARow) {
    if (FOptions.Json) {
      std::printf("{\"type\":\"block\",\"block\":%" PRId64 ",\"container\":%" PRId64 ",\"offset\":%" PRId64
                  ",\"bytes\":%" PRId64 ",\"kind\":\"%s\",\"streams\":%d,\"restored\":%" PRId64
                  ",\"decoded\":%" PRId64 "}\n",
                  ARow.Number, ARow.Container, ARow.Offset, ARow.Bytes, ARow.Group ? "group" : "raw",
                  ARow.Streams, ARow.Restored, ARow.Decoded);
    } else if (FOptions.Verbose) {
      if (!FHeaded)
        std::printf("%7s %9s %14s %12s %6s %7s %12s %12s\n", "block", "container", "offset", "bytes", "kind",
                    "streams", "restored", "decoded");
      FHeaded = true;
      std::printf("%7" PRId64 " %9" PRId64 " %14" PRId64 " %12" PRId64 " %6s %7d %12" PRId64 " %12" PRId64
                  "\n",
                  ARow.Number, ARow.Container, ARow.Offset, ARow.Bytes, ARow.Group ? "group" : "raw",
                  ARow.Streams, ARow.Restored, ARow.Decoded);
    }
  }

  const TListOptions& FOptions;
  bool FHeaded = false;
};

}  // namespace

bool LooksLikeContainer(const uint8_t* AFirst, int32_t ACount) {
  if (ACount == 4 && std::memcmp(AFirst, "\xFF\xFF\xFF\xFF", 4) == 0) return true;
  if (ACount < 8 || std::memcmp(AFirst, "\0\0\0\0", 4) != 0 || AFirst[7] != CHECK_TAG_OPEN) return false;
  const uint32_t version = AFirst[4] | uint32_t{AFirst[5]} << 8 | uint32_t{AFirst[6]} << 16;
  return version == CHECK_VERSION || version == CHECK_VERSION_BLOCKS;
}

void ListContainers(TStream& AInput, const TListOptions& AOptions) {
  std::atomic<int64_t> read{0};
  TCountingStream counted(AInput, read);
  TContainerReader reader(counted);
  TLister lister(AOptions);
  std::array<int64_t, WORK_SLOTS> keptPerLevel{};
  std::array<int64_t, CODEC_COUNT> keptPerCodec{};
  int64_t containers = 0, blocks = 0, groups = 0, streams = 0, restored = 0, decoded = 0;
  bool version1 = false, version2 = false;
  std::vector<uint8_t> decodedBytes;  // of the stream being rebuilt
  TMemoryStream work;                 // its rebuild
  bool unknown = false;               // a group's streams could not be rebuilt: no library
  try {
    for (;;) {
      const TItem item = reader.Next();
      if (item.Kind == TItemKind::End) break;
      if (item.Kind == TItemKind::Check) {
        (item.Running ? version2 : version1) = true;
        continue;
      }
      // The head just read: a count, and a raw block's length.
      const int64_t headBytes = item.Kind == TItemKind::RawBlock ? 8 : 4;
      TBlockRow row;
      row.Number = item.Block;
      if (item.First) containers++;
      row.Container = std::max<int64_t>(containers, 1);
      row.Offset = read.load() - headBytes;
      blocks++;
      if (item.Kind == TItemKind::RawBlock) {
        row.Restored = item.Length;
        row.Bytes = headBytes + item.Length;
      } else {
        groups++;
        row.Group = true;
        row.Streams = item.Count;
        TInfo info(DECINFCOUNT);
        row.Decoded = reader.ReadGroupHeaders(item.Count, info);
        // As d does: an option value that names no codec and level ends the listing.
        TakeOptionValues(item.Group, info);
        for (int32_t j = 0; j < item.Count; j++) {
          const auto option = static_cast<int32_t>(info.Get(j, Option1));
          keptPerLevel[WorkSlot(option)]++;
          keptPerCodec[static_cast<size_t>(CodecIndexOf(option))]++;
        }
        // Each stream's decoded bytes are compressed again, as d rebuilds them, for the length it has
        // in the input; without a library that is not known.
        const bool rebuild = OodleDLL::OodleLZ_Compress != nullptr;
        for (int32_t j = 0; j < item.Count; j++) {
          const auto size = static_cast<int32_t>(info.Get(j, Size1));
          decodedBytes.clear();
          for (int32_t done = 0; done < size;) {
            const int32_t piece = std::min(size - done, TContainerReader::COPY_PIECE);
            decodedBytes.resize(static_cast<size_t>(done + piece));
            reader.ReadDecodedBytes(decodedBytes.data() + done, piece);
            done += piece;
          }
          if (!rebuild) continue;
          const TRebuilt rebuilt =
              RebuildStream(decodedBytes.data(), size, static_cast<int32_t>(info.Get(j, Option1)), work);
          CheckRebuilt(item.Group, j, size, rebuilt);
          row.Restored += rebuilt.Result;
        }
        if (!rebuild) {
          row.Restored = -1;
          unknown = true;
        }
        // Count, headers and total, the decoded bytes, then each gap's length and bytes.
        row.Bytes = headBytes + 5 * int64_t{item.Count} + 8 + row.Decoded;
        for (int32_t g = 0; g <= item.Count; g++) {
          const int32_t gap = reader.NextGap();
          if (row.Restored >= 0) row.Restored += gap;
          row.Bytes += 4 + gap;
        }
        streams += item.Count;
        decoded += row.Decoded;
      }
      if (row.Restored >= 0) restored += row.Restored;
      lister.Row(row);
    }
  } catch (const EInputEnded&) {
    // Where it ended, as d says it.
    throw EStreamError(Msg::TruncatedContainer(reader.InputEndedWhere()));
  }
  // A container without blocks (an empty input's) is counted as one when nothing else is there.
  if (containers == 0) containers = 1;
  const int64_t fileBytes = read.load();
  const char* checks = version2 ? (version1 ? "1 and 2" : "2") : (version1 ? "1" : "none");
  const double ratio = restored > 0 ? double(fileBytes) / double(restored) : 0.0;
  char ratioText[32] = "null";
  if (!unknown && restored > 0) std::snprintf(ratioText, sizeof ratioText, "%.4f", ratio);
  const std::string restoredJson = unknown ? "null" : std::to_string(restored);

  if (AOptions.Json) {
    std::string perLevel;
    for (int32_t k = 0; k < CODEC_COUNT; k++) {
      for (int32_t level = MIN_LEVEL; level <= MAX_LEVEL; level++) {
        if (level == 0) continue;
        const int64_t n = keptPerLevel[WorkSlot(OptionValue(k, level))];
        if (n == 0) continue;
        if (!perLevel.empty()) perLevel += ",";
        perLevel += "{\"codec\":" + std::to_string(CODEC_IDS[k]) + ",\"level\":" + std::to_string(level) +
                    ",\"streams\":" + std::to_string(n) + "}";
      }
    }
    std::printf("{\"type\":\"summary\",\"file\":%s,\"kind\":\"container\",\"containers\":%" PRId64
                ",\"blocks\":%" PRId64 ",\"groups\":%" PRId64 ",\"streams\":%" PRId64 ",\"bytes\":%" PRId64
                ",\"restored\":%s,\"decoded\":%" PRId64
                ",\"ratio\":%s,\"check_version\":\"%s\",\"kept\":[%s]}\n",
                json_string(AOptions.Name).c_str(), containers, blocks, groups, streams, fileBytes,
                restoredJson.c_str(), decoded, ratioText, checks, perLevel.c_str());
    return;
  }
  const std::string perCodec = KeptPerCodecText(keptPerCodec);
  std::string size = human_bytes(restored) + " restored from " + human_bytes(fileBytes);
  if (unknown) {
    size = human_bytes(fileBytes) + ", restored size not known (no codec library to rebuild its streams)";
  } else if (restored > 0) {
    char text[32];
    std::snprintf(text, sizeof text, " (ratio %.3f)", ratio);
    size += text;
  }
  std::printf("%s: %s, %" PRId64 " container%s, %" PRId64 " block%s, %" PRId64 " stream%s kept%s, %s%s\n",
              AOptions.Name.c_str(), size.c_str(), containers, containers == 1 ? "" : "s", blocks,
              blocks == 1 ? "" : "s", streams, streams == 1 ? "" : "s", perCodec.c_str(),
              version1 || version2 ? "check version " : "no checks", version1 || version2 ? checks : "");
  if (!AOptions.Verbose) return;
  if (!unknown)
    std::printf("restored %" PRId64 " bytes from %" PRId64 " bytes; %" PRId64 " stream groups hold %" PRId64
                " decoded bytes\n",
                restored, fileBytes, groups, decoded);
  if (streams > 0) {
    std::printf("%6s %6s %8s\n", "codec", "level", "kept");
    for (int32_t k = 0; k < CODEC_COUNT; k++) {
      for (int32_t level = MIN_LEVEL; level <= MAX_LEVEL; level++) {
        if (level == 0) continue;
        const int64_t n = keptPerLevel[WorkSlot(OptionValue(k, level))];
        if (n > 0) std::printf("%6d %6d %8" PRId64 "\n", CODEC_IDS[k], level, n);
      }
    }
  }
}

std::string KeptPerCodecText(const std::array<int64_t, CODEC_COUNT>& AKept) {
  std::string text;
  for (int32_t k = 0; k < CODEC_COUNT; k++) {
    if (AKept[static_cast<size_t>(k)] == 0) continue;
    text += std::string(text.empty() ? " (codec " : ", ") + std::to_string(CODEC_IDS[k]) + ": " +
            std::to_string(AKept[static_cast<size_t>(k)]);
  }
  return text.empty() ? text : text + ")";
}
