#include "engine/start_code_scan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

bool IsReportedCode(std::uint8_t codeByte) {
  return codeByte == 0x00 || codeByte >= 0xB0;
}

bool IsStartCodeAt(const std::uint8_t* w, std::uint32_t k) {
  return w[k] == 0 && w[k + 1] == 0 && w[k + 2] == 1 && IsReportedCode(w[k + 3]);
}

long ScanPlainFrom(const std::uint8_t* w, std::uint32_t k, std::uint32_t last) {
  for (; k <= last; ++k) {
    if (IsStartCodeAt(w, k)) return static_cast<long>(k);
  }
  return -1;
}

#if defined(__x86_64__)
// A block test: whether a start code may begin at p[0] to p[63], or bit i set where one
// begins at p[i]. Both read p[0] to p[66].
using BlockTest = std::uint64_t (*)(const std::uint8_t* p);

// Whole blocks of 64 candidates in order, so that the first bit found is the first start code;
// then the candidates left over as one more block that ends on the last candidate, overlapping
// the block before it, with the overlap's bits shifted out. A block at k reads up to w[k + 66]
// and w holds last + 4 bytes, so no block starts past last - 63. The exact test runs only on
// the blocks that the quick one lets through. Each scan passes its own tests, which the
// compiler inlines here with that scan's instruction set.
inline long ScanBlocks(const std::uint8_t* w, std::uint32_t last, BlockTest mayHold,
                       BlockTest hits) {
  if (last < 63) return ScanPlainFrom(w, 0, last);
  const auto first = [](std::uint32_t k, std::uint64_t found) {
    return static_cast<long>(k + static_cast<std::uint32_t>(__builtin_ctzll(found)));
  };
  std::uint32_t k = 0;
  for (; k + 63 <= last; k += 64) {
    if (mayHold(w + k) == 0) continue;
    const std::uint64_t found = hits(w + k);
    if (found != 0) return first(k, found);
  }
  if (k > last) return -1;
  const std::uint32_t from = last - 63;
  const std::uint64_t found = hits(w + from) >> (k - from);
  return found != 0 ? first(k, found) : -1;
}

// The whole start code is tested in every lane at once, so that slice start codes
// (00 00 01 01..AF, about one every 800 bytes of a typical stream) never need a closer look.
// Bytewise operations that give zero where a condition holds are ORed together: the bytes at +0 and
// +1 as they are, the byte at +2 XOR 01, and the code byte at +3 mapped so that only a reported one
// gives zero: adding 0x50 takes B0..FF to 00..4F and 00 to 50, which subtracting 0x50 with
// saturation turns into zero, and 01..AF to 51..FF, which it does not. The quick test leaves out
// the byte at +2, which saves a load and two operations per vector: in a stream, 00 00 is followed
// by anything but 01 only within runs of zero bytes.
inline __m128i Load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i CodeNotReported16(const std::uint8_t* p) {
  const __m128i shift = _mm_set1_epi8(0x50);
  return _mm_subs_epu8(_mm_add_epi8(Load16(p + 3), shift), shift);
}

inline __m128i NoPrefixOrCode16(const std::uint8_t* p) {
  return _mm_or_si128(_mm_or_si128(Load16(p), Load16(p + 1)), CodeNotReported16(p));
}

inline std::uint64_t ZeroLanes16(__m128i lanes) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lanes, _mm_setzero_si128())));
}

inline std::uint64_t MayHoldSse2(const std::uint8_t* p) {
  const __m128i low = _mm_min_epu8(NoPrefixOrCode16(p), NoPrefixOrCode16(p + 16));
  const __m128i high = _mm_min_epu8(NoPrefixOrCode16(p + 32), NoPrefixOrCode16(p + 48));
  return ZeroLanes16(_mm_min_epu8(low, high));
}

inline std::uint64_t Hits16(const std::uint8_t* p) {
  return ZeroLanes16(
      _mm_or_si128(NoPrefixOrCode16(p), _mm_xor_si128(Load16(p + 2), _mm_set1_epi8(1))));
}

inline std::uint64_t HitsSse2(const std::uint8_t* p) {
  return Hits16(p) | Hits16(p + 16) << 16 | Hits16(p + 32) << 32 | Hits16(p + 48) << 48;
}

// The same with 32 lanes.
__attribute__((target("avx2"))) inline __m256i Load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline __m256i CodeNotReported32(const std::uint8_t* p) {
  const __m256i shift = _mm256_set1_epi8(0x50);
  return _mm256_subs_epu8(_mm256_add_epi8(Load32(p + 3), shift), shift);
}

__attribute__((target("avx2"))) inline __m256i NoPrefixOrCode32(const std::uint8_t* p) {
  return _mm256_or_si256(_mm256_or_si256(Load32(p), Load32(p + 1)), CodeNotReported32(p));
}

__attribute__((target("avx2"))) inline std::uint64_t ZeroLanes32(__m256i lanes) {
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(lanes, _mm256_setzero_si256())));
}

__attribute__((target("avx2"))) inline std::uint64_t MayHoldAvx2(const std::uint8_t* p) {
  return ZeroLanes32(_mm256_min_epu8(NoPrefixOrCode32(p), NoPrefixOrCode32(p + 32)));
}

__attribute__((target("avx2"))) inline std::uint64_t Hits32(const std::uint8_t* p) {
  return ZeroLanes32(
      _mm256_or_si256(NoPrefixOrCode32(p), _mm256_xor_si256(Load32(p + 2), _mm256_set1_epi8(1))));
}

__attribute__((target("avx2"))) inline std::uint64_t HitsAvx2(const std::uint8_t* p) {
  return Hits32(p) | Hits32(p + 32) << 32;
}

long FindStartCodeInSse2(const std::uint8_t* w, std::uint32_t last) {
  return ScanBlocks(w, last, MayHoldSse2, HitsSse2);
}

__attribute__((target("avx2"))) long FindStartCodeInAvx2(const std::uint8_t* w,
                                                         std::uint32_t last) {
  return ScanBlocks(w, last, MayHoldAvx2, HitsAvx2);
}

bool CanRunAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#endif

const StartCodeScan kScans[] = {
#if defined(__x86_64__)
    {"avx2", FindStartCodeInAvx2},
    {"sse2", FindStartCodeInSse2},
#endif
    {"plain", FindStartCodeInSlowly},
};

}  // namespace

long FindStartCodeInSlowly(const std::uint8_t* w, std::uint32_t last) {
  return ScanPlainFrom(w, 0, last);
}

std::span<const StartCodeScan> StartCodeScansHere() {
#if defined(__x86_64__)
  static const std::span<const StartCodeScan> here =
      std::span(kScans).subspan(CanRunAvx2() ? 0 : 1);
  return here;
#else
  return kScans;
#endif
}

long FindStartCodeIn(const std::uint8_t* w, std::uint32_t last) {
  static const auto find = StartCodeScansHere().front().find;
  return find(w, last);
}
