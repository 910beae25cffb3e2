// standin_export.h - how the library files built from standin/ export their two entry points:
// C linkage, the platform's standard calling convention, nothing else visible.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

STANDIN_EXPORT int32_t OodleLZ_Compress(int32_t codec, const void* src, int32_t src_len, void* dst,
                                        int32_t level, const void* options, const void* dict, int32_t a8);

STANDIN_EXPORT int32_t OodleLZ_Decompress(const void* comp, int32_t comp_size, void* raw, int32_t raw_len,
                                          int32_t fuzz_safe, int32_t check_crc, int32_t verbosity,
                                          void* dec_buf_base, int32_t dec_buf_size, void* callback,
                                          void* callback_user_data, void* decoder_memory,
                                          int32_t decoder_memory_size, int32_t thread_phase);
