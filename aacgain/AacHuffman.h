// The Huffman codebooks of AAC: the scale-factor book (0) and the spectral
// books 1 to 11, decoded through lookup tables built once from the
// codewords generated out of aacgain/data/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aacgain/AacBitReader.h"

namespace aacgain {

struct HuffmanCodeword {
  uint16_t index;
  uint8_t length;
  const char* bits;  // the codeword, most significant bit first
};
struct HuffmanBookData {
  const HuffmanCodeword* codewords;
  size_t count;
};
namespace books {
extern const HuffmanBookData kBooks[12];
}

constexpr int kScaleFactorBook = 0;

// The index of the next codeword of `book` (0 ... 11), the reader moved past
// it; -1 when the bits are no codeword of the book.
int DecodeHuffman(BitReader& reader, int book);

// Passes over `count` codewords of spectral book 1 ... 11 with their sign
// bits and, in book 11, their escape sequences. Returns 0,
// AACGAIN_SPECTRAL_CODE (no codeword, or a broken escape) or
// AACGAIN_SPECTRAL_VALUE (a value beyond 8191).
int SkipSpectralCodewords(BitReader& reader, int book, int count);

// Values per codeword of a spectral book.
inline int SpectralDimension(int book) { return book < 5 ? 4 : 2; }

}  // namespace aacgain
