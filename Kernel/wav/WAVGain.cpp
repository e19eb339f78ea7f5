/*
 * Scales WAV samples by streaming a copy. ApplyToFile opens the file, a temporary copy and a
 * WavParser through the registry, asks `factorFor` for a per-frame factor built from the parser's
 * FileInfoStruct, and lets the stream overload of ApplyGain copy the bytes before the data, scale
 * the data frames block by block and copy the rest; MoveFileOver then puts the copy in place.
 * ApplyTheGain takes its factor from an envelope, millisecond by millisecond, the ramp ApplyGain
 * interpolates amplitude linearly, and CalculatePeakHeadroom measures the raw sample range the
 * parser reports.
 */
#include "Kernel/wav/WAVGain.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/service/LevelEstimate.h"
#include "Kernel/document/VrellApp.h"
#include "Kernel/wav/WavParser.h"
#include "base/Multiplicator.h"
#include "base/Paths.h"
#include "base/TempFiles.h"

namespace fs = boost::filesystem;

namespace {

const wchar_t kInvalidParameters[] = L"Invalid gain parameters.";
const wchar_t kNotSupported[] = L"Not supported format.";
const wchar_t kApplyError[] = L"Unable to apply gain.";
const wchar_t kWriteError[] =
    L"Error writing data to the file. Perhaps not enough free space or you do not have sufficient permissions.";
const wchar_t kReplaceError[] = L"Unable to replace file.";

// Reading block of 1 MiB, cut down to whole frames before use.
constexpr int64_t kBlockBytes = 1 << 20;

// Decibels to amplitude: -20 dB gives 0.1, +6 dB about 1.995.
double Factor(double dB) { return std::pow(10.0, dB / 20.0); }

// Copies `n` bytes from the source's position to the destination's.
bool CopyBytes(fs::fstream& source, fs::fstream& destination, int64_t n, std::vector<char>& buffer) {
  while (n > 0) {
    const auto want = static_cast<std::streamsize>(std::min<int64_t>(n, static_cast<int64_t>(buffer.size())));
    source.read(buffer.data(), want);
    if (source.gcount() != want) return false;
    destination.write(buffer.data(), want);
    if (!destination) return false;
    n -= want;
  }
  return true;
}

// Copies what is left of the source, however long it is.
bool CopyRest(fs::fstream& source, fs::fstream& destination, std::vector<char>& buffer) {
  while (source) {
    source.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = source.gcount();
    if (got <= 0) break;
    destination.write(buffer.data(), got);
    if (!destination) return false;
  }
  return source.eof();
}

}  // namespace

void WAVGain::ProcessSample(unsigned char* sample, int bytes, bool isFloat, double factor) {
  if (sample == nullptr || std::isnan(factor)) return;
  switch (bytes) {
    case 1: {
      // 8-bit samples are unsigned and scaled about 127 here: 200 times 2 gives 273, clamped to
      // 255; 0 times 0.5 gives 63.5, truncated to 63.
      const double r = std::trunc((sample[0] - 127) * factor + 127);
      sample[0] = static_cast<unsigned char>(std::clamp(r, 0.0, 255.0));
      break;
    }
    case 2: {
      // 16-bit samples are signed little-endian; the clamp to ±32767 never yields -32768.
      const auto v = static_cast<int16_t>(sample[0] | sample[1] << 8);
      const auto r = static_cast<int32_t>(std::clamp(std::trunc(v * factor), -32767.0, 32767.0));
      sample[0] = static_cast<unsigned char>(r);
      sample[1] = static_cast<unsigned char>(r >> 8);
      break;
    }
    case 3: {
      // The three bytes fill the top of a 32-bit value, so the sign comes with the shift; after
      // scaling and clamping only the top three bytes are written back, dropping the low one.
      const auto v =
          static_cast<int32_t>(uint32_t{sample[0]} << 8 | uint32_t{sample[1]} << 16 | uint32_t{sample[2]} << 24);
      const auto r =
          static_cast<uint32_t>(static_cast<int32_t>(std::clamp(std::trunc(v * factor), -2147483647.0, 2147483647.0)));
      sample[0] = static_cast<unsigned char>(r >> 8);
      sample[1] = static_cast<unsigned char>(r >> 16);
      sample[2] = static_cast<unsigned char>(r >> 24);
      break;
    }
    case 4: {
      uint32_t bits =
          uint32_t{sample[0]} | uint32_t{sample[1]} << 8 | uint32_t{sample[2]} << 16 | uint32_t{sample[3]} << 24;
      if (isFloat) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        // Float samples are clamped to [-1, 1] rather than truncated; a NaN factor never gets
        // here.
        v = static_cast<float>(std::clamp(static_cast<double>(v) * factor, -1.0, 1.0));
        std::memcpy(&bits, &v, sizeof v);
      } else {
        const auto v = static_cast<int32_t>(bits);
        bits = static_cast<uint32_t>(
            static_cast<int32_t>(std::clamp(std::trunc(v * factor), -2147483647.0, 2147483647.0)));
      }
      // Back in little-endian order, for both the float and the integer case.
      for (int i = 0; i < 4; ++i) sample[i] = static_cast<unsigned char>(bits >> (8 * i));
      break;
    }
    // Widths outside 1 to 4 bytes stay as they are; ApplyGain refuses them before this.
    default: break;
  }
}

std::wstring WAVGain::ApplyGain(fs::fstream& source, const FileInfoStruct& info, bool isFloat, fs::fstream& destination,
                                const FrameFactor& factor) {
  if (!source.is_open() || !destination.is_open() || !factor) return kInvalidParameters;
  const int sampleBytes = info.BitsPerSample / 8;
  const int frameBytes = info.ChannelCount * sampleBytes;
  if (frameBytes <= 0 || sampleBytes < 1 || sampleBytes > 4) return kNotSupported;

  // The buffer holds whole frames, so no frame is split between reads, and at least one: stereo
  // 24-bit frames of 6 bytes give 174762 frames, 1048572 bytes.
  std::vector<char> buffer(static_cast<size_t>(std::max<int64_t>(kBlockBytes / frameBytes, 1) * frameBytes));
  // Flags from earlier reads are cleared so the seek takes effect; then every byte before
  // BeginData is copied unchanged.
  source.clear();
  source.seekg(0, std::ios::beg);
  if (!CopyBytes(source, destination, info.BeginData, buffer)) return kApplyError;

  // Only the data chunk holds samples; what stands behind it is copied as it is.
  const int64_t dataEnd = std::min<int64_t>(int64_t{info.BeginData} + info.DataLength, info.FileSize);
  // A DataLength that runs past the file is cut at the file's end; a partial last frame is left to
  // CopyRest with the chunks after the data.
  const int64_t dataBytes = std::max<int64_t>(dataEnd - info.BeginData, 0);
  const int64_t frames = dataBytes / frameBytes;
  // k counts frames over all blocks, so the factor sees each frame's index in the whole data.
  int64_t k = 0;
  for (int64_t done = 0; done < frames * frameBytes;) {
    const auto want = static_cast<std::streamsize>(
        std::min<int64_t>(frames * frameBytes - done, static_cast<int64_t>(buffer.size())));
    source.read(buffer.data(), want);
    if (source.gcount() != want) return kApplyError;
    for (std::streamsize off = 0; off < want; off += frameBytes, ++k) {
      const double f = factor(k, frames);
      // A factor of exactly 1 leaves the frame's bytes untouched, not rounded through the sample
      // conversion.
      if (f == 1.0) continue;
      auto* frame = reinterpret_cast<unsigned char*>(buffer.data() + off);
      for (int c = 0; c < info.ChannelCount; ++c) ProcessSample(frame + c * sampleBytes, sampleBytes, isFloat, f);
    }
    destination.write(buffer.data(), want);
    if (!destination) return kWriteError;
    done += want;
  }
  if (!CopyRest(source, destination, buffer)) return kWriteError;
  return std::wstring();
}

std::wstring WAVGain::ApplyToFile(const std::wstring& path,
                                  const std::function<FrameFactor(const FileInfoStruct&)>& factorFor,
                                  IProgress* progress) {
  if (!IsRegularFile(path)) return kInvalidParameters;
  // The copy is written to a temporary file, kept in the TempFile's care until it replaces the
  // original.
  TempFile work(CreateTempFile(L"ZQG%%%%%%%%.tmp"));
  if (!work) return L"Unable to create temp file.";

  std::wstring text;
  {
    fs::fstream source(ToFsPath(path), std::ios::in | std::ios::binary);
    if (!source.is_open()) return L"Unable to open source file.";
    fs::fstream destination(ToFsPath(work.Path()), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!destination.is_open()) return L"Unable to open destination file.";

    FileCtrlrManager* registry = wxGetApp()->GetFileCtrlrManager();
    Failure why;
    ControllerLease ctrlr(registry, registry->CreateFileCtrlr(path, progress, true, &why));
    auto* wav = dynamic_cast<WavParser*>(ctrlr.get());
    // The registry's failure reason goes into the message when the controller is not a WavParser.
    if (wav == nullptr) return WithReason(kApplyError, why);
    const FileInfoStruct info = *wav->GetFileInfo();
    if (wav->FrameBytes() <= 0) return kNotSupported;
    text = ApplyGain(source, info, wav->IsFloat(), destination, factorFor(info));
    destination.close();
    // Closing flushes the buffer; a failure only seen then still counts as a write error.
    if (text.empty() && destination.fail()) text = kWriteError;
  }
  // The streams and the controller lease have ended with the block, before MoveFileOver touches
  // the file.
  if (!text.empty()) return text;
  if (!MoveFileOver(work.Path(), path)) return kReplaceError;
  // After the move the temporary path no longer names the copy, so it is released rather than
  // removed.
  work.Release();
  return std::wstring();
}

std::wstring WAVGain::ApplyTheGain(const std::wstring& path, Multiplicator* multiplicator, IProgress* progress) {
  if (multiplicator == nullptr) return kInvalidParameters;
  return ApplyToFile(
      path,
      [multiplicator](const FileInfoStruct& info) -> FrameFactor {
        const double rate = info.SampleRate;
        // Frames of one millisecond share its gain.
        return [multiplicator, rate, lastMs = int64_t{-1}, last = 1.0](int64_t k, int64_t) mutable {
          // Milliseconds from the frame index: at 44100 Hz frames 0 to 44 share ms 0 and frame 45
          // starts ms 1, so the envelope is asked once per millisecond. The rate is never 0, since
          // WavParser refuses a rate of 0.
          const int64_t ms = static_cast<int64_t>(static_cast<double>(k) * 1000.0 / rate);
          if (ms != lastMs) {
            double dB = 0.0;
            // Positions past INT_MAX ms are held at INT_MAX; an envelope without a gain there
            // gives 0 dB, a factor of 1.
            if (!multiplicator->GetGainForPosition(static_cast<int>(std::min<int64_t>(ms, INT_MAX)), dB)) dB = 0.0;
            last = Factor(dB);
            lastMs = ms;
          }
          return last;
        };
      },
      progress);
}

std::wstring WAVGain::ApplyGain(const std::wstring& path, int dBStart, int dBEnd, IProgress* progress) {
  const double r = Factor(dBStart), t = Factor(dBEnd);
  return ApplyToFile(
      path,
      [r, t](const FileInfoStruct&) -> FrameFactor {
        // Linear in amplitude, not in dB: from r at frame 0 toward t, which the last frame just
        // falls short of; 0 to -6 dB over 4 frames gives about 1, 0.875, 0.75, 0.63. frames is
        // never 0 here, since factors are only asked for existing frames.
        return [r, t](int64_t k, int64_t frames) { return r + (t - r) * static_cast<double>(k) / frames; };
      },
      progress);
}

bool WAVGain::CalculatePeakHeadroom(const std::wstring& path, double& dB) {
  FileCtrlrManager* registry = wxGetApp()->GetFileCtrlrManager();
  ControllerLease ctrlr(registry, registry->CreateFileCtrlr(path, nullptr));
  auto* wav = dynamic_cast<WavParser*>(ctrlr.get());
  double lo = 0.0, hi = 0.0;
  if (wav == nullptr || !wav->GetSampleRange(lo, hi)) return false;
  const int bytes = wav->GetFileInfo()->BitsPerSample / 8;
  // Float samples have full scale 1 and integer samples 2^(bits-1), 32768 for 16 bits; 8-bit ones
  // are unsigned, so LevelPeak measures their peak from the silence line against 128.
  double full = 1.0, peak = std::max(hi, -lo);
  if (!wav->IsFloat()) {
    full = std::ldexp(1.0, 8 * bytes - 1);
    if (bytes == 1) peak = LevelPeak(lo, hi);
  }
  // 16-bit samples from -16384 to 8000 peak at 16384, 6.02 dB below full scale; a silent file gets
  // the most, 20 log10(128), about 42.1 dB.
  dB = PeakGainDb(peak, full);
  return true;
}

bool WAVGain::CalculateFileGain(const std::wstring& path, int& dB) {
  double headroom = 0.0;
  if (!CalculatePeakHeadroom(path, headroom)) return false;
  // Rounded half up: 6.02 gives 6, 6.5 gives 7.
  dB = static_cast<int>(std::floor(headroom + 0.5));
  return true;
}
