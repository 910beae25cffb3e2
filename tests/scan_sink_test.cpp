// scan_sink_test.cpp - the scan scheduler alone, against a sink that records what it is handed: every
// stream of a window, in input order, with its decoded bytes, and the CRC-32 of the window's pieces,
// the same on any number of processors; a sink that is full takes no more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffers/crc32.h"
#include "encoder/row_sink.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/scan_window.h"
#include "support/test_data.h"

namespace {

constexpr auto& text = lzlift_test::text_without_block_starts;

struct TRecorded {
  int64_t Offset;
  int32_t CSize;
  std::string Decoded;
  bool operator==(const TRecorded&) const = default;
};

class TRecordingSink final : public TRowSink {
 public:
  explicit TRecordingSink(size_t ATakes = SIZE_MAX) : FTakes(ATakes) {}
  bool StoreFull() const override { return Rows.size() >= FTakes; }
  bool Record(const TCandidate& AFound, int32_t ADecodedLength, TPoolBuffer ADecoded) override {
    if (StoreFull()) return false;
    Rows.push_back(
        {AFound.Offset, AFound.CSize,
         std::string(reinterpret_cast<const char*>(ADecoded.Data()), static_cast<size_t>(ADecodedLength))});
    return true;
  }
  TWindowCrcs& Crcs() override { return WindowCrcs; }

  std::vector<TRecorded> Rows;
  TWindowCrcs WindowCrcs;

 private:
  size_t FTakes;
};

class ScanSink : public StandinFixture {};

TEST_F(ScanSink, EveryStreamReachesTheSinkInInputOrderOnAnyNumberOfProcessors) {
  std::string input;
  std::vector<TRecorded> expected;
  for (uint32_t i = 0; i < 24; i++) {
    input += std::string(40 + 7 * i, 'q');
    const std::string decoded = text(9000 + 1700 * i, 50 + i);
    const std::string stream = make_stream(decoded, 8, i % 3 == 0 ? 4 : 8);
    expected.push_back({static_cast<int64_t>(input.size()), static_cast<int32_t>(stream.size()), decoded});
    input += stream;
  }
  input += std::string(3000, 'z');
  for (const int32_t processors : {1, 2, 3, 8}) {
    SCOPED_TRACE(processors);
    TRecordingSink sink;
    scan_window(input, processors, sink);
    EXPECT_EQ(sink.Rows, expected);
    EXPECT_EQ(sink.WindowCrcs.Of(reinterpret_cast<const uint8_t*>(input.data()), 0,
                                 static_cast<int64_t>(input.size())),
              CRC32(0, reinterpret_cast<const uint8_t*>(input.data()), input.size()));
  }
}

TEST_F(ScanSink, AFullSinkIsHandedNothingMore) {
  std::string input;
  for (uint32_t i = 0; i < 10; i++) input += std::string(100, 'q') + make_stream(text(20000, 90 + i));
  for (const int32_t processors : {1, 8}) {
    TRecordingSink sink(4);
    scan_window(input, processors, sink);
    EXPECT_EQ(sink.Rows.size(), 4u) << processors;
  }
}

}  // namespace
