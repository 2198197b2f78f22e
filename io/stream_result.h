// Result codes, open modes and seek origins shared by the stream file and the MPEG stream.
// A result code is negative for a failure; callers compare with zero.
#pragma once

#include <cstdint>

using STREAMRESULT = std::int32_t;

inline constexpr STREAMRESULT STREAM_OK = 0x00000000;
inline constexpr STREAMRESULT STREAM_S_WRONG_STATE = 0x22008001;
inline constexpr STREAMRESULT STREAM_E_FAIL = static_cast<STREAMRESULT>(0xA2008001u);
inline constexpr STREAMRESULT STREAM_E_NULL_ARG = static_cast<STREAMRESULT>(0xA2008005u);
inline constexpr STREAMRESULT STREAM_E_BAD_ORIGIN = static_cast<STREAMRESULT>(0xA2008007u);
// A pass that its caller asked to stop (the command line's Ctrl+C); the dialog never asks.
inline constexpr STREAMRESULT STREAM_E_STOPPED = static_cast<STREAMRESULT>(0xA2008009u);
inline constexpr STREAMRESULT FILE_E_OPEN_FAILED = static_cast<STREAMRESULT>(0xA0000001u);

inline constexpr std::uint32_t STREAM_MODE_READ = 0;
inline constexpr std::uint32_t STREAM_MODE_READWRITE = 2;

inline constexpr std::int32_t STREAM_SEEK_BEGIN = 0;
inline constexpr std::int32_t STREAM_SEEK_CURRENT = 1;
inline constexpr std::int32_t STREAM_SEEK_END = 2;
