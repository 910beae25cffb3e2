// main.cpp - the entry point: binds the codec library, runs the mode the single argument names, and
// turns any failure that nothing caught into exit code 217 with one line on standard error.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "buffers/stream.h"
#include "codec/oodle_dll.h"
#include "decoder/decode.h"
#include "encoder/encode.h"
#include "platform/platform.h"

namespace {

constexpr int EXIT_FAILURE_CODE = 217;

[[noreturn]] void fail(const char* what) {
  platform::report_error(std::string("lzlift: ") + what);
  // Worker threads may still be running; end at once without running global destructors under them.
  std::_Exit(EXIT_FAILURE_CODE);
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_process();
  try {
    OodleDLL::Init();
    if (argc == 2) {
      if (std::strcmp(argv[1], "e") == 0) {
        THandleStream input(platform::std_input_handle());
        THandleStream output(platform::std_output_handle());
        Encode(input, output);
      } else if (std::strcmp(argv[1], "d") == 0) {
        THandleStream input(platform::std_input_handle());
        THandleStream output(platform::std_output_handle());
        Decode(input, output);
      }
    }
  } catch (const std::bad_alloc&) {
    fail("out of memory");
  } catch (const std::exception& failure) {
    fail(failure.what());
  } catch (...) {
    fail("unknown failure");
  }
  OodleDLL::Deinit();
  return 0;
}
