// Every start-code scan must find exactly the first start code that the plain definition
// finds, whatever the buffer holds and however long it is. Each scan that this processor can
// run is tested on its own, not only the one that FindStartCodeIn picks.
#include "engine/start_code_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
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

}  // namespace

// Names the scan in a failure message.
void PrintTo(const StartCodeScan& scan, std::ostream* out) {
  *out << scan.name;
}

namespace {

class StartCodeScanTest : public testing::TestWithParam<StartCodeScan> {};

TEST_P(StartCodeScanTest, AgreesWithThePlainDefinition) {
  const StartCodeScan scan = GetParam();
  std::mt19937 random(20261222);
  for (int zeroPercent : {0, 2, 30, 60, 95}) {
    for (std::uint32_t last : {0u, 1u, 3u, 12u, 60u, 61u, 62u, 63u, 64u, 65u, 125u, 126u, 127u,
                               128u, 200u, 256u, 1000u, 8192u}) {
      for (int round = 0; round < 40; ++round) {
        const auto bytes = NoisyBuffer(random, last + 4, zeroPercent);
        ASSERT_EQ(scan.find(bytes.data(), last), FindStartCodeInSlowly(bytes.data(), last))
            << "zeros " << zeroPercent << "%, last " << last << ", round " << round;
      }
    }
  }
}

// A start code in every position of a 64-byte block, alone and after a near miss, and codes that
// reach past the last candidate, which must not be reported.
TEST_P(StartCodeScanTest, EveryLaneAndTheEnd) {
  const StartCodeScan scan = GetParam();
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
      EXPECT_EQ(scan.find(bytes.data(), last), c.reported ? static_cast<long>(at) : -1)
          << "code " << int(c.codeByte) << " at " << at;
      // The same code just past the last candidate is not found.
      if (at > 0) {
        EXPECT_EQ(scan.find(bytes.data(), at - 1), -1) << "at " << at;
      }
    }
  }
}

// Runs of zero bytes pass the quick block test everywhere (00 00 00 00 looks like a prefix and a
// reported code), so only the exact test may decide there; a start code at the end of a run, or
// 00 00 followed by anything but 01, must come out as the plain definition says.
TEST_P(StartCodeScanTest, RunsOfZeros) {
  const StartCodeScan scan = GetParam();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> tail;  // what follows the zeros
  };
  const Case cases[] = {
      {"nothing but zeros", {}},           {"a picture start code", {0x01, 0x00}},
      {"a sequence header", {0x01, 0xB3}}, {"a slice start code", {0x01, 0x05}},
      {"00 00 02", {0x02, 0xB3}},
  };
  for (const Case& c : cases) {
    for (std::uint32_t zeros : {2u, 3u, 63u, 64u, 65u, 130u, 300u}) {
      std::vector<std::uint8_t> bytes(zeros, 0);
      bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
      bytes.resize(std::max<std::size_t>(bytes.size(), 4) + 70, 0x77);
      const auto last = static_cast<std::uint32_t>(bytes.size() - 4);
      EXPECT_EQ(scan.find(bytes.data(), last), FindStartCodeInSlowly(bytes.data(), last))
          << c.name << " after " << zeros << " zeros";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachScanHere, StartCodeScanTest,
                         testing::ValuesIn(StartCodeScansHere().begin(),
                                           StartCodeScansHere().end()),
                         [](const testing::TestParamInfo<StartCodeScan>& info) {
                           return std::string(info.param.name);
                         });

// A processor with AVX2 gets, and so tests, the AVX2 scan as well as the SSE2 one that every
// x86-64 processor can run; otherwise a fault in it would go unseen here.
TEST(StartCodeScans, EveryVariantThisProcessorCanRunIsOffered) {
  const auto offered = [](const char* name) {
    for (const StartCodeScan& scan : StartCodeScansHere()) {
      if (std::strcmp(scan.name, name) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(offered("plain"));
#if defined(__x86_64__)
  EXPECT_TRUE(offered("sse2"));
  __builtin_cpu_init();
  EXPECT_EQ(offered("avx2"), __builtin_cpu_supports("avx2") != 0);
#endif
}

}  // namespace
