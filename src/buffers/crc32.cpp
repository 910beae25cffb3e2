// crc32.cpp - CRC-32 by folding with carry-less multiplication (PCLMULQDQ) where the processor has
// it, checked once at run time, and by slicing eight bytes at a time through eight tables elsewhere
// and for the last bytes.
#include "buffers/crc32.h"

#include <array>
#include <bit>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define LZLIFT_CRC_FOLDING 1
#include <immintrin.h>
#endif

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++)
    for (size_t s = 1; s < 8; s++) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr Tables TABLES = make_tables();

// Runs the register AC (not complemented) over ALength bytes.
uint32_t slice(uint32_t AC, const uint8_t* p, size_t ALength) {
  uint32_t c = AC;
  while (ALength >= 8) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    static_assert(std::endian::native == std::endian::little, "the slicing step reads little-endian words");
    lo ^= c;
    c = TABLES[7][lo & 0xFF] ^ TABLES[6][(lo >> 8) & 0xFF] ^ TABLES[5][(lo >> 16) & 0xFF] ^
        TABLES[4][lo >> 24] ^ TABLES[3][hi & 0xFF] ^ TABLES[2][(hi >> 8) & 0xFF] ^
        TABLES[1][(hi >> 16) & 0xFF] ^ TABLES[0][hi >> 24];
    p += 8;
    ALength -= 8;
  }
  while (ALength-- > 0) c = (c >> 8) ^ TABLES[0][(c ^ *p++) & 0xFF];
  return c;
}

#ifdef LZLIFT_CRC_FOLDING

#define LZLIFT_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

LZLIFT_FOLDING_TARGET inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Lane x moved forward by the distance of the constants k, plus the next 16 bytes.
LZLIFT_FOLDING_TARGET inline __m128i fold16(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)),
                       next);
}

// Runs the register AC over ALength bytes, ALength a multiple of 16 and at least 64: four 128-bit
// lanes are folded forward by 512 bits per step, then into one lane, which is folded to 64 bits and
// reduced to 32 by Barrett's method. The constants are x^k mod P for the folding distances, in the
// bit-reflected domain, then P itself and the Barrett quotient floor(x^64 / P).
LZLIFT_FOLDING_TARGET uint32_t fold(uint32_t AC, const uint8_t* p, size_t ALength) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);  // 512 bits: x^(4*128+32), x^(4*128-32)
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);  // 128 bits: x^(128+32), x^(128-32)
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);               // 64 bits: x^64
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);  // the Barrett quotient, P
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(AC)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += 64;
  ALength -= 64;
  while (ALength >= 64) {
    x1 = fold16(x1, k1k2, load(p));
    x2 = fold16(x2, k1k2, load(p + 16));
    x3 = fold16(x3, k1k2, load(p + 32));
    x4 = fold16(x4, k1k2, load(p + 48));
    p += 64;
    ALength -= 64;
  }
  x1 = fold16(x1, k3k4, x2);
  x1 = fold16(x1, k3k4, x3);
  x1 = fold16(x1, k3k4, x4);
  while (ALength >= 16) {
    x1 = fold16(x1, k3k4, load(p));
    p += 16;
    ALength -= 16;
  }
  // 128 bits to 64.
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  // 64 bits to 32.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

const bool HAS_FOLDING = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

#else

uint32_t fold(uint32_t AC, const uint8_t*, size_t) { return AC; }
const bool HAS_FOLDING = false;

#endif

constexpr size_t FOLD_MINIMUM = 64;

// Polynomials over GF(2) modulo the CRC's, bit-reflected as the CRC is: bit 31 is x^0, bit 0 is x^31.
constexpr uint32_t POLY = 0xEDB88320u;
constexpr uint32_t X0 = 0x80000000u;

constexpr uint32_t multiply_mod(uint32_t AA, uint32_t AB) {
  uint32_t product = 0;
  for (uint32_t bit = X0; bit != 0; bit >>= 1) {
    if ((AA & bit) != 0) product ^= AB;
    AB = (AB & 1) != 0 ? (AB >> 1) ^ POLY : AB >> 1;  // AB x x
  }
  return product;
}

// X_POW_2K[k] = x^(2^k) mod the polynomial.
constexpr std::array<uint32_t, 64> make_powers() {
  std::array<uint32_t, 64> powers{};
  uint32_t p = X0 >> 1;  // x^1
  for (auto& power : powers) {
    power = p;
    p = multiply_mod(p, p);
  }
  return powers;
}
constexpr std::array<uint32_t, 64> X_POW_2K = make_powers();

}  // namespace

uint32_t CRC32Combine(uint32_t ACrcA, uint32_t ACrcB, int64_t ALengthB) {
  // Appending n bytes multiplies A's remainder by x^(8n); B's own remainder adds to it (the pre- and
  // post-inversions of the two cancel in between).
  uint32_t shift = X0;
  auto bits = static_cast<uint64_t>(ALengthB) * 8;
  for (size_t k = 0; bits != 0; bits >>= 1, k++)
    if ((bits & 1) != 0) shift = multiply_mod(X_POW_2K[k], shift);
  return multiply_mod(shift, ACrcA) ^ ACrcB;
}

uint32_t CRC32Slicing(uint32_t ACrc, const void* ABuffer, size_t ALength) {
  if (ABuffer == nullptr) return 0;
  return ~slice(~ACrc, static_cast<const uint8_t*>(ABuffer), ALength);
}

uint32_t CRC32Folding(uint32_t ACrc, const void* ABuffer, size_t ALength) {
  if (ABuffer == nullptr) return 0;
  auto* p = static_cast<const uint8_t*>(ABuffer);
  uint32_t c = ~ACrc;
  if (ALength >= FOLD_MINIMUM) {
    const size_t folded = ALength & ~size_t{15};
    c = fold(c, p, folded);
    p += folded;
    ALength -= folded;
  }
  return ~slice(c, p, ALength);
}

bool CRC32HasFolding() { return HAS_FOLDING; }

uint32_t CRC32(uint32_t ACrc, const void* ABuffer, size_t ALength) {
  return HAS_FOLDING ? CRC32Folding(ACrc, ABuffer, ALength) : CRC32Slicing(ACrc, ABuffer, ALength);
}
