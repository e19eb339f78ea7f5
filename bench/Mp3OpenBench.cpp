// Opening a 60-minute 128 kbit/s stereo MP3 through the registry and the MP3
// controller (identity, scan, tags and the four-thread waveform), against a full single-threaded decode
// of the same file by `mpg123 -q -t`.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "BenchInput.h"
#include "BenchMemory.h"
#include "BenchReport.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/mp3/Mp3Controller.h"
#include "Kernel/mp3/PreDecoderMP3.h"
#include "platform/TextUtils.h"

namespace {

// Made once, on first use.
const std::string& Input() {
  static const std::string path = SixtyMinuteMp3();
  return path;
}

void BM_Mp3ControllerOpen(benchmark::State& state) {
  Input();  // made before the clock runs
  double peakMiB = 0;
  long samples = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    long before = KiBOf("VmRSS:");
    double cpuBefore = CpuSeconds(RUSAGE_SELF);
    PeakSampler sampler;
    state.ResumeTiming();
    {
      // Through the registry, as a document opens: the file's identity is taken too.
      FileCtrlrManager registry;
      auto* c = dynamic_cast<Mp3Controller*>(registry.CreateFileCtrlr(UTF82WSTR(Input()), nullptr));
      if (c == nullptr) state.SkipWithError("open failed");
      if (c != nullptr) samples = c->GetPreDecoder()->GetSampleCount();
      registry.CloseFileCtrlr(c);
    }
    state.PauseTiming();
    cpu += CpuSeconds(RUSAGE_SELF) - cpuBefore;
    // The scanner's read buffer is part of every controller; count what
    // comes on top of it.
    peakMiB = std::max(peakMiB, (sampler.Stop() - before) / 1024.0 - CMP3Info::kBufferSize / 1048576.0);
    state.ResumeTiming();
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["peak_MiB_beyond_scan_buffer"] = peakMiB;
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

void BM_Mpg123FullDecode(benchmark::State& state) {
  std::string cmd = "mpg123 -q -t '" + Input() + "'";
  double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("mpg123 failed");
  }
  state.counters["cpu_s"] = (CpuSeconds(RUSAGE_CHILDREN) - cpuBefore) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_Mp3ControllerOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Mpg123FullDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MeanTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double open = reporter.Seconds("BM_Mp3ControllerOpen");
  const double mpg123 = reporter.Seconds("BM_Mpg123FullDecode");
  if (open > 0 && mpg123 > 0) {
    std::printf(
        "open %.3f s, mpg123 -t %.3f s, ratio %.3f (target under 0.27 with four or more cores; %u here; "
        "load average %s)\n",
        open, mpg123, open / mpg123, std::thread::hardware_concurrency(), LoadAverage().c_str());
  }
  return 0;
}
