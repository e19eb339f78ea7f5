// What ffprobe reads from a file: the first audio stream and the title tag.
#pragma once

#include <cstdio>
#include <string>

#include "base/Utf8.h"
#include "tests/support/TestSupport.h"

struct Probe {
  // All fields stay zero or empty whenever ffprobe prints nothing that matches.
  int rate = 0, channels = 0;
  double duration = 0;
  std::string title;
};

inline Probe FfProbe(const std::wstring& path) {
  std::string out;
  // The path is shell-quoted; stdout is collected into out.
  testsupport::RunCommand(
      "ffprobe -v error -select_streams a:0 -show_entries "
      "stream=sample_rate,channels:format=duration:format_tags=title -of default=nw=1 " +
          testsupport::ShellQuote(WSTR2UTF8(path)),
      &out);
  Probe p;
  // This relies on ffprobe printing the three fields in this order. sscanf stops at the first
  // mismatch, and each "\n" in the format matches any whitespace.
  std::sscanf(out.c_str(), "sample_rate=%d\nchannels=%d\nduration=%lf", &p.rate, &p.channels, &p.duration);
  const size_t title = out.find("TAG:title=");
  // The title runs to the next newline; with none, npos makes substr take the rest.
  if (title != std::string::npos) p.title = out.substr(title + 10, out.find('\n', title) - title - 10);
  return p;
}
