#include "aacgain/AacHuffman.h"

#include <array>
#include <cstdlib>
#include <vector>

namespace aacgain {
namespace {

constexpr int kPrimaryBits = 10;

struct Entry {
  int32_t value = -1;   // leaf: the codeword's index; link: the subtable's start
  uint8_t length = 0;   // leaf: the codeword's length; 0 for a link or no codeword
  uint8_t subBits = 0;  // link: the subtable's index width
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

const std::array<Table, 12>& Tables() {
  static const std::array<Table, 12> tables = [] {
    std::array<Table, 12> t;
    for (int b = 0; b < 12; ++b) t[b] = BuildTable(books::kBooks[b]);
    return t;
  }();
  return tables;
}

// The escape sequence of book 11: N ones, a zero, then an (N + 4)-bit word.
int ReadEscape(BitReader& reader, int& value) {
  int n = 0;
  while (reader.ReadBit()) {
    if (++n > 8) return 10;  // values stop at 8191, which needs N = 8
  }
  value = (1 << (n + 4)) + static_cast<int>(reader.Read(n + 4));
  return 0;
}

}  // namespace

int DecodeHuffman(BitReader& reader, int book) {
  const Table& table = Tables()[book];
  const Entry* e = &table.entries[reader.Peek(table.primaryBits)];
  if (e->length == 0 && e->subBits != 0) {
    const uint32_t bits = reader.Peek(table.primaryBits + e->subBits) & ((1u << e->subBits) - 1);
    e = &table.entries[static_cast<size_t>(e->value) + bits];
  }
  if (e->length == 0) return -1;
  reader.Skip(e->length);
  return e->value;
}

int DecodeSpectralValues(BitReader& reader, int book, int values[4]) {
  const int index = DecodeHuffman(reader, book);
  if (index < 0) return 10;
  bool isSigned = false;
  switch (book) {
    case 1: case 2:
      values[0] = index / 27 - 1; values[1] = index / 9 % 3 - 1;
      values[2] = index / 3 % 3 - 1; values[3] = index % 3 - 1;
      return 0;
    case 3: case 4:
      values[0] = index / 27; values[1] = index / 9 % 3; values[2] = index / 3 % 3; values[3] = index % 3;
      break;
    case 5: case 6:
      values[0] = index / 9 - 4; values[1] = index % 9 - 4;
      isSigned = true;
      break;
    case 7: case 8:
      values[0] = index / 8; values[1] = index % 8;
      break;
    case 9: case 10:
      values[0] = index / 13; values[1] = index % 13;
      break;
    default:
      values[0] = index / 17; values[1] = index % 17;
      break;
  }
  if (isSigned) return 0;
  const int count = SpectralDimension(book);
  for (int i = 0; i < count; ++i) {
    if (values[i] != 0 && reader.ReadBit()) values[i] = -values[i];
  }
  if (book == 11) {
    for (int i = 0; i < 2; ++i) {
      if (std::abs(values[i]) != 16) continue;
      int magnitude = 0;
      if (const int error = ReadEscape(reader, magnitude)) return error;
      if (magnitude > 8191) return 17;
      values[i] = values[i] < 0 ? -magnitude : magnitude;
    }
  }
  return 0;
}

}  // namespace aacgain
