// scan_window.cpp - the scan scheduler alone on one window.
#include "support/scan_window.h"

#include <algorithm>
#include <chrono>

#include "container/container_format.h"
#include "encoder/candidate_log.h"
#include "encoder/encode_jobs.h"
#include "encoder/encode_scheduler.h"
#include "tasks/buffer_pool.h"
#include "tasks/wakeup.h"
#include "tasks/work_queue.h"

TWindowScan scan_window(const std::string& AInput, int32_t AProcessors, TRowSink& ASink, int64_t APoolBytes) {
  TWakeup wake;
  TBufferPool pool(APoolBytes, &wake);
  TWorkQueue queue(AProcessors);
  TEncodeJobs jobs(queue, wake);
  TCandidateLog log(nullptr);
  log.BeginWindow();
  TScanScheduler scheduler(jobs, wake, queue, pool, log, TEncodeLimits{});
  TWindow window;
  window.Memory = reinterpret_cast<const uint8_t*>(AInput.data());
  window.Available = static_cast<int64_t>(AInput.size());
  window.Length = std::min<int64_t>(window.Available, CHUNKSIZE);
  ASink.Crcs().Reset(window.Length);
  const auto start = std::chrono::steady_clock::now();
  scheduler.Run(window, ASink);
  jobs.WaitIdle();
  TWindowScan scan;
  scan.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  scan.Decodes = scheduler.Counters().Decodes.load();
  scan.Bytes = scheduler.Counters().Bytes.load();
  return scan;
}
