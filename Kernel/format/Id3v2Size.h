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

// Whether the 10 bytes at `h` can open an ID3v2 tag: "ID3", a version of 2
// to 4, and size bytes of seven bits. Audio data holds "ID3" too.
inline bool IsId3v2Header(const unsigned char* h) {
  return h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] >= 2 && h[3] <= 4 &&
         ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0;
}

// The bytes of the whole tag that the 10 header bytes at `h` open: the
// header, the body and the footer that a version 2.4 tag's flag announces.
inline uint32_t Id3v2TagSize(const unsigned char* h) {
  return 10 + Id3v2BodySize(h + 6) + ((h[3] == 4 && (h[5] & 0x10)) ? 10 : 0);
}
