/*
 * Changes the loudness of MPEG Layer III files without decoding them. It adds whole 1.5 dB steps
 * to the 8-bit global gain of every granule and channel in each frame's side information, then
 * rewrites the frame's CRC when the frame has one. WriteChangedCopy does the work: it passes the
 * bytes before the first frame and from the last frame on unchanged, and rewrites each frame in
 * between. The steps for frame i come either from a Multiplicator envelope or from a linear
 * amplitude ramp. ApplyToFile writes that copy to a temporary file and moves it over the original.
 */
#include "Kernel/mp3/MP3Gain.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/service/LevelEstimate.h"
#include "Kernel/mp3/MP3Info.h"
#include "Kernel/mp3/Mp3Controller.h"
#include "base/Multiplicator.h"
#include "base/Paths.h"
#include "Kernel/mp3/PreDecoderMP3.h"
#include "base/TempFiles.h"
#include "Kernel/document/VrellApp.h"

namespace fs = boost::filesystem;

// maskLeft8bits[b] keeps the top b bits of a byte and maskRight8bits[b] keeps its low 8 - b bits.
// set8Bits uses them to keep the bits around an 8-bit field that starts b bits into one byte and
// spills into the next.
const unsigned char MP3Gain::maskLeft8bits[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
const unsigned char MP3Gain::maskRight8bits[8] = {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

namespace {

const wchar_t kInvalidParameters[] = L"Invalid gain parameters.";
const wchar_t kWriteError[] =
    L"Error writing data to the file. Perhaps not enough free space or you do not have sufficient permissions.";
const wchar_t kReplaceError[] = L"Unable to replace file.";

// Where the global gains of a frame lie: the side information's size, the
// first gain's bit counted from the side information's first bit, the
// distance from one block's gain to the next, and the number of blocks.
struct SideInfoLayout {
  int SideInfoBytes;
  int FirstGainBit;
  int BlockBits;
  int Blocks;
};

// Each block is one granule of one channel. MPEG-1 has two granules per frame and MPEG-2 has one,
// and stereo doubles the count. Example: in MPEG-1 stereo the gains sit at bits 41, 100, 159 and
// 218 of the 32 side-information bytes.
constexpr SideInfoLayout kMpeg1Mono{17, 39, 59, 2};
constexpr SideInfoLayout kMpeg1Stereo{32, 41, 59, 4};
constexpr SideInfoLayout kMpeg2Mono{9, 30, 63, 1};
constexpr SideInfoLayout kMpeg2Stereo{17, 31, 63, 2};

// A frame table entry whose header is not a Layer III header that a decoder
// would use holds bytes that are not audio side information.
bool IsUsableLayer3Header(const unsigned char* h) {
  // Checks the sync bits, then rejects the header values the standard reserves or forbids and
  // anything that is not Layer III, so LayoutOf is only asked about headers it can map.
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  if (((h[1] >> 3) & 3) == 1) return false;  // reserved version
  if (((h[1] >> 1) & 3) != 1) return false;  // not Layer III
  if ((h[2] >> 4) == 15) return false;       // forbidden bit rate
  if (((h[2] >> 2) & 3) == 3) return false;  // reserved sample rate
  return true;
}

const SideInfoLayout& LayoutOf(const unsigned char* h) {
  // Version bits 11 mean MPEG-1, and every other accepted version shares the MPEG-2 layout.
  // Channel mode 11 means a single channel.
  bool mpeg1 = ((h[1] >> 3) & 3) == 3;
  bool mono = (h[3] & 0xC0) == 0xC0;
  if (mpeg1) return mono ? kMpeg1Mono : kMpeg1Stereo;
  return mono ? kMpeg2Mono : kMpeg2Stereo;
}

// A protection bit of 0 means that a 16-bit CRC follows the 4 header bytes.
bool HasCrcWord(const unsigned char* h) { return (h[1] & 1) == 0; }

MP3Gain::FrameSteps EnvelopeSteps(const Multiplicator* envelope, double frameDuration) {
  // The lambda holds the raw envelope pointer, so the Multiplicator must outlive every call. Frame
  // i is looked up at frameDuration * i, truncated to int, and a position the envelope gives no
  // gain for counts as 0 dB.
  return [envelope, frameDuration](int i) {
    double dB = 0.0;
    if (!envelope->GetGainForPosition(static_cast<int>(frameDuration * i), dB)) dB = 0.0;
    return IGain::StepsForGain(dB);
  };
}

// Linear in amplitude from startDb at frame 0 towards endDb at frame n.
MP3Gain::FrameSteps RampSteps(int startDb, int endDb, int n) {
  const double xs = std::pow(10.0, startDb / 20.0);
  const double xe = std::pow(10.0, endDb / 20.0);
  // Interpolates in amplitude, not in dB, then converts back. Example: a ramp from 0 to -40 dB
  // over n = 1000 frames gives, at i = 500, an amplitude of 1 + (0.01 - 1) * 0.5 = 0.505, which is
  // -5.93 dB, and StepsForGain rounds that to -4 steps.
  return [xs, xe, n](int i) { return IGain::StepsForGain(20.0 * std::log10(xs + (xe - xs) * i / n)); };
}

}  // namespace

// ---- bit routines and the CRC -------------------------------------------

int MP3Gain::skipBits(int bits, unsigned long& bitOffset) const {
  // Adds bits to the offset, returns the whole bytes to move p by, and keeps the remainder as the
  // new offset. Example: offset 3 plus 41 bits is 44, so p moves 5 bytes and the offset becomes 4.
  unsigned long total = bitOffset + static_cast<unsigned long>(bits);
  bitOffset = total & 7;
  return static_cast<int>(total >> 3);
}

int MP3Gain::peek8Bits(unsigned char* p, unsigned long bitOffset) const {
  // Reads two bytes as one big-endian word and shifts it so that the 8 bits starting bitOffset
  // into p[0] land in the low byte. p[1] is read even at offset 0, so both bytes must be
  // addressable.
  return ((p[0] * 256 + p[1]) >> (8 - bitOffset)) & 0xFF;
}

void MP3Gain::set8Bits(unsigned short value, unsigned char* p, unsigned long bitOffset) const {
  // Shifts the value so its top bit sits bitOffset into p[0]. At offset 0 the low byte of w is 0
  // and p[1] is written back unchanged.
  unsigned int w = static_cast<unsigned int>(value) << (8 - bitOffset);
  p[0] = static_cast<unsigned char>((p[0] & maskLeft8bits[bitOffset]) | ((w >> 8) & 0xFF));
  p[1] = static_cast<unsigned char>((p[1] & maskRight8bits[bitOffset]) | (w & 0xFF));
}

int MP3Gain::crcUpdate(int byte, int crc) const {
  // This is CRC-16 with polynomial 0x8005, fed most significant bit first, one byte per call; only
  // the low 16 bits of crc are used.
  unsigned int d = static_cast<unsigned int>(byte & 0xFF) << 8;
  unsigned int r = static_cast<unsigned int>(crc) & 0xFFFF;
  for (int k = 0; k < 8; ++k) {
    if ((r ^ d) & 0x8000)
      r = (r << 1) ^ 0x8005;
    else
      r <<= 1;
    d <<= 1;
  }
  return static_cast<int>(r & 0xFFFF);
}

void MP3Gain::crcWriteHeader(int length, char* frame) const {
  const auto* f = reinterpret_cast<const unsigned char*>(frame);
  // Starts from 0xFFFF and covers header bytes 2 and 3, then bytes 6 up to length. It skips the
  // sync bytes 0 and 1 and the CRC word at bytes 4 and 5, which it then fills high byte first.
  int crc = 0xFFFF;
  crc = crcUpdate(f[2], crc);
  crc = crcUpdate(f[3], crc);
  for (int i = 6; i < length; ++i) crc = crcUpdate(f[i], crc);
  frame[4] = static_cast<char>((crc >> 8) & 0xFF);
  frame[5] = static_cast<char>(crc & 0xFF);
}

// ---- one frame ------------------------------------------------------------

bool MP3Gain::RewriteFrame(unsigned char* frame, long length, int steps) const {
  if (frame == nullptr || length < 4 || !IsUsableLayer3Header(frame)) return false;
  const SideInfoLayout& layout = LayoutOf(frame);
  const bool crc = HasCrcWord(frame);
  const int covered = 6 + layout.SideInfoBytes;  // header, CRC word, side information
  // Example: an MPEG-1 stereo frame needs 38 bytes when it has a CRC and 36 bytes without one.
  if (length < (crc ? covered : covered - 2)) return false;

  unsigned char* p = frame + (crc ? 6 : 4);
  unsigned long bit = 0;
  p += skipBits(layout.FirstGainBit, bit);
  for (int block = 0; block < layout.Blocks; ++block) {
    if (block > 0) p += skipBits(layout.BlockBits, bit);
    int gain = peek8Bits(p, bit);
    // A zero global gain stays zero; any other gain moves by steps and is held within 0 to 255.
    if (gain != 0) gain = std::clamp(gain + steps, 0, 255);
    set8Bits(static_cast<unsigned short>(gain), p, bit);
  }
  // The CRC covers the side information, so it has to be recomputed after the gains change.
  if (crc) crcWriteHeader(covered, reinterpret_cast<char*>(frame));
  return true;
}

// ---- frame access -----------------------------------------------------------

std::unique_ptr<unsigned char[]> MP3Gain::GetFrame(fs::fstream& stream, const CMP3Info& table, int index,
                                                  int& length) const {
  // The frame runs from its own table offset to the next entry's offset; an entry that is not past
  // this one gives no frame.
  const int n = table.GetFramesCount();
  if (index < 0 || index >= n) return nullptr;
  const int offset = table.GetFramePointer(index);
  const int next = table.GetFramePointer(index + 1);
  if (next <= offset) return nullptr;
  length = next - offset;
  // Clears any earlier end-of-file or failure so the seek can take effect, then checks the
  // position actually reached.
  stream.clear();
  stream.seekg(offset);
  if (!stream || static_cast<std::streamoff>(stream.tellg()) != offset) return nullptr;
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(length));
  stream.read(reinterpret_cast<char*>(buffer.get()), length);
  // A short read returns no buffer and clears the stream's failure for the next call.
  if (stream.gcount() != length) {
    stream.clear();
    return nullptr;
  }
  return buffer;
}

bool MP3Gain::WriteFrame(fs::fstream& stream, const CMP3Info& table, int index, unsigned char* buffer, long length) {
  const int n = table.GetFramesCount();
  if (index < 0 || index >= n || buffer == nullptr || !stream.is_open() || length <= 0) return false;
  const int offset = table.GetFramePointer(index);
  stream.clear();
  // Writes over the frame in place at its table offset. Success only means the stream accepted the
  // bytes, which may still sit in its buffer.
  stream.seekp(offset);
  if (!stream || static_cast<std::streamoff>(stream.tellp()) != offset) return false;
  stream.write(reinterpret_cast<const char*>(buffer), length);
  return static_cast<bool>(stream);
}

std::unique_ptr<unsigned char[]> MP3Gain::GetFrame(fs::fstream& stream, Mp3Controller* controller, int index,
                                                  int& length) const {
  if (controller == nullptr) return nullptr;
  return GetFrame(stream, *controller->GetInformer(), index, length);
}

bool MP3Gain::WriteFrame(fs::fstream& stream, Mp3Controller* controller, int index, unsigned char* buffer,
                         long length) {
  if (controller == nullptr) return false;
  return WriteFrame(stream, *controller->GetInformer(), index, buffer, length);
}

// ---- the frame walk ---------------------------------------------------------

std::wstring MP3Gain::WalkFrames(fs::fstream& source, const CMP3Info& table, fs::fstream& destination,
                                 const FrameSteps& steps, IProgress* progress) {
  if (!source.is_open() || !destination.is_open() || !steps) return kInvalidParameters;
  // The walk that saving runs, over the copy from its first byte on.
  destination.clear();
  destination.seekp(0);
  if (!destination) return kWriteError;
  return WriteChangedCopy(source, table, destination, steps, progress) ? std::wstring() : kWriteError;
}

std::wstring MP3Gain::ApplyGain(fs::fstream& source, Mp3Controller* controller, fs::fstream& destination,
                                Multiplicator* multiplicator, IProgress* progress) {
  if (!source.is_open() || !destination.is_open() || controller == nullptr || multiplicator == nullptr)
    return kInvalidParameters;
  return WalkFrames(source, *controller->GetInformer(), destination,
                    EnvelopeSteps(multiplicator, controller->GetFileInfo()->FrameDuration), progress);
}

std::wstring MP3Gain::ApplyGain(fs::fstream& source, Mp3Controller* controller, fs::fstream& destination, int startDb,
                                int endDb, IProgress* progress) {
  if (!source.is_open() || !destination.is_open() || controller == nullptr) return kInvalidParameters;
  // With no gain at either end, nothing is written and the destination stays as it was.
  if (startDb == 0 && endDb == 0) return std::wstring();
  const CMP3Info& table = *controller->GetInformer();
  return WalkFrames(source, table, destination, RampSteps(startDb, endDb, table.GetFramesCount()), progress);
}

// ---- the file-level operation --------------------------------------------

namespace {

// Opens a binary stream with a large buffer, so frame after frame reads
// and writes whole blocks of the file.
class BufferedStream {
 public:
  static constexpr size_t kBufferSize = 1 << 20;
  bool Open(const std::wstring& path, std::ios::openmode mode) {
    m_Buffer = std::make_unique<char[]>(kBufferSize);
    m_Stream.rdbuf()->pubsetbuf(m_Buffer.get(), kBufferSize);
    m_Stream.open(ToFsPath(path), mode | std::ios::binary);
    return m_Stream.is_open();
  }
  // False when a write or the final flush failed.
  bool Close() {
    // A stream that was never opened counts as closed cleanly. Closing flushes, so a failed flush
    // shows as fail().
    if (!m_Stream.is_open()) return true;
    m_Stream.close();
    return !m_Stream.fail();
  }
  fs::fstream& Stream() { return m_Stream; }

 private:
  std::unique_ptr<char[]> m_Buffer;  // outlives the stream's use of it
  fs::fstream m_Stream;
};

}  // namespace

std::wstring MP3Gain::ApplyToFile(const std::wstring& path, Multiplicator* multiplicator, bool ramp, int startDb,
                                  int endDb, IProgress* progress) {
  if (!IsRegularFile(path) || (!ramp && multiplicator == nullptr)) return kInvalidParameters;

  TempFile copy(CreateTempFile(L"ZQG%%%%%%%%.tmp"));
  if (!copy) return L"Unable to create temp file.";

  std::wstring text;
  {
    // The streams and the controller lease live inside this block, so they are closed and given
    // back before the copy is moved over path.
    BufferedStream source, destination;
    if (!source.Open(path, std::ios::in)) return L"Unable to open source file.";
    if (!destination.Open(copy.Path(), std::ios::out | std::ios::trunc)) return L"Unable to open destination file.";

    // The walk needs the frame table only: no waveform is decoded for it.
    FileCtrlrManager* registry = wxGetApp()->GetFileCtrlrManager();
    Failure why;
    ControllerLease ctrlr(registry, registry->CreateFileCtrlr(path, progress, false, &why));
    auto* mp3 = dynamic_cast<Mp3Controller*>(ctrlr.get());
    // A file that opens as another kind, or does not open at all, gives no Mp3Controller.
    if (mp3 == nullptr) return WithReason(L"Unable to apply gain.", why);

    const CMP3Info& table = *mp3->GetInformer();
    FrameSteps steps;
    // A ramp from 0 to 0 leaves steps empty, so the file is copied unchanged and still replaced.
    if (!ramp)
      steps = EnvelopeSteps(multiplicator, mp3->GetFileInfo()->FrameDuration);
    else if (startDb != 0 || endDb != 0)
      steps = RampSteps(startDb, endDb, table.GetFramesCount());
    if (!WriteChangedCopy(source.Stream(), table, destination.Stream(), steps, progress)) return kReplaceError;
    // Closing is checked on its own because buffered bytes reach the file only at the final flush.
    if (!destination.Close()) return kReplaceError;
  }
  // The finished copy takes the file's place whole, by a rename where it can.
  if (!MoveFileOver(copy.Path(), path)) return kReplaceError;
  // Release runs only after a successful move. text is never set, so success returns an empty
  // string.
  copy.Release();
  return text;
}

bool MP3Gain::WriteChangedCopy(std::istream& source, const CMP3Info& table, std::ostream& destination,
                               const FrameSteps& steps, IProgress* progress) {
  // A closed file stream fails at its first seek or write below.
  if (source.rdbuf() == nullptr || !destination) return false;
  // Copying a file unchanged is no stage of its own.
  ProgressStage stage(steps ? progress : nullptr);
  // Measures the source's size by seeking to its end; the destination is checked against that same
  // size at the end.
  source.clear();
  source.seekg(0, std::ios::end);
  const std::streamoff size = source.tellg();
  source.seekg(0);
  if (size < 0 || !source) return false;
  std::vector<char> buffer(1 << 16);
  // Copies up to n bytes as they stand; false when a write fails.
  auto pass = [&](std::streamoff n) {
    while (n > 0 && source) {
      source.read(buffer.data(), static_cast<std::streamsize>(std::min<std::streamoff>(n, buffer.size())));
      const std::streamsize got = source.gcount();
      if (got <= 0) break;
      if (!destination.write(buffer.data(), got)) return false;
      n -= got;
    }
    return true;
  };
  const int n = table.GetFramesCount();
  bool ok = true;
  // With no steps, or with fewer than two frames in the table, the whole file goes through the
  // tail copy below unchanged.
  if (steps && n > 1) {
    // Up to the first frame, then every frame but the last, changed where
    // it is a usable Layer III frame; the table lists frames in file order.
    ok = pass(table.GetFramePointer(0));
    std::vector<unsigned char> frame;
    for (int i = 0; ok && source && i + 1 < n; ++i) {
      // Progress is reported every 1000 frames as a percentage, so frame 2000 of 8000 gives 25.
      // The 100LL keeps the product from overflowing int.
      if (i % 1000 == 0) stage.Report(static_cast<int>(100LL * i / n));
      const int length = table.GetFramePointer(i + 1) - table.GetFramePointer(i);
      if (length <= 0) continue;
      frame.resize(static_cast<size_t>(length));
      source.read(reinterpret_cast<char*>(frame.data()), length);
      const std::streamsize got = source.gcount();
      // A frame the file no longer holds whole is copied as far as it goes.
      if (got == length) RewriteFrame(frame.data(), length, steps(i));
      // A short read leaves the source failed, so the loop ends after these bytes.
      if (got > 0) ok = static_cast<bool>(destination.write(reinterpret_cast<const char*>(frame.data()), got));
    }
  }
  // The last frame and whatever follows it; all of the file without steps.
  if (ok) {
    // Clears any end-of-file left by a short frame read. Passing the largest count copies
    // everything that remains.
    source.clear();
    ok = pass(std::numeric_limits<std::streamoff>::max());
  }
  // The destination fails this check if a byte was lost or if it did not start at offset 0.
  ok = ok && destination.flush() && static_cast<std::streamoff>(destination.tellp()) == size;
  stage.Finish();
  return ok;
}

bool MP3Gain::WriteChangedFile(Mp3Controller& opened, const Multiplicator* multiplicator, std::ostream& destination,
                               IProgress* progress) {
  if (multiplicator == nullptr) return false;
  BufferedStream source;
  if (!source.Open(opened.GetFileInfo()->FilePath, std::ios::in)) return false;
  return WriteChangedCopy(source.Stream(), *opened.GetInformer(), destination,
                          EnvelopeSteps(multiplicator, opened.GetFileInfo()->FrameDuration), progress);
}

std::wstring MP3Gain::ApplyTheGain(const std::wstring& path, Multiplicator* multiplicator, IProgress* progress) {
  return ApplyToFile(path, multiplicator, false, 0, 0, progress);
}

std::wstring MP3Gain::ApplyGain(const std::wstring& path, int startDb, int endDb, IProgress* progress) {
  return ApplyToFile(path, nullptr, true, startDb, endDb, progress);
}

bool MP3Gain::CalculateFileGain(const std::wstring& path, int& dB) {
  FileCtrlrManager* registry = wxGetApp()->GetFileCtrlrManager();
  ControllerLease ctrlr(registry, registry->CreateFileCtrlr(path, nullptr));
  auto* mp3 = dynamic_cast<Mp3Controller*>(ctrlr.get());
  if (mp3 == nullptr) return false;
  PreDecoderMP3* samples = mp3->GetPreDecoder();
  // Takes the lowest and highest sample values over the whole predecoded waveform.
  auto [lo, hi] = samples->GetMinMax(0, samples->GetSampleCount());
  if (lo < 0 || lo > 255 || hi < 0 || hi > 255) return false;  // no samples
  dB = static_cast<int>(std::floor(PeakGainDb(LevelPeak(lo, hi), kLevelFullScale) + 0.5));
  return true;
}

bool MP3Gain::CalculateGain(AudioFile* file, int start, int length, double& dB) {
  // Only MP3 controllers supply waveform data here; any other controller gives the estimate none.
  return EstimateDocumentGain(
      file, start, length,
      [](IFormatController* ctrlr) -> const std::vector<GraphSample>* {
        auto* mp3 = dynamic_cast<Mp3Controller*>(ctrlr);
        return mp3 ? &mp3->GetPreDecoder()->GetPredecodedData() : nullptr;
      },
      dB);
}
