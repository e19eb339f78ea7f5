#include "aacgain/AacGainWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/Multiplicator.h"
#include "base/TempFiles.h"
#include "base/Utf8.h"
#include "mp4/Mp4Rewrite.h"

namespace aacgain {
namespace {

const wchar_t kTempPattern[] = L"ZQC%%%%%%%%.tmp";

const mp4::Track* FindTrack(const mp4::File& file, uint32_t trackId) {
  for (const mp4::Track& track : file.Tracks()) {
    if (track.id == trackId && track.IsSound()) return &track;
  }
  return nullptr;
}

bool HasFileTypeBoxFirst(const char* path) {
  std::ifstream in(path, std::ios::binary);
  char head[8];
  if (!in.read(head, sizeof head)) return false;
  return std::memcmp(head + 4, "ftyp", 4) == 0;
}

int Refuse(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return 1;
}

int Fail(GainData* data, int error, std::string* why, const std::string& reason) {
  data->abort = true;
  if (why) *why = reason;
  return error;
}

int Pass1(GainData* data, std::string* why) {
  data->locations.clear();
  const mp4::Track* track = FindTrack(*data->mp4Handle, data->trackId);
  const uint32_t n = track ? track->SampleCount() : 0;
  if (n == 0) return Fail(data, 1, why, "the sound track has no access units");
  std::vector<uint8_t> unit;
  NeAACDecFrameInfo info;
  for (uint32_t s = 1; s <= n; ++s) {
    data->currentSampleId = s;
    if (!data->mp4Handle->ReadSample(*track, s - 1, unit)) {
      return Fail(data, 1, why, "access unit " + std::to_string(s) + ": " + data->mp4Handle->Error());
    }
    static const unsigned char kNothing = 0;
    aacgainDecode(&data->walk, &info, unit.empty() ? &kNothing : unit.data(), unit.size(), data);
    // A scale factor out of range was so in the file already; such a unit
    // keeps what it has and the change goes on.
    if (info.error != AACGAIN_OK && info.error != AACGAIN_SCALE_FACTOR_RANGE) {
      return Fail(data, info.error, why,
                  "access unit " + std::to_string(s) + ": " + aacgain_plain_strerror(info.error));
    }
  }
  return 0;
}

int PrepareWriteCopy(GainData* data, std::string* why) {
  char* name = temp_file_name(nullptr);
  if (!name) return Fail(data, 1, why, "no temporary file");
  data->writeCopy = TempFile(UTF82WSTR(name));
  std::free(name);
  mp4_close(data);
  if (!CopyFileContents(UTF82WSTR(data->path), data->writeCopy.Path())) {
    return Fail(data, 1, why, "the file could not be copied");
  }
  data->mp4Handle = std::make_unique<mp4::File>();
  if (!data->mp4Handle->Open(WSTR2UTF8(data->writeCopy.Path()), true)) {
    return Fail(data, 1, why, data->mp4Handle->Error());
  }
  data->writeCopyReady = true;
  return 0;
}

struct FieldWrite {
  uint32_t byteOffset;
  uint8_t bitsInFirstByte;
  uint8_t value;
};

// Writes fields of one stored sample: the span they cover is read, the
// fields' bits set, and the span written back in one piece.
bool ModifySampleFields(mp4::File& file, const mp4::Track& track, uint32_t sampleId,
                        const std::vector<FieldWrite>& fields) {
  if (fields.empty()) return true;
  if (sampleId < 1 || sampleId > track.SampleCount()) return false;
  const uint32_t index = sampleId - 1;
  const uint32_t size = file.SampleSize(track, index);
  uint32_t first = UINT32_MAX;
  uint32_t end = 0;
  for (const FieldWrite& f : fields) {
    const uint32_t fieldEnd = f.byteOffset + (f.bitsInFirstByte == 0 ? 1 : 2);
    if (f.byteOffset >= size || fieldEnd > size) return false;
    first = std::min(first, f.byteOffset);
    end = std::max(end, fieldEnd);
  }
  std::vector<uint8_t> span(end - first);
  if (!file.ReadAt(file.SampleOffset(track, index) + first, span.data(), span.size())) return false;
  for (const FieldWrite& f : fields) PutGlobalGain(&span[f.byteOffset - first], f.bitsInFirstByte, f.value);
  return file.WriteSampleBytes(track, index, first, span.data(), span.size());
}

// Each field takes the envelope's gain at the start of its own access unit.
int Pass2(GainData* data, const Multiplicator& multiplicator, std::string* why) {
  const mp4::Track* track = FindTrack(*data->mp4Handle, data->trackId);
  const uint32_t n = track ? track->SampleCount() : 0;
  if (n < 1) return 0;
  const int duration = multiplicator.GetFileDuration();
  if (duration < 1) return 0;
  const double step = static_cast<double>(duration) / n;
  std::vector<FieldWrite> fields;
  const std::vector<GainLocation>& locations = data->locations;
  for (size_t i = 0; i < locations.size();) {
    const uint32_t sampleId = locations[i].sampleId;
    double gain = 0.0;
    multiplicator.GetGainForPosition(static_cast<int>((sampleId - 1) * step), gain);
    fields.clear();
    for (; i < locations.size() && locations[i].sampleId == sampleId; ++i) {
      const GainLocation& l = locations[i];
      const double wanted = std::clamp(std::trunc(l.value + gain / 1.5), 0.0, 255.0);
      const uint8_t value = ChangedGlobalGain(l, static_cast<int>(wanted) - l.value);
      if (value != l.value) fields.push_back({static_cast<uint32_t>(l.byteOffset), l.bitsInFirstByte, value});
    }
    if (!ModifySampleFields(*data->mp4Handle, *track, sampleId, fields)) {
      return Fail(data, 1, why, "access unit " + std::to_string(sampleId) + " could not be written");
    }
  }
  data->locations.clear();
  return 0;
}

}  // namespace

char* temp_file_name(const char*) {
  const std::string path = WSTR2UTF8(CreateTempFile(kTempPattern));
  if (path.empty()) return nullptr;
  auto* text = static_cast<char*>(std::calloc(path.size() + 2, 1));
  if (text) std::memcpy(text, path.data(), path.size());
  return text;
}

void mp4_close(GainData* data) {
  if (data) data->mp4Handle.reset();
}

bool ModifySampleByte(mp4::File& file, uint32_t trackId, uint32_t sampleId, uint8_t value, uint32_t byteOffset,
                      uint8_t bitsInFirstByte) {
  const mp4::Track* track = FindTrack(file, trackId);
  return track && ModifySampleFields(file, *track, sampleId, {FieldWrite{byteOffset, bitsInFirstByte, value}});
}

int aac_open(const char* utf8Path, int, void** handle, std::string* why) {
  if (!handle) return 1;
  *handle = nullptr;
  if (!utf8Path) return 1;
  const size_t length = std::strlen(utf8Path);
  if (length >= 5 && std::strcmp(utf8Path + length - 4, ".m4p") == 0) {
    return Refuse(why, "protected .m4p files are not supported");
  }
  if (!HasFileTypeBoxFirst(utf8Path)) return Refuse(why, "not an MP4 file");

  auto data = std::make_unique<GainData>();
  data->path = utf8Path;
  data->mp4Handle = std::make_unique<mp4::File>();
  if (!data->mp4Handle->Open(data->path)) return Refuse(why, data->mp4Handle->Error());
  const int sound = data->mp4Handle->SoundTrackCount();
  if (sound == 0) return Refuse(why, "no sound track");
  if (sound != 1) return Refuse(why, "more than one sound track");
  const mp4::Track* track = data->mp4Handle->FindSoundTrack(0);
  data->trackId = track->id;
  // Only plain AAC sample entries: Apple Lossless is no AAC, and a protected
  // entry may stand behind any file name.
  if (track->isProtected) return Refuse(why, "the sound track is protected");
  if (track->sampleEntry == mp4::MakeFourCC("alac")) return Refuse(why, "Apple Lossless is not supported");
  if (track->sampleEntry != mp4::MakeFourCC("mp4a")) {
    return Refuse(why, "the sound track is not AAC ('" + mp4::FourCCText(track->sampleEntry) + "')");
  }

  std::vector<unsigned char> config(track->decoderConfig.begin(), track->decoderConfig.end());
  if (config.empty()) return Refuse(why, "the sound track has no decoder configuration");
  FaadSettings settings;
  settings.outputFormat = FAAD_FMT_DOUBLE;
  data->decoder = OpenFaadDecoder(settings);
  if (!data->decoder) return Refuse(why, "cannot open the AAC decoder");
  unsigned long sampleRate = 0;
  unsigned char channels = 0;
  if (NeAACDecInit2(data->decoder.get(), config.data(), static_cast<unsigned long>(config.size()), &sampleRate,
                    &channels) < 0) {
    return Refuse(why, "the AAC decoder refuses the decoder configuration");
  }
  mp4AudioSpecificConfig asc;
  std::memset(&asc, 0, sizeof asc);
  if (NeAACDecAudioSpecificConfig(config.data(), static_cast<unsigned long>(config.size()), &asc) != 0) {
    return Refuse(why, "damaged decoder configuration");  // the walk needs the configuration itself
  }
  if (asc.sbr_present_flag == 1) return Refuse(why, "HE-AAC with SBR is not supported");
  if (!aacgain_init_decoder(data->walk, asc)) return Refuse(why, "unsupported AAC object type");
  *handle = data.release();
  return 0;
}

int aac_modify_gain(void* handle, Multiplicator* multiplicator, std::string* why) {
  auto* data = static_cast<GainData*>(handle);
  if (!data) return 1;
  if (!multiplicator) return -1;
  if (!data->analysed) {
    const int error = Pass1(data, why);
    data->analysed = true;
    if (error) return error;
  }
  if (!data->writeCopyReady) {
    if (const int error = PrepareWriteCopy(data, why)) return error;
  }
  return Pass2(data, *multiplicator, why);
}

int aac_close(void* handle, std::string* why) {
  std::unique_ptr<GainData> data(static_cast<GainData*>(handle));
  if (!data) return 0;
  data->decoder.reset();
  data->locations.clear();
  mp4_close(data.get());
  if (!data->writeCopy || data->abort) return 0;
  TempFile optimised(CreateTempFile(kTempPattern));
  std::string error = "no temporary file";
  if (optimised && mp4::Optimize(WSTR2UTF8(data->writeCopy.Path()), WSTR2UTF8(optimised.Path()), &error)) {
    if (MoveFileOver(optimised.Path(), UTF82WSTR(data->path))) {
      optimised.Release();
      return 0;
    }
    error = "the changed file could not be put in place";
  }
  if (why) *why = error;
  return 1;
}

}  // namespace aacgain
