// A whole-file +3 dB change of a 60-minute stereo AAC-LC m4a through
// GainModifier::ApplyTheGain (the playback-copy form, which does not reopen
// the document), next to `ffmpeg -i FILE -c copy -movflags +faststart` of the
// same file in the same run; prints both and the ratio of wall times, and of
// processor times (every thread of the change; ffmpeg as a child process),
// which a busy machine disturbs less. Reopening the changed file (the AAC
// controller decodes it whole for its waveform) is timed apart.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "Kernel/aac/AACController.h"
#include "Kernel/document/AudioFile.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/document/GraphController.h"
#include "base/Multiplicator.h"
#include "platform/TextUtils.h"
#include "bench/BenchInput.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_input;
std::string g_changed;
double g_gainSeconds = 0;
double g_remuxSeconds = 0;
double g_gainCpu = 0;
double g_remuxCpu = 0;
double g_reopenSeconds = 0;

double Keep(double best, double s) { return best == 0 ? s : std::min(best, s); }
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_AacWholeFileGain(benchmark::State& state) {
  for (auto _ : state) {
    AudioFile file(1, UTF82WSTR(g_input), L"long.m4a");
    GraphController graph(&file);
    file.Init(&graph);
    file.GetFileInfo()->FileType = FT_AAC;
    graph.GetMultiplicator()->SetFileDuration(3600 * 1000);
    graph.GetMultiplicator()->SetGainForFragment(0, 3600 * 1000, 3.0);
    GainModifier service;
    const double cpu = CpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    const std::wstring text = service.ApplyTheGain(&file, UTF82WSTR(g_changed), true, nullptr);
    const double s = Since(start);
    state.SetIterationTime(s);
    g_gainSeconds = Keep(g_gainSeconds, s);
    g_gainCpu = Keep(g_gainCpu, CpuSeconds(RUSAGE_SELF) - cpu);
    if (!text.empty()) state.SkipWithError(WSTR2UTF8(text).c_str());
  }
}

void BM_FfmpegRemux(benchmark::State& state) {
  const std::string out = g_changed + ".remux.m4a";
  for (auto _ : state) {
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const bool ok =
        std::system(
            ("ffmpeg -nostdin -v error -y -i '" + g_input + "' -c copy -movflags +faststart '" + out + "'").c_str()) ==
        0;
    const double s = Since(start);
    state.SetIterationTime(s);
    g_remuxSeconds = Keep(g_remuxSeconds, s);
    g_remuxCpu = Keep(g_remuxCpu, CpuSeconds(RUSAGE_CHILDREN) - cpu);
    if (!ok) state.SkipWithError("ffmpeg failed");
  }
  boost::filesystem::remove(out);
}

void BM_AacReopen(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    AACController controller;
    const bool ok = controller.OpenFile(UTF82WSTR(g_changed), true, nullptr);
    const double s = Since(start);
    state.SetIterationTime(s);
    g_reopenSeconds = Keep(g_reopenSeconds, s);
    if (!ok) state.SkipWithError("the changed file does not open");
  }
}

BENCHMARK(BM_AacWholeFileGain)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegRemux)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AacReopen)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_input = SixtyMinuteAac();
  g_changed = std::string(TEVARO_BENCH_CACHE) + "/sixty_minutes_changed.m4a";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("AAC whole-file +3 dB (gain service, no reopen): %.3f s wall, %.3f s processor\n", g_gainSeconds,
              g_gainCpu);
  std::printf("ffmpeg remux with +faststart:                  %.3f s wall, %.3f s processor\n", g_remuxSeconds,
              g_remuxCpu);
  std::printf("ratio: %.2f wall (target: at most 2), %.2f processor; load average %.2f %.2f %.2f\n",
              g_remuxSeconds > 0 ? g_gainSeconds / g_remuxSeconds : 0.0, g_remuxCpu > 0 ? g_gainCpu / g_remuxCpu : 0.0,
              load[0], load[1], load[2]);
  std::printf("reopening the changed file, apart:             %.3f s\n", g_reopenSeconds);
  boost::filesystem::remove(g_changed);
  return 0;
}
