// The start-code scan at the heart of the search: the first place in a buffer where
// 00 00 01 is followed by a code byte that the search reports (0x00 or 0xB0 and above).
#pragma once

#include <cstdint>
#include <span>

// Smallest k in 0..last with w[k], w[k+1] = 00, w[k+2] = 01 and w[k+3] = 0x00 or >= 0xB0, or
// -1 when there is none. w holds at least last + 4 bytes. Uses the fastest of the scans below
// that this processor can run.
long FindStartCodeIn(const std::uint8_t* w, std::uint32_t last);

// The same by the plain definition, one candidate after another; every scan must always agree
// with it.
long FindStartCodeInSlowly(const std::uint8_t* w, std::uint32_t last);

struct StartCodeScan {
  const char* name;
  long (*find)(const std::uint8_t* w, std::uint32_t last);
};

// The scans that this processor can run, fastest first: FindStartCodeIn uses the first. They
// are listed so that the tests can run every one of them, not only the one in use.
std::span<const StartCodeScan> StartCodeScansHere();
