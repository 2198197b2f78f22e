// The four time code bytes of a GOP header, read and written field by field in place, and the
// conversions between a time code and a frame number.
//
// Bit layout, most significant bit first, b0 being the first byte after 00 00 01 B8:
//   b0: drop_frame(7) hours(6..2) minutes 5..4 (1..0)
//   b1: minutes 3..0 (7..4) marker(3) seconds 5..3 (2..0)
//   b2: seconds 2..0 (7..5) pictures 5..1 (4..0)
//   b3: pictures 0 (7) closed_gop(6) broken_link(5) following bits(4..0)
#pragma once

#include <cstdint>

struct TimeCodeFields {
  std::int16_t hours;
  std::int16_t minutes;
  std::int16_t seconds;
  std::int16_t pictures;
};

// For time codes 24000/1001 counts as 24 pictures a second, 30000/1001 as 30 and 60000/1001 as 60
// (each window's bounds excluded: 23.97..23.98, 29.96..29.98, 59.93..59.95); every other rate
// stays as it is.
double NominalRate(double rate);

// Truncation toward zero that keeps the low 32 bits, so negative and huge values wrap the way
// frame-number arithmetic does instead of being undefined.
std::uint32_t TruncToUint32(double value);

class CHeaderField {
 public:
  CHeaderField();
  virtual ~CHeaderField() = default;
  virtual std::uint32_t GetSize() const = 0;

  std::uint8_t m_buffer[256];
  std::uint8_t* m_data;

 protected:
  CHeaderField(const CHeaderField& other);
  CHeaderField& operator=(const CHeaderField& other);
};

class CGopTimeCode : public CHeaderField {
 public:
  std::uint32_t GetSize() const override { return 4; }

  std::uint32_t GetHours() const { return (m_data[0] >> 2) & 0x1F; }
  std::uint32_t GetMinutes() const { return ((m_data[0] & 0x03u) << 4) | (m_data[1] >> 4); }
  std::uint32_t GetSeconds() const { return ((m_data[1] & 0x07u) << 3) | (m_data[2] >> 5); }
  std::uint32_t GetPictures() const { return ((m_data[2] & 0x1Fu) << 1) | (m_data[3] >> 7); }
  bool IsDropFrame() const { return (m_data[0] & 0x80) != 0; }

  void SetHours(std::uint32_t v);
  void SetMinutes(std::uint32_t v);
  void SetSeconds(std::uint32_t v);
  void SetPictures(std::uint32_t v);
  void ClearDropFrame() { m_data[0] &= 0x7F; }

  void SetFromFrame(std::uint32_t frame, double rate);
  std::uint32_t ToFrame(double rate) const;
};

class CSequenceHeaderField : public CHeaderField {
 public:
  std::uint32_t GetSize() const override { return 7; }
};
