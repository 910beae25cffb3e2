// decode_sample.cpp - writes the containers of the decode benchmark to standard output through the
// program's container writer, as encode writes them (check records included), with text-like decoded
// bytes that the stand-in compresses well.
//   decode_sample windows   six stream groups, each one 8 MiB stream among forty 256 KiB streams
//   decode_sample tiny      4,000 stream groups of one 9-byte stream each
//   decode_sample largest-of <CONTAINER   the largest stream of a container, alone in a container;
//                                          on standard error the largest group's and stream's sizes
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "buffers/crc32.h"
#include "buffers/info.h"
#include "codec/levels.h"
#include "container/container_format.h"
#include "container/container_reader.h"
#include "container/container_writer.h"
#include "platform/platform.h"
#include "standin/standin_sample_data.h"
#include "support/codec_fixture.h"

namespace {

constexpr int32_t BIG = 8 * 1048576;
constexpr int32_t SMALL = 256 * 1024;

struct Group {
  std::vector<int32_t> sizes;
  int32_t gap = 0;  // the length of every gap
};

const uint8_t* bytes_of(const std::string& AData) { return reinterpret_cast<const uint8_t*>(AData.data()); }
int32_t length_of(const std::string& AData) { return static_cast<int32_t>(AData.size()); }
uint32_t crc_of(const std::string& AData) { return CRC32(0, bytes_of(AData), AData.size()); }

// What decode rebuilds ADecoded to with the option byte AOption: the stand-in's stream of it. Its
// length and CRC-32 are what the container's check counts for the stream.
std::string rebuilt(const std::string& ADecoded, uint8_t AOption) {
  const int32_t option = OptionOfByte(AOption);
  return make_stream(ADecoded, CodecIdOf(option), LevelOf(option));
}

// One stream group of AStreams' decoded bytes, rebuilt with AOption, every gap AGap.
void write_group(TContainerWriter& AWriter, const std::vector<std::string>& AStreams, uint8_t AOption,
                 const std::string& AGap) {
  std::vector<TGroupRecord> records;
  for (const std::string& decoded : AStreams) records.push_back({AOption, length_of(decoded)});
  AWriter.GroupHeader(records);
  for (const std::string& decoded : AStreams) AWriter.DecodedData(bytes_of(decoded), length_of(decoded));
  const uint32_t gap_crc = crc_of(AGap);
  for (size_t i = 0; i <= AStreams.size(); i++) {
    AWriter.Gap(bytes_of(AGap), length_of(AGap), gap_crc);
    if (i == AStreams.size()) break;
    const std::string stream = rebuilt(AStreams[i], AOption);
    AWriter.StoodFor(length_of(stream), crc_of(stream));
  }
  AWriter.EndGroup();
}

// Reads a container from standard input and writes, as a container, the stream with the most decoded
// bytes: the longest single rebuild of the container, which no number of processors shortens.
void write_largest_of_input(TContainerWriter& AWriter) {
  THandleStream input(platform::std_input_handle());
  TInfo info(DECINFCOUNT);
  std::string largest;
  uint8_t option = 0;
  int64_t largest_group = 0;  // decoded bytes and gaps
  TContainerReader reader(input);
  for (;;) {
    const TItem item = reader.Next();
    if (item.Kind == TItemKind::End) break;
    // Raw blocks and gaps are passed over by the reader.
    if (item.Kind != TItemKind::StreamGroup) continue;
    const int32_t streams = item.Count;
    info.Reset();
    int64_t group_bytes = reader.ReadGroupHeaders(streams, info);
    for (int32_t i = 0; i < streams; i++) {
      const auto size = static_cast<int32_t>(info.Get(i, Size1));
      std::string data(static_cast<size_t>(size), '\0');
      reader.ReadDecodedBytes(reinterpret_cast<uint8_t*>(data.data()), size);
      if (data.size() > largest.size()) {
        largest = std::move(data);
        option = static_cast<uint8_t>(info.Get(i, Option1));
      }
    }
    for (int32_t j = 0; j <= streams; j++) group_bytes += reader.NextGap();
    largest_group = std::max(largest_group, group_bytes);
  }
  std::fprintf(stderr, "%lld %zu\n", static_cast<long long>(largest_group), largest.size());
  if (!largest.empty()) write_group(AWriter, {largest}, option, "");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string layout = argc == 2 ? argv[1] : "";
  std::vector<Group> groups;
  if (layout == "windows") {
    // The large stream sits first, in the middle or last, window by window.
    for (int w = 0; w < 6; w++) {
      Group group{std::vector<int32_t>(40, SMALL), 64};
      group.sizes.insert(group.sizes.begin() + (w * 8) % 41, BIG);
      groups.push_back(group);
    }
  } else if (layout == "tiny") {
    groups.assign(4000, Group{{9}, 0});
  } else if (layout != "largest-of") {
    std::fprintf(stderr, "usage: decode_sample windows|tiny|largest-of\n");
    return 2;
  }
  bind_standin();
  try {
    THandleStream output(platform::std_output_handle());
    TContainerWriter writer(output);
    if (layout == "largest-of") {
      write_largest_of_input(writer);
    } else {
      uint64_t seed = 1;
      for (const Group& group : groups) {
        std::vector<std::string> streams;
        for (int32_t size : group.sizes) {
          const std::vector<uint8_t> data =
              standin::make_sample(standin::SampleKind::text, static_cast<size_t>(size), seed++);
          streams.emplace_back(data.begin(), data.end());
        }
        write_group(writer, streams, 8, std::string(static_cast<size_t>(group.gap), 'g'));
      }
    }
    writer.End();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "decode_sample: %s\n", failure.what());
    return 1;
  }
  return 0;
}
