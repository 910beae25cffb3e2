// codec_test_fixture.h - the GoogleTest fixtures of the suites that bind a codec library in process:
// each test starts and ends with the program's entry points as no library leaves them.
#pragma once

#include <gtest/gtest.h>

#include "codec/oodle_dll.h"
#include "support/codec_fixture.h"

// The stand-in bound as the codec library for each test, unbound after it.
class StandinFixture : public ::testing::Test {
 protected:
  void SetUp() override { bind_standin(); }
  void TearDown() override { unbind_codec(); }
};

// For tests that load a library file: nothing loaded or bound before each test, and whatever it
// loaded unloaded after it.
class LibraryLoadFixture : public ::testing::Test {
 protected:
  void SetUp() override { OodleDLL::ResetForTesting(); }
  void TearDown() override { OodleDLL::ResetForTesting(); }
};
