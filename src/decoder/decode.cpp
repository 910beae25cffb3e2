// decode.cpp - decode mode: the restored bytes gathered on their way out, the pipeline run on as many
// rebuild workers as there are processors (decode_pipeline.cpp).
#include "decoder/decode.h"

#include "buffers/gathered_output.h"
#include "decoder/decode_pipeline.h"
#include "platform/platform.h"
#include "runtime/memory_budget.h"
#include "tasks/threading.h"

void Decode(TStream& AInput, TStream& AOutput, int32_t AProcessors, TDecodeObserver* AObserver,
            const TDecodeLimits& ALimits) {
  TDecodeObserver nobody;
  TDecodeObserver& observer = AObserver != nullptr ? *AObserver : nobody;
  const int32_t processors = AProcessors > 0 ? AProcessors : platform::processor_count();
  // Its fixed needs are the workers' stacks; the output is gathered without a buffer of its own.
  const int64_t fixed = processors * static_cast<int64_t>(TTask::STACK_SIZE) + PROCESS_BASE_BYTES;
  const int64_t budget = ALimits.MemoryBudget > 0 ? ALimits.MemoryBudget : DefaultMemoryBudget(fixed);
  // Input is read unbuffered: the reader takes the container's bytes and, after an end marker, only
  // the few that tell whether another container follows.
  TGatheredOutput gathered(AOutput, 0);
  RunThenFlush(gathered, [&] { DecodeOnWorkers(AInput, gathered, processors, budget, observer); });
}
