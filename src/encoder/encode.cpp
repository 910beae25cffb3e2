// encode.cpp - the encode pipeline's window loop: reads the input in windows, has the scheduler scan
// and size each one (encode_scheduler.cpp), the recorder keep and verify its streams
// (row_recorder.cpp), and writes it as stream groups or a raw block (window_writer.cpp).
#include "encoder/encode.h"

#include <algorithm>
#include <chrono>

#include "buffers/data_store.h"
#include "buffers/gathered_output.h"
#include "codec/oodle_dll.h"
#include "container/container_format.h"
#include "container/container_writer.h"
#include "encoder/candidate_log.h"
#include "encoder/decided_streams.h"
#include "encoder/encode_jobs.h"
#include "encoder/encode_scheduler.h"
#include "encoder/encode_window.h"
#include "encoder/level_order.h"
#include "encoder/row_recorder.h"
#include "encoder/window_writer.h"
#include "platform/platform.h"
#include "runtime/memory_budget.h"
#include "runtime/phase_clock.h"
#include "tasks/buffer_pool.h"
#include "tasks/wakeup.h"
#include "tasks/work_queue.h"

namespace {

// StorePosition is a 32-bit cell: a window takes no candidate whose decoded bytes would reach 4 GiB.
constexpr int64_t STORE_LIMIT = int64_t{1} << 32;
// Output waiting to be written, at most.
constexpr int64_t IO_AHEAD = int64_t{32} << 20;
// Windows of the ring beyond the current one and its look-ahead: the window before it (verified,
// or its bytes on their way out: the write-behind passes raw blocks and gaps on from the window
// memory, which goes back to the store only once they are out) and one read ahead. With one window
// fewer, the reading thread waits, window by window, for the writer to finish the window before.
constexpr int32_t LOADS_AHEAD = 2;
// What the window ring and the output hold, 192 MiB: four windows, the 32 MiB that a load's
// look-ahead may take beyond them, and the output written behind.
constexpr int64_t FIXED_BUFFERS = (2 + LOADS_AHEAD + 1) * int64_t{CHUNKSIZE} + IO_AHEAD;
static_assert(FIXED_BUFFERS == int64_t{192} << 20);
// Sizing and verification hand the pool's buffers to the library.
static_assert(TBufferPool::SLACK >= OodleDLL::BUFFER_SLACK);

// Every logical processor, unless the process may use so little memory that their stacks would
// take more than a quarter of what is left beside the fixed buffers: then fewer, at least one. What
// is written does not depend on how many there are.
int32_t WorkerCount(int32_t AProcessors) {
  if (AProcessors > 0) return AProcessors;
  const int32_t processors = platform::processor_count();
  const int64_t usable = platform::physical_memory();
  if (usable <= 0) return processors;
  const int64_t stacks = (usable - FIXED_BUFFERS - PROCESS_BASE_BYTES) / 4;
  const int64_t fit = stacks / static_cast<int64_t>(TWorkQueue::STACK_SIZE);
  return static_cast<int32_t>(std::clamp<int64_t>(fit, 1, processors));
}

// The run's memory needs whatever its input: the buffers above, every worker's stack and the rest of
// the process.
int64_t FixedNeed(int32_t AWorkers) {
  return FIXED_BUFFERS + AWorkers * static_cast<int64_t>(TWorkQueue::STACK_SIZE) + PROCESS_BASE_BYTES;
}

// Who owns what while two windows are open (window k scanned, window k-1 verified):
// - the encoding thread alone: the window loop, Levels, StartPosition1/2, Writer, Log, the scheduler's
//   walk, and both recorders' tables outside their jobs;
// - window k-1's verification jobs (workers): read its recorder's rows, Store and window memory, write
//   only their own verdicts; Finish waits for them before any row moves;
// - window k's scan and sizing jobs (workers): the scheduler's state under its lock, window k's memory;
// - window k-1's input memory stays held in the window store until the write-behind thread has
//   passed on its bytes (a marker after them releases it); its rows and decoded bytes stay in its
//   recorder until it is written.
class TEncoder {
 public:
  TEncoder(TStream& AInput, TStream& AOutput, int32_t AProcessors, TEncodeObserver* AObserver,
           const TEncodeLimits& ALimits)
      : Workers(WorkerCount(AProcessors)),
        DS(AInput, CHUNKSIZE, LOADS_AHEAD),
        Output(AOutput, IO_AHEAD),
        Log(AObserver),
        Budget(ALimits.MemoryBudget > 0 ? ALimits.MemoryBudget : DefaultMemoryBudget(FixedNeed(Workers))),
        Pool(Budget / 2, &Wake),
        Jobs(Queue, Wake, &Clock),
        // Beyond the budget, in the half of what the process may use that the budget leaves free: taken
        // from the windows' decoded bytes, it would give up the last streams of a window at a ratio
        // that the budget holds.
        Decided(TDecidedStreams::CapacityOf(Budget)),
        Recorders{TRecorder(Jobs, Pool, Log, std::min(STORE_LIMIT, Budget / 4), LevelWork, Decided,
                            ALimits.VerifyPerByte, ALimits.VerifyAllowance),
                  TRecorder(Jobs, Pool, Log, std::min(STORE_LIMIT, Budget / 4), LevelWork, Decided,
                            ALimits.VerifyPerByte, ALimits.VerifyAllowance)},
        Queue(Workers, &Clock),
        Scheduler(Jobs, Wake, Queue, Pool, Log, ALimits) {
    DS.SetOnInput([](void* AWake) { static_cast<TWakeup*>(AWake)->Signal(); }, &Wake);
    DS.SetPhaseClock(&Clock);
    Output.SetPhaseClock(&Clock);
    // A load waits for input and for window memory the output gives back: when the output fails,
    // neither may keep the run waiting.
    Output.SetOnFailure([this](std::exception_ptr AFailure) { DS.Fail(AFailure); });
  }

  // The reading thread signals Wake: it stops doing so before Wake goes.
  ~TEncoder() { DS.SetOnInput(nullptr, nullptr); }

  // Everything written goes out before Run returns or passes its failure on.
  void Run() {
    RunThenFlush(Output, [this] {
      try {
        RunWindows();
      } catch (...) {
        // Nothing of the window may run on once the failure leaves.
        Jobs.Cancel();
        Jobs.WaitIdle();
        for (TRecorder& recorder : Recorders) recorder.AbandonGuesses();
        throw;
      }
    });
  }

 private:
  // Window k is scanned, sized and recorded while window k-1's verification runs on the workers
  // (its jobs come first, the scan fills the processors they leave free). Window k's own
  // verification starts once window k-1 has ended: its levels are learnt from window k-1's kept
  // rows. Then window k-1 is written, and its input memory goes back to the window store once the
  // write-behind has passed its bytes on.
  void RunWindows() {
    TRecorder* pending = nullptr;  // the window whose verification runs, not yet written
    double pendingScan = 0;        // its scan's wall time
    int64_t sequence = 0;
    while (!DS.Done()) {
      // The window before ends first when its verification is over before the input for the next
      // window is there: what it writes never waits for input that comes slowly, or not at all.
      if (pending != nullptr && !NextWindowFirst()) {
        EndWindow(*pending, pendingScan);
        pending = nullptr;
      }
      DS.Load();
      TMemoryStreamEx& slot = DS.Slot();
      TWindow window;
      window.Memory = slot.Memory();
      window.Available = slot.GetSize();
      window.Length = std::min<int64_t>(window.Available, CHUNKSIZE);
      window.Start = DS.Position();
      window.Sequence = sequence;
      TRecorder& recorder = Recorders[sequence % 2];
      sequence++;
      Log.BeginWindow();
      recorder.BeginWindow(window, pending != nullptr ? nullptr : &Levels);
      const auto scanStart = std::chrono::steady_clock::now();
      {
        TPhaseScope charged(&Clock, TPhase::Sizing);
        // The window before goes on meanwhile: its rows that waited for their pilots start as soon
        // as the pilots are done; so do this window's rows that wait with their decoded bytes.
        Scheduler.Run(
            window, recorder,
            [pending, &recorder] {
              if (pending != nullptr) pending->PostSettled();
              recorder.PostStashed();
            },
            [pending, &recorder] {
              const bool gave = recorder.GiveBackStash();
              return (pending != nullptr && pending->GiveBackStash()) || gave;
            });
      }
      const double scan = std::chrono::duration<double>(std::chrono::steady_clock::now() - scanStart).count();
      if (pending != nullptr) {
        // What the window before leaves of the processors goes to this window's likeliest tries.
        if (LevelWork.SpeculationPays()) recorder.Guess(pending->Levels());
        EndWindow(*pending, pendingScan);
      }
      recorder.StartVerifications(Levels);
      if (recorder.Recorded() == 0) {
        // Nothing to verify: the window goes out now, so that input without streams passes through
        // with the whole ring reading ahead.
        EndWindow(recorder, scan);
        pending = nullptr;
      } else {
        pending = &recorder;
        pendingScan = scan;
      }
    }
    if (pending != nullptr) EndWindow(*pending, pendingScan);
    Writer.End();
    Stats.Decodes = Scheduler.Counters().Decodes.load(std::memory_order_relaxed);
    const TScanStats& scan = Scheduler.Stats();
    Stats.Sized = scan.Sized;
    Stats.WalkDecodes = scan.WalkDecodes;
    Stats.ThrownAway = scan.ThrownAway;
    Stats.SizedAgain = scan.SizedAgain;
    Stats.WindowTrialBytesPeak = scan.WindowTrialBytesPeak;
    Stats.WindowTrialBound = scan.WindowTrialBound;
    for (size_t i = 0; i < TLevelWork::SIZE; i++) {
      Stats.LevelCompressions[i] = LevelWork.Compressions[i].load(std::memory_order_relaxed);
      Stats.LevelBytes[i] = LevelWork.Bytes[i].load(std::memory_order_relaxed);
      Stats.Compressions += Stats.LevelCompressions[i];
    }
    Stats.SpeculativeCompressions = LevelWork.SpeculativeCompressions.load(std::memory_order_relaxed);
    Stats.SpeculativeEquivalents = LevelWork.SpeculativeEquivalents.load(std::memory_order_relaxed);
    Stats.MemoryBudget = Budget;
    Stats.WorkBuffersPeak = Pool.Peak();
    Log.EndRun(Stats);
  }

  // The figures of the clock since the last call (or the run's start). The encoding thread's own
  // processor time is charged where it sizes, verifies or writes; what no phase took is Other.
  TProcessorTimes ProcessorTimesSinceLast() {
    const TPhaseClock::TReading now = Clock.Read();
    const int64_t process = platform::process_processor_ns();
    const auto wall = std::chrono::steady_clock::now();
    TProcessorTimes t;
    t.WallSeconds = std::chrono::duration<double>(wall - LastWall).count();
    t.Workers = Workers;
    const auto seconds = [&](TPhase APhase) {
      const size_t i = static_cast<size_t>(APhase);
      return static_cast<double>(now.Busy[i] - LastReading.Busy[i]) * 1e-9;
    };
    t.Reading = seconds(TPhase::Reading);
    t.Scan = seconds(TPhase::Scan);
    t.Sizing = seconds(TPhase::Sizing);
    t.Verification = seconds(TPhase::Verification);
    t.Writing = seconds(TPhase::Writing);
    const double charged = t.Reading + t.Scan + t.Sizing + t.Verification + t.Writing;
    t.Other = std::max(0.0, static_cast<double>(process - LastProcess) * 1e-9 - charged);
    t.Waiting = static_cast<double>(now.Idle - LastReading.Idle) * 1e-9;
    t.Stalled = static_cast<double>(now.Stalled - LastReading.Stalled) * 1e-9;
    t.Blocked = static_cast<double>(now.Blocked - LastReading.Blocked) * 1e-9;
    t.LongestVerification = static_cast<double>(Clock.TakeLongest(TPhase::Verification)) * 1e-9;
    LastReading = now;
    LastProcess = process;
    LastWall = wall;
    return t;
  }

  // Waits until the next window's input is there (true) or every job has run (false): the window
  // before it has no verification running any more.
  bool NextWindowFirst() {
    for (;;) {
      const uint64_t seen = Wake.Seen();
      if (DS.NextLoadReady()) return true;
      if (Jobs.Idle()) return false;
      Wake.WaitPast(seen);
    }
  }

  // Window ARecorder's verification to its end (what is still running, then the rows it left),
  // then the window's outcome: the report, the container, the levels the next window learns.
  void EndWindow(TRecorder& ARecorder, double AScanSeconds) {
    const auto verifyStart = std::chrono::steady_clock::now();
    const int64_t idleBefore = Clock.Read().Idle;
    {
      TPhaseScope charged(&Clock, TPhase::Verification);
      ARecorder.Finish(StartPosition1);
    }
    // A failure that escaped a job posted to the queue itself (a helper's) fails the run too.
    Queue.RethrowFailure();
    const auto verifyEnd = std::chrono::steady_clock::now();
    const int64_t endIdle = Clock.Read().Idle - idleBefore;
    Stats.StorePeak = std::max(Stats.StorePeak, ARecorder.StoreBytes());
    const TWindow& window = ARecorder.Window();
    {
      TPhaseScope charged(&Clock, TPhase::Writing);
      if (ARecorder.Rows().Count() > 0) {
        WriteGroups(Writer, window, ARecorder.Crcs(), ARecorder.Rows(), ARecorder.Store(), StartPosition2);
      } else {
        WriteRawBlock(Writer, window, ARecorder.Crcs(), StartPosition2);
      }
    }
    TProcessorTimes times = ProcessorTimesSinceLast();
    times.EndWallSeconds = std::chrono::duration<double>(verifyEnd - verifyStart).count();
    times.EndWaiting = static_cast<double>(endIdle) * 1e-9;
    Log.EndWindow(AScanSeconds, times.EndWallSeconds, times);
    Log.WindowWritten(window.Start + window.Length);
    // The window's memory goes back to the store once what was written from it is out.
    const int64_t loads = window.Sequence + 1;
    Output.After([this, loads] { DS.Release(loads); });
    Levels.EndWindow(ARecorder.KeptPerLevel());
    ARecorder.EndWindow();
  }

  const int32_t Workers;
  // Charged by every thread of the run: declared before everything whose threads charge it.
  TPhaseClock Clock;
  TPhaseClock::TReading LastReading;  // the encoding thread's: the clock at the last window's end
  int64_t LastProcess = platform::process_processor_ns();
  std::chrono::steady_clock::time_point LastWall = std::chrono::steady_clock::now();
  TDataStore DS;
  // Writes behind. Declared after DS, so that it ends first: its thread passes raw blocks and gaps on
  // from DS's memory and gives that memory back to DS.
  TGatheredOutput Output;
  TContainerWriter Writer{Output};
  TCandidateLog Log;
  const int64_t Budget;
  // The one event the encoding thread waits on: a job ended, a buffer came back, input came in.
  TWakeup Wake;
  TBufferPool Pool;
  TLevelWork LevelWork;  // raised by the verification jobs
  TLevelOrder Levels;    // the encoding thread's: learnt from the windows written so far
  TEncodeStats Stats;
  TEncodeJobs Jobs;         // uses Queue only from Run on
  TDecidedStreams Decided;  // the encoding thread's: what the windows ended so far decided
  // The window being scanned and the one before it, whose verification may still run: each holds its
  // window's rows and decoded bytes until the window is written. Used by the encoding thread; the
  // verification jobs read a recorder's rows until its Finish.
  TRecorder Recorders[2];
  int64_t StartPosition1 = 0;  // absolute end of the last candidate that passed the overlap test
  int32_t StartPosition2 = 0;  // bytes at the next window's start that the last stream already covers

  // After everything its threads use, so that they stop first.
  TWorkQueue Queue;
  TScanScheduler Scheduler;
};

}  // namespace

void TProcessorTimes::Add(const TProcessorTimes& ALater) {
  WallSeconds += ALater.WallSeconds;
  Workers = ALater.Workers;
  Reading += ALater.Reading;
  Scan += ALater.Scan;
  Sizing += ALater.Sizing;
  Verification += ALater.Verification;
  Writing += ALater.Writing;
  Other += ALater.Other;
  Waiting += ALater.Waiting;
  EndWallSeconds += ALater.EndWallSeconds;
  EndWaiting += ALater.EndWaiting;
  Stalled += ALater.Stalled;
  Blocked += ALater.Blocked;
  LongestVerification = std::max(LongestVerification, ALater.LongestVerification);
}

void Encode(TStream& AInput, TStream& AOutput, int32_t AProcessors, TEncodeObserver* AObserver,
            const TEncodeLimits& ALimits) {
  TEncoder encoder(AInput, AOutput, AProcessors, AObserver, ALimits);
  encoder.Run();
}
