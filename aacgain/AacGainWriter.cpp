#include "aacgain/AacGainWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "base/Multiplicator.h"
#include "base/TempFiles.h"
#include "base/Utf8.h"
#include "mp4/Mp4Rewrite.h"

namespace aacgain {
namespace {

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

int Refuse(GainData* data) {
  data->abort = true;
  aac_close(data);
  return 1;
}

int Fail(GainData* data, int error) {
  data->abort = true;
  return error;
}

void RemoveTemp(const std::string& path) {
  if (!path.empty()) RemoveFile(UTF82WSTR(path));
}

int Pass1(GainData* data) {
  data->decodePCM = false;
  theGainData = data;
  data->locations.Clear();
  const mp4::Track* track = FindTrack(*data->mp4Handle, data->trackId);
  const uint32_t n = track ? track->SampleCount() : 0;
  if (n == 0) return 1;
  std::vector<uint8_t> unit;
  NeAACDecFrameInfo info;
  for (uint32_t s = 1; s <= n; ++s) {
    data->currentSampleId = s;
    if (!data->mp4Handle->ReadSample(*track, s - 1, unit)) return 1;
    static const unsigned char kNothing = 0;
    aacgainDecode(&data->walk, &info, unit.empty() ? &kNothing : unit.data(), unit.size());
    // A scale factor out of range (4) was so in the file already; such a
    // unit keeps what it has and the change goes on.
    if (info.error != 0 && info.error != 4) return info.error;
  }
  return 0;
}

int PrepareWriteCopy(GainData* data) {
  char* name = temp_file_name(nullptr);
  if (!name) return 1;
  data->writeCopyPath = name;
  std::free(name);
  mp4_close(data);
  if (!CopyFileContents(UTF82WSTR(data->path), UTF82WSTR(data->writeCopyPath))) return 1;
  data->mp4Handle = new mp4::File;
  if (!data->mp4Handle->Open(data->writeCopyPath, true)) return 1;
  data->metadataItems = &data->mp4Handle->MetadataItems();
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
int Pass2(GainData* data, const Multiplicator& multiplicator) {
  const mp4::Track* track = FindTrack(*data->mp4Handle, data->trackId);
  const uint32_t n = track ? track->SampleCount() : 0;
  if (n < 1) return 0;
  const int duration = multiplicator.GetFileDuration();
  if (duration < 1) return 0;
  const double step = static_cast<double>(duration) / n;
  std::vector<FieldWrite> fields;
  while (GainLocation* head = data->locations.head) {
    const uint32_t sampleId = head->sampleId;
    double gain = 0.0;
    multiplicator.GetGainForPosition(static_cast<int>((sampleId - 1) * step), gain);
    fields.clear();
    for (GainLocation* l = head; l && l->sampleId == sampleId; l = l->next) {
      const double wanted = std::clamp(std::trunc(l->value + gain / 1.5), 0.0, 255.0);
      const uint8_t value = ChangedGlobalGain(*l, static_cast<int>(wanted) - l->value);
      if (value != l->value) fields.push_back({static_cast<uint32_t>(l->byteOffset), l->bitsInFirstByte, value});
    }
    if (!ModifySampleFields(*data->mp4Handle, *track, sampleId, fields)) return 1;
    while (data->locations.head && data->locations.head->sampleId == sampleId) delete data->locations.PopFront();
  }
  return 0;
}

}  // namespace

char* temp_file_name(const char*) {
  const std::string path = WSTR2UTF8(CreateTempFile(L"ZQC%%%%%%%%.tmp"));
  if (path.empty()) return nullptr;
  auto* text = static_cast<char*>(std::calloc(path.size() + 2, 1));
  if (text) std::memcpy(text, path.data(), path.size());
  return text;
}

void mp4_close(GainData* data) {
  if (!data || !data->mp4Handle) return;
  delete data->mp4Handle;
  data->mp4Handle = nullptr;
  data->metadataItems = nullptr;
}

bool ModifySampleByte(mp4::File& file, uint32_t trackId, uint32_t sampleId, uint8_t value, uint32_t byteOffset,
                      uint8_t bitsInFirstByte) {
  const mp4::Track* track = FindTrack(file, trackId);
  return track && ModifySampleFields(file, *track, sampleId, {FieldWrite{byteOffset, bitsInFirstByte, value}});
}

int aac_open(const char* utf8Path, int, void** handle) {
  if (!handle) return 1;
  *handle = nullptr;
  if (!utf8Path) return 1;
  const size_t length = std::strlen(utf8Path);
  if (length >= 5 && std::strcmp(utf8Path + length - 4, ".m4p") == 0) return 1;
  if (!HasFileTypeBoxFirst(utf8Path)) return 1;

  auto* data = new GainData;
  data->path = utf8Path;
  data->mp4Handle = new mp4::File;
  if (!data->mp4Handle->Open(data->path)) return Refuse(data);
  data->metadataItems = &data->mp4Handle->MetadataItems();
  if (data->mp4Handle->SoundTrackCount() != 1) return Refuse(data);
  const mp4::Track* track = data->mp4Handle->FindSoundTrack(0);
  data->trackId = track->id;
  // Only plain AAC sample entries: Apple Lossless is no AAC, and a protected
  // entry may stand behind any file name.
  if (track->sampleEntry != mp4::MakeFourCC("mp4a") || track->isProtected) return Refuse(data);

  std::vector<unsigned char> config(track->decoderConfig.begin(), track->decoderConfig.end());
  if (config.empty()) return Refuse(data);
  data->decoder = NeAACDecOpen();
  if (!data->decoder) return Refuse(data);
  NeAACDecConfigurationPtr settings = NeAACDecGetCurrentConfiguration(data->decoder);
  settings->outputFormat = FAAD_FMT_DOUBLE;
  settings->downMatrix = 0;
  NeAACDecSetConfiguration(data->decoder, settings);
  unsigned long sampleRate = 0;
  unsigned char channels = 0;
  if (NeAACDecInit2(data->decoder, config.data(), static_cast<unsigned long>(config.size()), &sampleRate,
                    &channels) < 0) {
    return Refuse(data);
  }
  mp4AudioSpecificConfig asc;
  std::memset(&asc, 0, sizeof asc);
  if (NeAACDecAudioSpecificConfig(config.data(), static_cast<unsigned long>(config.size()), &asc) != 0) {
    return Refuse(data);  // the walk needs the configuration itself
  }
  if (asc.sbr_present_flag == 1) return Refuse(data);
  if (!aacgain_init_decoder(data->walk, asc)) return Refuse(data);
  *handle = data;
  return 0;
}

int aac_modify_gain(void* handle, Multiplicator* multiplicator) {
  auto* data = static_cast<GainData*>(handle);
  if (!data) return 1;
  if (!multiplicator) return -1;
  if (!data->analysed) {
    const int error = Pass1(data);
    data->analysed = true;
    if (error) return Fail(data, error);
  }
  if (!data->writeCopyReady) {
    if (const int error = PrepareWriteCopy(data)) return Fail(data, error);
  }
  if (const int error = Pass2(data, *multiplicator)) return Fail(data, error);
  return 0;
}

int aac_close(void* handle) {
  auto* data = static_cast<GainData*>(handle);
  if (!data) return 0;
  if (data->decoder) NeAACDecClose(data->decoder);
  data->decoder = nullptr;
  data->locations.Clear();
  mp4_close(data);
  int result = 0;
  if (!data->writeCopyPath.empty()) {
    if (!data->abort) {
      result = 1;
      char* name = temp_file_name(nullptr);
      if (name) {
        const std::string optimised = name;
        std::free(name);
        if (mp4::Optimize(data->writeCopyPath, optimised) &&
            MoveFileOver(UTF82WSTR(optimised), UTF82WSTR(data->path))) {
          result = 0;
        }
        RemoveTemp(optimised);
      }
    }
    RemoveTemp(data->writeCopyPath);
  }
  if (theGainData == data) theGainData = nullptr;
  delete data;
  return result;
}

}  // namespace aacgain
