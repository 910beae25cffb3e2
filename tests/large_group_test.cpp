// large_group_test.cpp - one window whose kept streams decode to more than the bound on a stream group:
// 200, 100 and 10 MiB of repeated bytes give one group of one stream and one of two, and the
// container restores the input exactly, also within a memory budget smaller than either group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffers/stream.h"
#include "decoder/decode.h"
#include "encoder/encode.h"
#include "support/codec_fixture.h"
#include "support/container_oracle.h"
#include "support/harness.h"
#include "support/test_data.h"

namespace {

std::string lzlift_test_text(size_t size) {
  const std::vector<uint8_t> bytes = lzlift_test::make_data(lzlift_test::DataKind::text, size, 42);
  return std::string(bytes.begin(), bytes.end());
}

int32_t read_le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + static_cast<size_t>(i)])) << (8 * i);
  return static_cast<int32_t>(v);
}

TEST(LargeGroup, GroupsSplitAtTheDecodedSizeBoundAndRoundTrip) {
  bind_standin();
  constexpr size_t MiB = 1 << 20;
  // Full blocks of one repeated byte are 6-byte fill blocks: large decoded sizes from small streams. A
  // fill block cannot open a stream, and a first block must be at least 64 bytes: text comes first.
  auto mostly_fill = [](size_t size, char c) {
    const std::string text = lzlift_test_text(262144);
    return make_stream(text + std::string(size - text.size(), c));
  };
  const std::string s0 = mostly_fill(200 * MiB, '\0');
  const std::string s1 = mostly_fill(100 * MiB, '\1');
  const std::string s2 = mostly_fill(10 * MiB, '\2');
  ASSERT_LT(s0.size() + s1.size() + s2.size(), 1000000u);
  const std::string input =
      std::string(100, 'a') + s0 + std::string(100, 'b') + s1 + s2 + std::string(4000, 'c');

  const std::string c = without_check_records(encode_bytes(input, 4));

  // Group 1: count 1, option 8, size 200 MiB, total 200 MiB, data, gap 0 (100 bytes), gap 1 (0).
  ASSERT_EQ(read_le32(c, 0), 1);
  EXPECT_EQ(c[4], '\x08');
  EXPECT_EQ(read_le32(c, 5), static_cast<int32_t>(200 * MiB));
  EXPECT_EQ(read_le32(c, 9), static_cast<int32_t>(200 * MiB));
  size_t at = 17 + 200 * MiB;
  EXPECT_EQ(read_le32(c, at), 100);
  at += 4 + 100;
  EXPECT_EQ(read_le32(c, at), 0) << "a group that is not the window's last ends with an empty gap";
  at += 4;
  // Group 2: count 2, sizes 100 MiB and 10 MiB, total 110 MiB.
  ASSERT_EQ(read_le32(c, at), 2);
  EXPECT_EQ(read_le32(c, at + 5), static_cast<int32_t>(100 * MiB));
  EXPECT_EQ(read_le32(c, at + 10), static_cast<int32_t>(10 * MiB));
  EXPECT_EQ(read_le32(c, at + 14), static_cast<int32_t>(110 * MiB));

  const DecodeOutcome restored = decode_bytes(c, 4);
  ASSERT_EQ(restored.error, "");
  ASSERT_EQ(restored.out.size(), input.size());
  EXPECT_TRUE(restored.out == input);

  // Within a memory budget smaller than either group, each group is read and rebuilt alone.
  TMemoryStream container;
  load_stream(container, c);
  TMemoryStream out;
  Decode(container, out, 3, nullptr, TDecodeLimits{64 * static_cast<int64_t>(MiB)});
  EXPECT_TRUE(stream_bytes(out) == input);
  unbind_codec();
}

}  // namespace
