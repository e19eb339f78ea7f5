#include "aacgain/AacHuffman.h"

#include <array>
#include <cstdlib>
#include <vector>

#include "aacgain/AacSyntaxWalk.h"

namespace aacgain {
namespace {

constexpr int kPrimaryBits = 10;

struct Entry {
  int32_t value = -1;   // leaf: the codeword's index; link: the subtable's start
  uint8_t length = 0;   // leaf: the codeword's length; 0 for a link or no codeword
  uint8_t subBits = 0;  // link: the subtable's index width
  // Spectral leaf: the codeword and its sign bits, and which of its two
  // values (bits 0 and 1) an escape sequence follows in book 11.
  uint8_t spectralBits = 0;
  uint8_t escapes = 0;
};

struct Table {
  int primaryBits = 0;
  std::vector<Entry> entries;  // the primary table, then the subtables
};

Table BuildTable(const HuffmanBookData& book) {
  Table table;
  int longest = 0;
  for (size_t i = 0; i < book.count; ++i) longest = std::max<int>(longest, book.codewords[i].length);
  const int p = std::min(longest, kPrimaryBits);
  table.primaryBits = p;
  table.entries.assign(size_t{1} << p, Entry{});

  auto code = [](const HuffmanCodeword& w) { return static_cast<uint32_t>(std::strtoul(w.bits, nullptr, 2)); };
  // Widest tail below each primary prefix that longer codewords share.
  std::vector<int> tail(size_t{1} << p, 0);
  for (size_t i = 0; i < book.count; ++i) {
    const HuffmanCodeword& w = book.codewords[i];
    if (w.length > p) {
      const uint32_t prefix = code(w) >> (w.length - p);
      tail[prefix] = std::max(tail[prefix], w.length - p);
    }
  }
  for (size_t prefix = 0; prefix < tail.size(); ++prefix) {
    if (tail[prefix] == 0) continue;
    Entry& link = table.entries[prefix];
    link.value = static_cast<int32_t>(table.entries.size());
    link.subBits = static_cast<uint8_t>(tail[prefix]);
    table.entries.resize(table.entries.size() + (size_t{1} << tail[prefix]));
  }
  for (size_t i = 0; i < book.count; ++i) {
    const HuffmanCodeword& w = book.codewords[i];
    const uint32_t c = code(w);
    Entry leaf;
    leaf.value = w.index;
    leaf.length = w.length;
    if (w.length <= p) {
      const uint32_t first = c << (p - w.length);
      for (uint32_t k = 0; k < (1u << (p - w.length)); ++k) table.entries[first + k] = leaf;
    } else {
      const Entry& link = table.entries[c >> (w.length - p)];
      const int rest = w.length - p;
      const uint32_t sub = c & ((1u << rest) - 1);
      const uint32_t first = sub << (link.subBits - rest);
      for (uint32_t k = 0; k < (1u << (link.subBits - rest)); ++k) {
        table.entries[static_cast<size_t>(link.value) + first + k] = leaf;
      }
    }
  }
  return table;
}

// The escape sequence of book 11: N ones, a zero, then an (N + 4)-bit word.
int ReadEscape(BitReader& reader, int& value) {
  int n = 0;
  while (reader.ReadBit()) {
    if (++n > 8) return AACGAIN_SPECTRAL_CODE;  // values stop at 8191, which needs N = 8
  }
  value = (1 << (n + 4)) + static_cast<int>(reader.Read(n + 4));
  return 0;
}

// The values of every index of every spectral book, as magnitudes for the
// unsigned books, with the number of sign bits that follow the codeword.
struct Unpacked {
  int8_t values[4] = {};
  uint8_t signBits = 0;
};

const std::array<std::vector<Unpacked>, 12>& UnpackedValues() {
  static const std::array<std::vector<Unpacked>, 12> tables = [] {
    std::array<std::vector<Unpacked>, 12> t;
    for (int book = 1; book <= 11; ++book) {
      const int dimension = SpectralDimension(book);
      const bool isSigned = book <= 2 || book == 5 || book == 6;
      static const int kRadix[12] = {0, 3, 3, 3, 3, 9, 9, 8, 8, 13, 13, 17};
      const int radix = kRadix[book];
      const int offset = book <= 2 ? 1 : (book <= 6 && isSigned ? 4 : 0);
      const size_t size = books::kBooks[book].count;
      t[book].resize(size);
      for (size_t index = 0; index < size; ++index) {
        Unpacked& u = t[book][index];
        int rest = static_cast<int>(index);
        for (int i = dimension - 1; i >= 0; --i) {
          u.values[i] = static_cast<int8_t>(rest % radix - offset);
          rest /= radix;
        }
        if (!isSigned) {
          for (int i = 0; i < dimension; ++i) u.signBits += u.values[i] != 0;
        }
      }
    }
    return t;
  }();
  return tables;
}

const std::array<Table, 12>& Tables() {
  static const std::array<Table, 12> tables = [] {
    std::array<Table, 12> t;
    for (int b = 0; b < 12; ++b) {
      t[b] = BuildTable(books::kBooks[b]);
      if (b == 0) continue;
      for (Entry& e : t[b].entries) {
        if (e.length == 0) continue;
        const Unpacked& u = UnpackedValues()[b][static_cast<size_t>(e.value)];
        e.spectralBits = static_cast<uint8_t>(e.length + u.signBits);
        if (b == 11) e.escapes = static_cast<uint8_t>((u.values[0] == 16 ? 1 : 0) | (u.values[1] == 16 ? 2 : 0));
      }
    }
    return t;
  }();
  return tables;
}

const Entry* Lookup(const Table& table, const BitReader& reader) {
  const Entry* e = &table.entries[reader.Peek(table.primaryBits)];
  if (e->length == 0 && e->subBits != 0) {
    const uint32_t bits = reader.Peek(table.primaryBits + e->subBits) & ((1u << e->subBits) - 1);
    e = &table.entries[static_cast<size_t>(e->value) + bits];
  }
  return e;
}

}  // namespace

int DecodeHuffman(BitReader& reader, int book) {
  const Entry* e = Lookup(Tables()[book], reader);
  if (e->length == 0) return -1;
  reader.Skip(e->length);
  return e->value;
}

int SkipSpectralCodewords(BitReader& reader, int book, int count) {
  const Table& table = Tables()[book];
  for (int k = 0; k < count; ++k) {
    const Entry* e = Lookup(table, reader);
    if (e->length == 0) return AACGAIN_SPECTRAL_CODE;
    // The values and their signs do not matter to the walk, only their bits.
    reader.Skip(e->spectralBits);
    if (e->escapes == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(e->escapes & (1 << i))) continue;
      int value = 0;
      if (const int error = ReadEscape(reader, value)) return error;
      if (value > 8191) return AACGAIN_SPECTRAL_VALUE;
    }
  }
  return 0;
}

}  // namespace aacgain
