/*
 * Opens an MP3 file for the editor, fills its file info from the CMP3Info scanner and serves
 * waveform columns, raw reads and frame-range copies from the open stream. All instances share one
 * mpg123 decoder, counted by m_nObjectCount. OpenFile resets the stream and calls FillFileInfo,
 * which first takes a quick look (version, layer, rate, mode) and then a full scan that builds the
 * frame table. FindLeadingTagFrame sets m_nFirstAudioFrame, which SaveFilePart uses later. Drawing
 * either merges the pre-decoder's samples or decodes the frames under the view; the recursive
 * mutex guards the stream.
 */
#include "Kernel/mp3/Mp3Controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <boost/filesystem/operations.hpp>

#include "Kernel/mp3/Mp3Tags.h"
#include "base/Paths.h"
#include "Kernel/mp3/PreDecoderMP3.h"
#include "platform/TextUtils.h"

std::unique_ptr<Mpg123Decoder> Mp3Controller::m_pMpg123Decoder;
int Mp3Controller::m_nObjectCount = 0;
// Samples per frame by [LSF][layer - 1]: MPEG-1 has 384, 1152, 1152; MPEG-2 and 2.5 have 576 for
// Layer III.
const int Mp3Controller::m_nSamplesPerFrames[2][3] = {{384, 1152, 1152}, {384, 1152, 576}};

namespace {

constexpr int kCopyBlock = 1048576;

// Rounds halves upward: 2.5 gives 3 and -2.5 gives -2.
int RoundHalfUp(double x) { return static_cast<int>(std::floor(x + 0.5)); }

}  // namespace

Mp3Controller::Mp3Controller() {
  m_FileInfo.FileType = FT_MP3;
  // Only the first instance, or one after a failed creation, creates the shared decoder.
  if (!m_pMpg123Decoder) m_pMpg123Decoder = CreateMP3Decoder(0);
  if (!m_pMpg123Decoder || !m_pMpg123Decoder->pHandle) ZQMessageBox(L"Unable to initialize the decoder.");
  ++m_nObjectCount;
  // If the system temp directory cannot be found, the temp path stays empty.
  if (GetTempDirPath().empty()) {
    boost::system::error_code error;
    boost::filesystem::path temp = boost::filesystem::temp_directory_path(error);
    if (!error) SetTempDirPath(FromFsPath(temp));
  }
  m_pPreDecoder = std::make_unique<PreDecoderMP3>(this, &m_Informer, m_pMpg123Decoder.get());
}

Mp3Controller::~Mp3Controller() {
  if (m_Stream.is_open()) m_Stream.close();
  // The main pre-decoder goes first: its thread may still use instance 0.
  m_pPreDecoder.reset();
  // The last instance to go releases the shared decoder.
  if (--m_nObjectCount == 0) m_pMpg123Decoder.reset();
}

bool Mp3Controller::OpenFile(const std::wstring& path, bool runPredecode, IProgress* progress) {
  boost::recursive_mutex::scoped_lock lock(m_Mutex);
  // Reset so that m_OpenFailure only ever describes this open.
  m_OpenFailure = Failure();
  if (m_Stream.is_open()) m_Stream.close();
  m_Stream.clear();
  m_Stream.open(ToFsPath(path), std::ios::in | std::ios::binary);
  if (!m_Stream.is_open()) return Fail(&m_OpenFailure, Failure::Kind::ReadWrite, "cannot open the file");
  m_Stream.seekg(0, std::ios::end);
  std::streamoff size = m_Stream.tellg();
  // tellg gives -1 on failure, which becomes 0; larger files are held at 0x7FFFFFFF because frame
  // offsets are int.
  m_FileInfo.FileSize = size < 0 ? 0 : static_cast<int32_t>(std::min<std::streamoff>(size, 0x7FFFFFFF));
  m_Stream.seekg(0, std::ios::beg);

  m_pPreDecoder->SetDecodeStep(1);
  // The count is taken before the scan; predecoding starts only if the pre-decoder held no samples
  // yet.
  int samples = m_pPreDecoder->GetSampleCount();
  if (!FillFileInfo(path, progress)) {
    m_Stream.close();
    m_FileInfo.IsOpen = false;
    return false;
  }
  if (runPredecode && samples == 0 && m_bPredecodeAllowed) RunPredecodeThread(progress);
  return true;
}

bool Mp3Controller::FillFileInfo(const std::wstring& path, IProgress* progress) {
  FileInfoStruct& fi = m_FileInfo;
  fi.FileType = FT_MP3;
  fi.IsOpen = m_Stream.is_open();
  fi.FilePath = path;
  // A file with no frame header passes this look with version 0 and then fails in the default case
  // below as not this format.
  if (!m_Informer.GetGeneralFileInfo(path, &m_OpenFailure)) return false;
  fi.SampleRate = m_Informer.m_nSampleRate;
  fi.MPEGLayer = m_Informer.m_nLayer;
  // Version bits 3, 2 and 1 stand for MPEG-1, 2 and 2.5. The two later versions use the
  // low-sampling-rate frame size.
  switch (m_Informer.m_nVersionId) {
    case 3:
      fi.MPEGVersion = L"1";
      fi.MPEGVersionNum = 1;
      fi.IsLSF = false;
      break;
    case 2:
      fi.MPEGVersion = L"2";
      fi.MPEGVersionNum = 2;
      fi.IsLSF = true;
      break;
    case 1:
      fi.MPEGVersion = L"2.5";
      fi.MPEGVersionNum = 25;
      fi.IsLSF = true;
      break;
    default:
      fi.MPEGVersion = L"Unknown";
      fi.MPEGVersionNum = 0;
      return Fail(&m_OpenFailure, Failure::Kind::NotThisFormat, "no audio frames found");
  }
  static const wchar_t* const kModes[4] = {L"Stereo", L"Join Stereo", L"Dual Channel", L"Mono"};
  int mode = m_Informer.m_nChannelMode;
  if (mode < 0 || mode > 3) {
    fi.ChannelMode = L"Unknown";
    return Fail(&m_OpenFailure, Failure::Kind::Damaged, "no channel mode");
  }
  fi.ChannelMode = kModes[mode];
  fi.ChannelCount = mode == 3 ? 1 : 2;
  if (fi.MPEGLayer < 1 || fi.MPEGLayer > 3 || fi.SampleRate <= 0)
    return Fail(&m_OpenFailure, Failure::Kind::Damaged, "no layer or sampling rate");
  // Duration in ms, for example MPEG-1 Layer III at 44100 Hz: 1152 * 1000 / 44100 ≈ 26.12 ms.
  fi.FrameDuration =
      static_cast<double>(m_nSamplesPerFrames[fi.IsLSF ? 1 : 0][fi.MPEGLayer - 1] * 1000) / fi.SampleRate;

  // Full buffered scan. keepTable 0 clears the earlier table first.
  if (!m_Informer.Open(path, 0, true, progress, &m_OpenFailure)) return false;
  fi.BeginData = static_cast<uint32_t>(m_Informer.GetDataBegin());
  fi.EndData = static_cast<uint32_t>(m_Informer.GetDataEnd());
  // FindLeadingTagFrame is the left operand, so it runs on every scan and sets m_nFirstAudioFrame
  // even when the scanner already found VBR.
  fi.IsVBR = FindLeadingTagFrame() || m_Informer.m_bIsVBR;
  fi.FileName = m_Informer.m_sFileName;
  // Rounded up: for example 1000 frames * 26.12 ms = 26122.4 gives 26123 ms. The count includes
  // any leading tag frame.
  fi.Length = static_cast<uint32_t>(std::ceil(m_Informer.GetFramesCount() * fi.FrameDuration));
  fi.NumFrames = static_cast<uint32_t>(m_Informer.m_nNumFrames);
  fi.Validity = m_Informer.m_nValidity;
  // A protection bit of 0 means the frames carry a CRC.
  fi.HasCRC = m_Informer.m_bProtectionBit == 0;
  fi.IsCopyrighted = m_Informer.m_bCopyright;
  fi.IsOriginal = m_Informer.m_bOriginal;
  fi.BitRate = m_Informer.m_nBitRate;
  switch (m_Informer.m_nEmphasis) {
    case 0: fi.Emphasis = L"None"; break;
    case 1: fi.Emphasis = L"50/15 Microseconds"; break;
    case 3: fi.Emphasis = L"CCIT j.17"; break;
    default: fi.Emphasis = L"Unknown"; break;
  }
  ReadTagTexts(path);
  return true;
}

// Checks the first frame for a Xing or Info tag. Either one marks frame 0 as not audio, but only
// Xing reports VBR.
bool Mp3Controller::FindLeadingTagFrame() {
  m_nFirstAudioFrame = 0;
  // With fewer than two frames, frame 0 is always counted as audio.
  if (m_Informer.GetFramesCount() < 2) return false;
  unsigned char frame[40];
  if (ReadFileData(reinterpret_cast<char*>(frame), sizeof frame, m_Informer.GetFramePointer(0)) !=
      static_cast<int>(sizeof frame))
    return false;
  // The tag stands behind the side information, whose size the version and channel mode give.
  const bool mpeg1 = ((frame[1] >> 3) & 3) == 3, mono = ((frame[3] >> 6) & 3) == 3;
  // The side information follows the 4-byte header. For MPEG-1 stereo the tag is at byte 36, and
  // its 4 bytes end exactly at the 40 read.
  const unsigned char* tag = frame + 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  const bool xing = std::memcmp(tag, "Xing", 4) == 0;
  if (xing || std::memcmp(tag, "Info", 4) == 0) m_nFirstAudioFrame = 1;
  return xing;
}

void Mp3Controller::CloseFile() {
  boost::recursive_mutex::scoped_lock lock(m_Mutex);
  if (m_Stream.is_open()) m_Stream.close();
}

void Mp3Controller::SetTemp(bool temp) {
  boost::recursive_mutex::scoped_lock lock(m_Mutex);
  m_FileInfo.IsTemp = temp;
}

std::vector<GraphSample>* Mp3Controller::GetSampleData() const {
  return const_cast<std::vector<GraphSample>*>(&m_pPreDecoder->GetPredecodedData());
}

// One predecoded sample spans a decode step of frames, so its length is step * frame duration in
// ms.
double Mp3Controller::GetSampleLength() const { return m_pPreDecoder->GetDecodeStep() * m_FileInfo.FrameDuration; }

bool Mp3Controller::GetDrawData(int start, int end, std::list<GraphSample>& out, int pixels, double msPerPixel) {
  boost::recursive_mutex::scoped_lock lock(m_Mutex);
  // Zero pixels succeed with nothing drawn. Views coarser than kDirectDrawMsPerPixel use
  // predecoded samples; finer ones decode frames.
  if (pixels == 0) return true;
  if (!m_Stream.is_open() || pixels < 0) return false;
  if (msPerPixel > kDirectDrawMsPerPixel) return DrawPredecoded(start, end, out, pixels);
  return DrawDirect(start, out, pixels, msPerPixel);
}

bool Mp3Controller::DrawPredecoded(int start, int end, std::list<GraphSample>& out, int pixels) {
  // Each pixel covers `width` ms. For example, 0 to 1000 ms over 10 pixels with 26.12 ms samples:
  // pixel 0 merges indices 0 to 2.
  double width = static_cast<double>(end - start) / pixels;
  double sampleMs = m_FileInfo.FrameDuration * m_pPreDecoder->GetDecodeStep();
  const std::vector<GraphSample>& samples = m_pPreDecoder->GetPredecodedData();
  long long count = static_cast<long long>(samples.size());
  if (count == 0 || sampleMs <= 0.0) {
    // Without samples, one silence column per pixel still yields exactly `pixels` columns.
    for (int k = 0; k < pixels; ++k) out.push_back(PreDecoderMP3::SilenceSample());
    return true;
  }
  auto at = [&](long long i) -> const GraphSample& {
    // Indices are clamped to the table, so views past its end repeat the last sample.
    return samples[static_cast<size_t>(std::clamp<long long>(i, 0, count - 1))];
  };
  for (int k = 0; k < pixels; ++k) {
    long long i0 = static_cast<long long>((k * width + start) / sampleMs);
    long long i1 = static_cast<long long>(((k + 1) * width + start) / sampleMs);
    if (i0 == i1) {
      out.push_back(at(i0));
      continue;
    }
    GraphSample column = MakeGraphSample(0, 0);
    // Past the end every index stands for the last sample: merging stops
    // changing the column there.
    long long last = std::min(i1, std::max(i0, count) + 1);
    for (long long i = i0; i < last; ++i) MergeGraphSample(column, at(i));
    out.push_back(column);
  }
  return true;
}

void Mp3Controller::CreateDecodeFramesList(std::list<int>& frames, int first, int count, int pixels) {
  if (m_pMpg123Decoder && m_pMpg123Decoder->pHandle && pixels > 0) {
    // Optimisation state 1 is used when a pixel spans more than 15 ms; for example, 100 frames *
    // 26.12 ms over 100 pixels gives 26.
    set_optimization_state(m_pMpg123Decoder.get(), static_cast<int>(count * m_FileInfo.FrameDuration / pixels) > 15 ? 1 : 0);
  }
  for (int i = first; i < first + count; ++i) frames.push_back(i);
}

bool Mp3Controller::DrawDirect(int start, std::list<GraphSample>& out, int pixels, double msPerPixel) {
  double fd = m_FileInfo.FrameDuration;
  if (fd <= 0.0) return false;
  // View in frames. For example, start 1000 ms, 100 pixels at 10 ms, frame 26.12 ms: startF 38.28,
  // spanF 38.28, lo 38, hi 77, n 39.
  double startF = start / fd;
  double spanF = pixels * msPerPixel / fd;
  double hi = std::ceil(startF + spanF);
  double lo = std::floor(startF);
  int n = static_cast<int>(hi - lo);
  // When the view starts at least kExtraFrames in, that many earlier frames are decoded ahead of
  // it. Otherwise a short view gets kExtraFrames added after it. RemoveExtraData drops them either
  // way.
  bool leadIn = startF >= kExtraFrames;
  bool tailExtra = !leadIn && spanF < kExtraFrames;
  std::list<int> frames;
  if (leadIn) {
    CreateDecodeFramesList(frames, static_cast<int>(startF - kExtraFrames), n + kExtraFrames, pixels);
  } else {
    CreateDecodeFramesList(frames, static_cast<int>(startF), tailExtra ? n + kExtraFrames : n, pixels);
  }
  if (frames.empty()) return false;
  int listed = static_cast<int>(frames.size());
  int size = CalculateDecodedDataSize(listed);
  std::unique_ptr<unsigned char[]> pcm(new unsigned char[static_cast<size_t>(size)]);
  // Without lead-in frames, the first kExtraFrames are decoded once beforehand to prime the
  // decoder before the main decode.
  if (!leadIn && listed > kExtraFrames) {
    std::list<int> warmUp(frames.begin(), std::next(frames.begin(), kExtraFrames));
    DecodeFrames(pcm.get(), size, warmUp, true, m_Informer, m_Stream, m_pMpg123Decoder.get());
  }
  int got = DecodeFrames(pcm.get(), size, frames, true, m_Informer, m_Stream, m_pMpg123Decoder.get());
  if (got == 0) return false;
  // head and tail are the fractions of frames outside the view; in the example above they are 0.28
  // and 0.44.
  RemoveExtraData(pcm.get(), got, listed, leadIn, tailExtra, startF - lo, hi - (startF + spanF));
  std::list<GraphSample> columns;
  if (!CreateSamples(pcm.get(), got, columns, pixels)) return false;
  out.splice(out.end(), columns);
  return true;
}

void Mp3Controller::RemoveExtraData(unsigned char* pcm, int& length, int frames, bool leadIn, bool tailExtra,
                                    double head, double tail) {
  boost::recursive_mutex::scoped_lock lock(m_Mutex);
  if (!pcm || frames <= 0) return;
  // Average PCM bytes per decoded frame, taken once from the full length, so every drop uses the
  // same scale.
  double bpf = static_cast<double>(length) / frames;
  auto dropFront = [&](int n) {
    int rest = length - n;
    // A drop of zero bytes, or one that would leave nothing or more than there is, changes
    // nothing.
    if (rest > 0 && rest < length) {
      std::memmove(pcm, pcm + n, static_cast<size_t>(rest));
      length = rest;
    }
  };
  auto dropBack = [&](int n) {
    int rest = length - n;
    if (rest > 0 && rest < length) length = rest;
  };
  if (leadIn) dropFront(RoundHalfUp(kExtraFrames * bpf));
  if (tailExtra) dropBack(RoundHalfUp(kExtraFrames * bpf));
  if (head > 0) dropFront(RoundHalfUp(head * bpf));
  if (tail > 0) dropBack(RoundHalfUp(tail * bpf));
}

bool Mp3Controller::SaveFilePart(int start, int length, boost::filesystem::fstream& out,
                                 const FileInfoStruct& /*target*/, IProgress* progress) {
  boost::recursive_mutex::scoped_lock lock(m_Mutex);
  if (!m_Stream.is_open() || !out.is_open()) return false;
  double fd = m_FileInfo.FrameDuration;
  if (fd <= 0.0) return false;
  int count = m_Informer.GetFramesCount();
  // Only whole frames are copied. For example, 0 to 1000 ms at 26.12 ms copies frames 0 to 37, and
  // frame 38 becomes the end offset.
  int first = static_cast<int>(start / fd);
  int endFrame = static_cast<int>((static_cast<double>(start) + length) / fd);
  if (first >= count) first = count - 1;
  if (first < m_nFirstAudioFrame) first = m_nFirstAudioFrame;  // an encoder's tag frame is not audio
  // A part within one frame holds no whole frame: nothing to write. The
  // document writer refuses a file to which no part wrote anything.
  if (first >= endFrame) return true;
  int from = m_Informer.GetFramePointer(first);
  // A part that reaches the end stops where the audio does: a trailing tag is not part of the stream.
  int to = endFrame >= count ? m_Informer.GetAudioEnd() : m_Informer.GetFramePointer(endFrame);
  // GetFramePointer gives -1 only when the table is empty.
  if (from == -1 || to == -1) return false;
  ProgressStage stage(progress);
  std::unique_ptr<char[]> block(new char[kCopyBlock]);
  long long total = static_cast<long long>(to) - from;
  long long copied = 0;
  m_Stream.clear();
  m_Stream.seekg(from, std::ios::beg);
  while (copied < total) {
    int want = static_cast<int>(std::min<long long>(kCopyBlock, total - copied));
    m_Stream.read(block.get(), want);
    int got = static_cast<int>(m_Stream.gcount());
    bool atEnd = m_Stream.eof();
    m_Stream.clear();
    // The stream's flags are cleared before leaving, so later reads and seeks still work after a
    // short read at the end of the file.
    if (atEnd || got <= 0) break;
    out.write(block.get(), got);
    if (!out) return false;
    copied += got;
    if (progress) stage.Report(static_cast<int>(copied * 100 / total));
  }
  // A copy that stopped short is a failure: the caller would keep a part
  // that lacks its end.
  return copied == total;
}

bool Mp3Controller::Update() {
  boost::recursive_mutex::scoped_lock lock(m_Mutex);
  if (m_FileInfo.FilePath.empty() || !IsRegularFile(m_FileInfo.FilePath) || !m_pPreDecoder) return false;
  // With no frame table or no open stream, the file is opened again in full, without predecoding.
  if (m_Informer.GetFramesCount() == 0 || !m_Stream.is_open()) return OpenFile(m_FileInfo.FilePath, false, nullptr);
  m_Stream.clear();
  m_Stream.seekg(0, std::ios::beg);
  // The scan starts at the file's beginning, so the table is built anew
  // rather than appended to.
  bool scanned = m_Informer.Open(m_FileInfo.FilePath, 0, false, nullptr);
  if (scanned) {
    m_FileInfo.BeginData = static_cast<uint32_t>(m_Informer.GetDataBegin());
    m_FileInfo.EndData = static_cast<uint32_t>(m_Informer.GetDataEnd());
    m_FileInfo.IsVBR = FindLeadingTagFrame() || m_Informer.m_bIsVBR;
    m_FileInfo.Length = static_cast<uint32_t>(m_Informer.GetFramesCount() * m_FileInfo.FrameDuration);
    m_FileInfo.NumFrames = static_cast<uint32_t>(m_Informer.m_nNumFrames);
    m_Stream.clear();
    m_Stream.seekg(0, std::ios::end);
    std::streamoff size = m_Stream.tellg();
    m_FileInfo.FileSize = size < 0 ? 0 : static_cast<int32_t>(std::min<std::streamoff>(size, 0x7FFFFFFF));
    m_Stream.seekg(0, std::ios::beg);
  }
  return scanned;
}

// Returns the number of bytes read. It returns 0 at the end of the file with nothing read, and -1
// for a closed stream, a null target, n <= 0 or a failed read.
int Mp3Controller::ReadFileData(char* dst, int n, int offset) {
  boost::recursive_mutex::scoped_lock lock(m_Mutex);
  if (!m_Stream.is_open() || !dst || n <= 0) return -1;
  // Flags left by an earlier end-of-file would make the seek fail, so they are cleared first and
  // again after the read.
  m_Stream.clear();
  m_Stream.seekg(offset, std::ios::beg);
  m_Stream.read(dst, n);
  int got = static_cast<int>(m_Stream.gcount());
  bool atEnd = m_Stream.eof();
  m_Stream.clear();
  if (got > 0) return got;
  return atEnd ? 0 : -1;
}

void Mp3Controller::SetTags(FileInfoStruct& tags) {
  boost::recursive_mutex::scoped_lock lock(m_Mutex);
  CopyTagTexts(m_FileInfo, tags);
}
