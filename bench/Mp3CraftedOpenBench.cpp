// Opening MP3-named files built to be slow to scan or to read tags from,
// through the registry as a document opens (identity, scan, tags, waveform),
// against a real 128 kbit/s MP3 of about the same size opened the same way in
// the same run: a 250-second one (4.0 MB), and for the construction that
// looks 11 MiB ahead a 1162-second one (18.6 MB). Bar: each opens in under
// 2 x its real file's time. Every construction holds 20 real frames, taken
// from the real file, and opens as those 20 where its scan kept within the
// checks' budget. The scan's cost is printed beside.
//
// The crafted files are as large as their real ones; TEVARO_CRAFTED_BYTES
// sets another size in bytes for the 4 MB ones (the large one keeps its
// proportion), for code on which they take minutes. They are written once
// into the bench cache, under their size.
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
#include "Kernel/mp3/Mp3Controller.h"
#include "bench/BenchInput.h"
#include "bench/BenchMemory.h"
#include "bench/BenchReport.h"
#include "platform/TextUtils.h"
#include "tests/support/CraftedMp3.h"

namespace {

using crafted::Bytes;

constexpr int kRealFrames = 20;

// About 4 MB and 18.6 MB; made once, on first use.
const std::string& RealMp3() {
  static const std::string path = MusicMp3("music_250s_128k.mp3", 250);
  return path;
}
const std::string& LargeRealMp3() {
  static const std::string path = MusicMp3("music_1162s_128k.mp3", 1162);
  return path;
}

size_t FileBytes(const std::string& path) { return static_cast<size_t>(boost::filesystem::file_size(path)); }

size_t CraftedBytes(const std::string& real) {
  const char* text = std::getenv("TEVARO_CRAFTED_BYTES");
  if (text == nullptr) return FileBytes(real);
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  // Below this the constructions do not fit.
  if (end == text || *end != '\0' || n < 65536) {
    std::cerr << "TEVARO_CRAFTED_BYTES: a size in bytes of at least 65536\n";
    std::exit(1);
  }
  // The large file keeps its size to the small one's.
  return static_cast<size_t>(static_cast<double>(n) * FileBytes(real) / FileBytes(RealMp3()));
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

struct Construction {
  const char* name;
  Bytes (*build)(size_t size, const Bytes& real);
  // The real file it is as large as, and opened against.
  const std::string& (*real)();
  std::string Benchmark() const { return std::string("BM_CraftedOpen/") + name; }
};

constexpr uint32_t kMiB = 1 << 20;

const Construction kConstructions[] = {
    {"id3_chain", crafted::Id3Chain, RealMp3},
    {"lyrics3_tail", crafted::Lyrics3Tail, RealMp3},
    {"lyrics3_marks", crafted::Lyrics3Marks, RealMp3},
    {"lyrics3_dense", crafted::Lyrics3EveryHeader, RealMp3},
    {"id3v2_padding", crafted::Id3v2Padding, RealMp3},
    {"ape_far", [](size_t size, const Bytes& real) { return crafted::ApeFar(size, real, kMiB); }, RealMp3},
    {"lyrics_id3_chain", crafted::LyricsId3Chain, RealMp3},
    {"id3_far_ape", [](size_t size, const Bytes& real) { return crafted::Id3FarToApe(size, real, 11 * kMiB, kMiB); },
     LargeRealMp3},
};

std::string Crafted(const Construction& c) {
  const size_t size = CraftedBytes(c.real());
  const std::string name = std::string("crafted_") + c.name + "_" + std::to_string(size) + ".mp3";
  return CachedInput(name, [&c, size](const std::string& partial) {
    const Bytes bytes = c.build(size, RealFrames());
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
  CMP3Info::ScanCost cost;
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
    if (auto* mp3 = dynamic_cast<Mp3Controller*>(ctrlr.get())) opened.cost = mp3->GetInformer()->LastScanCost();
  }
  state.counters["frames"] = opened.frames;
  g_opened[key] = opened;
}

void BM_RealOpen(benchmark::State& state) { OpenAsDocument(state, RealMp3(), "real"); }
void BM_LargeRealOpen(benchmark::State& state) { OpenAsDocument(state, LargeRealMp3(), "large real"); }

void BM_CraftedOpen(benchmark::State& state, const Construction* c) {
  RealFrames();  // the real file scanned before the clock runs
  OpenAsDocument(state, Crafted(*c), c->name);
}

}  // namespace

BENCHMARK(BM_RealOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LargeRealOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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

  const auto frames = [](const Opened& o) {
    return o.ok ? std::to_string(o.frames) + " frames" : "did not open (" + o.why + ")";
  };
  auto realSeconds = [&](const Construction& c) {
    return reporter.Seconds(c.real == LargeRealMp3 ? "BM_LargeRealOpen" : "BM_RealOpen");
  };
  for (const auto& [key, benchmarkName] :
       {std::pair<std::string, std::string>{"real", "BM_RealOpen"}, {"large real", "BM_LargeRealOpen"}}) {
    const double seconds = reporter.Seconds(benchmarkName);
    if (seconds > 0)
      std::printf("%s MP3, %ju bytes: %.3f s, %s\n", key.c_str(), g_opened[key].bytes, seconds,
                  frames(g_opened[key]).c_str());
  }
  for (const Construction& c : kConstructions) {
    const double seconds = reporter.Seconds(c.Benchmark());
    if (seconds <= 0) continue;
    const Opened& o = g_opened[c.name];
    const double real = realSeconds(c);
    std::printf("%-16s %ju bytes: %.3f s", c.name, o.bytes, seconds);
    if (real > 0)
      std::printf(", %.2f x the %s file (bar: under 2)%s", seconds / real,
                  c.real == LargeRealMp3 ? "large real" : "real",
                  !o.ok                ? ", NOT OPENED"
                  : seconds < 2 * real ? ""
                                       : ", OVER");
    const double size = static_cast<double>(o.cost.FileSize > 0 ? o.cost.FileSize : 1);
    std::printf("; %s (%d real); scan read %.2f x its size, looks %.2f x, %.3f steps a byte%s\n", frames(o).c_str(),
                kRealFrames, static_cast<double>(o.cost.BytesRead) / size, static_cast<double>(o.cost.LookBytes) / size,
                static_cast<double>(o.cost.Steps) / size, o.cost.Spent ? ", budget spent" : "");
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("load average %s; peak %.0f MiB\n", LoadAverage().c_str(), static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
