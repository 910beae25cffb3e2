// container_oracle.h - a plain one-thread reading of a container stream, the oracle against which
// tests and fuzzers check the decode pipeline. It rebuilds streams with the stand-in codec directly.
// It is the tests' own reading of the format, kept apart from the program's container reader on
// purpose: a fault of that reader cannot hide in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Returns true when the container is whole (its end marker is reached, every group is consistent and
// every stream rebuilds, and the input ends there or goes on with joined containers that are whole
// too); `out` gets the bytes it stands for, as far as they can be known - on a failure, everything
// the right output holds before the point of failure.
bool read_container_plainly(const uint8_t* data, size_t size, std::string* out);

// The container with every raw block of negative length (every check record) taken out, walked by
// the same plain reading: what an encoder without check records writes. A container that is not whole
// comes back as far as it could be walked.
std::string without_check_records(const std::string& container);
