// Opening a 60-minute 128 kbit/s stereo AAC-LC file of music-like material
// through the registry and the AAC controller (identity, the whole-track
// decode to the waveform),
// against ffmpeg decoding the same file to nothing, in the same run.
// Target: at most 0.5 x ffmpeg's wall time. Also printed: both sides'
// processor time (user + sys, steadier than wall time on a loaded machine),
// the load average when the run starts, and peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "Kernel/aac/AACController.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "platform/TextUtils.h"
#include "bench/BenchInput.h"

namespace {

struct Times {
  double wall = -1, cpu = -1;
};

Times FfmpegTimes(const std::string& file) {
  double cpu = CpuSeconds(RUSAGE_CHILDREN);
  auto start = std::chrono::steady_clock::now();
  std::string cmd = "ffmpeg -nostdin -v error -i '" + file + "' -f null -";
  if (std::system(cmd.c_str()) != 0) return {};
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          CpuSeconds(RUSAGE_CHILDREN) - cpu};
}

void BM_AACOpenSixtyMinutes(benchmark::State& state) {
  const std::string file = SixtyMinuteAac();
  double load[1] = {0};
  getloadavg(load, 1);
  Times ours;
  for (auto _ : state) {
    double cpu = CpuSeconds(RUSAGE_SELF);
    auto start = std::chrono::steady_clock::now();
    // Through the registry, as a document opens: the file's identity is taken too.
    FileCtrlrManager registry;
    auto* ctrlr = dynamic_cast<AACController*>(registry.CreateFileCtrlr(UTF82WSTR(file), nullptr));
    ours = {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            CpuSeconds(RUSAGE_SELF) - cpu};
    if (ctrlr == nullptr) state.SkipWithError("the file did not open");
    if (ctrlr != nullptr) benchmark::DoNotOptimize(ctrlr->GetSamples().data());
    registry.CloseFileCtrlr(ctrlr);
  }
  Times ffmpeg = FfmpegTimes(file);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["load"] = load[0];
  state.counters["open_s"] = ours.wall;
  state.counters["ffmpeg_s"] = ffmpeg.wall;
  state.counters["ratio"] = ffmpeg.wall > 0 ? ours.wall / ffmpeg.wall : 0;
  state.counters["open_cpu_s"] = ours.cpu;
  state.counters["ffmpeg_cpu_s"] = ffmpeg.cpu;
  state.counters["cpu_ratio"] = ffmpeg.cpu > 0 ? ours.cpu / ffmpeg.cpu : 0;
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_AACOpenSixtyMinutes)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
