// Opening MP3-named files built to be slow to scan or to read tags from,
// through the registry as a document opens (identity, scan, tags, waveform),
// against a real 250-second 128 kbit/s MP3 of about the same size opened the
// same way in the same run. Bar: each opens in under 2 x the real file's time.
// Every construction holds 20 real frames, taken from the real file, and
// should open as those 20.
//
// The crafted files are as large as the real one; TEVARO_CRAFTED_BYTES sets
// another size in bytes, for code on which they take minutes. They are
// written once into the bench cache, under their size.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/mp3/MP3Info.h"
#include "bench/BenchInput.h"
#include "bench/BenchMemory.h"
#include "bench/BenchReport.h"
#include "platform/TextUtils.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kRealFrames = 20;

// About 4 MB; made once, on first use.
const std::string& RealMp3() {
  static const std::string path = MusicMp3("music_250s_128k.mp3", 250);
  return path;
}

size_t CraftedBytes() {
  static const size_t bytes = [] {
    const char* text = std::getenv("TEVARO_CRAFTED_BYTES");
    if (text == nullptr) return static_cast<size_t>(boost::filesystem::file_size(RealMp3()));
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    // Below this the constructions do not fit.
    if (end == text || *end != '\0' || n < 65536) {
      std::cerr << "TEVARO_CRAFTED_BYTES: a size in bytes of at least 65536\n";
      std::exit(1);
    }
    return static_cast<size_t>(n);
  }();
  return bytes;
}

// 20 consecutive frames from the middle of the real file, as lame wrote them.
const Bytes& RealFrames() {
  static const Bytes frames = [] {
    CMP3Info scan;
    const int first = 1000;
    if (!scan.Open(UTF82WSTR(RealMp3()), 0, true, nullptr) || scan.GetFramesCount() <= first + kRealFrames) {
      std::cerr << "the real file does not scan\n";
      std::exit(1);
    }
    const int begin = scan.GetFramePointer(first);
    Bytes bytes(static_cast<size_t>(scan.GetFramePointer(first + kRealFrames) - begin));
    std::ifstream in(RealMp3(), std::ios::binary);
    in.seekg(begin);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) {
      std::cerr << "the real file does not read\n";
      std::exit(1);
    }
    return bytes;
  }();
  return frames;
}

void Append(Bytes& to, const void* bytes, size_t n) {
  const size_t at = to.size();
  to.resize(at + n);
  std::memcpy(to.data() + at, bytes, n);
}
void Append(Bytes& to, const Bytes& bytes) { Append(to, bytes.data(), bytes.size()); }
void Append(Bytes& to, const char* text) { Append(to, text, std::strlen(text)); }

// FF FB 90 00: MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: a frame of 417 bytes.
const Bytes kFalseHeader = {0xFF, 0xFB, 0x90, 0x00};
constexpr int kFalseFrameSize = 417;

Bytes Id3v1Tag() {
  Bytes tag(128, 0);
  std::memcpy(tag.data(), "TAGcrafted", 10);
  return tag;
}

// False MPEG-1 Layer III headers one every 4 bytes, each frame ending on an
// element of a chain of empty ID3v2.3 tags behind them, so that checking a
// header walks the rest of the chain; then zero filler and the real frames.
//
// With the chain right behind n headers, header j ends s - 4m bytes into it
// (s its frame size, m = n - j), which must be a multiple of 10 and not
// negative. 4m takes every even residue modulo 10, so each residue has a
// header below, the largest frame of that residue; none of residue 6 is
// longer than 836 bytes, so m = 4 (mod 5) goes up to 209 and the run to 213
// headers (852 bytes).
Bytes Id3Chain(size_t size) {
  struct Header {
    int bitRateIndex, rateIndex, padding;
  };
  // By the residue of the frame size modulo 10 (0, 2, 4, 6, 8).
  const Header byResidue[5] = {
      {14, 2, 0},  // 320 kbit/s, 32 kHz: 1440 bytes
      {13, 2, 0},  // 256 kbit/s, 32 kHz: 1152 bytes
      {14, 0, 0},  // 320 kbit/s, 44.1 kHz: 1044 bytes
      {13, 0, 1},  // 256 kbit/s, 44.1 kHz, padded: 836 bytes
      {12, 2, 0},  // 224 kbit/s, 32 kHz: 1008 bytes
  };
  const int rates[3] = {44100, 48000, 32000};
  const int headers = 213;
  const int run = 4 * headers;
  const Bytes element = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  const size_t elements = (size - run - RealFrames().size() - 64) / element.size();

  Bytes file;
  for (int j = 0; j < headers; ++j) {
    const int m = headers - j;
    const Header& h = byResidue[(4 * m % 10) / 2];
    const int frameSize = 144000 * g_nMP3BitRate[0][2][h.bitRateIndex] / rates[h.rateIndex] + h.padding;
    const int intoChain = frameSize - 4 * m;
    if (intoChain < 0 || intoChain % 10 != 0 || static_cast<size_t>(intoChain / 10) >= elements) {
      std::cerr << "false header " << j << " does not end on the chain\n";
      std::exit(1);
    }
    Append(file, {0xFF, 0xFB, static_cast<unsigned char>((h.bitRateIndex << 4) | (h.rateIndex << 2) | (h.padding << 1)),
                  0x00});
  }
  for (size_t i = 0; i < elements; ++i) Append(file, element);
  file.resize(size - RealFrames().size(), 0);
  Append(file, RealFrames());
  return file;
}

// The real frames, then a false header every 4 bytes, then a Lyrics3 v1
// tag of 5000 bytes and an ID3v1 tag. Every false frame ends one byte into
// a header (FB 90 00 FF) or in the tag's text: none on a tag.
Bytes Lyrics3Tail(size_t size) {
  Bytes lyrics;
  Append(lyrics, "LYRICSBEGIN");
  while (lyrics.size() < 5000 - 9) Append(lyrics, "la la la\n");
  lyrics.resize(5000 - 9);
  Append(lyrics, "LYRICSEND");

  Bytes file = RealFrames();
  const size_t headers = (size - file.size() - lyrics.size() - 128) / kFalseHeader.size();
  for (size_t i = 0; i < headers; ++i) Append(file, kFalseHeader);
  Append(file, lyrics);
  Append(file, Id3v1Tag());
  return file;
}

// The real frames, then `block` again and again, then an ID3v1 tag.
Bytes FramesBlocksAndId3v1(size_t size, const Bytes& block) {
  Bytes file = RealFrames();
  const size_t blocks = (size - file.size() - 128) / block.size();
  for (size_t i = 0; i < blocks; ++i) Append(file, block);
  Append(file, Id3v1Tag());
  return file;
}

// The real frames, then blocks of 1024 bytes, each 253 false headers, a zero
// byte and "LYRICSBEGIN", which the frame of the block's header 149 ends on;
// then an ID3v1 tag, with no Lyrics3 tag ahead of it.
Bytes Lyrics3Marks(size_t size) {
  Bytes block;
  for (int i = 0; i < 253; ++i) Append(block, kFalseHeader);
  block.push_back(0);
  Append(block, "LYRICSBEGIN");
  static_assert(149 * 4 + kFalseFrameSize == 253 * 4 + 1);

  return FramesBlocksAndId3v1(size, block);
}

// The real frames, then blocks of 24 bytes, each a false header and, 9
// bytes on, "LYRICSBEGIN", which the frame of the header 17 blocks ahead ends
// on: every false frame ends on a mark that opens no tag; then an ID3v1 tag.
Bytes Lyrics3EveryHeader(size_t size) {
  Bytes block = kFalseHeader;
  block.resize(9, 0);
  Append(block, "LYRICSBEGIN");
  block.resize(24, 0);
  static_assert(kFalseFrameSize == 17 * 24 + 9);

  return FramesBlocksAndId3v1(size, block);
}

// An ID3v2.3 tag of one title frame, then zero bytes that its size does not
// count (padding a tagger left out of it), then the real frames.
Bytes Id3v2Padding(size_t size) {
  const char title[] = "crafted";
  // The tag's header, then the frame's (its size: the text and its encoding byte) and ISO-8859-1.
  Bytes file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0, 'T', 'I', 'T', '2', 0, 0, 0, sizeof title, 0, 0, 0};
  Append(file, title);
  file[9] = static_cast<unsigned char>(file.size() - 10);
  file.resize(size - RealFrames().size(), 0);
  Append(file, RealFrames());
  return file;
}

struct Construction {
  const char* name;
  Bytes (*build)(size_t size);
  std::string Benchmark() const { return std::string("BM_CraftedOpen/") + name; }
};

const Construction kConstructions[] = {
    {"id3_chain", Id3Chain},
    {"lyrics3_tail", Lyrics3Tail},
    {"lyrics3_marks", Lyrics3Marks},
    {"lyrics3_dense", Lyrics3EveryHeader},
    {"id3v2_padding", Id3v2Padding},
};

std::string Crafted(const Construction& c) {
  const std::string name = std::string("crafted_") + c.name + "_" + std::to_string(CraftedBytes()) + ".mp3";
  return CachedInput(name, [&c](const std::string& partial) {
    const Bytes bytes = c.build(CraftedBytes());
    std::ofstream out(partial, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
  });
}

// What an open gave, by benchmark case.
struct Opened {
  bool ok = false;
  uint32_t frames = 0;
  std::string why;
  uintmax_t bytes = 0;
};
std::map<std::string, Opened> g_opened;

void OpenAsDocument(benchmark::State& state, const std::string& path, const std::string& key) {
  Opened opened;
  opened.bytes = boost::filesystem::file_size(path);
  for (auto _ : state) {
    FileCtrlrManager registry;
    Failure why;
    ControllerLease ctrlr(&registry, registry.CreateFileCtrlr(UTF82WSTR(path), nullptr, true, &why));
    opened.ok = static_cast<bool>(ctrlr);
    opened.frames = ctrlr ? ctrlr->GetFileInfo()->NumFrames : 0;
    opened.why = why.Text();
  }
  state.counters["frames"] = opened.frames;
  g_opened[key] = opened;
}

void BM_RealOpen(benchmark::State& state) { OpenAsDocument(state, RealMp3(), "real"); }

void BM_CraftedOpen(benchmark::State& state, const Construction* c) {
  RealFrames();  // the real file scanned before the clock runs
  OpenAsDocument(state, Crafted(*c), c->name);
}

}  // namespace

BENCHMARK(BM_RealOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  for (const Construction& c : kConstructions)
    benchmark::RegisterBenchmark(c.Benchmark().c_str(), BM_CraftedOpen, &c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  MeanTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double real = reporter.Seconds("BM_RealOpen");
  const auto frames = [](const Opened& o) {
    return o.ok ? std::to_string(o.frames) + " frames" : "did not open (" + o.why + ")";
  };
  if (real > 0)
    std::printf("real 250 s MP3, %ju bytes: %.3f s, %s\n", g_opened["real"].bytes, real,
                frames(g_opened["real"]).c_str());
  for (const Construction& c : kConstructions) {
    const double seconds = reporter.Seconds(c.Benchmark());
    if (seconds <= 0) continue;
    const Opened& o = g_opened[c.name];
    std::printf("%-14s %ju bytes: %.3f s", c.name, o.bytes, seconds);
    if (real > 0)
      std::printf(", %.2f x the real file (bar: under 2)%s", seconds / real,
                  !o.ok                ? ", NOT OPENED"
                  : seconds < 2 * real ? ""
                                       : ", OVER");
    std::printf("; %s (%d real)\n", frames(o).c_str(), kRealFrames);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("load average %s; peak %.0f MiB\n", LoadAverage().c_str(), static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
