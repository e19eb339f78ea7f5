#include "Kernel/aac/AudioExtractor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}
#include <soxr.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <cmath>
#include <cstdio>
#include <memory>

#include "Kernel/format/Id3v2Size.h"
#include "platform/TextUtils.h"
#include "aacgain/FaadDecoder.h"
#include "mp4/Mp4File.h"

namespace {

constexpr int kFillFrames = 4096;
constexpr double kOutputRate = 44100.0;
constexpr double kSampleSeconds = 0.023219954648526078;
// The most PCM frames one AAC access unit decodes to (1024 or 960; 2048 with
// SBR), at the decoder's output rate.
constexpr uint32_t kMaxUnitFrames = 2048;

// A signed PCM byte as a waveform value around 128.
uint8_t WaveValue(unsigned char byte) { return byte ^ 0x80; }

// Float PCM to signed 8-bit, rounded to nearest (ties to even, as lrint)
// and clamped; written so that the compiler vectorises it.
void ToSigned8(const float* __restrict x, size_t n, unsigned char* __restrict out) {
  for (size_t i = 0; i < n; ++i) {
    float v = std::min(127.0f, std::max(-128.0f, x[i] * 128.0f));  // NaN gives -128
    // Adding 1.5 * 2^23 leaves no fraction bits in a float: the sum is rounded.
    v = (v + 12582912.0f) - 12582912.0f;
    out[i] = static_cast<unsigned char>(static_cast<int8_t>(static_cast<int>(v)));
  }
}

struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SoxrCloser {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

// One AAC decoder on one thread: access units in, their output mixed to mono
// out. `config` is the track's AudioSpecificConfig; ADTS frames carry their
// own header and need none. libavcodec decodes, and FAAD2 where libavcodec
// cannot open a decoder for the configuration (error-resilient AAC with its
// resilience tools, error-resilient LTP), which FAAD2 and the gain walk serve.
class UnitDecoder {
 public:
  bool Open(const std::vector<unsigned char>& config) {
    if (OpenLibav(config)) return true;
    m_context.reset();
    return !config.empty() && OpenFaad(config);
  }

  // A unit's bytes, to be followed by AV_INPUT_BUFFER_PADDING_SIZE readable
  // bytes: true with its output in `mono` (and its rate and frame count) when
  // it decodes to something, false when it does not.
  bool Decode(const uint8_t* data, size_t size, std::vector<float>& mono) {
    mono.clear();
    if (size == 0 || size > INT32_MAX) return false;
    if (m_faad) return DecodeFaad(data, size, mono);
    m_packet->data = const_cast<uint8_t*>(data);
    m_packet->size = static_cast<int>(size);
    const int sent = avcodec_send_packet(m_context.get(), m_packet.get());
    bool ok = false;
    while (avcodec_receive_frame(m_context.get(), m_frame.get()) >= 0) {
      ok = Mix(*m_frame, mono) || ok;
      av_frame_unref(m_frame.get());
    }
    return sent >= 0 && ok;
  }

  int Rate() const { return m_rate; }
  int FramesOfLastUnit() const { return m_frames; }

 private:
  bool OpenLibav(const std::vector<unsigned char>& config) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) return false;
    m_context.reset(avcodec_alloc_context3(codec));
    m_packet.reset(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    if (!m_context || !m_packet || !m_frame) return false;
    if (!config.empty()) {
      m_context->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (m_context->extradata == nullptr) return false;
      std::memcpy(m_context->extradata, config.data(), config.size());
      m_context->extradata_size = static_cast<int>(config.size());
    }
    m_context->thread_count = 1;  // the blocks of units run in parallel instead
    // Damaged units are expected and drawn as silence: no line on stderr for
    // each, nor for a configuration it refuses.
    m_context->log_level_offset = AV_LOG_MAX_OFFSET;
    return avcodec_open2(m_context.get(), codec, nullptr) >= 0;
  }

  bool OpenFaad(const std::vector<unsigned char>& config) {
    aacgain::FaadSettings settings;
    settings.outputFormat = FAAD_FMT_FLOAT;  // -1.0 ... 1.0, as libavcodec's
    m_faad = aacgain::OpenFaadDecoder(settings);
    if (!m_faad || config.size() > ULONG_MAX) return false;
    std::vector<unsigned char> asc(config);
    unsigned long rate = 0;
    unsigned char channels = 0;
    mp4AudioSpecificConfig parsed;
    std::memset(&parsed, 0, sizeof parsed);
    if (NeAACDecInit2(m_faad.get(), asc.data(), static_cast<unsigned long>(asc.size()), &rate, &channels) < 0 ||
        NeAACDecAudioSpecificConfig(asc.data(), static_cast<unsigned long>(asc.size()), &parsed) != 0 || rate == 0 ||
        parsed.samplingFrequency == 0) {
      m_faad.reset();
      return false;
    }
    m_faadRate = static_cast<int>(rate);
    const uint64_t coreFrames = parsed.frameLengthFlag ? 960 : 1024;
    m_faadFirstFrames = static_cast<size_t>(coreFrames * rate / parsed.samplingFrequency);
    return true;
  }

  bool DecodeFaad(const uint8_t* data, size_t size, std::vector<float>& mono) {
    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof info);
    void* out = NeAACDecDecode(m_faad.get(), &info, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
    const bool first = m_faadUnits++ == 0;
    if (info.error != 0) return false;
    if (info.samples == 0 && first) {
      // FAAD2 keeps back what the first unit it decodes gives: its place is
      // kept with silence, so that every later unit stays at its own time.
      m_rate = m_faadRate;
      m_frames = static_cast<int>(m_faadFirstFrames);
      mono.assign(m_faadFirstFrames, 0.0f);
      return !mono.empty();
    }
    if (out == nullptr || info.channels == 0 || info.samples == 0 || info.samplerate == 0) return false;
    const size_t channels = info.channels, n = info.samples / channels;
    m_rate = static_cast<int>(info.samplerate);
    m_frames = static_cast<int>(n);
    mono.resize(n);
    const float* x = static_cast<const float*>(out);
    for (size_t f = 0; f < n; ++f) {
      float sum = 0.0f;
      for (size_t c = 0; c < channels; ++c) sum += x[f * channels + c];
      mono[f] = sum / static_cast<float>(channels);
    }
    return n > 0;
  }

  bool Mix(const AVFrame& frame, std::vector<float>& mono) {
    const int channels = frame.ch_layout.nb_channels;
    if (frame.format != AV_SAMPLE_FMT_FLTP || channels <= 0 || frame.nb_samples <= 0) return false;
    if (!mono.empty() && frame.sample_rate != m_rate) return false;
    m_rate = frame.sample_rate;
    m_frames = frame.nb_samples;
    const size_t n = static_cast<size_t>(frame.nb_samples), at = mono.size();
    mono.resize(at + n);
    float* out = mono.data() + at;
    const float* first = reinterpret_cast<const float*>(frame.extended_data[0]);
    std::copy(first, first + n, out);
    for (int c = 1; c < channels; ++c) {
      const float* plane = reinterpret_cast<const float*>(frame.extended_data[c]);
      for (size_t f = 0; f < n; ++f) out[f] += plane[f];
    }
    if (channels > 1) {
      const float divisor = static_cast<float>(channels);
      for (size_t f = 0; f < n; ++f) out[f] /= divisor;
    }
    return true;
  }

  std::unique_ptr<AVCodecContext, CodecCloser> m_context;
  std::unique_ptr<AVPacket, PacketCloser> m_packet;
  std::unique_ptr<AVFrame, FrameCloser> m_frame;
  aacgain::FaadHandle m_faad;
  int m_faadRate = 0;
  size_t m_faadFirstFrames = 0;
  uint64_t m_faadUnits = 0;
  int m_rate = 0;
  int m_frames = 0;
};

// Reads unit `index` of the track into `buffer` with the zeroed padding the decoder reads beyond it.
bool ReadUnit(mp4::File& file, const mp4::Track& track, size_t index, std::vector<uint8_t>& buffer) {
  const size_t size = track.sampleSizes[index];
  buffer.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(), 0);
  return file.ReadAt(track.sampleOffsets[index], buffer.data(), size);
}

// Mono 44100 Hz signed 8-bit PCM in fills of 4096 frames and a shorter tail,
// each reduced to samples as it is complete.
class FillWriter {
 public:
  FillWriter(AudioExtractor& extractor, std::vector<GraphSample>& samples)
      : m_extractor(extractor), m_samples(samples) {}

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

  // PCM already at the output rate and in bytes.
  void PushBytes(const unsigned char* bytes, size_t n) {
    while (n > 0) {
      size_t take = std::min<size_t>(n, static_cast<size_t>(kFillFrames - m_used));
      std::memcpy(m_fill + m_used, bytes, take);
      m_used += static_cast<int>(take);
      bytes += take;
      n -= take;
      if (m_used == kFillFrames) Flush();
    }
  }

  bool Resamples() const { return m_resampler != nullptr; }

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
    while (n > 0) {
      size_t take = std::min<size_t>(n, static_cast<size_t>(kFillFrames - m_used));
      ToSigned8(x, take, m_fill + m_used);
      m_used += static_cast<int>(take);
      x += take;
      n -= take;
      if (m_used == kFillFrames) Flush();
    }
  }

  void Flush() {
    if (m_extractor.CreateSamples(m_fill, m_used, m_temp, m_used >> 10))
      m_samples.insert(m_samples.end(), m_temp.begin(), m_temp.end());
    m_used = 0;
  }

  AudioExtractor& m_extractor;
  std::vector<GraphSample>& m_samples;
  std::unique_ptr<soxr, SoxrCloser> m_resampler;
  double m_ratio = 1.0;
  std::vector<float> m_resampled;
  std::vector<GraphSample> m_temp;
  unsigned char m_fill[kFillFrames];
  int m_used = 0;
};

// Channel count of an AudioSpecificConfig's channel configuration.
int ChannelsOfConfiguration(uint8_t configuration) {
  static const int kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 0, 8, 0};
  return kChannels[configuration & 15];
}

// The decoder's output rate and frames per unit, from the second of the
// track's units that decode (the first may still be at the core rate when
// SBR is found only in it), or the only one.
bool ProbeOutput(mp4::File& file, const mp4::Track& track, const std::vector<unsigned char>& config, int& rate,
                 uint32_t& unitFrames) {
  UnitDecoder decoder;
  if (!decoder.Open(config)) return false;
  std::vector<uint8_t> unit;
  std::vector<float> mono;
  int decoded = 0;
  for (size_t i = 0; i < track.SampleCount() && decoded < 2; ++i) {
    if (!ReadUnit(file, track, i, unit)) return false;
    if (!decoder.Decode(unit.data(), track.sampleSizes[i], mono)) continue;
    ++decoded;
    rate = decoder.Rate();
    unitFrames = static_cast<uint32_t>(std::min<int>(decoder.FramesOfLastUnit(), kMaxUnitFrames));
  }
  return decoded > 0 && rate > 0;
}

// The mono PCM of one block of units: as floats for the resampler, or, when
// the decoder's rate is the output rate already, as the signed bytes.
struct BlockPcm {
  std::vector<float> pcm;
  std::vector<unsigned char> bytes;
};

// Decodes the access units of a track in blocks on several threads and
// hands the blocks' mono PCM, trimmed to the presented range, over in order.
// Each block starts its own decoder a few units early and drops what those
// units give, so the overlap of the first unit it keeps is complete.
class ParallelDecoder {
 public:
  ParallelDecoder(mp4::File& file, const mp4::Track& track, const std::vector<unsigned char>& config, int rate,
                  uint32_t unitFrames, bool toBytes, uint64_t start, uint64_t end)
      : m_file(file), m_track(track), m_config(config), m_rate(rate), m_unitFrames(unitFrames), m_toBytes(toBytes) {
    // A unit's duration is taken at most as long as a unit decodes to, so a
    // damaged time-to-sample table can neither place audio far away nor make
    // a silence fill of gigabytes. Real durations are not touched.
    const uint64_t r = static_cast<uint64_t>(rate);
    uint64_t most = (static_cast<uint64_t>(unitFrames) * track.timescale + r - 1) / r;
    m_maxDuration = static_cast<uint32_t>(std::clamp<uint64_t>(most, 1, UINT32_MAX));
    uint64_t total = 0;
    for (uint32_t d : track.sampleDurations) total += std::min(d, m_maxDuration);
    m_end = std::min(end, total);
    m_start = std::min(start, m_end);
    uint64_t pos = 0;
    m_unitStart.reserve(track.SampleCount());
    for (uint32_t d : track.sampleDurations) {
      if (pos >= m_end) break;
      m_unitStart.push_back(pos);
      pos += std::min(d, m_maxDuration);
    }
    m_blocks = (m_unitStart.size() + kBlockUnits - 1) / kBlockUnits;
  }

  const std::string& Error() const { return m_error; }

  bool Run(const std::function<void(const BlockPcm&)>& consume) {
    if (m_unitStart.empty()) return m_track.SampleCount() == 0 ? true : Fail("no access unit is presented");
    // One thread a core: the work is the decoding, and the blocks are independent.
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    threads = static_cast<unsigned>(std::min<size_t>(threads, m_blocks));
    // Blocks may be decoded this far ahead of the one consumed next, so that
    // a thread the scheduler holds back on a busy machine stalls the others
    // late; the PCM waiting stays within kAheadBytes.
    const size_t blockBytes = kBlockUnits * m_unitFrames * (m_toBytes ? 1 : sizeof(float));
    m_ahead = std::max<size_t>(threads + 2, kAheadBytes / std::max<size_t>(blockBytes, 1));
    m_results.assign(m_blocks, {});
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      try {
        workers.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // go on with the threads there are
      }
    }
    if (workers.empty()) return Fail("cannot start a decoding thread");
    bool ok = true;
    try {
      for (size_t b = 0; b < m_blocks && ok; ++b) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [&] { return m_results[b].done || m_failed; });
        if (m_failed) {
          ok = false;
          break;
        }
        BlockPcm pcm = std::move(m_results[b].pcm);
        m_results[b].pcm = {};
        m_consumed = b + 1;
        lock.unlock();
        m_space.notify_all();
        consume(pcm);
      }
    } catch (const std::exception& e) {
      ok = false;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_error = e.what();
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_space.notify_all();
    for (std::thread& w : workers) w.join();
    if (!ok) return false;
    if (m_decoded == 0) return Fail("no access unit of the sound track decodes");
    return true;
  }

 private:
  static constexpr size_t kBlockUnits = 128;
  static constexpr size_t kPreroll = 2;
  static constexpr size_t kAheadBytes = 16 << 20;

  struct Result {
    bool done = false;
    BlockPcm pcm;
  };

  bool Fail(const std::string& text) {
    m_error = text;
    return false;
  }

  void Work() {
    std::vector<uint8_t> unit;
    std::vector<float> mono;
    for (;;) {
      size_t b;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Stay at most a few blocks ahead of the consumer, so memory stays bounded.
        m_space.wait(lock, [&] { return m_stop || m_failed || m_next < m_consumed + m_ahead; });
        if (m_stop || m_failed || m_next >= m_blocks) return;
        b = m_next++;
      }
      BlockPcm pcm;
      std::string error;
      uint32_t decoded = 0;
      bool ok = false;
      try {
        ok = DecodeBlock(b, unit, mono, pcm, decoded, error);
      } catch (const std::exception& e) {  // never past the thread
        error = e.what();
      }
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!ok) {
          m_failed = true;
          m_error = error;
        } else {
          m_results[b].pcm = std::move(pcm);
          m_results[b].done = true;
          m_decoded += decoded;
        }
      }
      m_ready.notify_all();
      if (!ok) return;
    }
  }

  bool DecodeBlock(size_t b, std::vector<uint8_t>& unit, std::vector<float>& mono, BlockPcm& out, uint32_t& decoded,
                   std::string& error) {
    size_t first = b * kBlockUnits, last = std::min(first + kBlockUnits, m_unitStart.size());
    size_t from = first >= kPreroll ? first - kPreroll : 0;
    UnitDecoder decoder;
    if (!decoder.Open(m_config)) {
      error = "cannot open the AAC decoder";
      return false;
    }
    const double scale = static_cast<double>(m_rate) / m_track.timescale;
    if (m_toBytes)
      out.bytes.reserve((last - first) * m_unitFrames);
    else
      out.pcm.reserve((last - first) * m_unitFrames);
    const int64_t lo = static_cast<int64_t>(std::llround(static_cast<double>(m_start) * scale));
    const int64_t hi = static_cast<int64_t>(std::llround(static_cast<double>(m_end) * scale));
    for (size_t i = from; i < last; ++i) {
      if (!ReadUnit(m_file, m_track, i, unit)) {
        error = "read error in access unit " + std::to_string(i + 1);
        return false;
      }
      // A unit at another rate than the track's first would misplace the audio after it.
      bool ok = decoder.Decode(unit.data(), m_track.sampleSizes[i], mono) && decoder.Rate() == m_rate;
      if (i < first) continue;  // pre-roll
      if (ok) {
        ++decoded;
      } else if (i > 0) {
        // A unit that does not decode is drawn as silence of its length.
        uint32_t duration = std::min(m_track.sampleDurations[i], m_maxDuration);
        mono.assign(std::min<size_t>(static_cast<size_t>(duration * scale), m_unitFrames), 0.0f);
      } else {
        mono.clear();
      }
      const size_t count = mono.size();
      if (count == 0) continue;
      // Output frame j of this unit stands at media time unitStart + j.
      int64_t at = static_cast<int64_t>(std::llround(static_cast<double>(m_unitStart[i]) * scale));
      size_t a = static_cast<size_t>(std::clamp<int64_t>(lo - at, 0, static_cast<int64_t>(count)));
      size_t z = static_cast<size_t>(std::clamp<int64_t>(hi - at, 0, static_cast<int64_t>(count)));
      if (z <= a) continue;
      if (m_toBytes) {
        size_t used = out.bytes.size();
        out.bytes.resize(used + (z - a));
        ToSigned8(mono.data() + a, z - a, out.bytes.data() + used);
      } else {
        out.pcm.insert(out.pcm.end(), mono.data() + a, mono.data() + z);
      }
    }
    return true;
  }

  mp4::File& m_file;
  const mp4::Track& m_track;
  const std::vector<unsigned char>& m_config;
  const int m_rate;
  const uint32_t m_unitFrames;
  const bool m_toBytes;
  uint64_t m_start = 0, m_end = 0;    // the presented range, within the bounded durations
  uint32_t m_maxDuration = 1;         // the longest a unit can last, in media units
  std::vector<uint64_t> m_unitStart;  // media time of each presented unit
  size_t m_blocks = 0;
  size_t m_ahead = 8;

  std::mutex m_mutex;
  std::condition_variable m_ready, m_space;
  std::vector<Result> m_results;
  size_t m_next = 0, m_consumed = 0;
  bool m_stop = false, m_failed = false;
  uint32_t m_decoded = 0;
  std::string m_error;
};

bool HasId3v2(const unsigned char* h) { return h[0] == 'I' && h[1] == 'D' && h[2] == '3'; }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

AudioExtractor::AudioExtractor() = default;

bool AudioExtractor::EtractAudioFromFile(const std::wstring& path, bool acceptAdts) {
  m_Error = Failure();
  try {
    return Extract(WSTR2UTF8(path), acceptAdts);
  } catch (const std::exception& e) {  // a damaged file is refused, never a crash
    m_Error = Failure(Failure::Kind::Damaged, e.what());
    return false;
  }
}

bool AudioExtractor::Extract(const std::string& utf8, bool acceptAdts) {
  mp4::File file;
  if (!file.Open(utf8)) {
    Failure mp4Error = file.Error();
    if (acceptAdts) {
      std::unique_ptr<std::FILE, FileCloser> in(std::fopen(utf8.c_str(), "rb"));
      unsigned char head[10] = {0};
      if (in && std::fread(head, 1, sizeof head, in.get()) == sizeof head) {
        in.reset();
        bool sync = head[0] == 0xFF && (head[1] & 0xF6) == 0xF0;
        if (sync || HasId3v2(head)) return ExtractAdts(utf8);
      }
    }
    m_Error = mp4Error;
    return false;
  }
  const mp4::Track* track = file.FindSoundTrack();
  if (track == nullptr) {
    m_Error = Failure(Failure::Kind::Unsupported, "no sound track");
    return false;
  }
  if (track->isProtected || track->sampleEntry != mp4::MakeFourCC("mp4a")) {
    m_Error = Failure(Failure::Kind::Unsupported,
                      "the sound track is not AAC ('" + mp4::FourCCText(track->sampleEntry) + "')");
    return false;
  }
  mp4::AudioConfig config;
  if (track->decoderConfig.empty() || !mp4::ParseAudioSpecificConfig(track->decoderConfig, config) ||
      track->timescale == 0) {
    m_Error = Failure(Failure::Kind::Unsupported, "no usable decoder configuration");
    return false;
  }
  std::vector<unsigned char> asc(track->decoderConfig.begin(), track->decoderConfig.end());
  int rate = 0;
  uint32_t unitFrames = kMaxUnitFrames;
  if (!ProbeOutput(file, *track, asc, rate, unitFrames)) {
    m_Error = Failure(Failure::Kind::Unsupported,
                      "the AAC decoder refuses the decoder configuration or the first access units");
    return false;
  }
  int ownChannels = ChannelsOfConfiguration(config.channelConfiguration);
  m_nFileSampleRate = static_cast<int>(config.sbr ? config.extensionSampleRate : config.sampleRate);
  m_nFileChannelCount = ownChannels > 0 ? ownChannels : track->channelCount;

  // The presented part of the media, in media time units.
  uint64_t start = 0, end = 0;
  track->PresentedRange(file.MovieTimescale(), start, end);

  std::vector<GraphSample> samples;
  FillWriter writer(*this, samples);
  if (!writer.SetInputRate(static_cast<double>(rate))) {
    m_Error = Failure(Failure::Kind::Unsupported, "cannot set up the resampler");
    return false;
  }
  ParallelDecoder blocks(file, *track, asc, rate, unitFrames, !writer.Resamples(), start, end);
  auto consume = [&](const BlockPcm& block) {
    writer.Push(block.pcm.data(), block.pcm.size());
    writer.PushBytes(block.bytes.data(), block.bytes.size());
  };
  if (!blocks.Run(consume)) {
    m_Error = Failure(Failure::Kind::Damaged, blocks.Error());
    return false;
  }
  writer.Finish();
  m_Samples.insert(m_Samples.end(), samples.begin(), samples.end());
  return true;
}

bool AudioExtractor::ExtractAdts(const std::string& utf8) {
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(utf8.c_str(), "rb"));
  if (!in) {
    m_Error = Failure(Failure::Kind::ReadWrite, "cannot open the file");
    return false;
  }
  unsigned char header[10];
  if (std::fread(header, 1, 10, in.get()) == 10 && HasId3v2(header)) {
    const long size = static_cast<long>(Id3v2BodySize(header + 6));
    std::fseek(in.get(), 10 + size + ((header[5] & 0x10) ? 10 : 0), SEEK_SET);
  } else {
    std::fseek(in.get(), 0, SEEK_SET);
  }

  UnitDecoder decoder;
  if (!decoder.Open({})) {
    m_Error = Failure(Failure::Kind::Unsupported, "cannot open the AAC decoder");
    return false;
  }
  std::vector<GraphSample> samples;
  FillWriter writer(*this, samples);
  std::vector<unsigned char> frame;
  std::vector<float> mono;
  bool initialised = false;
  int rate = 0;
  uint32_t decoded = 0;
  for (;;) {
    unsigned char h[7];
    if (std::fread(h, 1, 7, in.get()) != 7) break;
    // ADTS sync with layer 0; an MPEG audio frame has a layer of 1 to 3.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) break;
    unsigned length = ((h[3] & 0x03u) << 11) | (unsigned(h[4]) << 3) | (h[5] >> 5);
    unsigned headerLength = (h[1] & 0x01) ? 7 : 9;
    if (length < headerLength) break;
    frame.assign(h, h + 7);
    frame.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    if (std::fread(frame.data() + 7, 1, length - 7, in.get()) != length - 7) break;  // cut short
    if (!initialised) {
      m_nFileSampleRate = static_cast<int>(mp4::SampleRateOfIndex((h[2] >> 2) & 0x0Fu));
      m_nFileChannelCount = ChannelsOfConfiguration(static_cast<uint8_t>(((h[2] & 0x01) << 2) | (h[3] >> 6)));
      initialised = true;
    }
    // The frame carries its own header; a frame at another rate than the first is left out.
    if (!decoder.Decode(frame.data(), length, mono)) continue;
    if (rate == 0) {
      rate = decoder.Rate();
      if (!writer.SetInputRate(rate)) {
        m_Error = Failure(Failure::Kind::Unsupported, "cannot set up the resampler");
        return false;
      }
    } else if (decoder.Rate() != rate) {
      continue;
    }
    ++decoded;
    writer.Push(mono.data(), mono.size());
  }
  if (decoded == 0) {
    m_Error = Failure(Failure::Kind::NotThisFormat, "not an AAC stream");
    return false;
  }
  writer.Finish();
  m_Samples.insert(m_Samples.end(), samples.begin(), samples.end());
  return true;
}

bool AudioExtractor::CreateSamples(unsigned char* data, int len, std::vector<GraphSample>& out, int count) {
  if (len <= 0) return false;
  out.clear();
  if (count <= 0) return true;
  const double b = static_cast<double>(len) / count;
  if (b >= 1.0) {
    // Bucket k ends at the first byte i with i >= k * b; with b of a byte or
    // more every bucket holds at least one byte, so each is reduced as a run.
    auto reduce = [&](int from, int to) {
      uint8_t lo = 255, hi = 0;
      for (int i = from; i < to; ++i) {
        uint8_t v = WaveValue(data[i]);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      out.push_back(MakeGraphSample(lo, hi));
    };
    int from = 0;
    for (int k = 1;; ++k) {
      double edge = std::ceil(k * b);
      if (edge >= len) break;
      int to = static_cast<int>(edge);
      reduce(from, to);
      from = to;
    }
    if (static_cast<int>(out.size()) < count) reduce(from, len);
    return true;
  }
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
  size_t index = static_cast<size_t>(static_cast<unsigned>(i));
  return index < m_Samples.size() ? &m_Samples[index] : &m_Samples.back();
}

int AudioExtractor::GetFileDuration() const {
  return static_cast<int>(static_cast<double>(static_cast<unsigned>(m_Samples.size())) * kSampleSeconds * 1000.0);
}
