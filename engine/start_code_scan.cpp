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
// Bit i set where w[i] equals the byte given, for 64 bytes.
inline std::uint64_t EqualMask64(const std::uint8_t* w, std::uint8_t value) {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  const auto lanes = [&](int i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * i));
    return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)))};
  };
  return lanes(0) | lanes(1) << 16 | lanes(2) << 32 | lanes(3) << 48;
}
#endif

}  // namespace

long FindStartCodeInSlowly(const std::uint8_t* w, std::uint32_t last) {
  return ScanPlainFrom(w, 0, last);
}

long FindStartCodeIn(const std::uint8_t* w, std::uint32_t last) {
  std::uint32_t k = 0;
#if defined(__SSE2__)
  // Sixty-four candidates at a time: lanes where 00 00 01 begins. Coded picture data seldom
  // has them, and runs of zero bytes (stuffing, holes) have none, so nearly every block is
  // passed over after a few compares; only the code byte is then looked at one by one. The
  // candidates of a block are tried in increasing order, so the first found is the first.
  // A block reads w[k .. k + 65]; w has last + 4 bytes, so k + 65 <= last + 3.
  while (k + 62 <= last) {
    const std::uint64_t zeros = EqualMask64(w + k, 0);
    std::uint64_t prefixes = zeros & (zeros >> 1 | std::uint64_t{w[k + 64] == 0} << 63);
    if (prefixes != 0) prefixes &= EqualMask64(w + k + 2, 1);
    while (prefixes != 0) {
      const std::uint32_t candidate = k + static_cast<std::uint32_t>(__builtin_ctzll(prefixes));
      if (candidate > last) return -1;  // the block's last lanes lie past the final candidate
      if (IsStartCodeAt(w, candidate)) return static_cast<long>(candidate);
      prefixes &= prefixes - 1;
    }
    k += 64;
  }
#endif
  return ScanPlainFrom(w, k, last);
}
