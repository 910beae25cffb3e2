// reference_search.h - the slow walk of size discovery, trial by trial, as the tests' own yardstick:
// sixteen coarse pairs 16 KiB apart while the reach holds, then the fine window of the best reach
// from the top down. The program finds the same length wherever a candidate decodes at one length.
#pragma once

#include <cstdint>

struct TReferenceSearch {
  int32_t Length = 0;   // 0 when none was found
  int32_t Decodes = 0;  // library calls made
};

// Input/InSize: the candidate; AOutSize: its bound (at least 262,144). Decodes through the bound
// library; a decode succeeds when it returns the length asked.
TReferenceSearch ReferenceSizeSearch(const uint8_t* AInput, int32_t AInSize, int32_t AOutSize);
