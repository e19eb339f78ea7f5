// The WAV controller: real files of every served layout open with their
// length and draw what ffmpeg decodes; hostile headers are refused; spans
// end at the data chunk; parts are converted for the document writer.
#include <gtest/gtest.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <set>
#include <sstream>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/document/VrellApp.h"
#include "platform/TextUtils.h"
#include "Kernel/wav/WAVGain.h"
#include "Kernel/wav/WavParser.h"
#include "base/Paths.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WavTestUtil.h"

using wavtest::Bytes;
using wavtest::Format;

namespace {

std::vector<GraphSample> Draw(IFormatController& c, int start, int end, int count) {
  std::list<GraphSample> columns;
  if (!c.GetDrawData(start, end, columns, count, 1.0)) return {};
  return {columns.begin(), columns.end()};
}

// The waveform value of each frame's first channel from ffmpeg's samples.
std::vector<int> FirstChannelValues(const Bytes& raw, const std::string& format, int channels) {
  const int width = format == "u8" ? 1 : format == "s16le" ? 2 : 4;
  std::vector<int> values;
  for (size_t off = 0; off + width * channels <= raw.size(); off += width * channels) {
    if (format == "f32le") {
      float x;
      std::memcpy(&x, &raw[off], 4);
      const double y = x * 2147483648.0;
      const int32_t i = y >= 2147483647.0 ? INT32_MAX : y <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(y);
      values.push_back(static_cast<int>((static_cast<uint32_t>(i) >> 24) ^ 0x80));
    } else {
      values.push_back(width == 1 ? raw[off] : raw[off + width - 1] ^ 0x80);
    }
  }
  return values;
}

// Columns as the span's bytes are shared out: column j takes the frames
// whose examined byte (at `examined` in the frame) lies in the j-th of
// `count` equal shares of the span, the last column the rest.
std::vector<GraphSample> Columns(const std::vector<int>& v, int count, int frameBytes, int examined) {
  std::vector<GraphSample> out;
  const double bucket = static_cast<double>(v.size()) * frameBytes / count;
  GraphSample s = MakeGraphSample(static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[0]));
  int j = 1;
  for (size_t k = 0; k < v.size(); ++k) {
    const auto x = static_cast<uint8_t>(v[k]);
    if (static_cast<double>(k * frameBytes + examined) >= j * bucket) {
      out.push_back(s);
      ++j;
      s = MakeGraphSample(x, x);
    }
    s.Min = std::min(s.Min, x);
    s.Max = std::max(s.Max, x);
  }
  if (out.size() < static_cast<size_t>(count)) out.push_back(s);
  return out;
}

struct RealFile {
  const char* Fixture;
  const char* Decoded;  // ffmpeg's sample format for it
  int Channels, Bits, Rate, LengthMs;
  bool Float;
};

const RealFile kRealFiles[] = {
    {"wav/u8_mono_22k.mp3", "u8", 1, 8, 22050, 400, false},
    {"wav/s16_stereo.mp3", "s16le", 2, 16, 44100, 400, false},
    {"wav/s16_list_id3.mp3", "s16le", 2, 16, 44100, 400, false},
    {"wav/s24_ext.mp3", "s32le", 2, 24, 44100, 400, false},
    {"wav/s32_ext.mp3", "s32le", 2, 32, 44100, 400, false},
    {"wav/f32_ext.mp3", "f32le", 2, 32, 44100, 400, true},
    {"wav/s24_6ch.mp3", "s32le", 6, 24, 22050, 200, false},
    // A JUNK chunk, and an odd-sized one with its padding, ahead of "fmt ".
    {"wav/s16_junk.mp3", "s16le", 2, 16, 44100, 400, false},
    {"wav/s24_junk_odd.mp3", "s32le", 2, 24, 44100, 400, false},
};

class WavRealFiles : public ::testing::TestWithParam<RealFile> {};

}  // namespace

TEST_P(WavRealFiles, OpensAsADocumentAndDrawsWhatFfmpegDecodes) {
  const RealFile& f = GetParam();
  AudioFile* doc = wxGetApp()->OpenFile(testsupport::WFixture(f.Fixture), nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->GetFileInfo()->FileType, FT_WAV);
  EXPECT_EQ(doc->GetFileInfo()->Length, static_cast<uint32_t>(f.LengthMs));
  IFormatController* c = doc->GetAudioFragments().front().FragCtrlr;
  auto* wav = dynamic_cast<WavParser*>(c);
  ASSERT_NE(wav, nullptr);
  EXPECT_EQ(c->GetFileInfo()->ChannelCount, f.Channels);
  EXPECT_EQ(c->GetFileInfo()->BitsPerSample, f.Bits);
  EXPECT_EQ(c->GetFileInfo()->SampleRate, f.Rate);
  EXPECT_EQ(wav->IsFloat(), f.Float);
  EXPECT_EQ(c->GetSampleData()->size(), static_cast<size_t>(f.LengthMs / 10));

  const std::vector<int> values =
      FirstChannelValues(wavtest::Decode(testsupport::Fixture(f.Fixture), f.Decoded), f.Decoded, f.Channels);
  ASSERT_EQ(values.size(), static_cast<size_t>(f.Rate * f.LengthMs / 1000));
  for (int count : {100, 37}) {
    std::list<GraphSample> drawn;
    ASSERT_TRUE(doc->GetDrawData(0, f.LengthMs, drawn, count, 1.0));
    const int sampleBytes = f.Bits / 8;
    const std::vector<GraphSample> expected =
        Columns(values, count, f.Channels * sampleBytes, f.Float ? 0 : sampleBytes - 1);
    ASSERT_EQ(drawn.size(), expected.size());
    int j = 0;
    for (const GraphSample& s : drawn) {
      EXPECT_NEAR(s.Min, expected[j].Min, 1) << "column " << j;
      EXPECT_NEAR(s.Max, expected[j].Max, 1) << "column " << j;
      ++j;
    }
  }
  wxGetApp()->CloseFile(doc);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WavRealFiles, ::testing::ValuesIn(kRealFiles),
                         [](const ::testing::TestParamInfo<RealFile>& info) {
                           return testsupport::TestNameOf(info.param.Fixture);
                         });

TEST(WavParser, WaveformValuesOfSamples) {
  struct Case {
    Bytes Sample;
    int Width;
    bool Float;
    int Value;
  };
  auto f32 = [](float x) {
    Bytes b(4);
    std::memcpy(b.data(), &x, 4);
    return b;
  };
  const Case cases[] = {
      {{0x34, 0x12}, 2, false, 146},
      {{0xFF, 0xFF}, 2, false, 127},
      {{200}, 1, false, 200},
      {{0x00, 0x00, 0x80}, 3, false, 0},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 4, false, 255},
      {f32(0.5f), 4, true, 192},
      {f32(1.0f), 4, true, 255},
      {f32(-1.0f), 4, true, 0},
      {f32(7.0f), 4, true, 255},
      {f32(std::numeric_limits<float>::quiet_NaN()), 4, true, 128},
  };
  for (const Case& c : cases) EXPECT_EQ(WavParser::WaveValue(c.Sample.data(), c.Width, c.Float), c.Value);
}

namespace {

// A header of `format` over `data`, written to a scratch file and opened.
class WavFile : public ::testing::Test {
 protected:
  bool Open(const Bytes& file) {
    testsupport::WriteBytes(path, file);
    return wav.OpenFile(UTF82WSTR(path), true, nullptr);
  }
  testsupport::ScratchDir dir;
  std::string path = dir.File("w.mp3");
  WavParser wav;
};

Bytes Silence(size_t n) { return Bytes(n, 0); }

}  // namespace

TEST_F(WavFile, HostileHeadersAreRefused) {
  const Bytes data = Silence(4000);
  Format noChannels;
  noChannels.Channels = 0;
  noChannels.ByteRate = 176400;
  noChannels.BlockAlign = 4;
  Format noRate;
  noRate.Rate = 0;
  noRate.ByteRate = 176400;
  Format noByteRate;
  noByteRate.ByteRate = 0;
  Bytes zeroByteRate = wavtest::MakeWav(noByteRate, data);
  std::memset(&zeroByteRate[28], 0, 4);
  Format narrow;  // a byte rate that gives less than one byte a sample
  narrow.ByteRate = 44100;
  Format wide;  // five bytes a sample
  wide.ByteRate = 44100 * 10;
  Format float16;
  float16.Tag = 3;
  Bytes shortFmt = wavtest::MakeWav(Format{}, data);
  shortFmt[16] = 12;
  Bytes hugeFmt = wavtest::MakeWav(Format{}, data);
  hugeFmt[19] = 0x7F;
  Bytes extensibleOther = wavtest::MakeWav(Format{}, data);  // sub-format 2 (ADPCM)
  extensibleOther[16] = 40;
  extensibleOther[20] = 0xFE, extensibleOther[21] = 0xFF;
  Bytes ext(24, 0);
  ext[8] = 2;
  extensibleOther.insert(extensibleOther.begin() + 36, ext.begin(), ext.end());
  Bytes extensibleShort = wavtest::MakeWav(Format{}, data);  // no room for a sub-format
  extensibleShort[20] = 0xFE, extensibleShort[21] = 0xFF;
  Bytes chunkPastEnd = wavtest::MakeWav(Format{}, data, wavtest::Chunk("LIST", Bytes(10, 'x')));
  chunkPastEnd[40] = 0xF0, chunkPastEnd[41] = 0xFF, chunkPastEnd[42] = 0xFF, chunkPastEnd[43] = 0xFF;
  Bytes noData = wavtest::MakeWav(Format{}, {});
  noData.resize(36);
  Bytes onlyRiff = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
  // The data chunk ahead of "fmt ": samples of no known layout.
  Bytes dataFirst = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  const Bytes rest = wavtest::MakeWav(Format{}, data);
  dataFirst.insert(dataFirst.end(), rest.begin() + 36, rest.end());
  dataFirst.insert(dataFirst.end(), rest.begin() + 12, rest.begin() + 36);

  const struct {
    const char* Name;
    Bytes File;
  } cases[] = {
      {"0 channels", wavtest::MakeWav(noChannels, data)},
      {"rate 0", wavtest::MakeWav(noRate, data)},
      {"byte rate 0", zeroByteRate},
      {"frame size 0", wavtest::MakeWav(narrow, data)},
      {"five-byte samples", wavtest::MakeWav(wide, data)},
      {"16-bit float", wavtest::MakeWav(float16, data)},
      {"fmt chunk of 12 bytes", shortFmt},
      {"fmt chunk past the end", hugeFmt},
      {"extensible ADPCM", extensibleOther},
      {"extensible without sub-format", extensibleShort},
      {"chunk size past the end", chunkPastEnd},
      {"no data chunk", noData},
      {"only RIFF", onlyRiff},
      {"data before fmt", dataFirst},
      {"empty data", wavtest::MakeWav(Format{}, {})},
  };
  for (const auto& c : cases) EXPECT_FALSE(Open(c.File)) << c.Name;

  // 2 GiB or more: refused before any sample is read (a sparse file).
  testsupport::WriteBytes(path, wavtest::MakeWav(Format{}, data, {}, {}, 0xFFFFFFFF));
  boost::filesystem::resize_file(ToFsPath(UTF82WSTR(path)), uint64_t{1} << 31);
  EXPECT_FALSE(wav.OpenFile(UTF82WSTR(path), true, nullptr));
  // The largest declared data size on a small file: its length as declared,
  // its samples as far as the file goes.
  ASSERT_TRUE(Open(wavtest::MakeWav(Format{}, data, {}, {}, 0xFFFFFFFF)));
  EXPECT_EQ(wav.GetFileInfo()->Length, static_cast<uint32_t>(uint64_t{0xFFFFFFFF} * 1000 / 176400));
  EXPECT_EQ(Draw(wav, 0, 100000, 10).size(), 1u);  // 22 ms of samples: within the first 10 s column
  EXPECT_TRUE(Draw(wav, 100, 200, 10).empty());
}

// Recorders put chunks ahead of "fmt ": each is stepped over with its
// padding byte, and the letters "fmt " inside one are not the chunk.
TEST_F(WavFile, ChunksAheadOfTheFormatChunk) {
  Bytes ahead = wavtest::Chunk("JUNK", Bytes(28, 0));
  const Bytes odd = wavtest::Chunk("bext", {'f', 'm', 't', ' ', 0x10, 0, 0, 0, 1});
  ahead.insert(ahead.end(), odd.begin(), odd.end());
  const Bytes plain = wavtest::MakeWav(Format{}, Silence(44100 * 4));
  Bytes file(plain.begin(), plain.begin() + 12);
  file.insert(file.end(), ahead.begin(), ahead.end());
  file.insert(file.end(), plain.begin() + 12, plain.end());
  ASSERT_TRUE(Open(file));
  EXPECT_EQ(wav.GetFileInfo()->BeginData, 44u + ahead.size());
  EXPECT_EQ(wav.GetFileInfo()->ChannelCount, 2);
  EXPECT_EQ(wav.GetFileInfo()->Length, 1000u);
  std::istringstream in(std::string(file.begin(), file.end()));
  FileInfoStruct info;
  bool isFloat = true;
  EXPECT_TRUE(WavParser::readHeader(in, info, isFloat));
  EXPECT_EQ(info.BeginData, 44u + ahead.size());
}

TEST_F(WavFile, DataChunkIsFoundByItsChunkNotByItsLetters) {
  // The letters "data" inside a LIST chunk, an odd-sized chunk with its
  // padding byte, then the data chunk, then a chunk of full-scale bytes.
  Bytes before = wavtest::Chunk("LIST", {'I', 'N', 'F', 'O', 'd', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF});
  const Bytes odd = wavtest::Chunk("junk", Bytes(7, 0xFF));
  before.insert(before.end(), odd.begin(), odd.end());
  const Bytes after = wavtest::Chunk("id3 ", Bytes(4000, 0xFF));
  ASSERT_TRUE(Open(wavtest::MakeWav(Format{}, Silence(44100 * 4), before, after)));
  EXPECT_EQ(wav.GetFileInfo()->BeginData, 44u + 20 + 16);
  EXPECT_EQ(wav.GetFileInfo()->Length, 1000u);
  // Silence up to the end: the chunk behind the data is never drawn.
  for (const GraphSample& s : Draw(wav, 0, 5000, 50)) {
    EXPECT_EQ(s.Min, 128);
    EXPECT_EQ(s.Max, 128);
  }
  EXPECT_EQ(wav.GetMinMax(), std::make_pair(128, 128));
}

TEST_F(WavFile, SpansOfTheData) {
  // 3 s of 16-bit stereo whose first channel steps up every 441 frames.
  Bytes data;
  for (int k = 0; k < 3 * 44100; ++k) {
    const int column = k / 441;
    wavtest::PutLe(data, static_cast<uint32_t>((column & 0x7F) << 8), 2);
    wavtest::PutLe(data, 0, 2);
  }
  ASSERT_TRUE(Open(wavtest::MakeWav(Format{}, data)));
  const std::vector<GraphSample> columns = Draw(wav, 1000, 2000, 100);
  ASSERT_EQ(columns.size(), 100u);
  for (int j = 0; j < 100; ++j) {
    const int v = ((100 + j) & 0x7F) ^ 0x80;
    EXPECT_EQ(columns[j].Min, v) << j;
    EXPECT_EQ(columns[j].Max, v) << j;
  }
  EXPECT_TRUE(Draw(wav, 2000, 1000, 10).empty());   // end before start
  EXPECT_TRUE(Draw(wav, 3001, 4000, 10).empty());   // beyond the data
  EXPECT_TRUE(Draw(wav, 3000, 3000, 10).empty());   // no byte
  EXPECT_EQ(Draw(wav, 2990, 4000, 10).size(), 1u);  // cut at the end: the columns of 10 ms
}

TEST_F(WavFile, DeclaredDataBeyondTheFileAndATruncatedLastFrame) {
  Bytes data = Silence(44100 * 4 + 3);  // 1 s and 3 bytes of a last frame
  data[data.size() - 1] = 0x80;
  ASSERT_TRUE(Open(wavtest::MakeWav(Format{}, data, {}, {}, 44100 * 4 * 2)));
  EXPECT_EQ(wav.GetFileInfo()->Length, 2000u);  // as the header declares
  const std::vector<GraphSample> columns = Draw(wav, 0, 2000, 20);
  ASSERT_EQ(columns.size(), 11u);  // the second that is there, and the cut frame's sample at 1000 ms
  EXPECT_EQ(columns.back().Min, 128);

  FileInfoStruct target = *wav.GetFileInfo();
  boost::filesystem::fstream out(ToFsPath(dir.WFile("part.raw")), std::ios::out | std::ios::binary | std::ios::trunc);
  EXPECT_TRUE(wav.SaveFilePart(0, 2000, out, target, nullptr));
  out.close();
  EXPECT_EQ(testsupport::ReadBytes(dir.File("part.raw")).size(), 44100u * 4);  // whole frames only
}

TEST_F(WavFile, ACutShortDataChunkIsDrawnAtItsOwnTimes) {
  // 0.5 s of silence and 0.5 s of a loud first channel; the header declares 4 s.
  Bytes data = Silence(44100 * 2);
  for (int k = 0; k < 22050; ++k) {
    wavtest::PutLe(data, 0x6000, 2);
    wavtest::PutLe(data, 0, 2);
  }
  ASSERT_TRUE(Open(wavtest::MakeWav(Format{}, data, {}, {}, 44100 * 4 * 4)));
  ASSERT_EQ(wav.GetFileInfo()->Length, 4000u);
  // 100 ms columns: the loud half starts at 500 ms and the columns end at 1 s.
  const std::vector<GraphSample> columns = Draw(wav, 0, 4000, 40);
  ASSERT_EQ(columns.size(), 10u);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(columns[j].Max, j < 5 ? 128 : 0x60 ^ 0x80) << j;
  EXPECT_TRUE(Draw(wav, 1001, 4000, 30).empty());
}

TEST_F(WavFile, PartsConvertedToTheTargetFormat) {
  auto part = [&](int start, int length, const FileInfoStruct& target) {
    boost::filesystem::fstream out(ToFsPath(dir.WFile("part.raw")), std::ios::out | std::ios::binary | std::ios::trunc);
    EXPECT_TRUE(wav.SaveFilePart(start, length, out, target, nullptr));
    out.close();
    return testsupport::ReadBytes(dir.File("part.raw"));
  };
  FileInfoStruct stereo16;
  stereo16.SampleRate = 44100;
  stereo16.ChannelCount = 2;
  stereo16.BitsPerSample = 16;

  Format mono8;
  mono8.Channels = 1;
  mono8.Bits = 8;
  Bytes bytes8(441, 0x80);
  bytes8[0] = 0xFF, bytes8[1] = 0x00, bytes8[2] = 0x81;
  ASSERT_TRUE(Open(wavtest::MakeWav(mono8, bytes8)));
  const Bytes up = part(0, 10, stereo16);
  ASSERT_EQ(up.size(), 441u * 4);
  EXPECT_EQ(Bytes(up.begin(), up.begin() + 16),
            (Bytes{0x00, 0x7F, 0x00, 0x7F, 0x00, 0x80, 0x00, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}));

  // 16-bit stereo to itself: byte for byte over several blocks of frames.
  Bytes data;
  for (int k = 0; k < 250000; ++k) wavtest::PutLe(data, static_cast<uint32_t>(k * 2654435761u), 4);
  ASSERT_TRUE(Open(wavtest::MakeWav(Format{}, data)));
  const int ms = static_cast<int>(250000 * 1000.0 / 44100);
  const Bytes same = part(0, ms + 1, stereo16);
  EXPECT_EQ(same, Bytes(data.begin(), data.begin() + static_cast<long>(same.size())));
  EXPECT_EQ(same.size(), data.size());
  FileInfoStruct half = stereo16;
  half.SampleRate = 22050;
  const Bytes down = part(0, 1000, half);
  ASSERT_EQ(down.size(), 22050u * 4);
  for (size_t k = 0; k < 22050; k += 997)
    EXPECT_TRUE(std::equal(down.begin() + 4 * k, down.begin() + 4 * k + 4, data.begin() + 8 * k)) << k;
  EXPECT_TRUE(part(500, 0, stereo16).empty());
}

// Each channel keeps its place; a target with more channels than the
// source gets silence in the others, in its own sample format.
TEST_F(WavFile, PartsKeepEveryChannel) {
  auto part = [&](const FileInfoStruct& target) {
    boost::filesystem::fstream out(ToFsPath(dir.WFile("part.raw")), std::ios::out | std::ios::binary | std::ios::trunc);
    EXPECT_TRUE(wav.SaveFilePart(0, 10, out, target, nullptr));
    out.close();
    return testsupport::ReadBytes(dir.File("part.raw"));
  };
  // 10 ms of 6 channels of 24 bits: every byte of a frame its own.
  Format six;
  six.Channels = 6;
  six.Bits = 24;
  Bytes data;
  for (int k = 0; k < 441 * 18; ++k) data.push_back(static_cast<unsigned char>(k * 7 + k / 18));
  ASSERT_TRUE(Open(wavtest::MakeWav(six, data)));
  FileInfoStruct same = *wav.GetFileInfo();
  EXPECT_EQ(part(same), data);
  // Into 8 channels of 16 bits: the upper two bytes of each, then silence.
  FileInfoStruct eight = same;
  eight.ChannelCount = 8;
  eight.BitsPerSample = 16;
  const Bytes wider = part(eight);
  ASSERT_EQ(wider.size(), 441u * 16);
  for (size_t k = 0; k < 441; ++k)
    for (size_t c = 0; c < 8; ++c)
      for (size_t b = 0; b < 2; ++b)
        ASSERT_EQ(wider[k * 16 + c * 2 + b], c < 6 ? data[k * 18 + c * 3 + 1 + b] : 0) << k << " " << c;

  // 8-bit stereo into 8-bit 6 channels: silence is 0x80 there.
  Format stereo8;
  stereo8.Bits = 8;
  Bytes bytes8;
  for (int k = 0; k < 441; ++k) bytes8.insert(bytes8.end(), {static_cast<unsigned char>(k), 0xF0});
  ASSERT_TRUE(Open(wavtest::MakeWav(stereo8, bytes8)));
  FileInfoStruct six8 = *wav.GetFileInfo();
  six8.ChannelCount = 6;
  const Bytes out8 = part(six8);
  ASSERT_EQ(out8.size(), 441u * 6);
  for (size_t k = 0; k < 441; ++k)
    EXPECT_EQ(Bytes(out8.begin() + 6 * k, out8.begin() + 6 * k + 6),
              (Bytes{static_cast<unsigned char>(k), 0xF0, 0x80, 0x80, 0x80, 0x80}))
        << k;
}

TEST_F(WavFile, MinMaxOfTheWholeDataFromALaterBlock) {
  Format mono8;
  mono8.Channels = 1;
  mono8.Bits = 8;
  Bytes data(5000, 128);
  data[3500] = 64;
  data[3600] = 200;
  ASSERT_TRUE(Open(wavtest::MakeWav(mono8, data)));
  EXPECT_EQ(wav.GetMinMax(), std::make_pair(64, 200));
}

namespace {

// The reason the registry keeps for a file that does not open, checked also
// on the header walk over a buffer; the file and the temporary directory
// stay as they were, and a gain never reaches the samples.
void ExpectRefused(const std::string& path, const std::wstring& why, const std::string& name) {
  const Bytes file = testsupport::ReadBytes(path);
  const std::set<std::string> temp = testsupport::TempFileNames();
  Failure reason;
  EXPECT_EQ(wxGetApp()->GetFileCtrlrManager()->CreateFileCtrlr(UTF82WSTR(path), nullptr, true, &reason), nullptr)
      << name;
  EXPECT_EQ(UTF82WSTR(reason.Text()), why) << name;
  std::istringstream in(std::string(file.begin(), file.end()));
  FileInfoStruct info;
  bool isFloat = false;
  Failure fromBuffer;
  EXPECT_FALSE(WavParser::readHeader(in, info, isFloat, &fromBuffer)) << name;
  EXPECT_EQ(fromBuffer.Text(), reason.Text()) << name;
  EXPECT_EQ(wxGetApp()->OpenFile(UTF82WSTR(path), nullptr), nullptr) << name;
  // The gain names the reason too.
  EXPECT_EQ(WAVGain().Normalize(UTF82WSTR(path), 6, false, nullptr), L"Unable to apply gain. (" + why + L")") << name;
  EXPECT_EQ(testsupport::ReadBytes(path), file) << name;
  EXPECT_EQ(testsupport::TempFileNames(), temp) << name;
}

// 0.6 s of bytes that are no silence in any layout.
Bytes Varied() {
  Bytes data;
  for (int k = 0; k < 26460; ++k) data.push_back(static_cast<unsigned char>(k * 13));
  return data;
}

// An extensible header: the fmt chunk grown to 40 bytes, `subFormat` first
// in its GUID and `validBits` the valid bits of each sample.
Bytes Extensible(Format fields, uint16_t subFormat, uint16_t validBits, const Bytes& data) {
  fields.Tag = 0xFFFE;
  Bytes file = wavtest::MakeWav(fields, data);
  file[16] = 40;
  Bytes ext;
  wavtest::PutLe(ext, 22, 2);
  wavtest::PutLe(ext, validBits, 2);
  wavtest::PutLe(ext, 3, 4);  // channel mask
  wavtest::PutLe(ext, subFormat, 2);
  for (unsigned char c : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
    ext.push_back(c);
  file.insert(file.begin() + 36, ext.begin(), ext.end());
  return file;
}

}  // namespace

// Fields that describe different layouts leave the sample width unknown,
// and samples that are not linear PCM or float cannot be scaled: such a
// file is refused at open with the reason.
TEST(WavHeader, UnservedHeadersAreRefusedWithTheirReason) {
  testsupport::ScratchDir dir;
  const Bytes data = Varied();
  const struct {
    const char* Name;
    Bytes File;
    const wchar_t* Why;
  } cases[] = {
      {"a byte rate of 16 bits", wavtest::MakeWav({1, 2, 44100, 24, 176400, 6}, data),
       L"the header's fields disagree: 176400 bytes a second, 6 bytes a frame, 2 channels of 24 bits at 44100 Hz"},
      {"a block align of 16 bits", wavtest::MakeWav({1, 2, 44100, 24, 264600, 4}, data),
       L"the header's fields disagree: 264600 bytes a second, 4 bytes a frame, 2 channels of 24 bits at 44100 Hz"},
      {"a byte rate of 48000 Hz", wavtest::MakeWav({1, 6, 44100, 16, 48000 * 12, 12}, data),
       L"the header's fields disagree: 576000 bytes a second, 12 bytes a frame, 6 channels of 16 bits at 44100 Hz"},
      {"five bytes a frame of two channels", wavtest::MakeWav({1, 2, 44100, 16, 44100 * 5, 5}, data),
       L"the header's fields disagree: 220500 bytes a second, 5 bytes a frame, 2 channels of 16 bits at 44100 Hz"},
      {"ADPCM", wavtest::MakeWav({2, 2, 44100, 16, 0, 0}, data), L"sample format 2"},
      {"format 0", wavtest::MakeWav({0, 2, 44100, 16, 0, 0}, data), L"sample format 0"},
      {"A-law", wavtest::MakeWav({6, 1, 8000, 8, 0, 0}, data), L"A-law samples"},
      {"mu-law", wavtest::MakeWav({7, 1, 8000, 8, 0, 0}, data), L"\u00b5-law samples"},
      {"extensible A-law", Extensible({1, 2, 8000, 8, 0, 0}, 6, 8, data), L"A-law samples"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(std::string(c.Name) + ".mp3");
    testsupport::WriteBytes(path, c.File);
    ExpectRefused(path, c.Why, c.Name);
  }
  // As ffmpeg writes them.
  ExpectRefused(dir.CopyFixture("wav/alaw.mp3"), L"A-law samples", "alaw.mp3");
  ExpectRefused(dir.CopyFixture("wav/mulaw.mp3"), L"\u00b5-law samples", "mulaw.mp3");
}

// The sample width is the block align's share of each channel: the bits
// field may say less (the valid bits of a wider container) or nothing.
// The waveform's extremes over the whole file are those of the top byte of
// each frame's first sample as ffmpeg decodes the same bytes under a standard
// header (s24le, s32le, s16le; f32le to 32-bit integers). A width taken from
// the bits field, or float samples read as integers, give others (1 and 255,
// 2 and 250, 3 and 255).
TEST(WavHeader, TheSampleWidthComesFromTheBlockAlign) {
  testsupport::ScratchDir dir;
  const Bytes data = Varied();
  const struct {
    const char* Name;
    Bytes File;
    int Bits;
    bool Float;
    uint8_t Min, Max;
  } cases[] = {
      {"20 bits in 3-byte containers", wavtest::MakeWav({1, 2, 44100, 20, 264600, 6}, data), 24, false, 0, 254},
      {"16 bits in 3-byte containers", wavtest::MakeWav({1, 2, 44100, 16, 264600, 6}, data), 24, false, 0, 254},
      {"24 bits in 4-byte containers", wavtest::MakeWav({1, 2, 44100, 24, 352800, 8}, data), 32, false, 7, 255},
      {"extensible, 24 bits in 4-byte containers", Extensible({1, 2, 44100, 24, 352800, 8}, 1, 24, data), 32, false,
       7, 255},
      {"a bits field of 0", wavtest::MakeWav({1, 2, 44100, 0, 176400, 4}, data), 16, false, 1, 253},
      {"float with a bits field of 0", wavtest::MakeWav({3, 1, 44100, 0, 176400, 4}, data), 32, true, 0, 255},
  };
  FileCtrlrManager* registry = wxGetApp()->GetFileCtrlrManager();
  for (const auto& c : cases) {
    const std::string path = dir.File(std::string(c.Name) + ".mp3");
    testsupport::WriteBytes(path, c.File);
    Failure why;
    IFormatController* opened = registry->CreateFileCtrlr(UTF82WSTR(path), nullptr, true, &why);
    ASSERT_NE(opened, nullptr) << c.Name << ": " << why;
    EXPECT_EQ(opened->GetFileInfo()->BitsPerSample, c.Bits) << c.Name;
    EXPECT_EQ(dynamic_cast<WavParser*>(opened)->IsFloat(), c.Float) << c.Name;
    const int frameBytes = opened->GetFileInfo()->BlockAlign;
    EXPECT_EQ(opened->GetFileInfo()->Length, data.size() * 1000 / (44100 * frameBytes)) << c.Name;
    const std::vector<GraphSample> whole = Draw(*opened, 0, static_cast<int>(opened->GetFileInfo()->Length) + 1, 1);
    ASSERT_EQ(whole.size(), 1u) << c.Name;
    EXPECT_EQ(whole[0].Min, c.Min) << c.Name;
    EXPECT_EQ(whole[0].Max, c.Max) << c.Name;
    registry->CloseFileCtrlr(opened);
  }
}

TEST(WavParser, HeaderOfABuffer) {
  const Bytes file = wavtest::MakeWav(Format{}, Silence(400), wavtest::Chunk("LIST", Bytes(3, 'x')));
  std::istringstream in(std::string(file.begin(), file.end()));
  FileInfoStruct info;
  bool isFloat = true;
  ASSERT_TRUE(WavParser::readHeader(in, info, isFloat));
  EXPECT_FALSE(isFloat);
  EXPECT_EQ(info.BeginData, 44u + 12);
  EXPECT_EQ(info.DataLength, 400u);
  EXPECT_EQ(info.BitsPerSample, 16);
}
