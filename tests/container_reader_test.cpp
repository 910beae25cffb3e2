// container_reader_test.cpp - the container reader on its own: the bodies of raw blocks and stream
// groups read through it, or passed over when their reader wants only the heads, and the input ending
// inside a gap. Decode's behaviour on whole containers is in decode_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffers/info.h"
#include "container/container_format.h"
#include "container/container_reader.h"
#include "container/container_writer.h"
#include "support/container_writing.h"

namespace {

// AStream holding AContainer, at its start.
void fill(TMemoryStream& AStream, const std::string& AContainer) {
  AStream.WriteBuffer(AContainer.data(), static_cast<int32_t>(AContainer.size()));
  AStream.SetPosition(0);
}

std::string read_all(TMemoryStream& AStream) {
  std::string text(static_cast<size_t>(AStream.GetSize()), '\0');
  AStream.SetPosition(0);
  AStream.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
  return text;
}

// A raw block, a group of two streams with gaps "g0", "" and "gap two", an empty raw block; with checks.
std::string sample_container() {
  TMemoryStream out;
  TContainerWriter writer(out);
  write_raw_block(writer, "raw bytes");
  const std::string first(5000, 'a'), second = "bbbb";
  const TGroupRecord records[] = {{8, 5000}, {0xFE, 4}};
  writer.GroupHeader(records);
  writer.DecodedData(bytes_of(first), 5000);
  writer.DecodedData(bytes_of(second), 4);
  write_gap(writer, "g0");
  write_stood_for(writer, "s0");
  write_gap(writer, "");
  write_stood_for(writer, "s1");
  write_gap(writer, "gap two");
  writer.EndGroup();
  write_raw_block(writer, "");
  writer.End();
  return read_all(out);
}

// What a walk saw: one line per item, with the body where it was read.
enum class Walk { ReadBodies, HeadsOnly, DecodedDataOnly };

std::vector<std::string> walk(const std::string& AContainer, Walk AWalk) {
  TMemoryStream input;
  fill(input, AContainer);
  TContainerReader reader(input);
  std::vector<std::string> seen;
  for (TItem item = reader.Next();; item = reader.Next()) {
    if (item.Kind == TItemKind::End) {
      seen.push_back("end");
      break;
    }
    if (item.Kind == TItemKind::Check) {
      seen.push_back("check " + std::to_string(item.Block));
    } else if (item.Kind == TItemKind::RawBlock) {
      std::string line = "raw " + std::to_string(item.Length);
      if (AWalk == Walk::ReadBodies) {
        TMemoryStream body;
        reader.CopyBytes(body, item.Length);
        line += " " + read_all(body);
      }
      seen.push_back(line);
    } else {
      TInfo info(DECINFCOUNT);
      std::string line = "group total " + std::to_string(reader.ReadGroupHeaders(item.Count, info));
      if (AWalk != Walk::HeadsOnly) {
        for (int32_t i = 0; i < item.Count; i++) {
          std::string decoded(info.Get(i, Size1), '\0');
          reader.ReadDecodedBytes(reinterpret_cast<uint8_t*>(decoded.data()),
                                  static_cast<int32_t>(decoded.size()));
          line += " option " + std::to_string(info.Get(i, Option1)) + " " + decoded.substr(0, 3);
        }
      }
      if (AWalk == Walk::ReadBodies) {
        for (int32_t j = 0; j <= item.Count; j++) {
          const int32_t length = reader.NextGap();
          std::string gap(static_cast<size_t>(length), '\0');
          int32_t read = 0;
          reader.ReadBytes(reinterpret_cast<uint8_t*>(gap.data()), length, read);
          EXPECT_EQ(read, length);
          line += " gap '" + gap + "'";
        }
      }
      seen.push_back(line);
    }
  }
  EXPECT_EQ(input.GetPosition(), input.GetSize()) << "the walk stopped before the end of the input";
  return seen;
}

TEST(ContainerReader, ReadsEveryBodyOrPassesOverWhatIsLeftUnread) {
  const std::string container = sample_container();
  const std::vector<std::string> bodies = walk(container, Walk::ReadBodies);
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        "raw 9 raw bytes", "check 1",
                        "group total 5004 option 8 aaa option 254 bbb gap 'g0' gap '' gap 'gap two'",
                        "check 2", "raw 0 ", "check 3", "end"}));
  // Whatever is left of a body is read and dropped by the next item: the heads are the same.
  const std::vector<std::string> heads = walk(container, Walk::HeadsOnly);
  EXPECT_EQ(heads, (std::vector<std::string>{"raw 9", "check 1", "group total 5004", "check 2", "raw 0",
                                             "check 3", "end"}));
  const std::vector<std::string> decoded = walk(container, Walk::DecodedDataOnly);
  EXPECT_EQ(decoded[2], "group total 5004 option 8 aaa option 254 bbb");
  EXPECT_EQ(decoded.size(), heads.size());
}

// A gap length below 0 stands for no bytes: the next gap's length follows it at once.
TEST(ContainerReader, ANegativeGapLengthHoldsNoBytes) {
  std::string container;
  const auto le32 = [&](int32_t AValue) {
    for (int i = 0; i < 4; i++)
      container.push_back(static_cast<char>(static_cast<uint32_t>(AValue) >> (8 * i)));
  };
  le32(1);
  container.push_back(8);
  le32(3);
  le32(3);
  le32(0);  // the total's high half
  container += "abc";
  le32(-5);
  le32(2);
  container += "xy";
  le32(END_MARKER);
  TMemoryStream input;
  fill(input, container);
  TContainerReader reader(input);
  const TItem item = reader.Next();
  ASSERT_EQ(item.Kind, TItemKind::StreamGroup);
  TInfo info(DECINFCOUNT);
  EXPECT_EQ(reader.ReadGroupHeaders(item.Count, info), 3);
  uint8_t decoded[3];
  reader.ReadDecodedBytes(decoded, 3);
  EXPECT_EQ(reader.NextGap(), 0);
  EXPECT_EQ(reader.NextGap(), 2);
  EXPECT_EQ(reader.Next().Kind, TItemKind::End);
}

// The input ends inside a gap: the pieces read before the end are counted, and the reader says where.
TEST(ContainerReader, AGapCutShortCountsThePiecesReadBeforeTheEnd) {
  TMemoryStream out;
  TContainerWriter writer(out);
  const std::string decoded(100, 'd'), gap(300000, 'g');
  const TGroupRecord records[] = {{8, 100}};
  writer.GroupHeader(records);
  writer.DecodedData(bytes_of(decoded), 100);
  write_gap(writer, gap);
  write_stood_for(writer, "s");
  write_gap(writer, "");
  writer.EndGroup();
  writer.End();
  const std::string whole = read_all(out);
  const size_t gap_start = whole.find(gap);
  ASSERT_NE(gap_start, std::string::npos);
  TMemoryStream input;
  fill(input, whole.substr(0, gap_start + 2 * TContainerReader::COPY_PIECE + 10));
  TContainerReader reader(input);
  const TItem item = reader.Next();
  ASSERT_EQ(item.Kind, TItemKind::StreamGroup);
  TInfo info(DECINFCOUNT);
  reader.ReadGroupHeaders(item.Count, info);
  uint8_t bytes[100];
  reader.ReadDecodedBytes(bytes, 100);
  const int32_t length = reader.NextGap();
  ASSERT_EQ(length, 300000);
  std::string into(static_cast<size_t>(length), '\0');
  int32_t read = 0;
  EXPECT_THROW(reader.ReadBytes(reinterpret_cast<uint8_t*>(into.data()), length, read), EInputEnded);
  EXPECT_EQ(read, 2 * TContainerReader::COPY_PIECE);
  EXPECT_EQ(into.substr(0, static_cast<size_t>(read)), gap.substr(0, static_cast<size_t>(read)));
  EXPECT_EQ(reader.InputEndedWhere(), "inside block 1 (stream group 1)");
}

}  // namespace
