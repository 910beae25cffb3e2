// scripted_streams.cpp - the scripted input and output of the tests.
#include "support/scripted_streams.h"

#include <algorithm>
#include <cstring>

#include "runtime/errors.h"

// Plays a scripted input and a limited output for code that works on streams. Read counts the call
// and runs the hook before it checks for a failure, so the hook also sees the read that fails.
// Only then is the count cut down, and the offset advances by what was really handed out.
TScriptedInput::TScriptedInput(std::string AData, TInputScript AScript)
    : FData(std::move(AData)), FLength(static_cast<int64_t>(FData.size())), FScript(std::move(AScript)) {}

TScriptedInput::TScriptedInput(int64_t ALength, std::function<uint8_t(int64_t)> AByte, TInputScript AScript)
    : FByte(std::move(AByte)), FLength(ALength), FScript(std::move(AScript)) {}

int32_t TScriptedInput::Read(void* ABuffer, int32_t ACount) {
  const int64_t read = ++FReads;
  if (FScript.BeforeRead) FScript.BeforeRead(read);
  if (read == FScript.FailAtRead || (FScript.FailAtOffset >= 0 && FAt >= FScript.FailAtOffset))
    throw EStreamError("Stream read error");
  int64_t n = std::min<int64_t>(ACount, FLength - FAt);
  if (FScript.Piece) n = std::min<int64_t>(n, static_cast<int64_t>(FScript.Piece(read)));
  // The read stops short of the failing offset: with FailAtOffset 100 and FAt 90, at most 10 bytes
  // come out, and the read after them raises the error.
  if (FScript.FailAtOffset >= 0) n = std::min(n, FScript.FailAtOffset - FAt);
  if (n <= 0) return 0;
  auto* out = static_cast<uint8_t*>(ABuffer);
  if (FByte) {
    for (int64_t i = 0; i < n; i++) out[i] = FByte(FAt + i);
  } else {
    std::memcpy(out, FData.data() + FAt, static_cast<size_t>(n));
  }
  FAt += n;
  return static_cast<int32_t>(n);
}

int32_t TScriptedOutput::Write(const void* ABuffer, int32_t ACount) {
  const size_t n = std::min(static_cast<size_t>(ACount), FLimit - Bytes.size());
  if (n > 0) Sources.push_back(static_cast<const char*>(ABuffer));
  Bytes.append(static_cast<const char*>(ABuffer), n);
  return static_cast<int32_t>(n);
}
