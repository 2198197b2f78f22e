#include "engine/gop_time_code.h"

#include <cmath>
#include <cstring>

double NominalRate(double rate) {
  // Each window holds one NTSC rate, 24000/1001, 30000/1001 or 60000/1001. Time codes count
  // whole pictures a second, so these count as 24, 30 and 60: counted as they are, their
  // labels would reach picture 24 or second 60, which no reader accepts.
  if (rate > 23.97 && rate < 23.98) return 24.0;
  if (rate > 29.96 && rate < 29.98) return 30.0;
  if (rate > 59.93 && rate < 59.95) return 60.0;
  return rate;
}

std::uint32_t TruncToUint32(double value) {
  if (!std::isfinite(value)) return 0;
  // fmod is exact, so this is the integer part modulo 2^32, taken into 0 .. 2^32 - 1.
  double wrapped = std::fmod(std::trunc(value), 4294967296.0);
  if (wrapped < 0) wrapped += 4294967296.0;
  return static_cast<std::uint32_t>(wrapped);
}

CHeaderField::CHeaderField() : m_data(m_buffer) {
  std::memset(m_buffer, 0xBF, sizeof m_buffer);
}

// A copy points at its own buffer, never at the one it was copied from.
CHeaderField::CHeaderField(const CHeaderField& other) : m_data(m_buffer) {
  std::memcpy(m_buffer, other.m_buffer, sizeof m_buffer);
}

CHeaderField& CHeaderField::operator=(const CHeaderField& other) {
  std::memcpy(m_buffer, other.m_buffer, sizeof m_buffer);
  m_data = m_buffer;
  return *this;
}

void CGopTimeCode::SetHours(std::uint32_t v) {
  m_data[0] = static_cast<std::uint8_t>(((v & 0x1F) << 2) | (m_data[0] & 0x83));
}

void CGopTimeCode::SetMinutes(std::uint32_t v) {
  v &= 0x3F;
  m_data[0] = static_cast<std::uint8_t>((m_data[0] & 0xFC) | (v >> 4));
  m_data[1] = static_cast<std::uint8_t>((m_data[1] & 0x0F) | ((v << 4) & 0xFF));
}

void CGopTimeCode::SetSeconds(std::uint32_t v) {
  v &= 0x3F;
  m_data[1] = static_cast<std::uint8_t>((m_data[1] & 0xF8) | (v >> 3));
  m_data[2] = static_cast<std::uint8_t>((m_data[2] & 0x1F) | ((v << 5) & 0xFF));
}

void CGopTimeCode::SetPictures(std::uint32_t v) {
  v &= 0x3F;
  m_data[2] = static_cast<std::uint8_t>((m_data[2] & 0xE0) | (v >> 1));
  m_data[3] = static_cast<std::uint8_t>((m_data[3] & 0x7F) | ((v << 7) & 0xFF));
}

void CGopTimeCode::SetFromFrame(std::uint32_t frame, double rate) {
  ClearDropFrame();
  const double r = NominalRate(rate);
  SetHours(TruncToUint32(frame / (r * 3600)));
  const std::uint32_t h = GetHours();
  const std::uint32_t r1 = frame - TruncToUint32((h * r) * 3600);
  SetMinutes(TruncToUint32(r1 / (r * 60)));
  const std::uint32_t m = GetMinutes();
  const std::uint32_t r2 = r1 - TruncToUint32((m * r) * 60);
  SetSeconds(TruncToUint32(r2 / r));
  const std::uint32_t s = GetSeconds();
  const std::uint32_t r3 = r2 - TruncToUint32(s * r);
  SetPictures(r3);
}

std::uint32_t CGopTimeCode::ToFrame(double rate) const {
  const double r = NominalRate(rate);
  const std::uint32_t whole = 3600 * GetHours() + 60 * GetMinutes() + GetSeconds();
  std::uint32_t frame = TruncToUint32(whole * r) + GetPictures();
  if (r == 30.0 && IsDropFrame()) {
    // Drop-frame time codes skip pictures 0 and 1 at the start of every minute except each
    // tenth one; take those numbers out again.
    const std::uint32_t minutes = TruncToUint32(frame / (60 * r));
    frame -= 2 * (minutes - minutes / 10);
  }
  return frame;
}
