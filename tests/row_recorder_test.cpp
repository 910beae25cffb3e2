// row_recorder_test.cpp - the recorder alone, handed candidates as the scan would hand them: it keeps
// exactly the rows that a pair reproduces, with that pair, drops the rows that begin inside a stream
// accepted before them, and decides the same on any number of workers, held back or not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codec/oodle_dll.h"
#include "container/container_format.h"
#include "encoder/candidate_log.h"
#include "encoder/encode_jobs.h"
#include "encoder/level_order.h"
#include "encoder/row_recorder.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/test_data.h"
#include "tasks/buffer_pool.h"
#include "tasks/wakeup.h"
#include "tasks/work_queue.h"

namespace {

constexpr auto& text = lzlift_test::text_without_block_starts;

struct TPlaced {
  int64_t Offset;
  std::string Decoded;
  int32_t CSize;
  int32_t Level;  // what made it, 0 for a foreign one
};

// What the recorder kept: per row of the written table, its offset and option byte.
struct TKeptRow {
  int64_t Offset;
  uint32_t Option;
  bool operator==(const TKeptRow&) const = default;
};

class TReports : public TEncodeObserver {
 public:
  void OnCandidate(const TCandidateReport& AReport) override { Outcomes.push_back(AReport.Outcome); }
  std::vector<TCandidateOutcome> Outcomes;
};

// Records APlaced (candidates of the window AInput) with AWorkers workers, then finishes the window;
// AHeldBack: its verification waits for StartVerifications, as a window whose window before is still
// verified does. AStartPosition1: the end of the last stream accepted before the window. ABefore and
// ARecorded, when given, are called before the first candidate is recorded and once every one is,
// before the scan ends.
using TRecorded = std::function<void(TRecorder&, TBufferPool&, TEncodeJobs&)>;
std::vector<TKeptRow> Record(const std::string& AInput, const std::vector<TPlaced>& APlaced, int32_t AWorkers,
                             bool AHeldBack, int64_t AStartPosition1, TReports* AReports = nullptr,
                             const std::function<void(TEncodeJobs&)>& ABefore = {},
                             const TRecorded& ARecorded = {}) {
  TWakeup wake;
  TBufferPool pool(int64_t{256} << 20, &wake);
  TWorkQueue queue(AWorkers);
  TEncodeJobs jobs(queue, wake);
  TCandidateLog log(AReports);
  TLevelWork work;
  TLevelOrder order;
  TDecidedStreams earlier;
  TRecorder recorder(jobs, pool, log, int64_t{1} << 30, work, earlier, 160, int64_t{256} << 20);
  TWindow window;
  window.Memory = reinterpret_cast<const uint8_t*>(AInput.data());
  window.Available = window.Length = static_cast<int64_t>(AInput.size());
  log.BeginWindow();
  recorder.BeginWindow(window, AHeldBack ? nullptr : &order);
  if (ABefore) ABefore(jobs);
  for (const TPlaced& p : APlaced) {
    TPoolBuffer decoded = pool.Take(2 * static_cast<int64_t>(p.Decoded.size()));
    std::copy(p.Decoded.begin(), p.Decoded.end(), decoded.Data());
    const TCandidate found{p.Offset, p.CSize, static_cast<int32_t>(p.Decoded.size()), 1};
    EXPECT_TRUE(recorder.Record(found, static_cast<int32_t>(p.Decoded.size()), std::move(decoded)));
  }
  if (ARecorded) ARecorded(recorder, pool, jobs);
  recorder.EndScan();
  recorder.StartVerifications(order);
  int64_t startPosition1 = AStartPosition1;
  recorder.Finish(startPosition1);
  std::vector<TKeptRow> kept;
  for (int32_t r = 0; r < recorder.Rows().Count(); r++)
    kept.push_back({recorder.Rows().Get(r, ActualPosition), recorder.Rows().Get(r, Option)});
  log.EndWindow(0, 0, TProcessorTimes{});
  recorder.EndWindow();
  return kept;
}

class RowRecorder : public StandinFixture {};

TEST_F(RowRecorder, KeepsTheRowsAPairReproducesOnAnyNumberOfWorkersHeldBackOrNot) {
  std::string input;
  std::vector<TPlaced> placed;
  const int32_t levels[] = {8, 8, 0, 4, 8, 0, 0, 6, 4, 8, 0, 9};
  for (size_t i = 0; i < std::size(levels); i++) {
    input += std::string(30 + i, 'q');
    const std::string decoded = text(15000 + 800 * static_cast<uint32_t>(i), 70 + static_cast<uint32_t>(i));
    const std::string stream =
        levels[i] == 0 ? make_foreign_stream(decoded) : make_stream(decoded, 8, levels[i]);
    placed.push_back(
        {static_cast<int64_t>(input.size()), decoded, static_cast<int32_t>(stream.size()), levels[i]});
    input += stream;
  }
  std::vector<TKeptRow> expected;
  for (const TPlaced& p : placed)
    if (p.Level != 0) expected.push_back({p.Offset, static_cast<uint32_t>(static_cast<uint8_t>(p.Level))});
  for (const bool heldBack : {false, true})
    for (const int32_t workers : {1, 2, 3, 8})
      EXPECT_EQ(Record(input, placed, workers, heldBack, 0), expected)
          << workers << " workers, held back " << heldBack;
}

// Rows that begin inside the stream the window before accepted last (its end is AStartPosition1) are
// dropped, reported as overlapped, and never written, kept or not.
TEST_F(RowRecorder, DropsTheRowsThatBeginInsideTheStreamAcceptedBefore) {
  std::string input;
  std::vector<TPlaced> placed;
  for (uint32_t i = 0; i < 4; i++) {
    input += std::string(100, 'q');
    const std::string decoded = text(20000, 10 + i);
    const std::string stream = make_stream(decoded);
    placed.push_back({static_cast<int64_t>(input.size()), decoded, static_cast<int32_t>(stream.size()), 8});
    input += stream;
  }
  // The stream before the window ends on the second row's first byte, or just before it.
  for (const int64_t end : {placed[1].Offset + 1, placed[1].Offset}) {
    TReports reports;
    const std::vector<TKeptRow> kept = Record(input, placed, 4, false, end, &reports);
    const bool second = end == placed[1].Offset;
    std::vector<TKeptRow> expected;
    for (size_t i = second ? 1 : 2; i < 4; i++) expected.push_back({placed[i].Offset, 8});
    EXPECT_EQ(kept, expected) << end;
    ASSERT_EQ(reports.Outcomes.size(), 4u);
    EXPECT_EQ(reports.Outcomes[0], TCandidateOutcome::Overlapped);
    EXPECT_EQ(reports.Outcomes[1], second ? TCandidateOutcome::Kept : TCandidateOutcome::Overlapped);
  }
}

// The rows that wait for their pilot and samples with their decoded bytes hold the pool's buffers the
// scan handed them. When the scan waits for memory that nothing under way gives back, they give them
// back, and are kept all the same, from the window's store, once it is scanned.
TEST_F(RowRecorder, RowsThatWaitWithTheirBytesGiveThemBackAndAreKeptAllTheSame) {
  std::string input;
  std::vector<TPlaced> placed;
  for (uint32_t i = 0; i < 6; i++) {
    input += std::string(50, 'q');
    const std::string decoded = text(18000 + 500 * i, 40 + i);
    const int32_t level = i % 3 == 1 ? 4 : 8;
    const std::string stream = make_stream(decoded, 8, level);
    placed.push_back(
        {static_cast<int64_t>(input.size()), decoded, static_cast<int32_t>(stream.size()), level});
    input += stream;
  }
  std::vector<TKeptRow> expected;
  for (const TPlaced& p : placed) expected.push_back({p.Offset, static_cast<uint32_t>(p.Level)});
  const int64_t whole = int64_t{256} << 20;
  // Every worker waits until all is recorded, so that the rows after the pilot wait for it.
  std::atomic<bool> recorded{false};
  int32_t workers = 1;
  const auto holdWorkers = [&](TEncodeJobs& AJobs) {
    recorded = false;
    for (int32_t i = 0; i < workers; i++)
      AJobs.Post(0, [&recorded] {
        while (!recorded.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
  };
  const TRecorded giveBack = [&](TRecorder& ARecorder, TBufferPool& APool, TEncodeJobs& AJobs) {
    recorded = true;
    // The pilot's tries have ended: only the waiting rows hold pool memory.
    AJobs.WaitIdle();
    EXPECT_FALSE(APool.TryTake(whole));
    EXPECT_TRUE(ARecorder.GiveBackStash());
    EXPECT_TRUE(APool.TryTake(whole));
    EXPECT_FALSE(ARecorder.GiveBackStash());
  };
  for (workers = 1; workers <= 3; workers += 2)
    EXPECT_EQ(Record(input, placed, workers, false, 0, nullptr, holdWorkers, giveBack), expected)
        << workers << " workers";
}

}  // namespace
