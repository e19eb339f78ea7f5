/*
 * Reads RIFF/WAVE files of linear PCM, 1 to 4 bytes a sample, or 32-bit float. OpenFile resets the
 * parser's state, fills m_FileInfo through readHeader, which walks the chunks and lets readFormat
 * check the fmt chunk, then builds m_Samples, one waveform column per 10 ms, through GetDrawData,
 * ReduceSpan and the Reducer. Columns are 8-bit levels about 128 made by WaveValue from the first
 * channel's most significant byte. Every read goes through readDataInCurrentFormat, which seeks
 * each time. SaveFilePart streams a span through ConvertToFormat into another rate, channel count
 * and width; CreateWaveHeader copies the header in front of a new data size.
 */
#include "Kernel/wav/WavParser.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Kernel/format/LittleEndian.h"
#include "base/Paths.h"

namespace {

// WAVE format codes: PCM, IEEE float, A-law, µ-law, and the extensible form whose real code sits
// in its sub-format.
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatALaw = 6;
constexpr uint16_t kFormatMuLaw = 7;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The sub-format code stands 24 bytes into the fmt chunk's body.
constexpr int kSubFormatOffset = 24;

// What a refused format code holds, for the user.
std::string FormatName(uint16_t format) {
  switch (format) {
    case kFormatALaw: return "A-law samples";
    case kFormatMuLaw: return "µ-law samples";
    default: return "sample format " + std::to_string(format);
  }
}

// Flags from an earlier short read are cleared first so the seek can work; true only when all `n`
// bytes arrived.
bool ReadAt(std::istream& stream, int64_t offset, unsigned char* buffer, int n) {
  stream.clear();
  stream.seekg(offset, std::ios::beg);
  if (!stream) return false;
  stream.read(reinterpret_cast<char*>(buffer), n);
  return stream.gcount() == n;
}

// A float sample as a 32-bit integer sample, saturating at the type's limits.
int32_t FloatToInt32(float x) {
  const double y = static_cast<double>(x) * 2147483648.0;
  if (std::isnan(y)) return 0;
  if (y >= 2147483647.0) return INT32_MAX;
  if (y <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(y);
}

// The four bytes are taken in little-endian order and their bits reinterpreted as a float through
// memcpy.
float LoadFloat(const unsigned char* p) {
  const uint32_t bits = Le32(p);
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Whole frames of `frameBytes` in a reading block of at most `maxFrames`.
int64_t BlockBytes(int frameBytes, int64_t maxFrames) {
  const int64_t frames = std::clamp<int64_t>(WavParser::kMaxBlockBytes / frameBytes, 1, maxFrames);
  return frames * frameBytes;
}

// Whole frames in a time, held to what a file below 2 GiB can hold.
int64_t FramesOf(int ms, int sampleRate) {
  const double frames = std::trunc(static_cast<double>(ms) / (1000.0 / sampleRate));
  return static_cast<int64_t>(std::clamp(frames, 0.0, static_cast<double>(WavParser::kMaxFileSize)));
}

}  // namespace

// Column reduction over a span given block by block: column j covers the
// frames whose examined byte lies in [(j - 1) * bucket, j * bucket) of the
// span, the last column the rest. The examined sample is the first channel's.
class WavParser::Reducer {
 public:
  // Each column covers len / count bytes of the span. The examined byte, whose position decides
  // the column, is the top, sign-carrying byte of an integer sample and byte 0 of a float: with
  // len 1000 and count 4 a new column begins at the first frame whose examined byte lies at 250 or
  // beyond, then 500, then 750.
  Reducer(int64_t len, int count, int frameBytes, int sampleBytes, bool isFloat, std::list<GraphSample>& out)
      : m_dBucket(static_cast<double>(len) / count),
        m_nCount(count),
        m_nFrameBytes(frameBytes),
        m_nSampleBytes(sampleBytes),
        m_nExamined(isFloat ? 0 : sampleBytes - 1),
        m_bFloat(isFloat),
        m_Out(out) {}

  // `block` holds the span's bytes from `spanOffset` on, starting on a frame.
  void Feed(const unsigned char* block, int64_t n, int64_t spanOffset) {
    // The loop stops before a sample cut short by the block's end; only the first channel's sample
    // of each frame is read.
    for (int64_t off = 0; off + m_nSampleBytes <= n; off += m_nFrameBytes) {
      const uint8_t v = WaveValue(block + off, m_nSampleBytes, m_bFloat);
      // The first value seeds the column, so the 128 defaults never enter a column.
      if (!m_bStarted) {
        m_nMin = m_nMax = v;
        m_bStarted = true;
      }
      const int64_t p = spanOffset + off + m_nExamined;
      // Crossing the next boundary closes the column built so far and starts the next with this
      // frame's value.
      if (static_cast<double>(p) >= static_cast<double>(m_nColumn) * m_dBucket) {
        m_Out.push_back(MakeGraphSample(m_nMin, m_nMax));
        ++m_nColumn;
        m_nMin = m_nMax = v;
      }
      m_nMin = std::min(m_nMin, v);
      m_nMax = std::max(m_nMax, v);
    }
  }

  // False when the span held no whole sample.
  bool Finish() {
    // With `out` starting empty, Feed pushes one column per boundary passed, count - 1 while the
    // positions stay below len; the size test keeps a boundary reached through rounding from
    // giving count + 1.
    if (!m_bStarted) return false;
    if (m_Out.size() < static_cast<size_t>(m_nCount)) m_Out.push_back(MakeGraphSample(m_nMin, m_nMax));
    return true;
  }

  // The extremes of the column in progress, which after Finish is the last one.
  uint8_t Min() const { return m_nMin; }
  uint8_t Max() const { return m_nMax; }

 private:
  double m_dBucket;
  int m_nCount;
  int m_nFrameBytes;
  int m_nSampleBytes;
  int m_nExamined;
  bool m_bFloat;
  std::list<GraphSample>& m_Out;
  bool m_bStarted = false;
  // The boundary the next column break waits for, in buckets; starting at 1 makes the first column
  // end one bucket in.
  int64_t m_nColumn = 1;
  uint8_t m_nMin = 128;
  uint8_t m_nMax = 128;
};

WavParser::WavParser() { m_FileInfo.FileType = FT_WAV; }

WavParser::~WavParser() { CloseFile(); }

void WavParser::CloseFile() {
  if (m_File.is_open()) m_File.close();
}

// readFormat derives BitsPerSample from BlockAlign, so after a successful header read this equals
// BlockAlign.
int WavParser::FrameBytes() const { return m_FileInfo.ChannelCount * m_FileInfo.BitsPerSample / 8; }

// The declared end of the data, held to the file's size for a file cut short.
int64_t WavParser::DataEnd() const {
  return std::min<int64_t>(int64_t{m_FileInfo.BeginData} + m_FileInfo.DataLength, m_FileInfo.FileSize);
}

// An 8-bit level about 128: 8-bit samples are already unsigned, wider ones keep their top byte
// with the sign bit flipped (0 becomes 128, -1 becomes 127, the largest 255), and float samples do
// the same after FloatToInt32: 0.5 gives 64, then 192.
uint8_t WavParser::WaveValue(const unsigned char* p, int sampleBytes, bool isFloat) {
  if (isFloat) return static_cast<uint8_t>((static_cast<uint32_t>(FloatToInt32(LoadFloat(p))) >> 24) ^ 0x80);
  if (sampleBytes == 1) return p[0];
  return static_cast<uint8_t>(p[sampleBytes - 1] ^ 0x80);
}

// The format chunk's body at `at`, `chunkSize` bytes of a stream of `size`.
bool WavParser::readFormat(std::istream& stream, int64_t at, uint32_t chunkSize, int64_t size, FileInfoStruct& info,
                           bool& isFloat, Failure* why) {
  // The chunk's size is kept even when the chunk is then refused.
  info.FmtBlockSize = chunkSize;
  // The format fields must lie inside the fmt chunk, and the chunk inside the file.
  unsigned char b[16];
  if (info.FmtBlockSize < 16 || at + int64_t{info.FmtBlockSize} > size)
    return Fail(why, Failure::Kind::Damaged, "format chunk cut short");
  if (!ReadAt(stream, at, b, 16)) return Fail(why, Failure::Kind::ReadWrite, "read error");
  info.WaveType = Le16(b);
  info.ChannelCount = Le16(b + 2);
  // The rate is read once signed for the file information and once unsigned for the checks;
  // refusing rates above INT32_MAX keeps the signed copy positive.
  info.SampleRate = static_cast<int32_t>(Le32(b + 4));
  info.AvgBytesPerSec = Le32(b + 8);
  info.BlockAlign = Le16(b + 12);
  const uint32_t rate = Le32(b + 4);
  const uint32_t bitsField = Le16(b + 14);
  if (info.ChannelCount == 0 || rate == 0 || rate > INT32_MAX || info.AvgBytesPerSec == 0)
    return Fail(why, Failure::Kind::Damaged, "no channels, sampling rate or byte rate");
  // Only linear samples can be scaled and converted; companded ones (A-law,
  // µ-law) and coded ones would be read as noise.
  uint16_t format = info.WaveType;
  // The extensible form's sub-format begins with the real format code, so the body needs at least
  // 26 bytes.
  if (format == kFormatExtensible) {
    if (info.FmtBlockSize < kSubFormatOffset + 2) return Fail(why, Failure::Kind::Damaged, "format chunk cut short");
    unsigned char sub[2];
    if (!ReadAt(stream, at + kSubFormatOffset, sub, 2)) return Fail(why, Failure::Kind::ReadWrite, "read error");
    format = Le16(sub);
  }
  if (format != kFormatPcm && format != kFormatFloat) return Fail(why, Failure::Kind::Unsupported, FormatName(format));
  isFloat = format == kFormatFloat;
  // A frame is a whole number of bytes per channel and a second is rate
  // frames; the sample width follows from them. The bits field may be 0 or
  // name the valid bits of a wider container, so it decides nothing.
  if (info.BlockAlign % info.ChannelCount != 0 || info.AvgBytesPerSec != uint64_t{rate} * info.BlockAlign) {
    // Stereo 16-bit at 44100 Hz has 4 bytes a frame and 176400 a second; the product is taken in
    // 64 bits so it cannot wrap.
    return Fail(why, Failure::Kind::Damaged,
                "the header's fields disagree: " + std::to_string(info.AvgBytesPerSec) + " bytes a second, " +
                    std::to_string(info.BlockAlign) + " bytes a frame, " + std::to_string(info.ChannelCount) +
                    " channels of " + std::to_string(bitsField) + " bits at " + std::to_string(rate) + " Hz");
  }
  // 1 to 4 bytes a sample are served.
  const uint32_t bits = info.BlockAlign / info.ChannelCount * 8u;
  // BlockAlign cannot be 0 here, since the byte rate is nonzero and equals rate times it, so
  // widths start at 8 bits; a 6-byte stereo frame gives 24, an 8-byte mono float frame 64, refused
  // here.
  if (bits > 32)
    return Fail(why, Failure::Kind::Unsupported, "samples of " + std::to_string(bits) + " bits");
  info.BitsPerSample = static_cast<uint16_t>(bits);

  // Float samples are read 4 bytes at a time.
  if (isFloat && info.BitsPerSample / 8 != 4)
    return Fail(why, Failure::Kind::Unsupported, "float samples of " + std::to_string(bits) + " bits");
  return true;
}

bool WavParser::readHeader(std::istream& stream, FileInfoStruct& info, bool& isFloat, Failure* why) {
  // Clearing `why` first means a success leaves no earlier failure behind.
  if (why) *why = Failure();
  stream.clear();
  stream.seekg(0, std::ios::end);
  const int64_t size = stream.tellg();
  if (size < 0) return Fail(why, Failure::Kind::ReadWrite, "read error");
  if (size >= kMaxFileSize) return Fail(why, Failure::Kind::TooLarge, "2 GB or more");

  unsigned char b[12];
  // Only the RIFF and WAVE tags are checked, not the RIFF size field; the chunk walk is bounded by
  // the stream's real size.
  if (!ReadAt(stream, 0, b, 12) || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
    return Fail(why, Failure::Kind::NotThisFormat, "not a RIFF WAVE file");
  // The chunks, each padded to an even size: recorders put others (JUNK,
  // bext) ahead of "fmt ", and the samples of "data" need the format first.
  bool format = false;
  int64_t pos = 12;
  // A chunk is read only when its whole 8-byte header lies inside the stream.
  while (pos + 8 <= size) {
    if (!ReadAt(stream, pos, b, 8)) return Fail(why, Failure::Kind::ReadWrite, "read error");
    const uint32_t chunkSize = Le32(b + 4);
    // Only the first fmt chunk is read; later ones are passed over.
    if (!format && std::memcmp(b, "fmt ", 4) == 0) {
      if (!readFormat(stream, pos + 8, chunkSize, size, info, isFloat, why)) return false;
      format = true;
    } else if (std::memcmp(b, "data", 4) == 0) {
      if (!format) return Fail(why, Failure::Kind::Damaged, "data chunk ahead of the format chunk");
      info.BeginData = static_cast<uint32_t>(pos + 8);
      // The walk stops at the first data chunk; DataLength stays as declared, and DataEnd later
      // holds it to the file's size.
      info.DataLength = chunkSize;
      // In integers: 105840 bytes at 264600 bytes a second are 400 ms, not 399.99...
      const uint64_t ms = uint64_t{info.DataLength} * 1000 / info.AvgBytesPerSec;
      info.Length = static_cast<uint32_t>(std::min<uint64_t>(ms, INT32_MAX));
      return true;
    }
    // Odd chunk sizes are followed by a pad byte: a chunk of size 3 at 12 puts the next at 24. The
    // sum is taken in 64 bits, so a huge size ends the walk instead of wrapping.
    pos += 8 + int64_t{chunkSize} + (chunkSize & 1);
  }
  return Fail(why, Failure::Kind::Damaged, format ? "no data chunk" : "no format chunk");
}

// Progress moves 100 units on at the start. All per-file state is reset first, so a failed open
// keeps no samples or extremes of an earlier file; m_nMin and m_nMax at -1 make GetMinMax compute
// them afresh.
bool WavParser::OpenFile(const std::wstring& path, bool, IProgress* progress) {
  if (progress) progress->SetPosition(progress->GetPosition() + 100, true);
  CloseFile();
  m_OpenFailure = Failure();
  m_bFloat = false;
  m_nMin = m_nMax = -1;
  m_Samples.clear();
  if (!IsRegularFile(path)) return Fail(&m_OpenFailure, Failure::Kind::NotThisFormat, "not a regular file");
  m_File.clear();
  m_File.open(ToFsPath(path), std::ios::in | std::ios::binary);
  if (!m_File.is_open()) return Fail(&m_OpenFailure, Failure::Kind::ReadWrite, "cannot open the file");
  m_File.seekg(0, std::ios::end);
  const int64_t size = m_File.tellg();
  if (size < 0 || size >= kMaxFileSize) {
    CloseFile();
    return size < 0 ? Fail(&m_OpenFailure, Failure::Kind::ReadWrite, "read error")
                    : Fail(&m_OpenFailure, Failure::Kind::TooLarge, "2 GB or more");
  }
  m_FileInfo.FileSize = static_cast<int32_t>(size);
  m_File.seekg(0, std::ios::beg);
  m_FileInfo.FilePath = path;
  m_FileInfo.FileName = PathFileName(path);
  m_FileInfo.FileType = FT_WAV;
  // Each failure after the stream opened closes it again, leaving the reason in m_OpenFailure.
  if (!readHeader(m_File, m_FileInfo, m_bFloat, &m_OpenFailure)) {
    CloseFile();
    return false;
  }
  if (!CreatePredecodedData()) {
    CloseFile();
    return Fail(&m_OpenFailure, Failure::Kind::ReadWrite, "the samples cannot be read");
  }
  return true;
}

// Seeks on every call and returns the bytes read, fewer at the file's end, and 0 on a closed file
// or bad arguments.
int WavParser::readDataInCurrentFormat(unsigned char* buffer, int n, int64_t offset) {
  if (!m_File.is_open() || n <= 0 || offset < 0) return 0;
  m_File.clear();
  m_File.seekg(offset, std::ios::beg);
  if (!m_File) return 0;
  m_File.read(reinterpret_cast<char*>(buffer), n);
  return static_cast<int>(m_File.gcount());
}

// The same reduction over bytes already in memory; `out` is cleared first, and a count of 0 gives
// true with no columns.
bool WavParser::CreateSamples(const unsigned char* data, int len, std::list<GraphSample>& out, int count) const {
  const int sampleBytes = m_FileInfo.BitsPerSample / 8;
  if (data == nullptr || len <= 0 || sampleBytes < 1 || sampleBytes > 4) return false;
  out.clear();
  if (count <= 0) return true;
  Reducer reducer(len, count, FrameBytes(), sampleBytes, m_bFloat, out);
  reducer.Feed(data, len, 0);
  return reducer.Finish();
}

// Unlike CreateSamples, this appends to `out` without clearing it. Blocks hold whole frames, so
// each begins on a frame as Feed needs, and the running offset keeps column boundaries continuous
// across blocks. A short read ends the reading; Finish then fails only when no sample at all was
// read.
bool WavParser::ReduceSpan(int64_t from, int64_t len, std::list<GraphSample>& out, int count) {
  const int frameBytes = FrameBytes();
  const int sampleBytes = m_FileInfo.BitsPerSample / 8;
  if (len <= 0 || sampleBytes < 1 || sampleBytes > 4 || frameBytes <= 0) return false;
  if (count <= 0) return true;
  Reducer reducer(len, count, frameBytes, sampleBytes, m_bFloat, out);
  std::vector<unsigned char> block(static_cast<size_t>(std::min(len, BlockBytes(frameBytes, INT32_MAX))));
  for (int64_t done = 0; done < len;) {
    const int want = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(block.size()), len - done));
    const int got = readDataInCurrentFormat(block.data(), want, from + done);
    if (got <= 0) break;
    reducer.Feed(block.data(), got, done);
    done += got;
    if (got < want) break;
  }
  return reducer.Finish();
}

bool WavParser::GetDrawData(int startMs, int endMs, std::list<GraphSample>& out, int count, double) {
  if (!m_File.is_open() || startMs < 0 || m_FileInfo.SampleRate <= 0) return false;
  const int64_t frameBytes = FrameBytes();
  const int64_t end = DataEnd();
  // The start, rounded down to a whole frame, as a byte offset in the file; a start exactly at the
  // data's end passes this test.
  const int64_t from = frameBytes * FramesOf(startMs, m_FileInfo.SampleRate) + m_FileInfo.BeginData;
  if (from > end) return false;
  const int64_t frames = endMs > startMs ? FramesOf(endMs - startMs, m_FileInfo.SampleRate) : 0;
  const int64_t wanted = frameBytes * frames;
  // An empty span (endMs not after startMs, or a start at the end) makes ReduceSpan, and so this,
  // return false.
  const int64_t n = std::min(wanted, end - from);
  // A span cut short by the end keeps its time scale: only the columns of
  // the frames present, so a sample is drawn at its own time.
  int columnCount = count;
  // Columns in proportion, rounded up: 100 columns asked for 4000 bytes of which 1000 remain give
  // 25.
  if (n > 0 && n < wanted && count > 0) columnCount = static_cast<int>((int64_t{count} * n + wanted - 1) / wanted);
  std::list<GraphSample> columns;
  if (!ReduceSpan(from, n, columns, columnCount)) return false;
  // Appended to `out`, which keeps what it held.
  out.splice(out.end(), columns);
  return true;
}

// One column per 10 ms: 5000 ms give 500 columns. Under 10 ms the count is 0 and the samples stay
// empty; under 1 ms Length is 0, the span empty, and OpenFile fails.
bool WavParser::CreatePredecodedData() {
  std::list<GraphSample> columns;
  const int length = static_cast<int>(std::min<uint32_t>(m_FileInfo.Length, INT32_MAX));
  if (!GetDrawData(0, length, columns, length / 10, 1.0)) return false;
  m_Samples.assign(columns.begin(), columns.end());
  return true;
}

// A pointer into the parser, valid while it lives; OpenFile clears the vector.
std::vector<GraphSample>* WavParser::GetSampleData() const { return &m_Samples; }

// m_nMin and m_nMax at -1 mean not yet computed; a failed computation leaves them so, and the next
// call tries again.
std::pair<int, int> WavParser::GetMinMax() {
  if (m_nMin == -1 && m_nMax == -1) CalculateMinMax();
  return {m_nMin, m_nMax};
}

void WavParser::CalculateMinMax() {
  // A header whose data begins past the file's end gives nothing.
  if (!m_File.is_open() || m_FileInfo.BeginData > static_cast<uint32_t>(m_FileInfo.FileSize)) return;
  std::list<GraphSample> whole;
  // One column over the whole data holds the file's extreme levels.
  if (!ReduceSpan(m_FileInfo.BeginData, DataEnd() - m_FileInfo.BeginData, whole, 1) || whole.empty()) return;
  m_nMin = whole.front().Min;
  m_nMax = whole.front().Max;
}

// Raw values in sample units: 0 to 255 for 8 bits, signed integers for wider ones, floats as
// stored. Every sample of every channel counts, NaN floats excepted; false when there are no whole
// frames, a read falls short, or every sample was NaN.
bool WavParser::GetSampleRange(double& lowest, double& highest) {
  const int frameBytes = FrameBytes();
  const int sampleBytes = m_FileInfo.BitsPerSample / 8;
  if (!m_File.is_open() || frameBytes <= 0 || sampleBytes < 1 || sampleBytes > 4) return false;
  const int64_t frames = (DataEnd() - m_FileInfo.BeginData) / frameBytes;
  if (frames <= 0) return false;
  lowest = INFINITY;
  highest = -INFINITY;
  std::vector<unsigned char> block(
      static_cast<size_t>(std::min(frames * frameBytes, BlockBytes(frameBytes, INT32_MAX))));
  for (int64_t done = 0; done < frames * frameBytes;) {
    const int want =
        static_cast<int>(std::min<int64_t>(static_cast<int64_t>(block.size()), frames * frameBytes - done));
    if (readDataInCurrentFormat(block.data(), want, m_FileInfo.BeginData + done) != want) return false;
    for (int off = 0; off < want; off += sampleBytes) {
      const unsigned char* p = block.data() + off;
      double v;
      if (m_bFloat) {
        v = LoadFloat(p);
        if (std::isnan(v)) continue;
      } else if (sampleBytes == 1) {
        v = p[0];
      } else {
        // The sample in the top of a 32-bit value, shifted back down with its sign.
        uint32_t bits = 0;
        // The sample's bytes fill the top of a 32-bit value and the signed result is divided back
        // down: 24-bit bytes 00 00 80 give 0x80000000, then -8388608.
        for (int i = 0; i < sampleBytes; ++i) bits |= uint32_t{p[i]} << (8 * (4 - sampleBytes + i));
        v = static_cast<double>(static_cast<int32_t>(bits)) /
            static_cast<double>(uint32_t{1} << (8 * (4 - sampleBytes)));
      }
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
    done += want;
  }
  return lowest <= highest;
}

// The byte count scaled by the ratios of rate, channels and width, rounded up: 1000 bytes of 44100
// Hz stereo 16-bit give 125 at 22050 Hz mono 8-bit. -1 for missing fields or a size of INT32_MAX
// or more.
int64_t WavParser::CalculateResBufferSize(int64_t len, const FileInfoStruct& source, const FileInfoStruct& target) {
  if (len < 0 || target.SampleRate <= 0 || target.ChannelCount == 0 || source.SampleRate <= 0 ||
      source.ChannelCount == 0 || source.BitsPerSample == 0)
    return -1;
  const double size =
      std::ceil(static_cast<double>(len) * (static_cast<double>(target.SampleRate) / source.SampleRate) *
                (static_cast<double>(target.ChannelCount) / source.ChannelCount) *
                (static_cast<double>(target.BitsPerSample) / source.BitsPerSample));
  return size < static_cast<double>(INT32_MAX) ? static_cast<int64_t>(size) : -1;
}

// Keeps the most significant bytes: narrowing drops the low ones, widening leaves the low bytes of
// `dst` as they were, which ConvertToFormat has zeroed. Whether the source is float comes from
// m_bFloat, not from `srcInfo`; a float source is first turned into a 32-bit integer.
bool WavParser::ConvertSample(const char* src, const FileInfoStruct& srcInfo, char* dst,
                              const FileInfoStruct& dstInfo) const {
  int srcBytes = srcInfo.BitsPerSample / 8;
  const int dstBytes = dstInfo.BitsPerSample / 8;
  if (src == nullptr || dst == nullptr || srcBytes < 1 || srcBytes > 4 || dstBytes < 1 || dstBytes > 4) return false;
  unsigned char sample[4];
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  if (m_bFloat) {
    if (srcBytes != 4) return false;
    const uint32_t v = static_cast<uint32_t>(FloatToInt32(LoadFloat(s)));
    for (int i = 0; i < 4; ++i) sample[i] = static_cast<unsigned char>(v >> (8 * i));
    s = sample;
  }
  // The most significant bytes, aligned at the top of the target sample.
  const int n = std::min(srcBytes, dstBytes);
  auto* d = reinterpret_cast<unsigned char*>(dst);
  for (int i = 0; i < n; ++i) d[dstBytes - 1 - i] = s[srcBytes - 1 - i];
  // Only 8-bit samples are unsigned, so between them and wider ones the top bit flips: 16-bit
  // 0x1234 becomes 8-bit 0x92.
  if ((srcBytes == 1) != (dstBytes == 1)) d[dstBytes - 1] ^= 0x80;
  return true;
}

bool WavParser::ConvertToFormat(const char* data, int len, const FileInfoStruct& target, std::vector<char>& out,
                                int& outLen) const {
  if (data == nullptr || len < 1) return false;
  outLen = 0;
  const int64_t size = CalculateResBufferSize(len, m_FileInfo, target);
  if (size < 1) return false;
  const int srcBytes = m_FileInfo.BitsPerSample / 8;
  const int dstBytes = target.BitsPerSample / 8;
  if (srcBytes < 1 || srcBytes > 4 || dstBytes < 1 || dstBytes > 4) return false;
  out.assign(static_cast<size_t>(size), 0);
  const int srcFrame = FrameBytes();
  const int64_t dstFrame = int64_t{target.ChannelCount} * dstBytes;
  // Rates change by picking source frames, without interpolation: the position moves by the rate
  // ratio and its whole part chooses the frame. 44100 to 22050 Hz takes frames 0, 2, 4; 22050 to
  // 44100 Hz takes 0, 0, 1, 1.
  const double step = static_cast<double>(m_FileInfo.SampleRate) / target.SampleRate;
  double position = 0.0;
  int frames = 0;
  const int srcChannels = m_FileInfo.ChannelCount;
  // Stops when the next source frame is not wholly in `data` or the next target frame does not fit
  // in `out`; outLen always counts whole target frames.
  while ((static_cast<int64_t>(position) + 1) * srcFrame <= len && (int64_t{frames} + 1) * dstFrame <= size) {
    const char* src = data + static_cast<int64_t>(position) * srcFrame;
    char* dst = out.data() + int64_t{frames} * dstFrame;
    // Each channel into its own place; a mono source fills the second
    // channel too, and channels the source lacks are silent.
    for (int c = 0; c < target.ChannelCount; ++c) {
      const int from = c < srcChannels ? c : c == 1 && srcChannels == 1 ? 0 : -1;
      char* sample = dst + int64_t{c} * dstBytes;
      if (from < 0) {
        // Wider silent channels keep the zeros of the buffer.
        if (dstBytes == 1) *sample = static_cast<char>(0x80);
      } else if (!ConvertSample(src + int64_t{from} * srcBytes, m_FileInfo, sample, target)) {
        return false;
      }
    }
    ++frames;
    outLen = static_cast<int>(int64_t{frames} * dstFrame);
    position += step;
  }
  return frames > 0;
}

bool WavParser::SaveFilePart(int startMs, int lengthMs, boost::filesystem::fstream& out, const FileInfoStruct& target,
                             IProgress* progress) {
  // As in GetDrawData the start is rounded down to a frame; a lengthMs of 0 or less copies nothing
  // and gives true.
  if (!m_File.is_open() || !out.is_open() || startMs < 0 || m_FileInfo.SampleRate <= 0) return false;
  const int64_t frameBytes = FrameBytes();
  const int64_t end = DataEnd();
  const int64_t from = frameBytes * FramesOf(startMs, m_FileInfo.SampleRate) + m_FileInfo.BeginData;
  if (from > end) return false;
  const int64_t frames = lengthMs > 0 ? FramesOf(lengthMs, m_FileInfo.SampleRate) : 0;
  // Whole frames only: a last frame cut short by the end is not a sample.
  const int64_t total = std::min(frameBytes * frames, (end - from) / frameBytes * frameBytes);
  // Blocks of whole frames, at most kSaveBlockFrames, so each conversion starts on a frame; the
  // frame picking of ConvertToFormat restarts with each block.
  std::vector<char> block(
      static_cast<size_t>(std::min(total, BlockBytes(static_cast<int>(frameBytes), kSaveBlockFrames))));
  std::vector<char> converted;
  int64_t done = 0;
  while (done < total) {
    const int want = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(block.size()), total - done));
    const int got = readDataInCurrentFormat(reinterpret_cast<unsigned char*>(block.data()), want, from + done);
    if (got <= 0) break;
    int produced = 0;
    if (!ConvertToFormat(block.data(), got, target, converted, produced)) return false;
    out.write(converted.data(), produced);
    if (!out) return false;
    done += got;
    if (progress) {
      const int pos = progress->GetPosition();
      // The hundreds of the position are kept and the span's part added: at 300 and half done it
      // becomes 350, at the end 400. total is above 0 inside the loop.
      progress->SetPosition(pos - pos % 100 + static_cast<int>(done * 100 / total), true);
    }
    if (got < want) break;
  }
  // True only when every byte of the span was read and written.
  return done >= total;
}

// Writes every byte before the data chunk's size field as it stands, earlier chunks included, then
// `dataLength` in that field's place; the samples are left to the caller.
bool WavParser::CreateWaveHeader(std::ostream& out, uint32_t dataLength) {
  if (!m_File.is_open() || m_FileInfo.BeginData < 4) return false;
  std::vector<char> header(m_FileInfo.BeginData - 4);
  if (readDataInCurrentFormat(reinterpret_cast<unsigned char*>(header.data()), static_cast<int>(header.size()), 0) !=
      static_cast<int>(header.size()))
    return false;
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  const unsigned char size[4] = {static_cast<unsigned char>(dataLength), static_cast<unsigned char>(dataLength >> 8),
                                 static_cast<unsigned char>(dataLength >> 16),
                                 static_cast<unsigned char>(dataLength >> 24)};
  out.write(reinterpret_cast<const char*>(size), 4);
  return static_cast<bool>(out);
}
