#include "Kernel/aac/AACController.h"

#include <boost/filesystem/operations.hpp>
#include <cmath>
#include <limits>

#include "base/Paths.h"
#include "base/TempFiles.h"
#include "base/Utf8.h"
#include "Kernel/aac/AudioExtractor.h"
#include "platform/TextUtils.h"
#include "mp4/Mp4File.h"
#include "mp4/Mp4Rewrite.h"

namespace {

const GraphSample kSilence = MakeGraphSample(128, 128);

// Milliseconds of audio that the MP4 file at `path` presents; -1 when it has no sound track.
double PresentedMs(const std::string& path) {
  mp4::File file;
  const mp4::Track* track = file.Open(path) ? file.FindSoundTrack() : nullptr;
  if (track == nullptr || track->timescale == 0) return -1;
  uint64_t start = 0, end = 0;
  track->PresentedRange(file.MovieTimescale(), start, end);
  return static_cast<double>(end - start) * 1000.0 / track->timescale;
}

}  // namespace

AACController::AACController() : m_pExtractor(std::make_unique<AudioExtractor>()) { m_FileInfo.FileType = FT_AAC; }

AACController::~AACController() = default;

bool AACController::OpenFile(const std::wstring& path, bool, IProgress*) {
  // An ADTS stream has no container; it is taken only under its own name.
  bool adtsName = WStrIEquals(PathExtension(path), L"aac");
  if (!m_Source.Open(WSTR2UTF8(path))) {
    m_pExtractor->EtractAudioFromFile(path, adtsName);  // says why it does not open
    return false;
  }
  if (!m_pExtractor->EtractAudioFromFile(UTF82WSTR(SourcePath()), adtsName)) {
    m_Source.Close();
    return false;
  }
  m_FileInfo.FileType = FT_AAC;
  m_FileInfo.IsOpen = true;
  m_FileInfo.FilePath = path;
  m_FileInfo.FileName = PathFileName(path);
  boost::system::error_code ec;
  uintmax_t size = boost::filesystem::file_size(SourcePath(), ec);
  m_FileInfo.FileSize = ec ? -1 : static_cast<int32_t>(std::min<uintmax_t>(size, std::numeric_limits<int32_t>::max()));
  m_FileInfo.Length = static_cast<uint32_t>(m_pExtractor->GetFileDuration());
  m_FileInfo.SampleRate = m_pExtractor->GetFileSampleRate();
  m_FileInfo.ChannelCount = static_cast<uint16_t>(m_pExtractor->GetFileChannelCount());
  m_FileInfo.FrameDuration = GetSampleLength();
  return true;
}

Failure AACController::OpenFailure() const { return m_pExtractor->LastError(); }

bool AACController::GetDrawData(int startMs, int endMs, std::list<GraphSample>& out, int count, double) {
  if (count == 0) return true;
  if (count < 0) return false;
  const double span = static_cast<double>(endMs - startMs) / count;
  const double length = GetSampleLength();
  const int samples = m_pExtractor->GetSampleCount();
  auto at = [&](long long i) -> const GraphSample& {
    return *m_pExtractor->GetSampleByIndex(static_cast<int>(std::min<long long>(i, samples - 1)));
  };
  for (int p = 0; p < count; ++p) {
    if (samples == 0) {
      out.push_back(kSilence);
      continue;
    }
    // A column before the start of the file reads from sample 0.
    long long i0 = std::max(0LL, static_cast<long long>((span * p + startMs) / length));
    long long i1 = std::max(0LL, static_cast<long long>((span * (p + 1) + startMs) / length));
    if (i0 == i1) {
      out.push_back(at(i0));
    } else if (i0 > i1) {
      out.push_back(MakeGraphSample(0, 0));
    } else {
      GraphSample pair = MakeGraphSample(0, 0);
      // Every index past the last sample reads the last one: merging it once is enough.
      long long first = std::min<long long>(i0, samples - 1), last = std::min<long long>(i1 - 1, samples - 1);
      for (long long i = first; i <= last; ++i) MergeGraphSample(pair, at(i));
      out.push_back(pair);
    }
  }
  return true;
}

std::vector<GraphSample>* AACController::GetSampleData() const { return m_pExtractor->SampleVector(); }

const std::vector<GraphSample>& AACController::GetSamples() const { return m_pExtractor->GetSamples(); }

bool AACController::SaveFilePart(int startMs, int lengthMs, boost::filesystem::fstream&, const FileInfoStruct& target,
                                 IProgress*) {
  if (!m_Source.IsOpen() || target.FilePath.empty() || startMs < 0 || lengthMs < 0) return false;
  std::map<int, int> cut;
  if (startMs > 0) cut[0] = startMs;
  long long end = static_cast<long long>(startMs) + lengthMs;
  if (end < m_FileInfo.Length) {
    // The rest of the file and 100 s more, as far as an int reaches.
    long long rest = static_cast<long long>(m_FileInfo.Length) - end + 100000;
    cut[static_cast<int>(end)] = static_cast<int>(std::min<long long>(rest, std::numeric_limits<int>::max() - end));
  }
  const std::string out = WSTR2UTF8(target.FilePath);
  if (!mp4::CutTimeRanges(SourcePath(), out, cut)) return false;
  // Less than one waveform sample opens with no length: a part nobody can paste or play.
  if (PresentedMs(out) < GetSampleLength()) {
    RemoveFile(target.FilePath);
    return false;
  }
  return true;
}

bool AACController::RemoveFragments(const std::map<int, int>& ranges, const std::wstring& targetPath) {
  if (!m_Source.IsOpen() || targetPath.empty()) return false;
  // Each start is counted in the source as shortened by the earlier ranges:
  // map the ranges back to source time through the parts still kept.
  std::vector<std::pair<long long, long long>> kept = {{0, std::numeric_limits<int>::max()}};
  for (const auto& [start, length] : ranges) {
    if (length <= 0) continue;
    long long from = start, to = static_cast<long long>(start) + length, shortened = 0;
    std::vector<std::pair<long long, long long>> next;
    for (const auto& [a, b] : kept) {
      long long lo = shortened, hi = shortened + (b - a);  // this part in shortened time
      shortened = hi;
      long long cutLo = std::max(lo, from), cutHi = std::min(hi, to);
      if (cutLo >= cutHi) {
        next.push_back({a, b});
        continue;
      }
      if (cutLo > lo) next.push_back({a, a + (cutLo - lo)});
      if (cutHi < hi) next.push_back({a + (cutHi - lo), b});
    }
    kept.swap(next);
  }
  std::map<int, int> cut;
  long long pos = 0;
  for (const auto& [a, b] : kept) {
    if (a > pos) cut[static_cast<int>(pos)] = static_cast<int>(a - pos);
    pos = b;
  }
  if (pos < std::numeric_limits<int>::max()) cut[static_cast<int>(pos)] = std::numeric_limits<int>::max() - pos;
  return mp4::CutTimeRanges(SourcePath(), WSTR2UTF8(targetPath), cut);
}

bool AACController::JoinFragments(const std::vector<AudioFragment>& fragments, const std::wstring& targetPath) {
  if (targetPath.empty()) return false;
  std::vector<mp4::TimeRange> parts;
  for (const AudioFragment& f : fragments) {
    auto* source = dynamic_cast<AACController*>(f.FragCtrlr);
    if (source == nullptr || !source->m_Source.IsOpen() || f.FragStart < 0 || f.FragLength <= 0) return false;
    parts.push_back({source->SourcePath(), f.FragStart, f.FragLength});
  }
  return mp4::JoinTimeRanges(parts, WSTR2UTF8(targetPath));
}
