// Decoding batches of MP3 frames into 8-bit PCM for the waveform, and the
// reduction of that PCM to waveform columns.
#include <algorithm>
#include <cstring>

#include "Kernel/mp3/Mp3Controller.h"

namespace {

constexpr int kInstances = 4;
// Bytes per listed frame of the sparse path's feed buffer.
constexpr int kSparseBytesPerFrame = 6000;

// Every flag is set as a whole: the default flags include gapless decoding,
// which trims the encoder delay and so breaks the fixed output per frame.
// Read-ahead would hold the last frame of a batch back until a next header
// confirmed it, and an Info frame at a batch start would be skipped; both
// break "one frame in, one frame's samples out".
constexpr long kDecoderFlags =
    MPG123_MONO_LEFT | MPG123_FORCE_8BIT | MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME;

constexpr unsigned char kSilence = 128;

// Appends one frame's full-rate output to out (at most `space` bytes),
// keeping in quarter-rate mode only the samples at 0, 2, ..., 14 of every
// 32. A frame that delivered less than its size is completed with silence.
int CopyFrameOutput(const unsigned char* audio, size_t bytes, size_t frameSize, bool quarter, unsigned char* out,
                    int space) {
  int written = 0;
  if (quarter) {
    // Whole blocks of 32 samples, as every frame holds, the common case.
    const size_t whole = std::min(bytes, frameSize) / 32 * 32;
    size_t n = 0;
    for (; n < whole && written + 8 <= space; n += 32) {
      const unsigned char* block = audio + n;
      for (int k = 0; k < 8; ++k) out[written + k] = block[2 * k];
      written += 8;
    }
    for (; n < frameSize && written < space; ++n) {
      if (n % 32 >= 16 || n % 2 != 0) continue;
      out[written++] = n < bytes ? audio[n] : kSilence;
    }
    return written;
  }
  for (size_t n = 0; n < frameSize && written < space; ++n) out[written++] = n < bytes ? audio[n] : kSilence;
  return written;
}

}  // namespace

void set_optimization_state(Mpg123Decoder* decoder, int value) {
  if (decoder) decoder->nQuarterRate = value;
}

std::unique_ptr<Mpg123Decoder> Mpg123Decoder::Create(int k) {
  if (k < 0 || k >= kInstances) return nullptr;
  if (mpg123_init() != MPG123_OK) return nullptr;
  std::unique_ptr<Mpg123Decoder> decoder(new Mpg123Decoder);
  decoder->m_bLibrary = true;
  decoder->nInstance = k;
  mpg123_handle* handle = mpg123_new(nullptr, nullptr);
  if (!handle) return decoder;
  // Unsigned 8-bit mono only: forced 8-bit output alone lets the library
  // choose signed 8-bit, whose silence is 0.
  bool configured = mpg123_param(handle, MPG123_FLAGS, kDecoderFlags, 0.0) == MPG123_OK &&
                    mpg123_format_none(handle) == MPG123_OK &&
                    mpg123_format2(handle, 0, MPG123_MONO, MPG123_ENC_UNSIGNED_8) == MPG123_OK &&
                    mpg123_open_feed(handle) == MPG123_OK;
  if (!configured) {
    mpg123_delete(handle);
    return decoder;
  }
  decoder->pHandle = handle;
  return decoder;
}

Mpg123Decoder::~Mpg123Decoder() {
  if (pHandle) {
    mpg123_close(pHandle);
    mpg123_delete(pHandle);
  }
  if (m_bLibrary) mpg123_exit();
}

std::unique_ptr<Mpg123Decoder> Mp3Controller::CreateMP3Decoder(int k) { return Mpg123Decoder::Create(k); }

void Mp3Controller::GetFramesOffsets(std::list<FrameFileInfo>& out, const std::list<int>& frames, CMP3Info& informer) {
  for (int i : frames) {
    int offset = informer.GetFramePointer(i);
    int length = informer.GetFramePointer(i + 1) - offset;
    if (offset == -1 || length < 0) continue;
    out.push_back(FrameFileInfo{i, offset, length});
  }
}

bool Mp3Controller::CreateInputBuffer(const std::list<FrameFileInfo>& frames, std::unique_ptr<unsigned char[]>& buffer,
                                      int& length, bool contiguous) {
  buffer.reset();
  long long size = 0;
  if (contiguous) {
    for (const FrameFileInfo& f : frames) size += f.Length;
  } else {
    size = static_cast<long long>(frames.size()) * kSparseBytesPerFrame;
  }
  length = 0;
  if (size <= 0 || size > 0x7FFFFFFF) return false;
  buffer.reset(new unsigned char[static_cast<size_t>(size)]);
  length = static_cast<int>(size);
  return true;
}

bool Mp3Controller::FillInputBuffer(const std::list<FrameFileInfo>& frames, std::unique_ptr<unsigned char[]>& buffer,
                                    int& length, bool contiguous, std::ifstream& stream, CMP3Info& informer) {
  length = 0;
  if (frames.empty()) return true;
  if (!contiguous) {
    if (!CreateInputBuffer(frames, buffer, length, false)) return false;
    int space = length;
    length = 0;
    std::unique_ptr<char[]> window;
    int got = 0;
    int windowStart = 0;
    if (!ReadRawData(frames, window, got, windowStart, stream)) return false;
    for (const FrameFileInfo& f : frames) {
      int n = GetNullReservoirFrame(f, reinterpret_cast<char*>(buffer.get()) + length, space - length, window.get(),
                                    got, windowStart, informer);
      if (n > 0) length += n;
    }
    return true;
  }
  int size = 0;
  if (!CreateInputBuffer(frames, buffer, size, true)) return false;
  stream.clear();
  stream.seekg(frames.front().Offset, std::ios::beg);
  stream.read(reinterpret_cast<char*>(buffer.get()), size);
  int got = static_cast<int>(stream.gcount());
  bool atEnd = stream.eof();
  stream.clear();
  // Only the bytes that came are fed.
  length = got;
  return got > 0 || atEnd;
}

int Mp3Controller::DecodeFrames(unsigned char* out, int outSize, const std::list<int>& frames, bool contiguous,
                                CMP3Info& informer, std::ifstream& stream, Mpg123Decoder* decoder, int discardFrames) {
  if (!out || outSize <= 0 || !decoder || !decoder->pHandle) return 0;
  std::list<FrameFileInfo> offsets;
  GetFramesOffsets(offsets, frames, informer);
  std::unique_ptr<unsigned char[]> feed;
  int feedLength = 0;
  if (!FillInputBuffer(offsets, feed, feedLength, contiguous, stream, informer)) return 0;
  mpg123_handle* handle = decoder->pHandle;
  // Every batch starts from a reset decoder: stream state, synthesis
  // history and bit reservoir.
  mpg123_open_feed(handle);
  int total = 0;
  if (feedLength > 0 && mpg123_feed(handle, feed.get(), static_cast<size_t>(feedLength)) == MPG123_OK) {
    bool quarter = decoder->nQuarterRate != 0;
    while (total < outSize) {
      off_t num = 0;
      unsigned char* audio = nullptr;
      size_t bytes = 0;
      int result = mpg123_decode_frame(handle, &num, &audio, &bytes);
      if (result == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK || channels != 1 ||
            encoding != MPG123_ENC_UNSIGNED_8) {
          break;
        }
        continue;
      }
      if (result != MPG123_OK) break;
      int spf = mpg123_spf(handle);
      if (spf <= 0) break;
      if (bytes == 0 && !audio) continue;
      // The decoder numbers the frames of a batch from 0.
      if (num < discardFrames) continue;
      total += CopyFrameOutput(audio, bytes, static_cast<size_t>(spf), quarter, out + total, outSize - total);
    }
  }
  return total;
}

bool Mp3Controller::CreateSamples(unsigned char* pcm, int length, std::list<GraphSample>& out, int count) {
  if (length <= 0 || !pcm || count <= 0) return false;
  out.clear();
  double bucket = static_cast<double>(length) / count;
  unsigned char lo = pcm[0];
  unsigned char hi = pcm[0];
  int k = 1;
  for (int i = 0; i < length; ++i) {
    if (i >= k * bucket) {
      out.push_back(MakeGraphSample(lo, hi));
      ++k;
      lo = hi = pcm[i];
    }
    lo = std::min(lo, pcm[i]);
    hi = std::max(hi, pcm[i]);
  }
  if (static_cast<int>(out.size()) < count) out.push_back(MakeGraphSample(lo, hi));
  return true;
}
