// gathered_output_test.cpp - the gathering output, with and without its thread: the bytes go out in
// order however they are written, a lasting write is passed on from the writer's own memory, markers
// run after what was written before them, and a failure of the target reaches the owner without
// keeping it waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "buffers/gathered_output.h"
#include "support/scripted_streams.h"
#include "support/test_data.h"

namespace {

TEST(GatheredOutput, BytesGoOutInOrderAndALastingWriteFromTheWritersMemory) {
  const std::string data = lzlift_test::text(3 << 20, 7);
  for (const int64_t ahead : {int64_t{0}, int64_t{1} << 20, int64_t{8} << 20}) {
    TScriptedOutput target;
    std::atomic<size_t> passedAtMarker{0};
    {
      TGatheredOutput out(target, ahead);
      // Small writes, a large copied one, a small lasting one (copied), a large lasting one, a marker.
      size_t at = 0;
      for (int i = 0; i < 100; i++, at += 1000) out.WriteBuffer(data.data() + at, 1000);
      out.WriteBuffer(data.data() + at, 700000);
      at += 700000;
      out.WriteLasting(data.data() + at, 5000);
      at += 5000;
      const char* lasting = data.data() + at;
      out.WriteLasting(lasting, 1 << 20);
      at += 1 << 20;
      out.After([&] { passedAtMarker = target.Bytes.size(); });
      out.WriteBuffer(data.data() + at, static_cast<int32_t>(data.size() - at));
      out.Flush();
      EXPECT_EQ(target.Bytes, data) << "ahead " << ahead;
      EXPECT_EQ(passedAtMarker.load(), at) << "ahead " << ahead;
      // With a thread the lasting write is passed on from where it was; without one it goes straight
      // through as any large write does.
      EXPECT_NE(std::find(target.Sources.begin(), target.Sources.end(), lasting), target.Sources.end());
    }
  }
}

// The target stops taking bytes: the owner hears of it through the failure notice and the next
// Write or Flush, markers after the failure still run (an owner may be waiting for what they give
// back), and what went out is a prefix.
TEST(GatheredOutput, AFailureOfTheTargetReachesTheOwnerAndMarkersStillRun) {
  const std::string data = lzlift_test::text(4 << 20, 9);
  for (const int64_t ahead : {int64_t{0}, int64_t{2} << 20}) {
    TScriptedOutput target(1500000);
    std::atomic<int> markers{0};
    int queued = 0;
    std::atomic<bool> notified{false};
    bool raised = false;
    {
      TGatheredOutput out(target, ahead);
      out.SetOnFailure([&](std::exception_ptr) { notified = true; });
      try {
        for (size_t at = 0; at < data.size(); at += 1 << 20) {
          out.WriteLasting(data.data() + at, 1 << 20);
          out.After([&] { markers++; });
          queued++;
        }
        out.Flush();
      } catch (const EStreamError& e) {
        raised = true;
        EXPECT_STREQ(e.what(), "Stream write error");
      }
    }
    EXPECT_TRUE(raised) << "ahead " << ahead;
    EXPECT_EQ(target.Bytes, data.substr(0, 1500000)) << "ahead " << ahead;
    EXPECT_GE(queued, 1);
    EXPECT_EQ(markers.load(), queued);  // every marker taken ran, those after the failure too
    if (ahead > 0) {
      EXPECT_TRUE(notified.load());
    }
  }
}

}  // namespace
