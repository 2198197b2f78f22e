// The fast start-code scan must find exactly the first start code that the plain definition
// finds, whatever the buffer holds and however long it is.
#include "engine/start_code_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Buffers in which start codes, near misses (slice codes, 00 00 00, 00 00 02) and pairs of zeros
// are common, so the block scan meets candidates in every lane and at every block edge.
std::vector<std::uint8_t> NoisyBuffer(std::mt19937& random, std::size_t size, int zeroPercent) {
  std::vector<std::uint8_t> bytes(size);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> any(0, 255);
  for (auto& b : bytes) {
    const int roll = percent(random);
    b = roll < zeroPercent       ? 0
        : roll < zeroPercent + 3 ? 1
                                 : static_cast<std::uint8_t>(any(random));
  }
  return bytes;
}

TEST(StartCodeScan, AgreesWithThePlainDefinition) {
  std::mt19937 random(20261222);
  for (int zeroPercent : {0, 2, 30, 60, 95}) {
    for (std::uint32_t last :
         {0u, 1u, 3u, 12u, 60u, 61u, 62u, 63u, 64u, 65u, 125u, 128u, 200u, 256u, 1000u, 8192u}) {
      for (int round = 0; round < 40; ++round) {
        const auto bytes = NoisyBuffer(random, last + 4, zeroPercent);
        ASSERT_EQ(FindStartCodeIn(bytes.data(), last), FindStartCodeInSlowly(bytes.data(), last))
            << "zeros " << zeroPercent << "%, last " << last << ", round " << round;
      }
    }
  }
}

// A start code in every position of a 64-byte block, alone and after a near miss, and codes that
// reach past the last candidate, which must not be reported.
TEST(StartCodeScan, EveryLaneAndTheEnd) {
  struct Case {
    std::uint8_t codeByte;
    bool reported;
  };
  const Case cases[] = {{0x00, true},  {0xB3, true},  {0xB8, true},     {0xFF, true},
                        {0x01, false}, {0xAF, false}, {0xB0 - 1, false}};
  for (const Case& c : cases) {
    for (std::uint32_t at = 0; at < 140; ++at) {
      std::vector<std::uint8_t> bytes(200, 0x55);
      bytes[at] = 0;
      bytes[at + 1] = 0;
      bytes[at + 2] = 1;
      bytes[at + 3] = c.codeByte;
      const std::uint32_t last = 150;
      EXPECT_EQ(FindStartCodeIn(bytes.data(), last), c.reported ? static_cast<long>(at) : -1)
          << "code " << int(c.codeByte) << " at " << at;
      // The same code just past the last candidate is not found.
      if (at > 0) {
        EXPECT_EQ(FindStartCodeIn(bytes.data(), at - 1), -1) << "at " << at;
      }
    }
  }
}

}  // namespace
