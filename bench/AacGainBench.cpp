// A whole-file +3 dB change of a 60-minute stereo AAC-LC m4a through the gain
// service (without reopening the document), next to an ffmpeg remux of the
// same file with the movie box moved to the front; prints both and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Kernel/AudioFile.h"
#include "Kernel/GainModifier.h"
#include "Kernel/GraphController.h"
#include "Kernel/Multiplicator.h"
#include "Kernel/TempFiles.h"
#include "Kernel/platform/TextUtils.h"

namespace {

std::string g_dir;
std::string g_file;
double g_gainSeconds = 0;
double g_remuxSeconds = 0;

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// One minute encoded once, then looped by stream copy to 60 minutes.
bool MakeInput() {
  char pattern[] = "/tmp/tevaro-bench-XXXXXX";
  if (!mkdtemp(pattern)) return false;
  g_dir = pattern;
  g_file = g_dir + "/long.m4a";
  return Run("sox -R -D -n -r 44100 -c 2 -b 16 " + g_dir + "/minute.wav synth 60 sine 440 pinknoise gain -9") &&
         Run("ffmpeg -nostdin -v error -i " + g_dir + "/minute.wav -c:a aac -b:a 128k -f adts " + g_dir +
             "/minute.aac") &&
         Run("ffmpeg -nostdin -v error -stream_loop 59 -i " + g_dir + "/minute.aac -c copy " + g_file);
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_GainServiceWholeFile(benchmark::State& state) {
  for (auto _ : state) {
    AudioFile file(1, UTF82WSTR(g_file), L"long.m4a");
    GraphController graph(&file);
    file.Init(&graph);
    file.GetFileInfo()->FileType = FT_AAC;
    graph.GetMultiplicator()->SetFileDuration(3600 * 1000);
    graph.GetMultiplicator()->SetGainForFragment(0, 3600 * 1000, 3.0);
    GainModifier service;
    const std::wstring out = UTF82WSTR(g_dir + "/changed.m4a");
    const auto start = std::chrono::steady_clock::now();
    const std::wstring text = service.ApplyTheGain(&file, out, true, nullptr);
    const double s = Seconds(std::chrono::steady_clock::now() - start);
    state.SetIterationTime(s);
    g_gainSeconds = g_gainSeconds == 0 ? s : std::min(g_gainSeconds, s);
    if (!text.empty()) state.SkipWithError(WSTR2UTF8(text).c_str());
  }
}

void BM_FfmpegRemux(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Run("ffmpeg -nostdin -v error -y -i " + g_file + " -c copy -movflags +faststart " + g_dir +
                        "/remux.m4a");
    const double s = Seconds(std::chrono::steady_clock::now() - start);
    state.SetIterationTime(s);
    g_remuxSeconds = g_remuxSeconds == 0 ? s : std::min(g_remuxSeconds, s);
    if (!ok) state.SkipWithError("ffmpeg failed");
  }
}

BENCHMARK(BM_GainServiceWholeFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegRemux)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!MakeInput()) {
    std::fprintf(stderr, "could not make the 60-minute input\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("gain service, whole file +3 dB: %.3f s\nffmpeg remux with faststart:    %.3f s\nratio: %.2f (target at most 3)\n",
              g_gainSeconds, g_remuxSeconds, g_remuxSeconds > 0 ? g_gainSeconds / g_remuxSeconds : 0.0);
  Run("rm -rf " + g_dir);
  return 0;
}
