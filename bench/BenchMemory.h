// What the benchmarks report beside their times: peak resident memory and
// the machine's load while they ran.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

// The number after `field` at the start of a line of the file at `path`
// (one of /proc/self), -1 when no line has it.
inline long long ProcField(const char* path, const char* field) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtoll(line.c_str() + std::char_traits<char>::length(field), nullptr, 10);
  }
  return -1;
}

// A field of /proc/self/status in KiB ("VmRSS:"), -1 when it is missing.
inline long KiBOf(const char* field) { return static_cast<long>(ProcField("/proc/self/status", field)); }

// A count of /proc/self/io in bytes ("wchar:", what the process has written
// through system calls so far, its threads included); -1 when it is missing.
inline long long IoBytesOf(const char* field) { return ProcField("/proc/self/io", field); }

// Samples the resident memory every millisecond while it lives.
class PeakSampler {
 public:
  PeakSampler()
      : m_thread([this] {
          while (!m_stop) {
            m_peak = std::max(m_peak.load(), KiBOf("VmRSS:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~PeakSampler() { Stop(); }
  // The peak in KiB.
  long Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_peak;
  }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_peak{0};
  std::thread m_thread;
};

// The load averages of the last 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}
