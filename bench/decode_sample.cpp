// decode_sample.cpp - writes the containers of the decode benchmark to standard output, laid out block
// by block as encode lays them out, with text-like decoded bytes that the stand-in compresses well.
//   decode_sample windows   six stream groups, each one 8 MiB stream among forty 256 KiB streams
//   decode_sample tiny      4,000 stream groups of one 9-byte stream each
//   decode_sample largest-of <CONTAINER   the largest stream of a container, alone in a container;
//                                          on standard error the largest group's and stream's sizes
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "buffers/info.h"
#include "container/container_format.h"
#include "container/container_reader.h"
#include "platform/platform.h"
#include "standin/standin_sample_data.h"

namespace {

constexpr int32_t BIG = 8 * 1048576;
constexpr int32_t SMALL = 256 * 1024;

struct Group {
  std::vector<int32_t> sizes;
  int32_t gap = 0;  // the length of every gap
};

// Appends AValue's little-endian bytes.
template <class TInt>
void put(std::string& AOut, TInt AValue) {
  for (size_t i = 0; i < sizeof(TInt); i++)
    AOut.push_back(static_cast<char>(static_cast<std::make_unsigned_t<TInt>>(AValue) >> (8 * i)));
}

void write_all(const std::string& ABytes) {
  if (std::fwrite(ABytes.data(), 1, ABytes.size(), stdout) != ABytes.size()) {
    std::perror("decode_sample");
    std::exit(1);
  }
}

void write_group(const Group& AGroup, uint64_t& ASeed) {
  std::string head;
  put<int32_t>(head, static_cast<int32_t>(AGroup.sizes.size()));
  int64_t total = 0;
  for (int32_t size : AGroup.sizes) {
    put<int8_t>(head, 8);  // the level encode records
    put<int32_t>(head, size);
    total += size;
  }
  put<int64_t>(head, total);
  write_all(head);
  for (int32_t size : AGroup.sizes) {
    const std::vector<uint8_t> data =
        standin::make_sample(standin::SampleKind::text, static_cast<size_t>(size), ASeed++);
    write_all(std::string(data.begin(), data.end()));
  }
  std::string gaps;
  for (size_t i = 0; i <= AGroup.sizes.size(); i++) {
    put<int32_t>(gaps, AGroup.gap);
    gaps.append(static_cast<size_t>(AGroup.gap), 'g');
  }
  write_all(gaps);
}

// Reads a container from standard input and writes, as a container, the stream with the most decoded
// bytes: the longest single rebuild of the container, which no number of processors shortens.
int write_largest_of_input() {
  THandleStream input(platform::std_input_handle());
  TInfo info(DECINFCOUNT);
  std::string largest;
  int8_t level = 0;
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
        level = static_cast<int8_t>(info.Get(i, Option1));
      }
    }
    for (int32_t j = 0; j <= streams; j++) group_bytes += reader.NextGap();
    largest_group = std::max(largest_group, group_bytes);
  }
  std::fprintf(stderr, "%lld %zu\n", static_cast<long long>(largest_group), largest.size());
  std::string out;
  put<int32_t>(out, 1);
  put<int8_t>(out, level);
  put<int32_t>(out, static_cast<int32_t>(largest.size()));
  put<int64_t>(out, static_cast<int64_t>(largest.size()));
  out += largest;
  put<int32_t>(out, 0);
  put<int32_t>(out, 0);
  put<int32_t>(out, END_MARKER);
  write_all(out);
  return std::fflush(stdout) == 0 ? 0 : 1;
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
  } else if (layout == "largest-of") {
    return write_largest_of_input();
  } else if (layout == "tiny") {
    groups.assign(4000, Group{{9}, 0});
  } else {
    std::fprintf(stderr, "usage: decode_sample windows|tiny|largest-of\n");
    return 2;
  }
  uint64_t seed = 1;
  for (const Group& group : groups) write_group(group, seed);
  std::string end;
  put<int32_t>(end, END_MARKER);
  write_all(end);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
