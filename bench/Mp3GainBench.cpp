// Saving a 60-minute 128 kbit/s MP3 in place with a whole-file gain of +3 dB
// through GainModifier::ApplyTheGain, reopen included, against opening the
// same file as a document in the same run; the save's time split into what
// comes before the frame walk (a save through a work copy copies and opens
// it there; the one pass of a whole file does neither), the walk (rewrite),
// replace (the flush to disk, the check and the rename) and reopen, and a
// plain `cp` of the file for scale. Also the bytes a save writes and reads,
// over the file's size.
//
// The split comes from the progress sink: every stage of the save asks the
// sink for its position when it begins and reports its base + 100 when it
// ends. Opening an MP3 file is a fixed number of stages (measured first), so
// the last of them are the reopen, and the stage before it is the frame walk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "Kernel/document/AudioFile.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/document/GraphController.h"
#include "base/Multiplicator.h"
#include "Kernel/document/VrellApp.h"
#include "platform/TextUtils.h"
#include "bench/BenchInput.h"
#include "bench/BenchMemory.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Stage boundaries as the kernel reports them; the pre-decoder reports
// from its own thread.
class StageClock : public IProgress {
 public:
  struct Stage {
    Clock::time_point Begin, End;
  };
  int GetPosition() override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stages.push_back({Clock::now(), Clock::time_point()});
    m_nBase = m_nPosition - m_nPosition % 100;
    return m_nPosition;
  }
  void SetPosition(int position, bool) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_nPosition = position;
    if (position == m_nBase + 100 && !m_Stages.empty()) m_Stages.back().End = Clock::now();
  }
  const std::vector<Stage>& Stages() const { return m_Stages; }

 private:
  std::mutex m_Mutex;
  std::vector<Stage> m_Stages;
  int m_nPosition = 0;
  int m_nBase = 0;
};

struct Split {
  double Copy = 0, Open = 0, Rewrite = 0, Replace = 0, Reopen = 0, Total = 0, Cp = 0, DocumentOpen = 0;
  // Bytes the saves wrote and read, and the sizes of the files they saved.
  double Written = 0, Read = 0, Size = 0;
};

void BM_SaveWithGain(benchmark::State& state) {
  const std::string input = SixtyMinuteMp3();
  const std::string folder = std::string(TEVARO_BENCH_CACHE) + "/save";
  boost::filesystem::create_directories(folder);
  const std::string song = folder + "/song.mp3";
  const std::string cpTarget = folder + "/cp.mp3";
  VrellApp* app = wxGetApp();

  // How many stages opening an MP3 file reports.
  size_t openStages = 0;
  {
    StageClock clock;
    IFormatController* ctrlr = app->GetFileCtrlrManager()->CreateFileCtrlr(UTF82WSTR(input), &clock);
    if (ctrlr == nullptr) {
      state.SkipWithError("the input does not open");
      return;
    }
    app->GetFileCtrlrManager()->CloseFileCtrlr(ctrlr);
    openStages = clock.Stages().size();
  }

  Split sum;
  long peakKiB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    boost::filesystem::copy_file(input, song, boost::filesystem::copy_options::overwrite_existing);
    // A plain cp of the same file, with the same page cache.
    Clock::time_point cpStart = Clock::now();
    if (std::system(("cp '" + input + "' '" + cpTarget + "'").c_str()) != 0) state.SkipWithError("cp failed");
    sum.Cp += Seconds(cpStart, Clock::now());
    // Opening the same file as a document: what the save is measured against.
    Clock::time_point openStart = Clock::now();
    AudioFile* doc = app->OpenFile(UTF82WSTR(song), nullptr);
    sum.DocumentOpen += Seconds(openStart, Clock::now());
    if (doc == nullptr) {
      state.SkipWithError("the document does not open");
      break;
    }
    doc->GetGraphCtrlr()->GetMultiplicator()->SetGainForFragment(0, static_cast<int>(doc->GetFileInfo()->Length), 3.0);
    StageClock clock;
    const long before = KiBOf("VmRSS:");
    const long long writtenBefore = IoBytesOf("wchar:");
    const long long readBefore = IoBytesOf("rchar:");
    PeakSampler sampler;
    state.ResumeTiming();

    Clock::time_point start = Clock::now();
    const std::wstring text = app->GetGainModifier()->ApplyTheGain(doc, UTF82WSTR(song), false, &clock);
    Clock::time_point end = Clock::now();

    state.PauseTiming();
    peakKiB = std::max(peakKiB, sampler.Stop() - before);
    sum.Written += static_cast<double>(IoBytesOf("wchar:") - writtenBefore);
    sum.Read += static_cast<double>(IoBytesOf("rchar:") - readBefore);
    sum.Size += static_cast<double>(boost::filesystem::file_size(song));
    const auto& stages = clock.Stages();
    if (!text.empty() || stages.size() < openStages + 1) {
      state.SkipWithError(text.empty() ? "unexpected stages" : WSTR2UTF8(text).c_str());
      app->CloseFile(doc);
      break;
    }
    const size_t reopen = stages.size() - openStages;
    const StageClock::Stage& walk = stages[reopen - 1];
    sum.Copy += Seconds(start, stages.front().Begin);
    sum.Open += Seconds(stages.front().Begin, walk.Begin);
    sum.Rewrite += Seconds(walk.Begin, walk.End);
    sum.Replace += Seconds(walk.End, stages[reopen].Begin);
    sum.Reopen += Seconds(stages[reopen].Begin, end);
    sum.Total += Seconds(start, end);
    app->CloseFile(doc);
    state.ResumeTiming();
  }
  const auto avg = benchmark::Counter::kAvgIterations;
  state.counters["copy_s"] = benchmark::Counter(sum.Copy, avg);
  state.counters["open_work_copy_s"] = benchmark::Counter(sum.Open, avg);
  state.counters["rewrite_s"] = benchmark::Counter(sum.Rewrite, avg);
  state.counters["replace_s"] = benchmark::Counter(sum.Replace, avg);
  state.counters["reopen_s"] = benchmark::Counter(sum.Reopen, avg);
  state.counters["document_open_s"] = benchmark::Counter(sum.DocumentOpen, avg);
  state.counters["cp_s"] = benchmark::Counter(sum.Cp, avg);
  state.counters["peak_MiB"] = peakKiB / 1024.0;
  if (sum.DocumentOpen > 0) {
    std::printf(
        "save with reopen %.3f s, document open %.3f s, ratio %.3f (target under 1.25); rewrite %.3f s, "
        "cp %.3f s; peak %.1f MiB above the open document; load average %s\n",
        sum.Total / state.iterations(), sum.DocumentOpen / state.iterations(), sum.Total / sum.DocumentOpen,
        sum.Rewrite / state.iterations(), sum.Cp / state.iterations(), peakKiB / 1024.0, LoadAverage().c_str());
  }
  if (sum.Size > 0) {
    // Read counts the reopen's scan and pre-decoding, and the memory sampler's reads of /proc.
    std::printf("a save wrote %.2f times the file's size and read %.2f times it, reopen included\n",
                sum.Written / sum.Size, sum.Read / sum.Size);
  }
  boost::system::error_code ec;
  boost::filesystem::remove(song, ec);
  boost::filesystem::remove(cpTarget, ec);
}

}  // namespace

BENCHMARK(BM_SaveWithGain)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
