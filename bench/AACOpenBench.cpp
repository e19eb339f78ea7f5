// Opening a 60-minute stereo AAC-LC file through the AAC controller (the
// whole-track decode to the waveform), against ffmpeg decoding the same file
// to nothing. Target: at most 1.0 x ffmpeg's time; peak memory below 64 MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Kernel/aac/AACController.h"
#include "Kernel/platform/TextUtils.h"

namespace {

const std::string& LongFile() {
  static const std::string path = [] {
    std::filesystem::create_directories(TEVARO_BENCH_CACHE);
    std::string file = std::string(TEVARO_BENCH_CACHE) + "/sixty-minutes.m4a";
    if (!std::filesystem::exists(file)) {
      std::string cmd =
          "ffmpeg -nostdin -v error -y -f lavfi -i 'sine=f=440:r=44100:d=3600' -f lavfi "
          "-i 'sine=f=660:r=44100:d=3600' -filter_complex amerge=inputs=2 -c:a aac -b:a 128k '" +
          file + ".part.m4a' && mv '" + file + ".part.m4a' '" + file + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", file.c_str());
    }
    return file;
  }();
  return path;
}

double FfmpegSeconds(const std::string& file) {
  auto start = std::chrono::steady_clock::now();
  std::string cmd = "ffmpeg -nostdin -v error -i '" + file + "' -f null -";
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_AACOpenSixtyMinutes(benchmark::State& state) {
  const std::string& file = LongFile();
  double ours = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    AACController ctrlr;
    bool ok = ctrlr.OpenFile(UTF82WSTR(file), true, nullptr);
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) state.SkipWithError("the file did not open");
    benchmark::DoNotOptimize(ctrlr.GetSamples().data());
  }
  double ffmpeg = FfmpegSeconds(file);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["open_s"] = ours;
  state.counters["ffmpeg_s"] = ffmpeg;
  state.counters["ratio"] = ffmpeg > 0 ? ours / ffmpeg : 0;
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_AACOpenSixtyMinutes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
