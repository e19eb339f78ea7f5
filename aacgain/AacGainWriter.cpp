#include "aacgain/AacGainWriter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <thread>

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

int Refuse(Failure* why, Failure::Kind kind, const std::string& reason) {
  if (why) *why = Failure(kind, reason);
  return 1;
}

int Refuse(Failure* why, const Failure& failure) {
  if (why) *why = failure;
  return 1;
}

int Fail(GainData* data, int error, Failure* why, Failure::Kind kind, const std::string& reason) {
  data->abort = true;
  if (why) *why = Failure(kind, reason);
  return error;
}

// A unit the walk stops at is damaged, unless it holds what the walk does not serve.
Failure::Kind KindOfWalkError(int error) {
  switch (error) {
    case AACGAIN_GAIN_CONTROL:
    case AACGAIN_COUPLING_CHANNEL:
    case AACGAIN_CHANNEL_CONFIGURATION:
    case AACGAIN_SBR_WITHOUT_ELEMENT: return Failure::Kind::Unsupported;
    default: return Failure::Kind::Damaged;
  }
}

// Units walked per task of pass 1: about 48 s of 44.1 kHz audio, so a long
// file keeps every thread busy and a short one takes one.
constexpr uint32_t kUnitsPerRange = 2048;
// Bytes read with one call at most (a run of units stored one after the other).
constexpr uint64_t kBlockBytes = 4u << 20;

unsigned WorkerThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// Reads units [from, to) of `track` with one call per run of units stored
// one after the other.
bool ReadUnits(mp4::File& file, const mp4::Track& track, uint32_t from, uint32_t to, std::vector<uint8_t>& bytes,
               std::vector<size_t>& starts) {
  starts.clear();
  size_t total = 0;
  for (uint32_t i = from; i < to; ++i) {
    starts.push_back(total);
    total += track.sampleSizes[i];
  }
  starts.push_back(total);
  bytes.resize(total);
  for (uint32_t i = from; i < to;) {
    uint32_t end = i + 1;
    uint64_t length = track.sampleSizes[i];
    while (end < to && length < kBlockBytes && track.sampleOffsets[end] == track.sampleOffsets[i] + length) {
      length += track.sampleSizes[end++];
    }
    if (length > 0 && !file.ReadAt(track.sampleOffsets[i], bytes.data() + starts[i - from], length)) return false;
    i = end;
  }
  return true;
}

int Pass1(GainData* data, Failure* why) {
  data->locations.clear();
  const mp4::Track* track = FindTrack(*data->mp4Handle, data->trackId);
  const uint32_t n = track ? track->SampleCount() : 0;
  if (n == 0)
    return Fail(data, AACGAIN_UNREADABLE_UNITS, why, Failure::Kind::Damaged, "the sound track has no access units");
  mp4::File& file = *data->mp4Handle;
  const detail::WalkOutcome outcome = detail::WalkAllUnits(
      data->walk, n,
      [&](uint32_t from, uint32_t to, std::vector<uint8_t>& bytes, std::vector<size_t>& starts) {
        return ReadUnits(file, *track, from, to, bytes, starts);
      },
      kUnitsPerRange, WorkerThreads(), data->locations);
  if (outcome.error == 0) return 0;
  if (outcome.readFailed)
    return Fail(data, AACGAIN_UNREADABLE_UNITS, why, Failure::Kind::ReadWrite, "the access units could not be read");
  return Fail(data, outcome.error, why, KindOfWalkError(outcome.error),
              "access unit " + std::to_string(outcome.sampleId) + ": " + aacgain_plain_strerror(outcome.error));
}

// Pass 2: the new value of every recorded field that changes, each taking
// the envelope's gain at the start of its own access unit. False when a
// field does not lie inside its unit.
bool FieldChanges(GainData& data, const mp4::Track& track, const Multiplicator& multiplicator) {
  const uint32_t n = track.SampleCount();
  const double step = static_cast<double>(multiplicator.GetFileDuration()) / n;
  const std::vector<GainLocation>& locations = data.locations;
  std::vector<FieldChange>& changes = data.changes;
  changes.reserve(locations.size());
  for (size_t i = 0; i < locations.size();) {
    const uint32_t sampleId = locations[i].sampleId;
    if (sampleId < 1 || sampleId > n) return false;
    double gain = 0.0;
    multiplicator.GetGainForPosition(static_cast<int>((sampleId - 1) * step), gain);
    const uint32_t size = track.sampleSizes[sampleId - 1];
    for (; i < locations.size() && locations[i].sampleId == sampleId; ++i) {
      const GainLocation& l = locations[i];
      const uint64_t fieldEnd = uint64_t(static_cast<uint32_t>(l.byteOffset)) + (l.bitsInFirstByte == 0 ? 1 : 2);
      if (l.byteOffset < 0 || fieldEnd > size) return false;
      const double wanted = std::clamp(std::trunc(l.value + gain / 1.5), 0.0, 255.0);
      const uint8_t value = ChangedGlobalGain(l, static_cast<int>(wanted) - l.value);
      if (value != l.value) {
        changes.push_back(
            {track.sampleOffsets[sampleId - 1] + static_cast<uint32_t>(l.byteOffset), l.bitsInFirstByte, value});
      }
    }
  }
  std::sort(changes.begin(), changes.end(), [](const FieldChange& a, const FieldChange& b) { return a.at < b.at; });
  return true;
}

int Pass2(GainData* data, const Multiplicator& multiplicator, Failure* why) {
  const mp4::Track* track = FindTrack(*data->mp4Handle, data->trackId);
  const uint32_t n = track ? track->SampleCount() : 0;
  data->changes.clear();
  // Without units or an envelope's duration every field stays as it is.
  if (n >= 1 && multiplicator.GetFileDuration() >= 1 && !FieldChanges(*data, *track, multiplicator)) {
    data->changes.clear();
    return Fail(data, AACGAIN_FIELD_OUTSIDE_UNIT, why, Failure::Kind::Damaged,
                "a recorded field lies outside its access unit");
  }
  data->locations.clear();
  data->changesReady = true;
  return 0;
}

// The rewritten file opens again and holds the samples of the file at
// `path` with the changes: only such a file may take the place of the user's.
bool HasTheChangedSamples(const GainData& data, const TempFile& rewritten, std::string& error) {
  mp4::File before;
  mp4::File after;
  if (!before.Open(data.path)) {
    error = before.Error().Text();
    return false;
  }
  if (!after.Open(WSTR2UTF8(rewritten.Path()))) {
    error = "the rewritten file does not open: " + after.Error().Text();
    return false;
  }
  std::string difference;
  if (!mp4::SameSamples(before, after, &difference, [&](uint64_t offset, uint8_t* bytes, size_t count) {
        ApplyFieldChanges(data.changes, offset, bytes, count);
      })) {
    error = "the rewritten file differs: " + difference;
    return false;
  }
  return true;
}

}  // namespace

void mp4_close(GainData* data) {
  if (data) data->mp4Handle.reset();
}

bool ModifySampleByte(mp4::File& file, uint32_t trackId, uint32_t sampleId, uint8_t value, uint32_t byteOffset,
                      uint8_t bitsInFirstByte) {
  const mp4::Track* track = FindTrack(file, trackId);
  if (!track || sampleId < 1 || sampleId > track->SampleCount()) return false;
  const uint32_t width = bitsInFirstByte == 0 ? 1 : 2;
  const uint32_t size = track->sampleSizes[sampleId - 1];
  if (byteOffset >= size || width > size - byteOffset) return false;
  uint8_t bytes[2];
  if (!file.ReadAt(track->sampleOffsets[sampleId - 1] + byteOffset, bytes, width)) return false;
  PutGlobalGain(bytes, bitsInFirstByte, value);
  return file.WriteSampleBytes(*track, sampleId - 1, byteOffset, bytes, width);
}

int aac_open(const char* utf8Path, int, void** handle, Failure* why) {
  if (!handle) return 1;
  *handle = nullptr;
  if (!utf8Path) return 1;
  const size_t length = std::strlen(utf8Path);
  if (length >= 5 && std::strcmp(utf8Path + length - 4, ".m4p") == 0) {
    return Refuse(why, Failure::Kind::Unsupported, "protected .m4p files are not supported");
  }
  if (!HasFileTypeBoxFirst(utf8Path)) return Refuse(why, Failure::Kind::NotThisFormat, "not an MP4 file");

  auto data = std::make_unique<GainData>();
  data->path = utf8Path;
  data->mp4Handle = std::make_unique<mp4::File>();
  if (!data->mp4Handle->Open(data->path)) return Refuse(why, data->mp4Handle->Error());
  const int sound = data->mp4Handle->SoundTrackCount();
  if (sound == 0) return Refuse(why, Failure::Kind::Unsupported, "no sound track");
  if (sound != 1) return Refuse(why, Failure::Kind::Unsupported, "more than one sound track");
  const mp4::Track* track = data->mp4Handle->FindSoundTrack(0);
  data->trackId = track->id;
  // Only plain AAC sample entries: Apple Lossless is no AAC, and a protected
  // entry may stand behind any file name.
  if (track->isProtected) return Refuse(why, Failure::Kind::Unsupported, "the sound track is protected");
  if (track->sampleEntry == mp4::MakeFourCC("alac"))
    return Refuse(why, Failure::Kind::Unsupported, "Apple Lossless is not supported");
  if (track->sampleEntry != mp4::MakeFourCC("mp4a")) {
    return Refuse(why, Failure::Kind::Unsupported,
                  "the sound track is not AAC ('" + mp4::FourCCText(track->sampleEntry) + "')");
  }

  std::vector<unsigned char> config(track->decoderConfig.begin(), track->decoderConfig.end());
  if (config.empty()) return Refuse(why, Failure::Kind::Damaged, "the sound track has no decoder configuration");
  FaadSettings settings;
  settings.outputFormat = FAAD_FMT_DOUBLE;
  data->decoder = OpenFaadDecoder(settings);
  if (!data->decoder) return Refuse(why, Failure::Kind::Unsupported, "cannot open the AAC decoder");
  unsigned long sampleRate = 0;
  unsigned char channels = 0;
  if (NeAACDecInit2(data->decoder.get(), config.data(), static_cast<unsigned long>(config.size()), &sampleRate,
                    &channels) < 0) {
    return Refuse(why, Failure::Kind::Unsupported, "the AAC decoder refuses the decoder configuration");
  }
  mp4AudioSpecificConfig asc;
  std::memset(&asc, 0, sizeof asc);
  if (NeAACDecAudioSpecificConfig(config.data(), static_cast<unsigned long>(config.size()), &asc) != 0) {
    // The walk needs the configuration itself.
    return Refuse(why, Failure::Kind::Damaged, "damaged decoder configuration");
  }
  if (asc.sbr_present_flag == 1) return Refuse(why, Failure::Kind::Unsupported, "HE-AAC with SBR is not supported");
  if (!aacgain_init_decoder(data->walk, asc))
    return Refuse(why, Failure::Kind::Unsupported, "unsupported AAC object type");
  *handle = data.release();
  return 0;
}

int aac_modify_gain(void* handle, Multiplicator* multiplicator, Failure* why) {
  auto* data = static_cast<GainData*>(handle);
  if (!data) return 1;
  if (!multiplicator) return -1;
  if (!data->analysed) {
    const int error = Pass1(data, why);
    data->analysed = true;
    if (error) return error;
  }
  if (data->changesReady) return 0;  // the locations are used up
  return Pass2(data, *multiplicator, why);
}

int aac_close(void* handle, Failure* why) {
  std::unique_ptr<GainData> data(static_cast<GainData*>(handle));
  if (!data) return 0;
  data->decoder.reset();
  data->locations.clear();
  mp4_close(data.get());
  if (!data->changesReady || data->abort) return 0;
  // The file rewritten with its movie box first, the new values written on the way.
  TempFile rewritten(CreateTempFile(kTempPattern));
  std::string error = "no temporary file";
  const mp4::ByteFilter change = [&](uint64_t offset, uint8_t* bytes, size_t count) {
    ApplyFieldChanges(data->changes, offset, bytes, count);
  };
  if (rewritten && mp4::Optimize(data->path, WSTR2UTF8(rewritten.Path()), &error, change) &&
      HasTheChangedSamples(*data, rewritten, error)) {
    if (MoveFileOver(rewritten.Path(), UTF82WSTR(data->path))) {
      rewritten.Release();
      return 0;
    }
    error = "the changed file could not be put in place";
  }
  if (why) *why = Failure(Failure::Kind::ReadWrite, error);
  return 1;
}

namespace detail {
namespace {

// One range of units walked on its own decoder.
struct RangeWalk {
  uint32_t from = 0, to = 0;
  WalkDecoder decoder;  // the state the walk left
  std::vector<GainLocation> locations;
  WalkOutcome outcome;
};

void WalkRange(const UnitReader& read, RangeWalk& range) {
  std::vector<uint8_t> bytes;
  std::vector<size_t> starts;
  if (!read(range.from, range.to, bytes, starts)) {
    range.outcome = {AACGAIN_UNREADABLE_UNITS, range.from + 1, true};
    return;
  }
  GainData record;
  record.locations = std::move(range.locations);
  NeAACDecFrameInfo info;
  static const unsigned char kNothing = 0;
  for (uint32_t i = range.from; i < range.to; ++i) {
    record.currentSampleId = i + 1;
    const size_t size = starts[i - range.from + 1] - starts[i - range.from];
    aacgainDecode(&range.decoder, &info, size == 0 ? &kNothing : bytes.data() + starts[i - range.from], size, &record);
    // A scale factor out of range was so in the file already; such a unit
    // keeps what it has and the walk goes on.
    if (info.error != AACGAIN_OK && info.error != AACGAIN_SCALE_FACTOR_RANGE) {
      range.outcome = {info.error, i + 1};
      break;
    }
  }
  range.locations = std::move(record.locations);
}

// The only state one unit leaves for the next is the channel count of each
// element index, set by the first unit that has that element. A range walked
// from the stream's first state gives what a walk in order gives exactly
// when no count it set differs from one set before it.
bool Agrees(const WalkDecoder& before, const WalkDecoder& range) {
  for (int e = 0; e < kMaxElements; ++e) {
    const uint8_t a = before.elementOutputChannels[e], b = range.elementOutputChannels[e];
    if (a != 0 && b != 0 && a != b) return false;
  }
  return true;
}

void Merge(WalkDecoder& state, const WalkDecoder& range) {
  for (int e = 0; e < kMaxElements; ++e) {
    if (state.elementOutputChannels[e] == 0) state.elementOutputChannels[e] = range.elementOutputChannels[e];
  }
}

}  // namespace

WalkOutcome WalkAllUnits(const WalkDecoder& decoder, uint32_t count, const UnitReader& read, uint32_t unitsPerRange,
                         unsigned threads, std::vector<GainLocation>& locations) {
  unitsPerRange = std::max<uint32_t>(unitsPerRange, 1);
  std::vector<RangeWalk> ranges((count + unitsPerRange - 1) / unitsPerRange);
  for (size_t r = 0; r < ranges.size(); ++r) {
    ranges[r].from = static_cast<uint32_t>(r * unitsPerRange);
    ranges[r].to = static_cast<uint32_t>(std::min<uint64_t>(count, uint64_t(r + 1) * unitsPerRange));
    ranges[r].decoder = decoder;
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t r; (r = next++) < ranges.size();) {
      try {
        WalkRange(read, ranges[r]);
      } catch (const std::exception&) {  // no memory for the range: nothing may leave a thread
        ranges[r].outcome = {AACGAIN_UNREADABLE_UNITS, ranges[r].from + 1, true};
      }
    }
  };
  threads = static_cast<unsigned>(std::clamp<size_t>(threads, 1, ranges.size()));
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& w : workers) w.join();

  WalkDecoder state = decoder;
  for (size_t r = 0; r < ranges.size(); ++r) {
    if (!Agrees(state, ranges[r].decoder)) {
      // Walk the rest in order from the state the earlier units left.
      RangeWalk rest;
      rest.from = ranges[r].from;
      rest.to = count;
      rest.decoder = state;
      WalkRange(read, rest);
      locations.insert(locations.end(), rest.locations.begin(), rest.locations.end());
      return rest.outcome;
    }
    locations.insert(locations.end(), ranges[r].locations.begin(), ranges[r].locations.end());
    if (ranges[r].outcome.error != 0) return ranges[r].outcome;
    Merge(state, ranges[r].decoder);
  }
  return {};
}

}  // namespace detail

}  // namespace aacgain
