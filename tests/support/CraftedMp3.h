// MP3-named files built to make the frame scanner's checks behind candidates
// read and step as much as they can: false headers, tag marks and tag sizes
// that lead far away or to the same places again and again. Each is `size`
// bytes (about) and holds `real`, a run of real MPEG-1 Layer III frames,
// which it opens as when the checks keep within their budget.
//
// Header-only, so that the tests and the benchmarks build the same files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kernel/mp3/MP3Info.h"

namespace crafted {

using Bytes = std::vector<unsigned char>;

inline void Append(Bytes& to, const void* bytes, size_t n) {
  const size_t at = to.size();
  to.resize(at + n);
  std::memcpy(to.data() + at, bytes, n);
}
inline void Append(Bytes& to, const Bytes& bytes) { Append(to, bytes.data(), bytes.size()); }
inline void Append(Bytes& to, const char* text) { Append(to, text, std::strlen(text)); }
inline void Put(Bytes& to, size_t at, const Bytes& bytes) {
  if (to.size() < at + bytes.size()) to.resize(at + bytes.size());
  std::memcpy(to.data() + at, bytes.data(), bytes.size());
}

// FF FB 90 00: MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: a frame of 417 bytes.
inline const Bytes kFalseHeader = {0xFF, 0xFB, 0x90, 0x00};
constexpr int kFalseFrameSize = 417;

// An MPEG-1 Layer III header word and its frame's size.
struct Header {
  int BitRateIndex, RateIndex, Padding;
  int FrameSize() const {
    static const int kbits[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int rates[3] = {44100, 48000, 32000};
    return 144000 * kbits[BitRateIndex] / rates[RateIndex] + Padding;
  }
  Bytes Word() const {
    return {0xFF, 0xFB, static_cast<unsigned char>((BitRateIndex << 4) | (RateIndex << 2) | (Padding << 1)), 0x00};
  }
};

// A header whose frame size is `residue` modulo `modulus` and at least
// `least`; exits when there is none.
inline Header HeaderOfResidue(int residue, int modulus, int least) {
  for (int b = 1; b <= 14; ++b)
    for (int r = 0; r < 3; ++r)
      for (int p = 0; p < 2; ++p) {
        const Header h{b, r, p};
        if (h.FrameSize() >= least && h.FrameSize() % modulus == residue) return h;
      }
  std::abort();
}

inline Bytes Id3v1Tag() {
  Bytes tag(128, 0);
  std::memcpy(tag.data(), "TAGcrafted", 10);
  return tag;
}

// An ID3v2.3 header whose size leads `bodySize` bytes past its 10.
inline Bytes Id3v2Header(uint32_t bodySize) {
  return {'I',
          'D',
          '3',
          3,
          0,
          0,
          static_cast<unsigned char>((bodySize >> 21) & 0x7F),
          static_cast<unsigned char>((bodySize >> 14) & 0x7F),
          static_cast<unsigned char>((bodySize >> 7) & 0x7F),
          static_cast<unsigned char>(bodySize & 0x7F)};
}

// An APE v2 header (or footer) of a tag of `size` bytes and `items` items.
inline Bytes ApeBlock(uint32_t size, uint32_t items, bool header) {
  Bytes b(32, 0);
  std::memcpy(b.data(), "APETAGEX", 8);
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  le32(8, 2000);
  le32(12, size);
  le32(16, items);
  le32(20, header ? 0xA0000000u : 0x80000000u);
  return b;
}

// Filler that begins no header and no tag.
inline void Fill(Bytes& file, size_t size) { file.resize(size, 0x11); }

// The real frames, then one byte where their next header should be, so the
// search loses sync and checks everything after.
inline Bytes RealThenLostSync(const Bytes& real) {
  Bytes file = real;
  file.push_back(0x11);
  return file;
}

// False headers one every 4 bytes, each frame ending on an element of a
// chain of empty ID3v2.3 tags behind them, so that checking a header walks
// the rest of the chain; then filler and the real frames.
//
// With the chain right behind n headers, header j ends s - 4m bytes into it
// (s its frame size, m = n - j), which must be a multiple of 10 and not
// negative. 4m takes every even residue modulo 10, so each residue has a
// header below, the largest frame of that residue; none of residue 6 is
// longer than 836 bytes, so m = 4 (mod 5) goes up to 209 and the run to 213
// headers (852 bytes).
inline Bytes Id3Chain(size_t size, const Bytes& real) {
  const Header byResidue[5] = {
      {14, 2, 0},  // 1440 bytes
      {13, 2, 0},  // 1152 bytes
      {14, 0, 0},  // 1044 bytes
      {13, 0, 1},  // 836 bytes
      {12, 2, 0},  // 1008 bytes
  };
  const int headers = 213;
  const Bytes element = Id3v2Header(0);
  Bytes file;
  for (int j = 0; j < headers; ++j) Append(file, byResidue[(4 * (headers - j) % 10) / 2].Word());
  while (file.size() + element.size() + real.size() + 64 <= size) Append(file, element);
  file.resize(size - real.size(), 0);
  Append(file, real);
  return file;
}

// The real frames, then a false header every 4 bytes, then a Lyrics3 v1
// tag of 5000 bytes and an ID3v1 tag. Every false frame ends one byte into
// a header (FB 90 00 FF) or in the tag's text: none on a tag.
inline Bytes Lyrics3Tail(size_t size, const Bytes& real) {
  Bytes lyrics;
  Append(lyrics, "LYRICSBEGIN");
  while (lyrics.size() < 5000 - 9) Append(lyrics, "la la la\n");
  lyrics.resize(5000 - 9);
  Append(lyrics, "LYRICSEND");
  Bytes file = real;
  while (file.size() + 4 + lyrics.size() + 128 <= size) Append(file, kFalseHeader);
  Append(file, lyrics);
  Append(file, Id3v1Tag());
  return file;
}

// The real frames, then `block` again and again, then an ID3v1 tag.
inline Bytes FramesBlocksAndId3v1(size_t size, const Bytes& real, const Bytes& block) {
  Bytes file = real;
  while (file.size() + block.size() + 128 <= size) Append(file, block);
  Append(file, Id3v1Tag());
  return file;
}

// Blocks of 1024 bytes, each 253 false headers, a zero byte and
// "LYRICSBEGIN", which the frame of the block's header 149 ends on.
inline Bytes Lyrics3Marks(size_t size, const Bytes& real) {
  Bytes block;
  for (int i = 0; i < 253; ++i) Append(block, kFalseHeader);
  block.push_back(0);
  Append(block, "LYRICSBEGIN");
  static_assert(149 * 4 + kFalseFrameSize == 253 * 4 + 1);
  return FramesBlocksAndId3v1(size, real, block);
}

// Blocks of 24 bytes, each a false header and, 9 bytes on, "LYRICSBEGIN",
// which the frame of the header 17 blocks ahead ends on: every false frame
// ends on a mark that opens no tag.
inline Bytes Lyrics3EveryHeader(size_t size, const Bytes& real) {
  Bytes block = kFalseHeader;
  block.resize(9, 0);
  Append(block, "LYRICSBEGIN");
  block.resize(24, 0);
  static_assert(kFalseFrameSize == 17 * 24 + 9);
  return FramesBlocksAndId3v1(size, real, block);
}

// An ID3v2.3 tag of one title frame, then zero bytes that its size does not
// count (padding a tagger left out of it), then the real frames.
inline Bytes Id3v2Padding(size_t size, const Bytes& real) {
  const char title[] = "crafted";
  Bytes file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0, 'T', 'I', 'T', '2', 0, 0, 0, sizeof title, 0, 0, 0};
  Append(file, title);
  file[9] = static_cast<unsigned char>(file.size() - 10);
  file.resize(size - real.size(), 0);
  Append(file, real);
  return file;
}

// False headers ahead of the first frame in blocks of 59 bytes: an APE
// header whose size points `far` bytes on, then six headers, each of whose
// frames ends on the APE header of a later block; the real frames at the
// end. Each check looks at an APE header and `far` bytes further.
inline Bytes ApeFar(size_t size, const Bytes& real, uint32_t far) {
  const int kBlock = 59;
  Bytes block = ApeBlock(far, 0, true);
  for (int i = 0; i < 6; ++i) {
    const int at = 32 + 4 * i;
    Append(block, HeaderOfResidue((kBlock - at % kBlock) % kBlock, kBlock, kBlock).Word());
  }
  block.resize(kBlock, 0);
  Bytes file;
  while (file.size() + block.size() + real.size() <= size) Append(file, block);
  Fill(file, size - real.size());
  Append(file, real);
  return file;
}

// After a lost sync, a chain of Lyrics3 v1 tags, each followed by an ID3v1
// tag, whose texts are ID3v2 headers back to back, each leading to a place
// further on in the chain: to the "LYRICSBEGIN" of a later tag, or into its
// text. Every header the search meets is checked, and the places they lead
// to are tags whose marks are searched.
inline Bytes LyricsId3Chain(size_t size, const Bytes& real) {
  const size_t kText = 5000;
  const size_t kTag = 11 + kText + 9 + 128;
  Bytes file = RealThenLostSync(real);
  const size_t first = file.size();
  const size_t tags = (size - first) / kTag;
  for (size_t t = 0; t < tags; ++t) {
    const size_t tagAt = file.size();
    Append(file, "LYRICSBEGIN");
    for (size_t i = 0; i < kText / 10; ++i) {
      const size_t at = tagAt + 11 + 10 * i;
      // Odd headers lead to a later tag's mark, even ones into its text.
      const size_t ahead = 1 + i % 3;
      const size_t target = tagAt + ahead * kTag + (i % 2 ? 0 : 11 + 10 * (i / 2 % (kText / 10)));
      Append(file, Id3v2Header(static_cast<uint32_t>(target - at - 10)));
    }
    Append(file, "LYRICSEND");
    Append(file, Id3v1Tag());
  }
  Fill(file, size);
  return file;
}

// After a lost sync, an ID3v2 header every 32 bytes whose size leads `far`
// bytes on, to an APE header whose footer would lie `footer` bytes further:
// each check looks in three places far apart.
inline Bytes Id3FarToApe(size_t size, const Bytes& real, uint32_t far, uint32_t footer) {
  Bytes file = RealThenLostSync(real);
  const size_t first = file.size();
  if (size < first + far + 64) std::abort();
  const size_t headers = (size - first - far) / 32;
  for (size_t k = 0; k < headers; ++k) {
    Put(file, first + 32 * k, Id3v2Header(far - 10));
    Fill(file, first + 32 * (k + 1));
  }
  for (size_t k = 0; k < headers; ++k) Put(file, first + far + 32 * k, ApeBlock(footer, 0, true));
  Fill(file, size);
  return file;
}

// After a lost sync, ID3v2 headers back to back, each leading to a place of
// its own spread over the rest of the file: every check looks at another
// part of the file.
inline Bytes Id3Spread(size_t size, const Bytes& real) {
  Bytes file = RealThenLostSync(real);
  const size_t first = file.size();
  const size_t headers = (size - first) / 20;
  uint32_t seed = 12345;
  for (size_t k = 0; k < headers; ++k) {
    const size_t at = first + 10 * k;
    seed = seed * 1103515245u + 12345u;
    const size_t room = size - at - 20;
    Append(file, Id3v2Header(static_cast<uint32_t>(10 + (seed >> 4) % room)));
  }
  Fill(file, size);
  return file;
}

// After a lost sync, ID3v2 headers back to back that lead to each other as
// a tree: header k leads to header 2k + 1 or 2k + 2, and the last ones to
// Lyrics3 v1 marks whose text holds no end mark.
inline Bytes Id3Tree(size_t size, const Bytes& real) {
  Bytes file = RealThenLostSync(real);
  const size_t first = file.size();
  const size_t headers = (size - first) / 20;
  const size_t marks = first + 10 * headers;
  for (size_t k = 0; k < headers; ++k) {
    const size_t at = first + 10 * k;
    const size_t child = 2 * k + 1 + k % 2;
    const size_t target = child < headers ? first + 10 * child : marks + 11 * (k % 64);
    Append(file, Id3v2Header(static_cast<uint32_t>(target - at - 10)));
  }
  while (file.size() + 11 <= size) Append(file, "LYRICSBEGIN");
  Fill(file, size);
  return file;
}

// After a lost sync, blocks of 1024 bytes: a false header every 4 bytes up
// to the block's 400th byte, and where the first one's frame ends a mark of
// one kind or another, each leading on as far as its kind goes: ID3v1 tags
// back to back, an enhanced tag, an APE header whose footer is missing, a
// Lyrics3 v2 tag whose fields run on, a Lyrics3 v1 tag with no ID3v1 tag
// behind it.
inline Bytes EveryMark(size_t size, const Bytes& real) {
  std::vector<Bytes> marks(5);
  for (int i = 0; i < 4; ++i) {
    Append(marks[0], "TAG");
    Fill(marks[0], 128 * (i + 1));
  }
  Append(marks[1], "TAG+");
  Fill(marks[1], 227);
  Append(marks[1], Id3v1Tag());
  Append(marks[2], ApeBlock(300, 1, true));
  Append(marks[3], "LYRICSBEGIN");
  for (int i = 0; i < 60; ++i) Append(marks[3], "LYR00000");
  Append(marks[4], "LYRICSBEGINla la la");
  Append(marks[4], "LYRICSEND");
  Bytes file = RealThenLostSync(real);
  for (size_t k = 0; file.size() + 1024 <= size; ++k) {
    const size_t at = file.size();
    for (int i = 0; i < 100; ++i) Append(file, kFalseHeader);
    Fill(file, at + kFalseFrameSize);
    Append(file, marks[k % marks.size()]);
    Fill(file, at + 1024);
  }
  Fill(file, size);
  return file;
}

// After a lost sync, a false header whose frame ends among items of APE
// tags without a header, with long keys and empty values, so that every
// byte is an item's to read; behind them three footers, each reaching back
// over all the items: one that closes them, then one at the end of an
// enhanced tag's block, ahead of the ID3v1 tag, and one at the end of the
// ID3v1 tag, which ends the file.
inline Bytes ApeItemsEverywhere(size_t size, const Bytes& real) {
  Bytes item(8, 0);
  item.resize(8 + 255, 'K');
  item.push_back(0);
  Bytes file = RealThenLostSync(real);
  Append(file, kFalseHeader);
  const size_t itemsAt = file.size();
  uint32_t items = 0;
  while (file.size() + item.size() + 32 + 227 + 128 <= size) {
    Append(file, item);
    ++items;
  }
  auto footer = [&](size_t endsAt) { return ApeBlock(static_cast<uint32_t>(endsAt - itemsAt), items, false); };
  Append(file, footer(file.size() + 32));
  Bytes enhanced;
  Append(enhanced, "TAG+");
  Fill(enhanced, 227 - 32);
  Append(enhanced, footer(file.size() + 227));
  Append(file, enhanced);
  Bytes id3v1 = Id3v1Tag();
  id3v1.resize(128 - 32);
  Append(id3v1, footer(file.size() + 128));
  Append(file, id3v1);
  return file;
}

struct Construction {
  const char* Name;
  Bytes (*Build)(size_t size, const Bytes& real);
};

// The constructions, with the distances of those that take some at a given size.
inline const Construction kConstructions[] = {
    {"id3_chain", Id3Chain},
    {"lyrics3_tail", Lyrics3Tail},
    {"lyrics3_marks", Lyrics3Marks},
    {"lyrics3_dense", Lyrics3EveryHeader},
    {"id3v2_padding", Id3v2Padding},
    {"ape_far", [](size_t size, const Bytes& real) { return ApeFar(size, real, static_cast<uint32_t>(size / 4)); }},
    {"lyrics_id3_chain", LyricsId3Chain},
    {"id3_far_ape",
     [](size_t size, const Bytes& real) {
       return Id3FarToApe(size, real, static_cast<uint32_t>(size / 5 * 3), static_cast<uint32_t>(size / 16));
     }},
    {"id3_spread", Id3Spread},
    {"id3_tree", Id3Tree},
    {"every_mark", EveryMark},
    {"ape_items", ApeItemsEverywhere},
};

// What one scan of any file may cost, as numbers: it reads the file once in
// order, and its looks at most twice over and 1 MiB more; it checks at most
// one candidate a byte; the checks take at most a step for every 8 bytes
// and 65536 more. The reads and the steps may pass by the one look that
// found them spent. Empty when the cost keeps within it, else what passed.
inline std::string BeyondScanBound(const CMP3Info::ScanCost& cost) {
  const int64_t size = cost.FileSize;
  const int64_t lookBytes = 2 * size + (int64_t{1} << 20) + 4096;
  const int64_t steps = size / 8 + 65536 + 1 + 5111 / 64;
  std::string beyond;
  auto check = [&](const char* what, int64_t value, int64_t bound) {
    if (value > bound) beyond += std::string(what) + " " + std::to_string(value) + " > " + std::to_string(bound) + "; ";
  };
  check("bytes read", cost.BytesRead, size + lookBytes);
  check("bytes looked at", cost.LookBytes, lookBytes);
  check("candidates checked", cost.Checks, size);
  check("steps", cost.Steps, steps);
  return beyond;
}

}  // namespace crafted
