// encode.cpp - the encode pipeline's window loop: reads the input in windows, has the scheduler scan
// and size each one (encode_scheduler.cpp), the recorder keep and verify its streams
// (row_recorder.cpp), and writes it as stream groups or a raw block (window_writer.cpp).
#include "encoder/encode.h"

#include <algorithm>
#include <chrono>

#include "buffers/buffered_output.h"
#include "buffers/data_store.h"
#include "buffers/memory_budget.h"
#include "container/container_format.h"
#include "container/container_writer.h"
#include "encoder/candidate_log.h"
#include "encoder/encode_io.h"
#include "encoder/encode_jobs.h"
#include "encoder/encode_scheduler.h"
#include "encoder/encode_window.h"
#include "encoder/level_order.h"
#include "encoder/row_recorder.h"
#include "encoder/window_writer.h"
#include "platform/platform.h"
#include "tasks/buffer_pool.h"
#include "tasks/wakeup.h"
#include "tasks/work_queue.h"

namespace {

// StorePosition is a 32-bit cell: a window takes no candidate whose decoded bytes would reach 4 GiB.
constexpr int64_t STORE_LIMIT = int64_t{1} << 32;
// Output waiting to be written, at most.
constexpr int64_t IO_AHEAD = int64_t{32} << 20;
// Windows of input read ahead of the one being worked on.
constexpr int32_t LOADS_AHEAD = 1;

class TEncoder {
 public:
  TEncoder(TStream& AInput, TStream& AOutput, int32_t AProcessors, TEncodeObserver* AObserver,
           const TEncodeLimits& ALimits)
      : Output(AOutput),
        DS(AInput, true, 1, CHUNKSIZE, LOADS_AHEAD),
        Log(AObserver),
        Budget(ALimits.MemoryBudget > 0 ? ALimits.MemoryBudget : DefaultMemoryBudget()),
        Pool(Budget / 2, &Wake),
        Jobs(Queue, Wake),
        Recorder(Jobs, Pool, Log, std::min(STORE_LIMIT, Budget / 4), LevelWork),
        Queue(AProcessors > 0 ? AProcessors : platform::processor_count()),
        Scheduler(Jobs, Wake, Queue, Pool, Log, ALimits, Stats) {}

  void Run() {
    try {
      RunWindows();
    } catch (...) {
      // Nothing of the window may run on once the failure leaves.
      Jobs.Cancel();
      Jobs.WaitIdle();
      throw;
    }
  }

 private:
  void RunWindows() {
    while (!DS.Done()) {
      DS.Load();
      TMemoryStreamEx& slot = DS.Slot(0);
      TWindow window;
      window.Memory = slot.Memory();
      window.Available = slot.GetSize();
      window.Length = std::min<int64_t>(window.Available, CHUNKSIZE);
      window.Start = DS.Position(0);
      Log.BeginWindow();
      Recorder.BeginWindow(window, Levels);
      const auto scanStart = std::chrono::steady_clock::now();
      Scheduler.Run(window, Recorder);
      // Verification: what is still running of the verifications started during the scan, then the
      // rows they left.
      const auto verifyStart = std::chrono::steady_clock::now();
      Recorder.Finish(StartPosition1);
      const auto verifyEnd = std::chrono::steady_clock::now();
      Log.EndWindow(std::chrono::duration<double>(verifyStart - scanStart).count(),
                    std::chrono::duration<double>(verifyEnd - verifyStart).count());
      Stats.StorePeak = std::max(Stats.StorePeak, Recorder.StoreBytes());
      if (Recorder.Rows().Count() > 0) {
        WriteGroups(Writer, window, Recorder.Rows(), Recorder.Store(), StartPosition2);
      } else {
        WriteRawBlock(Writer, window, StartPosition2);
      }
      Log.WindowWritten(window.Start + window.Length);
      Levels.EndWindow(Recorder.KeptPerLevel(), Recorder.Recorded());
      Recorder.EndWindow();
    }
    Writer.End();
    Stats.Decodes = Scheduler.Counters().Decodes.load(std::memory_order_relaxed);
    for (size_t i = 0; i < TLevelWork::SIZE; i++) {
      Stats.LevelCompressions[i] = LevelWork.Compressions[i].load(std::memory_order_relaxed);
      Stats.LevelBytes[i] = LevelWork.Bytes[i].load(std::memory_order_relaxed);
      Stats.Compressions += Stats.LevelCompressions[i];
    }
    Stats.MemoryBudget = Budget;
    Stats.WorkBuffersPeak = Pool.Peak();
    Log.EndRun(Stats);
  }

  TStream& Output;
  TContainerWriter Writer{Output};
  TDataStore DS;
  TCandidateLog Log;
  const int64_t Budget;
  TWakeup Wake;  // the one event the encoding thread waits on: a job ended, a buffer came back
  TBufferPool Pool;
  TLevelWork LevelWork;  // raised by the verification jobs
  TLevelOrder Levels;    // the encoding thread's: the levels of the next window
  TEncodeStats Stats;
  TEncodeJobs Jobs;  // uses Queue only from Run on
  TRecorder Recorder;
  int64_t StartPosition1 = 0;  // absolute end of the last candidate that passed the overlap test
  int32_t StartPosition2 = 0;  // bytes at the next window's start that the last stream already covers

  // After everything its threads use, so that they stop first.
  TWorkQueue Queue;
  TScanScheduler Scheduler;
};

}  // namespace


void Encode(TStream& AInput, TStream& AOutput, int32_t AProcessors, TEncodeObserver* AObserver,
            const TEncodeLimits& ALimits) {
  TWriteBehind output(AOutput, IO_AHEAD);
  RunThenFlush(output, [&] {
    TEncoder encoder(AInput, output, AProcessors, AObserver, ALimits);
    encoder.Run();
  });
}
