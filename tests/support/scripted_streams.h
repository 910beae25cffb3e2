// scripted_streams.h - an input and an output stream that behave as a test's script says: how many
// bytes each read hands out, where a read fails, pauses before reads; how much the output takes
// before it moves nothing, and where each write came from.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "buffers/stream.h"

struct TInputScript {
  // The most bytes read number ARead (from 1) hands out; empty: as many as asked.
  std::function<size_t(int64_t ARead)> Piece;
  // Raises "Stream read error" on this read (from 1); 0: never.
  int64_t FailAtRead = 0;
  // Raises "Stream read error" on a read that starts at this input offset or later; -1: never.
  int64_t FailAtOffset = -1;
  // Called before every read, with its number (a pause, say).
  std::function<void(int64_t ARead)> BeforeRead;
};

// The input: the bytes of AData, or ALength bytes that AByte gives for each offset.
class TScriptedInput : public TStream {
 public:
  TScriptedInput(std::string AData, TInputScript AScript);
  TScriptedInput(int64_t ALength, std::function<uint8_t(int64_t AOffset)> AByte, TInputScript AScript);
  int32_t Read(void* ABuffer, int32_t ACount) override;

 protected:
  const char* ClassName() const override { return "TScriptedInput"; }

 private:
  std::string FData;
  std::function<uint8_t(int64_t)> FByte;
  int64_t FLength;
  TInputScript FScript;
  int64_t FAt = 0;
  int64_t FReads = 0;
};

// The output: takes ALimit bytes in all, then moves nothing (a closed pipe). Keeps the bytes and,
// for every write that moved some, the address it came from.
class TScriptedOutput : public TStream {
 public:
  explicit TScriptedOutput(size_t ALimit = SIZE_MAX) : FLimit(ALimit) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* ABuffer, int32_t ACount) override;
  std::string Bytes;
  std::vector<const char*> Sources;

 protected:
  const char* ClassName() const override { return "TScriptedOutput"; }

 private:
  size_t FLimit;
};
