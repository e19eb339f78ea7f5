// Reads an access unit most significant bit first. Reads past the end give
// zero bits, and the reader remembers that they happened, so a walk that
// runs off its unit can be told from one that ends inside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aacgain {

class BitReader {
 public:
  BitReader(const unsigned char* data, size_t size) : m_pData(data), m_nSize(size) {}

  // The next n bits (0 ... 25) without moving.
  uint32_t Peek(int n) const {
    if (n == 0) return 0;
    const size_t byte = m_nPosition >> 3;
    uint32_t word = 0;
    if (byte + 4 <= m_nSize) {
      const unsigned char* p = m_pData + byte;
      word = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    } else {
      for (size_t i = 0; i < 4; ++i) word = (word << 8) | (byte + i < m_nSize ? m_pData[byte + i] : 0u);
    }
    return (word << (m_nPosition & 7)) >> (32 - n);
  }

  // The next n bits (0 ... 32) as an unsigned number.
  uint32_t Read(int n) {
    if (n > 24) {
      const uint32_t high = Read(n - 16);
      return (high << 16) | Read(16);
    }
    const uint32_t value = Peek(n);
    Skip(n);
    return value;
  }
  bool ReadBit() { return Read(1) != 0; }

  void Skip(uint64_t bits) { m_nPosition += bits; }
  // To the next byte boundary, counted from the unit's first byte.
  void ByteAlign() { m_nPosition = (m_nPosition + 7) & ~uint64_t{7}; }

  uint64_t Position() const { return m_nPosition; }
  uint64_t SizeInBits() const { return uint64_t{m_nSize} * 8; }
  bool Overrun() const { return m_nPosition > SizeInBits(); }

 private:
  const unsigned char* m_pData;
  size_t m_nSize;
  uint64_t m_nPosition = 0;
};

}  // namespace aacgain
