#include "Kernel/service/AudioSaver.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/AudioFileManager.h"
#include "Kernel/format/ControllerFactory.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/document/UndoManager.h"
#include "Kernel/document/VrellApp.h"
#include "Kernel/aac/AACController.h"
#include "Kernel/mp3/Mp3Controller.h"
#include "Kernel/mp3/Mp3Tags.h"
#include "base/Paths.h"
#include "base/TempFiles.h"

namespace {

constexpr int kXingFrameSize = 417;
constexpr int kWavHeaderSize = 44;

void PutLe(unsigned char* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutBe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// The frames of an MP3 fragment as its controller writes them: from the
// frame it starts in (held to the last frame) up to the one it ends in, or
// to the end of the audio when it reaches the end of its source.
struct Mp3Run {
  int First = 0, End = 0;
  int FirstOffset = 0, EndOffset = 0;
};

bool RunOf(const AudioFragment& f, Mp3Run& run) {
  IFormatController* c = f.FragCtrlr;
  if (c == nullptr || c->GetFileInfo()->FileType != FT_MP3) return false;
  const double d = c->GetFileInfo()->FrameDuration;
  if (!(d > 0.0)) return false;
  const int count = Mp3FramesCount(c);
  double s = std::trunc(f.FragStart / d);
  const double e = std::trunc((static_cast<double>(f.FragStart) + f.FragLength) / d);
  if (s >= count) s = count - 1;
  s = std::max<double>(s, Mp3FirstAudioFrame(c));
  if (s < 0) return false;
  run.First = static_cast<int>(s);
  run.FirstOffset = Mp3FramePointer(c, run.First);
  if (e <= s) {
    run.End = run.First;
    run.EndOffset = run.FirstOffset;
  } else {
    run.End = e >= count ? count : static_cast<int>(e);
    run.EndOffset = e >= count ? Mp3AudioEnd(c) : Mp3FramePointer(c, run.End);
  }
  return run.FirstOffset >= 0 && run.EndOffset >= run.FirstOffset;
}

// The header of the Xing frame: the stream's own version, rate and channel
// mode at 128 kbit/s without padding, so its size follows from the rate;
// the tag stands behind the side information.
struct XingLayout {
  unsigned char Header[4] = {};
  int Size = 0;
  int TagOffset = 0;
};

bool XingLayoutOf(const std::vector<AudioFragment>& fragments, XingLayout& x) {
  if (fragments.empty() || fragments.front().FragCtrlr == nullptr) return false;
  const FileInfoStruct& first = *fragments.front().FragCtrlr->GetFileInfo();
  // One header stands for the whole stream only when its sources agree.
  for (const AudioFragment& f : fragments) {
    if (f.FragCtrlr == nullptr) return false;
    const FileInfoStruct& info = *f.FragCtrlr->GetFileInfo();
    if (info.MPEGVersionNum != first.MPEGVersionNum || info.SampleRate != first.SampleRate || info.MPEGLayer != 3)
      return false;
  }
  static const struct {
    int Version, VersionBits, BitRateIndex, Rates[3];
  } kVersions[] = {{1, 3, 9, {44100, 48000, 32000}}, {2, 2, 12, {22050, 24000, 16000}}, {25, 0, 12, {11025, 12000, 8000}}};
  for (const auto& v : kVersions) {
    if (v.Version != first.MPEGVersionNum) continue;
    for (int r = 0; r < 3; ++r) {
      if (v.Rates[r] != first.SampleRate) continue;
      const bool mpeg1 = v.Version == 1, mono = first.ChannelCount == 1;
      x.Header[0] = 0xFF;
      x.Header[1] = static_cast<unsigned char>(0xE0 | v.VersionBits << 3 | 0x02 | 0x01);  // Layer III, no CRC
      x.Header[2] = static_cast<unsigned char>(v.BitRateIndex << 4 | r << 2);
      // Joint stereo with mode extension 2, or mono; original.
      x.Header[3] = mono ? 0xC4 : 0x64;
      x.Size = (mpeg1 ? 144000 : 72000) * 128 / first.SampleRate;
      x.TagOffset = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
      return true;
    }
  }
  return false;
}

bool WriteXing(boost::filesystem::fstream& out, const XingLayout& x, int bytes, int frames, const char* table) {
  if (!out.is_open()) return false;
  std::vector<unsigned char> frame(static_cast<size_t>(x.Size), 0);
  std::memcpy(frame.data(), x.Header, 4);
  unsigned char* tag = frame.data() + x.TagOffset;
  std::memcpy(tag, "Xing", 4);
  PutBe32(tag + 4, 7);  // frame count, byte count and seek table
  PutBe32(tag + 8, static_cast<uint32_t>(frames));
  PutBe32(tag + 12, static_cast<uint32_t>(bytes) + static_cast<uint32_t>(x.Size));
  std::memcpy(tag + 16, table, 100);
  out.write(reinterpret_cast<const char*>(frame.data()), x.Size);
  return static_cast<bool>(out);
}

// Entry i of a seek table: the offset of frame floor(i% of the frames) as
// a share of 256 of the bytes, 255 at most so the table keeps ascending.
template <typename OffsetOf>
bool FillTable(int bytes, int frames, char* table, OffsetOf offsetOf) {
  std::memset(table, 0, 100);
  if (bytes == 0) return true;
  for (int i = 1; i < 100; ++i) {
    const int k = static_cast<int>(std::floor(i * 0.01 * frames));
    const int off = offsetOf(k);
    if (off == -1) return false;
    const double v = off * 256.0 / bytes;
    table[i] = static_cast<char>(v > 255.0 ? 255 : v < 0.0 ? 0 : static_cast<int>(v));
  }
  return true;
}

Mp3Controller* AsMp3(IFormatController* c) { return dynamic_cast<Mp3Controller*>(c); }

}  // namespace

// ---- Xing frame over fragments ----

bool CalculateSizeAndFramesCount(std::vector<AudioFragment>& fragments, int& bytes, int& frames) {
  int64_t b = 0, n = 0;
  for (const AudioFragment& f : fragments) {
    Mp3Run run;
    if (!RunOf(f, run)) return false;
    b += run.EndOffset - run.FirstOffset;
    n += run.End - run.First;
  }
  if (b > INT_MAX || n > INT_MAX) return false;
  bytes = static_cast<int>(b);
  frames = static_cast<int>(n);
  return true;
}

int GetFrameOffset(std::vector<AudioFragment>& fragments, int frame) {
  int64_t t = 0, u = 0;
  for (const AudioFragment& f : fragments) {
    Mp3Run run;
    if (!RunOf(f, run)) return -1;
    if (frame < t + (run.End - run.First)) {
      const int p = Mp3FramePointer(f.FragCtrlr, static_cast<int>(frame - t + run.First));
      return p < 0 ? -1 : static_cast<int>(u + p - run.FirstOffset);
    }
    t += run.End - run.First;
    u += run.EndOffset - run.FirstOffset;
  }
  return static_cast<int>(std::min<int64_t>(u, INT_MAX));
}

bool FillSeekTable(std::vector<AudioFragment>& fragments, int bytes, int frames, char* table) {
  return FillTable(bytes, frames, table, [&](int k) { return GetFrameOffset(fragments, k); });
}

bool CreateXing(boost::filesystem::fstream& out, int bytes, int frames, const char* table) {
  XingLayout x;
  x.Header[0] = 0xFF, x.Header[1] = 0xFB, x.Header[2] = 0x90, x.Header[3] = 0x64;
  x.Size = kXingFrameSize;
  x.TagOffset = 36;
  return WriteXing(out, x, bytes, frames, table);
}

bool CreateXing(boost::filesystem::fstream& out, std::vector<AudioFragment>& fragments) {
  if (!out.is_open()) return false;
  XingLayout x;
  // No header rather than one that misstates the stream.
  if (!XingLayoutOf(fragments, x)) return true;
  int bytes = 0, frames = 0;
  char table[100];
  if (!CalculateSizeAndFramesCount(fragments, bytes, frames) || !FillSeekTable(fragments, bytes, frames, table))
    return false;
  return WriteXing(out, x, bytes, frames, table);
}

// ---- Xing frame over whole files ----

int CalculateFramesCount(std::list<IFormatController*>& ctrlrs) {
  int64_t n = 0;
  for (IFormatController* c : ctrlrs)
    if (c) n += int64_t{c->GetFileInfo()->NumFrames} - 1;
  return static_cast<int>(std::clamp<int64_t>(n, 0, INT_MAX));
}

int CalculateSize(std::list<IFormatController*>& ctrlrs) {
  int64_t b = 0;
  for (IFormatController* c : ctrlrs)
    if (c) b += int64_t{c->GetFileInfo()->EndData} - c->GetFileInfo()->BeginData;
  return static_cast<int>(std::clamp<int64_t>(b, 0, INT_MAX));
}

int GetFrameOffset(std::list<IFormatController*>& ctrlrs, int frame) {
  int64_t t = 0, u = 0;
  for (IFormatController* c : ctrlrs) {
    if (!AsMp3(c)) continue;
    const FileInfoStruct& info = *c->GetFileInfo();
    if (frame < t + info.NumFrames) {
      const int p = Mp3FramePointer(c, static_cast<int>(frame - t));
      return p < 0 ? -1 : static_cast<int>(u + p - info.BeginData);
    }
    u += int64_t{info.EndData} - info.BeginData;
    t += int64_t{info.NumFrames} - 1;
  }
  return -1;
}

void FillSeekTable(std::list<IFormatController*>& ctrlrs, int bytes, int frames, char* table) {
  FillTable(bytes, frames, table, [&](int k) {
    const int off = GetFrameOffset(ctrlrs, k);
    return off == -1 ? 0 : off;
  });
}

bool CreateXing(boost::filesystem::fstream& out, std::list<IFormatController*>& ctrlrs) {
  if (!out.is_open()) return false;
  const int frames = CalculateFramesCount(ctrlrs);
  const int bytes = CalculateSize(ctrlrs);
  char table[100];
  FillSeekTable(ctrlrs, bytes, frames, table);
  return CreateXing(out, bytes, frames, table);
}

// ---- The writer ----

bool AudioSaver::OutputInUse(AudioFile* file, const std::wstring& path, bool checkSources) const {
  // A file put in place by a rename leaves the sources reading their own
  // data; one written where it stands must be nobody's.
  if (checkSources) return !wxGetApp()->OutputPathFree(path, file);
  return wxGetApp()->GetAudioFileManager()->GetAudioFileByPath(path, file) != nullptr;
}

bool AudioSaver::Save(AudioFile* file, const SaveSettings& settings, IProgress* progress) {
  if (settings.SelStart < 0 || settings.SelLength <= 0)
    return Save(file, settings.UseTempFile, settings.WriteTags, settings.ReopenAfterSave, settings.CloseCtrlrsOnReopen,
                progress);
  if (file == nullptr) return false;
  const std::vector<AudioFragment> pieces = file->GetFragmentsOfSelection(settings.SelStart, settings.SelLength);
  const std::wstring path = settings.TargetPath.empty() ? file->GetFileInfo()->FilePath : settings.TargetPath;
  AudioFileManager* documents = wxGetApp()->GetAudioFileManager();
  // Never over an open document (the source itself included) or a source.
  if (!wxGetApp()->OutputPathFree(path)) return false;
  AudioFile* range = documents->CreateAudioFile(path);
  if (range == nullptr) return false;
  std::set<IFormatController*> sources;
  for (const AudioFragment& piece : pieces) {
    range->AddFragment(piece.FragCtrlr, piece.FragStart, piece.FragLength, false);
    sources.insert(piece.FragCtrlr);
  }
  const ZQFileType kind = range->GetFileInfo()->FileType;
  bool saved = Save(range, settings.UseTempFile, settings.WriteTags, settings.ReopenAfterSave,
                    settings.CloseCtrlrsOnReopen, progress);
  // The sources' controllers belong to the source document; a controller
  // that a reload gave the range document goes back.
  std::list<IFormatController*> own;
  for (IFormatController* c : range->GetUsedCtrlrs())
    if (!sources.count(c)) own.push_back(c);
  range->RemoveAllFragments(false);
  for (IFormatController* c : own) wxGetApp()->GetFileCtrlrManager()->CloseFileCtrlr(c);
  documents->CloseAudioFile(range);
  // A range file that cannot be opened again holds no usable audio (a range
  // shorter than a frame or than a whole millisecond): it is not left behind.
  if (saved && !OpensAs(path, kind)) {
    RemoveFile(path);
    saved = false;
  }
  return saved;
}

bool AudioSaver::Save(AudioFile* file, bool useTemp, bool writeTags, bool reopen, bool closeCtrlrs,
                      IProgress* progress) {
  if (file == nullptr) return false;
  if (m_File.is_open()) m_File.close();
  // Parts are written at the document's times: from the files it was made
  // of, never from others put in their place.
  const std::wstring filePath = file->GetFileInfo()->FilePath;
  if (wxGetApp()->GetFileCtrlrManager()->ChangedSource(*file, filePath)) return false;
  if (file->GetFileInfo()->FileType == FT_AAC) return SaveAAC(file, progress);

  if (OutputInUse(file, filePath, !useTemp)) return false;
  m_sTargetPath = useTemp ? CreateTempFile(L"ZQ%%%%%%%%.tmp") : filePath;
  if (!m_sTargetPath.empty()) {
    m_File.clear();
    m_File.open(ToFsPath(m_sTargetPath), std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
  }
  if (m_sTargetPath.empty() || !m_File.is_open()) {
    ClearWithMessage(
        L"Unable to create file. Perhaps not enough free space or you do not have sufficient permissions.");
    return false;
  }
  if (!ReservHeaderSize(file)) {
    ClearWithMessage(
        L"Error writing data to the file. Perhaps not enough free space or you do not have sufficient permissions.");
    return false;
  }
  FileInfoStruct result;
  if (!file->GetResultFileInfo(result)) {
    ClearWithMessage(L"Unable to get result file info.");
    return false;
  }
  const wchar_t kSavingError[] =
      L"Error occurred during file saving. Perhaps not enough free space or you do not have sufficient permissions.";
  const std::streamoff header = m_File.tellp();
  for (const AudioFragment& f : file->GetAudioFragments()) {
    if (f.FragCtrlr == nullptr || !f.FragCtrlr->SaveFilePart(f.FragStart, f.FragLength, m_File, result, progress)) {
      ClearWithMessage(kSavingError);
      return false;
    }
  }
  // A file without audio is no save of the document, whatever its parts said.
  if (!m_File || m_File.tellp() <= header) {
    ClearWithMessage(kSavingError);
    return false;
  }
  if (!CreateHeader(file, result)) {
    ClearWithMessage(L"Error occurred during header creation.");
    return false;
  }
  m_File.close();
  if (m_File.fail()) {
    ClearWithMessage(kSavingError);
    return false;
  }
  if (writeTags) SaveTags(file);

  FileIdentity placed;
  bool renamed = false;
  if (useTemp) {
    if (IsRegularFile(m_sTargetPath)) {
      // The document's file is replaced only by one that opens again.
      if (!OpensAs(m_sTargetPath, file->GetFileInfo()->FileType)) {
        ClearWithMessage(L"Error occurred during opening saved data.");
        return false;
      }
      // Written beside the document's file and renamed over it, unless a
      // file it reads, or the file itself, changed while it was written.
      FileCtrlrManager* registry = wxGetApp()->GetFileCtrlrManager();
      if (!MoveFileOver(
              m_sTargetPath, filePath, [&] { return !registry->ChangedSource(*file, filePath); }, &placed)) {
        ClearWithMessage(L"Unable to rewrite file: " + filePath + L".");
        return false;
      }
      renamed = true;
      m_sTargetPath.clear();
    }
  } else {
    // The written file is the result: a failed reload must not remove it.
    m_sTargetPath.clear();
  }
  if (reopen && !ReOpenFile(file, closeCtrlrs, progress, renamed ? &placed : nullptr)) return false;
  file->SetModified(false);
  m_sTargetPath.clear();
  return true;
}

bool AudioSaver::SaveAAC(AudioFile* file, IProgress* progress) {
  if (file == nullptr || file->GetFileInfo()->FileType != FT_AAC) return false;
  const std::wstring path = file->GetFileInfo()->FilePath;
  std::vector<AudioFragment> fragments = file->GetAudioFragments();
  if (fragments.empty()) return true;
  if (path.empty() || OutputInUse(file, path, true)) return false;
  if (fragments.size() == 1) {
    IFormatController* c = fragments.front().FragCtrlr;
    FileInfoStruct result;
    if (c == nullptr || !file->GetResultFileInfo(result)) return false;
    return c->SaveFilePart(fragments.front().FragStart, fragments.front().FragLength, m_File, result, progress);
  }
  auto* aac = dynamic_cast<AACController*>(fragments.front().FragCtrlr);
  if (aac == nullptr) return false;
  // One source, in its order, without overlap: the output is the source
  // with the parts that no fragment covers removed. Anything else (a pasted
  // clip, parts moved or repeated) is written part after part.
  for (size_t i = 1; i < fragments.size(); ++i) {
    const AudioFragment& prev = fragments[i - 1];
    if (fragments[i].FragCtrlr != aac || fragments[i].FragStart < int64_t{prev.FragStart} + prev.FragLength)
      return AACController::JoinFragments(fragments, path);
  }
  const int length = static_cast<int>(std::min<uint32_t>(aac->GetFileInfo()->Length, INT_MAX));
  std::map<int, int> uncovered;
  const int first = FindNearestFragment(0, fragments, length);
  if (first > 0) uncovered.emplace(0, first);
  for (const AudioFragment& f : fragments) {
    const int64_t b = int64_t{f.FragStart} + f.FragLength;
    if (b >= length) continue;
    const int c = FindNearestFragment(static_cast<int>(b), fragments, length);
    if (b < c) uncovered.emplace(static_cast<int>(b), static_cast<int>(c - b));
  }
  // The controller counts each start as shortened by the ranges before it.
  std::map<int, int> ranges;
  int64_t removed = 0;
  for (const auto& [start, len] : uncovered) {
    ranges.emplace(static_cast<int>(start - removed), len);
    removed += len;
  }
  return aac->RemoveFragments(ranges, path);
}

int AudioSaver::FindNearestFragment(int pos, const std::vector<AudioFragment>& fragments, int limit) {
  int nearest = limit;
  for (const AudioFragment& f : fragments)
    if (pos <= f.FragStart && f.FragStart < nearest) nearest = f.FragStart;
  return nearest;
}

bool AudioSaver::HasVBRFile(AudioFile* file) {
  if (file == nullptr) return false;
  for (const AudioFragment& f : file->GetAudioFragments())
    if (f.FragCtrlr && f.FragCtrlr->GetFileInfo()->IsVBR) return true;
  return false;
}

bool AudioSaver::ReservHeaderSize(AudioFile* file) {
  if (file == nullptr || !m_File.is_open()) return false;
  switch (file->GetFileInfo()->FileType) {
    case FT_WAV: {
      const char zeros[kWavHeaderSize] = {};
      m_File.write(zeros, kWavHeaderSize);
      return static_cast<bool>(m_File);
    }
    case FT_MP3: {
      if (!HasVBRFile(file)) return true;
      std::vector<AudioFragment> fragments = file->GetAudioFragments();
      return CreateXing(m_File, fragments);
    }
    default: return true;
  }
}

bool AudioSaver::CreateHeader(AudioFile* file, const FileInfoStruct& result) {
  if (file == nullptr || !m_File.is_open()) return false;
  if (file->GetFileInfo()->FileType != FT_WAV) return true;
  m_File.seekp(0, std::ios::end);
  const int64_t length = m_File.tellp();
  if (length < kWavHeaderSize) return false;
  const int64_t byteRate = int64_t{result.ChannelCount} * result.SampleRate * result.BitsPerSample / 8;
  unsigned char h[kWavHeaderSize];
  std::memcpy(h, "RIFF", 4);
  PutLe(h + 4, static_cast<uint32_t>(length - 8), 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe(h + 16, 16, 4);
  PutLe(h + 20, 1, 2);  // integer PCM
  PutLe(h + 22, result.ChannelCount, 2);
  PutLe(h + 24, static_cast<uint32_t>(result.SampleRate), 4);
  PutLe(h + 28, static_cast<uint32_t>(byteRate), 4);  // the low 32 bits
  PutLe(h + 32, static_cast<uint32_t>(result.ChannelCount * result.BitsPerSample / 8), 2);
  PutLe(h + 34, result.BitsPerSample, 2);
  std::memcpy(h + 36, "data", 4);
  PutLe(h + 40, static_cast<uint32_t>(length - kWavHeaderSize), 4);
  m_File.seekp(0, std::ios::beg);
  m_File.write(reinterpret_cast<const char*>(h), kWavHeaderSize);
  return static_cast<bool>(m_File);
}

bool AudioSaver::SaveTags(AudioFile* file) {
  if (file == nullptr || m_sTargetPath.empty() || !IsRegularFile(m_sTargetPath)) return false;
  if (file->GetFileInfo()->FileType != FT_MP3) return true;
  // The MP3 controller holds the tag field rules.
  Mp3Controller* rules = nullptr;
  for (const AudioFragment& f : file->GetAudioFragments())
    if ((rules = AsMp3(f.FragCtrlr)) != nullptr) break;
  if (rules == nullptr) return false;
  FileInfoStruct texts = *file->GetFileInfo();
  ID3_Tag tag;
  bool v1 = false, v2 = false;
  if (LinkTag(tag, m_sTargetPath, ID3TT_ID3V1, true)) {
    rules->FillID3v1Tags(tag, texts);
    v1 = UpdateTag(tag, ID3TT_ID3V1) != 0;
  }
  ClearTag(tag);
  if (LinkTag(tag, m_sTargetPath, ID3TT_ID3V2)) {
    rules->FillID3v2Tags(tag, texts);
    if (v1) v2 = UpdateTag(tag, ID3TT_ID3V2) != 0;
  }
  ClearTag(tag);
  return v1 && v2;
}

bool AudioSaver::ReOpenFile(AudioFile* file, bool closeCtrlrs, IProgress* progress, const FileIdentity* placed) {
  if (file == nullptr) return false;
  // A controller on the written file, never one that another document still
  // holds on the old; the document changes only once it has one.
  IFormatController* c =
      wxGetApp()->GetFileCtrlrManager()->ReopenFileCtrlr(file->GetFileInfo()->FilePath, progress, placed);
  if (c == nullptr) {
    ClearWithMessage(L"Error occurred during opening saved data.");
    return false;
  }
  if (UndoManager* undo = file->GetUndoManager()) {
    undo->ClearUndoStack();
    undo->ClearRedoStack();
  }
  file->RemoveAllFragments(closeCtrlrs);
  file->InsertFragment(0, c, 0, static_cast<int>(std::min<uint32_t>(c->GetFileInfo()->Length, INT_MAX)), false);
  return true;
}

void AudioSaver::ClearWithMessage(const std::wstring&) {
  if (m_File.is_open()) m_File.close();
  if (!m_sTargetPath.empty() && IsRegularFile(m_sTargetPath)) {
    RemoveFile(m_sTargetPath);
    m_sTargetPath.clear();
  }
}
