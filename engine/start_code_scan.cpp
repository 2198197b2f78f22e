#include "engine/start_code_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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

#if defined(__SSE2__)
// Bit i set where w[i] is zero, for 64 bytes.
std::uint64_t ZeroMask64(const std::uint8_t* w) {
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * i));
    mask |= static_cast<std::uint64_t>(
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))))
            << (16 * i);
  }
  return mask;
}
#endif

}  // namespace

long FindStartCodeInSlowly(const std::uint8_t* w, std::uint32_t last) {
  return ScanPlainFrom(w, 0, last);
}

long FindStartCodeIn(const std::uint8_t* w, std::uint32_t last) {
  std::uint32_t k = 0;
#if defined(__SSE2__)
  // Sixty-four candidates at a time: a start code begins with two zero bytes in a row, which
  // coded picture data seldom has, so nearly every block is passed over after four compares.
  // The candidates of a block are tried in increasing order, so the first found is the first.
  // A block reads w[k .. k + 64]; w has last + 4 bytes, so k + 64 <= last + 3.
  while (k + 61 <= last) {
    const std::uint64_t zeros = ZeroMask64(w + k);
    const std::uint64_t next = zeros >> 1 | static_cast<std::uint64_t>(w[k + 64] == 0) << 63;
    std::uint64_t pairs = zeros & next;
    while (pairs != 0) {
      const std::uint32_t candidate = k + static_cast<std::uint32_t>(__builtin_ctzll(pairs));
      if (candidate > last) return -1;  // the block's last lanes lie past the final candidate
      if (IsStartCodeAt(w, candidate)) return static_cast<long>(candidate);
      pairs &= pairs - 1;
    }
    k += 64;
  }
#endif
  return ScanPlainFrom(w, k, last);
}
