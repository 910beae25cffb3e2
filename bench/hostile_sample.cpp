// hostile_sample.cpp - writes one of the crafted inputs of the tests (tests/support/hostile_inputs.h)
// to standard output, for the whole-process measures of bench/README.md:
//   hostile_sample units RUNS BYTES | covered UNITS RUNS | nested RUNS NESTING | claims COUNT MIB |
//                  taught CLAIMS 0
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/hostile_inputs.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: hostile_sample units RUNS BYTES | covered UNITS RUNS | nested RUNS NESTING\n");
    return 2;
  }
  const long a = std::atol(argv[2]), b = std::atol(argv[3]);
  std::string s;
  if (std::strcmp(argv[1], "units") == 0) {
    s = make_independent_units(static_cast<int32_t>(a), static_cast<size_t>(b));
  } else if (std::strcmp(argv[1], "covered") == 0) {
    s = make_hostile_input(THostileFamily::Covered, static_cast<int32_t>(a), static_cast<int32_t>(b));
  } else if (std::strcmp(argv[1], "nested") == 0) {
    s = make_hostile_input(THostileFamily::NestedRuns, static_cast<int32_t>(a), static_cast<int32_t>(b));
  } else if (std::strcmp(argv[1], "claims") == 0) {
    s = make_claiming_streams(static_cast<int32_t>(a), static_cast<int32_t>(b));
  } else if (std::strcmp(argv[1], "taught") == 0) {
    s = make_taught_then_claims(static_cast<int32_t>(a));
  } else {
    return 2;
  }
  return std::fwrite(s.data(), 1, s.size(), stdout) == s.size() ? 0 : 1;
}
