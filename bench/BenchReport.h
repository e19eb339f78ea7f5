// The mean time of each benchmark of a run, kept for the ratios a benchmark
// prints after it.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class MeanTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      m_Seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Mean real seconds an iteration of the benchmark `name` ("BM_Open" or
  // "BM_Open/case", whatever options follow); 0 when it did not run.
  double Seconds(const std::string& name) const {
    for (const auto& [full, seconds] : m_Seconds)
      if (full == name || full.rfind(name + "/", 0) == 0) return seconds;
    return 0;
  }

 private:
  std::map<std::string, double> m_Seconds;
};
