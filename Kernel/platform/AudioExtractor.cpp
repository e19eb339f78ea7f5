/*
 * Turns an AAC file into waveform samples: either the sound track of an MP4 file, trimmed to its
 * presented range, or a raw ADTS stream that may follow an ID3v2 tag. Each access unit is decoded
 * by FAAD2 to float PCM and mixed down to mono. FillWriter resamples it with soxr to 44100 Hz when
 * the decoder's rate differs, converts it to signed 8 bits and reduces each 4096-frame fill to
 * GraphSamples through CreateSamples. A run that succeeds appends its samples to m_Samples, which
 * is not cleared first; a failure sets m_sError and appends nothing. It also records the file's
 * own sample rate and channel count.
 */
#include "Kernel/platform/AudioExtractor.h"

#include <neaacdec.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "Kernel/platform/TextUtils.h"
#include "mp4/Mp4File.h"

namespace {

// Flush asks for m_used >> 10 samples, so a full fill gives 4 samples of 1024 frames each.
constexpr int kFillFrames = 4096;
constexpr double kOutputRate = 44100.0;
constexpr double kSampleSeconds = 0.023219954648526078;

// A PCM byte (signed) as a waveform value around 128.
uint8_t WaveValue(unsigned char byte) { return byte < 128 ? byte + 128 : byte - 128; }

// Example: 0.5 gives 64; 1.0 gives 128, clamped to 127; -1.0 gives -128, byte 0x80, which
// WaveValue then maps to 0, while 0.0 maps to the silence value 128.
unsigned char ToSigned8(float x) {
  long v = std::lrint(static_cast<double>(x) * 128.0);
  v = std::clamp(v, -128L, 127L);
  return static_cast<unsigned char>(static_cast<int8_t>(v));
}

// The handle is held as void*, so the deleter casts it back for NeAACDecClose.
struct FaadCloser {
  void operator()(void* h) const { NeAACDecClose(static_cast<NeAACDecHandle>(h)); }
};
using FaadHandle = std::unique_ptr<void, FaadCloser>;

struct SoxrCloser {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

// An empty handle means the decoder could not be opened or would not take the configuration. With
// float output, NeAACDecDecode returns float samples.
FaadHandle OpenDecoder() {
  FaadHandle h(NeAACDecOpen());
  if (!h) return h;
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(h.get());
  config->outputFormat = FAAD_FMT_FLOAT;
  config->downMatrix = 1;  // 5.1 folds to stereo, then to mono below
  config->dontUpSampleImplicitSBR = 1;
  if (!NeAACDecSetConfiguration(h.get(), config)) h.reset();
  return h;
}

// Mono 44100 Hz signed 8-bit PCM in fills of 4096 frames and a shorter tail,
// each reduced to samples as it is complete.
class FillWriter {
 public:
  FillWriter(AudioExtractor& extractor, std::vector<GraphSample>& samples)
      : m_extractor(extractor), m_samples(samples) {}

  // At exactly 44100 Hz no resampler is made and Push hands the input straight to Emit. Each
  // extraction calls it once, at its first decoded output.
  bool SetInputRate(double rate) {
    if (rate <= 0) return false;
    if (rate == kOutputRate) return true;
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    m_resampler.reset(soxr_create(rate, kOutputRate, 1, &error, &io, &quality, nullptr));
    m_ratio = kOutputRate / rate;
    return error == nullptr && m_resampler;
  }

  // Example: 1024 frames at 48000 Hz, ratio 0.91875: room = 940 + 64 = 1004 floats. The loop ends
  // when soxr takes and makes nothing, so it cannot spin on input it will not accept.
  void Push(const float* mono, size_t n) {
    if (!m_resampler) {
      Emit(mono, n);
      return;
    }
    while (n > 0) {
      size_t room = static_cast<size_t>(static_cast<double>(n) * m_ratio) + 64;
      m_resampled.resize(room);
      size_t used = 0, made = 0;
      soxr_process(m_resampler.get(), mono, n, &used, m_resampled.data(), room, &made);
      Emit(m_resampled.data(), made);
      if (used == 0 && made == 0) break;
      mono += used;
      n -= used;
    }
  }

  // A null input tells soxr that the input has ended; its buffered tail is drained 4096 floats at
  // a time. Flush then reduces the partial fill. It must come after the last Push.
  void Finish() {
    if (m_resampler) {
      m_resampled.resize(4096);
      for (;;) {
        size_t made = 0;
        soxr_process(m_resampler.get(), nullptr, 0, nullptr, m_resampled.data(), m_resampled.size(), &made);
        if (made == 0) break;
        Emit(m_resampled.data(), made);
      }
    }
    Flush();
  }

 private:
  void Emit(const float* x, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      m_fill[m_used++] = ToSigned8(x[i]);
      if (m_used == kFillFrames) Flush();
    }
  }

  // A tail of 1500 frames gives 1 sample; under 1024 frames the count is 0 and nothing is added;
  // an empty fill makes CreateSamples return false. Either way the fill starts again from 0.
  void Flush() {
    std::vector<GraphSample> temp;
    if (m_extractor.CreateSamples(m_fill, m_used, temp, m_used >> 10))
      m_samples.insert(m_samples.end(), temp.begin(), temp.end());
    m_used = 0;
  }

  AudioExtractor& m_extractor;
  std::vector<GraphSample>& m_samples;
  std::unique_ptr<soxr, SoxrCloser> m_resampler;
  double m_ratio = 1.0;
  std::vector<float> m_resampled;
  unsigned char m_fill[kFillFrames];
  int m_used = 0;
};

// The decoder's output of one access unit mixed down to mono.
void MixToMono(const NeAACDecFrameInfo& info, const float* pcm, std::vector<float>& mono) {
  // info.samples counts values over all channels: 2048 stereo values become 1024 frames, each the
  // mean of its two channels. A channel count of 0 is taken as 1.
  unsigned channels = std::max<unsigned>(info.channels, 1);
  size_t frames = info.samples / channels;
  mono.resize(frames);
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (unsigned c = 0; c < channels; ++c) sum += pcm[f * channels + c];
    mono[f] = sum / static_cast<float>(channels);
  }
}

// Channel count of an AudioSpecificConfig's channel configuration.
int ChannelsOfConfiguration(uint8_t configuration) {
  // The configuration is masked to 4 bits, so any byte indexes the table; a result of 0 sends the
  // MP4 path to the track's own channel count.
  static const int kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 0, 8, 0};
  return kChannels[configuration & 15];
}

bool HasId3v2(const unsigned char* h) { return h[0] == 'I' && h[1] == 'D' && h[2] == '3'; }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

AudioExtractor::AudioExtractor() = default;

// MP4 is tried first. If it fails and ADTS is accepted, the first 10 bytes are checked for ADTS
// sync or an ID3v2 tag; otherwise the MP4 reader's error is the one reported.
bool AudioExtractor::EtractAudioFromFile(const std::wstring& path, bool acceptAdts) {
  m_sError.clear();
  std::string utf8 = WSTR2UTF8(path);
  mp4::File file;
  if (!file.Open(utf8)) {
    std::string mp4Error = file.Error();
    if (acceptAdts) {
      std::unique_ptr<std::FILE, FileCloser> in(std::fopen(utf8.c_str(), "rb"));
      unsigned char head[10] = {0};
      if (in && std::fread(head, 1, sizeof head, in.get()) == sizeof head) {
        // Closed here because ExtractAdts opens the file again.
        in.reset();
        bool sync = head[0] == 0xFF && (head[1] & 0xF6) == 0xF0;
        if (sync || HasId3v2(head)) return ExtractAdts(utf8);
      }
    }
    m_sError = mp4Error;
    return false;
  }
  const mp4::Track* track = file.FindSoundTrack();
  if (track == nullptr) {
    m_sError = "no sound track";
    return false;
  }
  if (track->isProtected || track->sampleEntry != mp4::MakeFourCC("mp4a")) {
    m_sError = "the sound track is not AAC ('" + mp4::FourCCText(track->sampleEntry) + "')";
    return false;
  }
  mp4::AudioConfig config;
  if (track->decoderConfig.empty() || !mp4::ParseAudioSpecificConfig(track->decoderConfig, config) ||
      track->timescale == 0) {
    m_sError = "no usable decoder configuration";
    return false;
  }
  FaadHandle decoder = OpenDecoder();
  if (!decoder) {
    m_sError = "cannot open the AAC decoder";
    return false;
  }
  // A copy of the configuration bytes, since NeAACDecInit2 takes a non-const buffer.
  std::vector<unsigned char> asc(track->decoderConfig.begin(), track->decoderConfig.end());
  unsigned long rate = 0;
  unsigned char channels = 0;
  if (NeAACDecInit2(decoder.get(), asc.data(), static_cast<unsigned long>(asc.size()), &rate, &channels) < 0) {
    m_sError = "the AAC decoder refuses the decoder configuration";
    return false;
  }
  int ownChannels = ChannelsOfConfiguration(config.channelConfiguration);
  // With SBR the file's rate is the extension rate, not the core rate.
  m_nFileSampleRate = static_cast<int>(config.sbr ? config.extensionSampleRate : config.sampleRate);
  m_nFileChannelCount = ownChannels > 0 ? ownChannels : track->channelCount;

  // The presented part of the media, in media time units.
  uint64_t start = 0, end = 0;
  track->PresentedRange(file.MovieTimescale(), start, end);

  std::vector<GraphSample> samples;
  FillWriter writer(*this, samples);
  // The rate from initialisation; replaced by the sample rate of the first unit that yields
  // output.
  double outRate = static_cast<double>(rate);
  bool rateSet = false;
  std::vector<uint8_t> unit;
  std::vector<float> mono, silence;
  uint64_t mediaPos = 0;
  uint32_t decoded = 0;
  for (uint32_t i = 0; i < track->SampleCount(); ++i) {
    uint64_t unitStart = mediaPos;
    mediaPos += track->sampleDurations[i];
    // Units are taken in order as long as they start before the presented end; mediaPos adds up
    // their durations.
    if (unitStart >= end) break;
    if (!file.ReadSample(*track, i, unit)) {
      m_sError = file.Error();
      return false;
    }
    NeAACDecFrameInfo info{};
    // An empty unit is not decoded and counts as a unit that failed.
    void* pcm = unit.empty() ? nullptr
                             : NeAACDecDecode(decoder.get(), &info, unit.data(), static_cast<unsigned long>(unit.size()));
    const float* frames = nullptr;
    size_t count = 0;
    if (pcm != nullptr && info.error == 0) {
      ++decoded;
      if (!rateSet && info.samples > 0) {
        if (info.samplerate > 0) outRate = info.samplerate;
        if (!writer.SetInputRate(outRate)) {
          m_sError = "cannot set up the resampler";
          return false;
        }
        rateSet = true;
      }
      MixToMono(info, static_cast<const float*>(pcm), mono);
      frames = mono.data();
      count = mono.size();
    } else if (rateSet) {
      // A unit that does not decode is drawn as silence of its length.
      silence.assign(static_cast<size_t>(track->sampleDurations[i] * outRate / track->timescale), 0.0f);
      frames = silence.data();
      count = silence.size();
    }
    if (count == 0) continue;
    // Output frame j of this unit stands at media time unitStart + j.
    double scale = outRate / track->timescale;
    int64_t first = static_cast<int64_t>(std::llround(unitStart * scale));
    // Example: timescale and output both 44100 Hz, start 2112: the unit at 0 with 1024 frames gets
    // lo = 2112, so from = 1024 and nothing is pushed; the unit at 2048 gets lo = 64, so 960
    // frames are pushed. `hi` trims the end the same way.
    int64_t lo = static_cast<int64_t>(std::llround(start * scale)) - first;
    int64_t hi = static_cast<int64_t>(std::llround(end * scale)) - first;
    size_t from = static_cast<size_t>(std::clamp<int64_t>(lo, 0, static_cast<int64_t>(count)));
    size_t to = static_cast<size_t>(std::clamp<int64_t>(hi, 0, static_cast<int64_t>(count)));
    if (to > from) writer.Push(frames + from, to - from);
  }
  // Units that decode without output still count, so an error here means none decoded at all.
  if (decoded == 0 && track->SampleCount() > 0) {
    m_sError = "no access unit of the sound track decodes";
    return false;
  }
  writer.Finish();
  m_Samples.insert(m_Samples.end(), samples.begin(), samples.end());
  return true;
}

bool AudioExtractor::ExtractAdts(const std::string& utf8) {
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(utf8.c_str(), "rb"));
  if (!in) {
    m_sError = "cannot open the file";
    return false;
  }
  unsigned char header[10];
  // A leading ID3v2 tag is skipped: its 28-bit size is 7 bits per byte, plus 10 header bytes and
  // 10 more when the footer flag is set. Size bytes 00 00 02 01 give 257, so decoding starts at
  // 267. A file under 10 bytes starts at 0.
  if (std::fread(header, 1, 10, in.get()) == 10 && HasId3v2(header)) {
    long size = ((header[6] & 0x7F) << 21) | ((header[7] & 0x7F) << 14) | ((header[8] & 0x7F) << 7) |
                (header[9] & 0x7F);
    std::fseek(in.get(), 10 + size + ((header[5] & 0x10) ? 10 : 0), SEEK_SET);
  } else {
    std::fseek(in.get(), 0, SEEK_SET);
  }

  FaadHandle decoder = OpenDecoder();
  if (!decoder) {
    m_sError = "cannot open the AAC decoder";
    return false;
  }
  std::vector<GraphSample> samples;
  FillWriter writer(*this, samples);
  std::vector<unsigned char> frame;
  std::vector<float> mono;
  bool initialised = false, rateSet = false;
  uint32_t decoded = 0;
  // Frames are read until the first bytes that are not an ADTS header or a frame that is cut
  // short, so any data behind the stream ends it.
  for (;;) {
    unsigned char h[7];
    if (std::fread(h, 1, 7, in.get()) != 7) break;
    // ADTS sync with layer 0; an MPEG audio frame has a layer of 1 to 3.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) break;
    // The 13-bit frame length, header included.
    unsigned length = ((h[3] & 0x03u) << 11) | (unsigned(h[4]) << 3) | (h[5] >> 5);
    // 7 bytes with protection absent, 9 with a CRC. Since both are at least 7, the length check
    // also keeps length - 7 from wrapping.
    unsigned headerLength = (h[1] & 0x01) ? 7 : 9;
    if (length < headerLength) break;
    frame.assign(h, h + 7);
    frame.resize(length);
    if (std::fread(frame.data() + 7, 1, length - 7, in.get()) != length - 7) break;  // cut short
    if (!initialised) {
      static const int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  7350,  0,     0,     0};
      unsigned long rate = 0;
      unsigned char channels = 0;
      // The decoder is initialised from the first frame; if that fails the loop ends with no frame
      // decoded, giving the "not an AAC stream" error.
      if (NeAACDecInit(decoder.get(), frame.data(), length, &rate, &channels) < 0) break;
      m_nFileSampleRate = kRates[(h[2] >> 2) & 0x0F];
      // The 3-bit channel configuration spans the last bit of h[2] and the top two bits of h[3].
      m_nFileChannelCount = ChannelsOfConfiguration(static_cast<uint8_t>(((h[2] & 0x01) << 2) | (h[3] >> 6)));
      initialised = true;
    }
    NeAACDecFrameInfo info{};
    void* pcm = NeAACDecDecode(decoder.get(), &info, frame.data(), length);
    // Unlike the MP4 path, a frame that fails is skipped, not drawn as silence.
    if (pcm == nullptr || info.error != 0) continue;
    ++decoded;
    if (info.samples == 0) continue;
    if (!rateSet) {
      if (!writer.SetInputRate(info.samplerate)) {
        m_sError = "cannot set up the resampler";
        return false;
      }
      rateSet = true;
    }
    MixToMono(info, static_cast<const float*>(pcm), mono);
    writer.Push(mono.data(), mono.size());
  }
  if (decoded == 0) {
    m_sError = "not an AAC stream";
    return false;
  }
  writer.Finish();
  m_Samples.insert(m_Samples.end(), samples.begin(), samples.end());
  return true;
}

// Splits `len` bytes into `count` buckets of len / count bytes: 4096 and 4 give boundaries at
// 1024, 2048 and 3072. Each sample is its bucket's min and max, and the byte at a boundary opens
// the new bucket. At most `count` samples are made; len 3 and count 5 give 3. len <= 0 returns
// false with `out` untouched, and count <= 0 returns true with `out` empty.
bool AudioExtractor::CreateSamples(unsigned char* data, int len, std::vector<GraphSample>& out, int count) {
  if (len <= 0) return false;
  out.clear();
  if (count <= 0) return true;
  const double b = static_cast<double>(len) / count;
  uint8_t lo = WaveValue(data[0]), hi = lo;
  int k = 1;
  for (int i = 0; i < len; ++i) {
    uint8_t v = WaveValue(data[i]);
    if (static_cast<double>(i) >= k * b) {
      out.push_back(MakeGraphSample(lo, hi));
      ++k;
      lo = hi = v;
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (static_cast<int>(out.size()) < count) out.push_back(MakeGraphSample(lo, hi));
  return true;
}

const GraphSample* AudioExtractor::GetSampleByIndex(int i) const {
  if (m_Samples.empty()) return nullptr;
  // A negative index turns into a huge unsigned one, so it and any index past the end give the
  // last sample; null only when there are no samples.
  size_t index = static_cast<size_t>(static_cast<unsigned>(i));
  return index < m_Samples.size() ? &m_Samples[index] : &m_Samples.back();
}

int AudioExtractor::GetFileDuration() const {
  // Milliseconds from the sample count, truncated: 100 samples give 2321.
  return static_cast<int>(static_cast<double>(static_cast<unsigned>(m_Samples.size())) * kSampleSeconds * 1000.0);
}
