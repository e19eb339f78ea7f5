/*
 * Builds temporary files of silence and turns them into controllers through the registry. For MP3,
 * Mp3SilenceName picks a one-second file of the program's "Silence" folder and FileByMultiplying
 * writes it once per second into a new temporary file. For WAV, the 44-byte header of "hdr.wav"
 * gets its two size fields set and is followed by bytes of 0x80. A TempFile holds each new file
 * until OpenSilence has a controller flagged temporary, and only then passes the file on with
 * Release.
 */
#include "Kernel/service/SilenceCreator.h"

#include <algorithm>
#include <array>
#include <boost/filesystem/fstream.hpp>
#include <cstdint>
#include <vector>

#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/format/IFormatController.h"
#include "platform/TextUtils.h"
#include "base/Paths.h"
#include "base/TempFiles.h"

namespace {

// The name pattern handed to CreateTempFile for both kinds of silence.
constexpr wchar_t kTempPattern[] = L"ZQI%%%%%%%%.tmp";
// Bytes of sample data per second of WAV silence; only the size fields of hdr.wav are rewritten,
// never its rate fields.
constexpr int kWavBytesPerSecond = 8000;
// The canonical header: 12 bytes of RIFF header, a 24-byte fmt chunk and the 8-byte data chunk
// header, so the RIFF size lies at byte 4 and the data size at byte 40.
constexpr size_t kWavHeaderSize = 44;

// A file of the "Silence" folder; empty when the program's folder is unknown.
std::wstring SilenceFile(const std::wstring& name) {
  const std::wstring folder = GetAppFolder();
  if (folder.empty()) return std::wstring();
  return FromFsPath(ToFsPath(folder) / "Silence" / ToFsPath(name));
}

// Least significant byte first, as RIFF sizes are stored: 0x12345678 becomes 78 56 34 12.
void PutLittleEndian32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

// One name per MPEG sampling rate, with "m" or "s" for mono or two channels: 22050 Hz mono gives
// "mpg2_22m.mp3". An unlisted rate ignores `mono`.
std::wstring SilenceCreator::Mp3SilenceName(int sampleRate, bool mono) {
  const wchar_t* base;
  switch (sampleRate) {
    case 48000: base = L"mpg1_48"; break;
    case 44100: base = L"mpg1_44"; break;
    case 32000: base = L"mpg1_32"; break;
    case 24000: base = L"mpg2_24"; break;
    case 22050: base = L"mpg2_22"; break;
    case 16000: base = L"mpg2_16"; break;
    case 12000: base = L"mpg25_12"; break;
    case 11025: base = L"mpg25_11"; break;
    case 8000: base = L"mpg25_8"; break;
    default: return L"mpg1_44s.mp3";  // other rates: two channels at 44100 Hz
  }
  return std::wstring(base) + (mono ? L"m.mp3" : L"s.mp3");
}

// The rate and channel mode only matter for MP3; WAV silence always has the format of hdr.wav. Any
// other type, or no seconds, gives none.
IFormatController* SilenceCreator::CreateSilense(ZQFileType type, int sampleRate, bool mono, int seconds) {
  if (seconds <= 0) return nullptr;
  if (type == FT_MP3) return CreateMp3Silence(sampleRate, mono, seconds);
  if (type == FT_WAV) return CreateWaveSilence(seconds);
  return nullptr;
}

IFormatController* SilenceCreator::OpenSilence(std::wstring path) {
  // Taking the path into a TempFile first puts the file in its care even when there is no
  // registry.
  TempFile file(std::move(path));
  if (!m_pRegistry) return nullptr;
  IFormatController* ctrlr = m_pRegistry->CreateFileCtrlr(file.Path(), nullptr);
  if (!ctrlr) return nullptr;
  // The flag is set before Release, so at every moment the file has one owner.
  ctrlr->SetTemp(true);
  file.Release();  // the controller removes it when it is closed
  return ctrlr;
}

IFormatController* SilenceCreator::CreateMp3Silence(int sampleRate, bool mono, int count) {
  if (count <= 0) return nullptr;
  const std::wstring source = SilenceFile(Mp3SilenceName(sampleRate, mono));
  if (source.empty()) return nullptr;
  TempFile destination(CreateTempFile(kTempPattern));
  if (!destination || !FileByMultiplying(source, destination.Path(), count)) return nullptr;
  return OpenSilence(destination.Release());
}

// The source is read whole into memory once and then written `count` times. An empty source gives
// an empty destination and true.
bool SilenceCreator::FileByMultiplying(const std::wstring& source, const std::wstring& destination, int count) {
  if (count < 1 || source.empty() || !IsRegularFile(source)) return false;
  // The destination is truncated before the source is opened, so a source that cannot be opened
  // still leaves it empty.
  boost::filesystem::ofstream out(ToFsPath(destination), std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  boost::filesystem::ifstream in(ToFsPath(source), std::ios::binary);
  if (!in.is_open()) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0 || !in) return false;
  std::vector<char> buffer(static_cast<size_t>(size));
  in.read(buffer.data(), size);
  if (in.gcount() != size) return false;  // the file changed under us
  // The loop stops at the first failed write; close flushes, so the failure test after it also
  // covers buffered bytes.
  for (int i = 0; i < count && out; ++i) out.write(buffer.data(), size);
  out.close();
  return !out.fail();
}

IFormatController* SilenceCreator::CreateWaveSilence(int seconds) {
  if (seconds <= 0) return nullptr;
  // The kernel's records keep file sizes in signed 32 bits.
  const int64_t n = int64_t{seconds} * kWavBytesPerSecond;
  // n plus the 44 header bytes must fit in 32 signed bits: 268435 seconds (2147480000 bytes) pass,
  // 268436 do not.
  if (n > INT32_MAX - int64_t{kWavHeaderSize}) return nullptr;
  const std::wstring header = SilenceFile(L"hdr.wav");
  if (header.empty() || !IsRegularFile(header)) return nullptr;
  TempFile destination(CreateTempFile(kTempPattern));
  if (!destination) return nullptr;
  {
    boost::filesystem::ofstream out(ToFsPath(destination.Path()), std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return nullptr;
    boost::filesystem::ifstream in(ToFsPath(header), std::ios::binary);
    if (!in.is_open()) return nullptr;
    std::array<unsigned char, kWavHeaderSize> bytes{};
    in.read(reinterpret_cast<char*>(bytes.data()), kWavHeaderSize);
    // A header shorter than 44 bytes is refused, not padded.
    if (in.gcount() != static_cast<std::streamsize>(kWavHeaderSize)) return nullptr;
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the samples.
    PutLittleEndian32(&bytes[4], static_cast<uint32_t>(n + 36));  // RIFF chunk
    PutLittleEndian32(&bytes[40], static_cast<uint32_t>(n));      // data chunk
    out.write(reinterpret_cast<const char*>(bytes.data()), kWavHeaderSize);
    // 0x80 is the silence of unsigned 8-bit samples. Writes go in 64 KiB pieces, the last cut to
    // what is left: 10 seconds are 80000 bytes, one piece of 65536 and one of 14464.
    const std::vector<char> quiet(64 * 1024, static_cast<char>(0x80));
    for (int64_t left = n; left > 0 && out; left -= static_cast<int64_t>(quiet.size()))
      out.write(quiet.data(), static_cast<std::streamsize>(std::min<int64_t>(left, quiet.size())));
    // Closing flushes the last piece; the streams end with the block, before OpenSilence has the
    // registry open the file.
    out.close();
    if (out.fail()) return nullptr;
  }
  return OpenSilence(destination.Release());
}
