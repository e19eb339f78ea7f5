// The size field of an ID3v2 tag header.
#pragma once

#include <cstdint>

// The body size from the four size bytes of an ID3v2 header (its bytes 6
// to 9): a 28-bit syncsafe integer, the seven low bits of each byte, most
// significant byte first. The 10 header bytes and a footer are not counted.
inline uint32_t Id3v2BodySize(const unsigned char* sizeBytes) {
  return (uint32_t{sizeBytes[0] & 0x7Fu} << 21) | (uint32_t{sizeBytes[1] & 0x7Fu} << 14) |
         (uint32_t{sizeBytes[2] & 0x7Fu} << 7) | (sizeBytes[3] & 0x7Fu);
}
