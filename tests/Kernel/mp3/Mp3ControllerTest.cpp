// The MP3 controller: file information, the four-thread pre-decoding and
// the waveform columns drawn from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include "Kernel/mp3/Mp3Controller.h"
#include "base/Paths.h"
#include "Kernel/mp3/PreDecoderMP3.h"
#include "tests/support/TestSupport.h"

using testsupport::Fixture;
using testsupport::MessageRecorder;
using testsupport::ScratchDir;
using testsupport::WFixture;

namespace {

std::unique_ptr<Mp3Controller> Open(const std::string& fixture, bool predecode = true) {
  auto c = std::make_unique<Mp3Controller>();
  if (!c->OpenFile(WFixture(fixture), predecode, nullptr)) return nullptr;
  return c;
}

bool IsSilence(const GraphSample& s) { return s.Min == 128 && s.Max == 128; }

std::vector<GraphSample> Columns(Mp3Controller& c, int start, int end, int pixels, double msPerPixel) {
  std::list<GraphSample> out;
  EXPECT_TRUE(c.GetDrawData(start, end, out, pixels, msPerPixel));
  return {out.begin(), out.end()};
}

}  // namespace

TEST(Mp3Controller, FileInformation) {
  struct Case {
    const char* fixture;
    const wchar_t* version;
    int versionNum;
    int sampleRate;
    const wchar_t* mode;
    int channels;
    double frameMs;
  } cases[] = {
      {"mp3/stereo_cbr128.mp3", L"1", 1, 44100, L"Stereo", 2, 26.122448979591837},
      {"mp3/joint_cbr128_notag.mp3", L"1", 1, 44100, L"Join Stereo", 2, 26.122448979591837},
      {"mp3/mono_cbr64.mp3", L"1", 1, 44100, L"Mono", 1, 26.122448979591837},
      {"mp3/mpeg2_22k.mp3", L"2", 2, 22050, L"Join Stereo", 2, 26.122448979591837},
      {"mp3/mpeg25_8k.mp3", L"2.5", 25, 8000, L"Mono", 1, 72.0},
      {"mp3/silence_tone.mp3", L"2", 2, 24000, L"Mono", 1, 24.0},
  };
  for (const Case& c : cases) {
    auto ctrl = Open(c.fixture);
    ASSERT_TRUE(ctrl) << c.fixture;
    const FileInfoStruct& fi = *ctrl->GetFileInfo();
    CMP3Info& table = *ctrl->GetInformer();
    EXPECT_EQ(fi.FileType, FT_MP3);
    EXPECT_TRUE(fi.IsOpen);
    EXPECT_EQ(fi.FilePath, WFixture(c.fixture));
    EXPECT_EQ(fi.MPEGVersion, c.version) << c.fixture;
    EXPECT_EQ(fi.MPEGVersionNum, c.versionNum) << c.fixture;
    EXPECT_EQ(fi.IsLSF, c.versionNum != 1) << c.fixture;
    EXPECT_EQ(fi.MPEGLayer, 3);
    EXPECT_EQ(fi.SampleRate, c.sampleRate) << c.fixture;
    EXPECT_EQ(fi.ChannelMode, c.mode) << c.fixture;
    EXPECT_EQ(fi.ChannelCount, c.channels) << c.fixture;
    EXPECT_DOUBLE_EQ(fi.FrameDuration, c.frameMs) << c.fixture;
    EXPECT_EQ(fi.Length, static_cast<uint32_t>(std::ceil(table.GetFramesCount() * c.frameMs))) << c.fixture;
    EXPECT_EQ(fi.NumFrames, static_cast<uint32_t>(table.m_nNumFrames));
    EXPECT_EQ(fi.BeginData, static_cast<uint32_t>(table.GetFramePointer(0)));
    EXPECT_EQ(fi.EndData, static_cast<uint32_t>(table.GetDataEnd()));
    EXPECT_EQ(fi.FileSize, static_cast<int32_t>(testsupport::ReadBytes(Fixture(c.fixture)).size()));
    EXPECT_EQ(fi.Emphasis, L"None");
    EXPECT_FALSE(fi.HasCRC);
    EXPECT_EQ(fi.FileName, PathFileName(WFixture(c.fixture)));
    // One sample per frame but the last.
    EXPECT_EQ(ctrl->GetPreDecoder()->GetSampleCount(), table.GetFramesCount() - 1) << c.fixture;
    EXPECT_DOUBLE_EQ(ctrl->GetSampleLength(), c.frameMs);
  }
  auto crc = Open("mp3/crc_protected.mp3");
  ASSERT_TRUE(crc);
  EXPECT_TRUE(crc->GetFileInfo()->HasCRC);
}

TEST(Mp3Controller, RefusesWhatIsNoMp3) {
  ScratchDir dir;
  for (const std::wstring& path : {WFixture("mp3/text.mp3"), WFixture("mp3/empty.mp3"), dir.WFile("missing.mp3")}) {
    Mp3Controller c;
    EXPECT_FALSE(c.OpenFile(path, true, nullptr));
    std::list<GraphSample> out;
    EXPECT_FALSE(c.GetDrawData(0, 1000, out, 10, 100.0));
    EXPECT_EQ(c.GetPreDecoder()->GetSampleCount(), 0);
  }
}

// Files of 1, 2 and 3 frames give 0, 1 and 2 samples.
TEST(Mp3Controller, ShortFiles) {
  for (int n : {1, 2, 3}) {
    auto c = Open("mp3/frames" + std::to_string(n) + ".mp3");
    ASSERT_TRUE(c) << n;
    EXPECT_EQ(c->GetInformer()->GetFramesCount(), n);
    EXPECT_EQ(c->GetPreDecoder()->GetSampleCount(), n - 1);
    for (const GraphSample& s : c->GetPreDecoder()->GetPredecodedData()) EXPECT_FALSE(IsSilence(s));
  }
}

// A stream of one frame with an APE tag, or a Lyrics3 and an ID3v1 tag,
// behind it: the frame is the stream and its part ends where the frame does.
TEST(Mp3Controller, OneFrameBeforeAnApeOrLyrics3Tag) {
  ScratchDir dir;
  const std::vector<unsigned char> frame = testsupport::ReadBytes(Fixture("mp3/frames1.mp3"));
  for (const char* f : {"mp3/frames1_ape.mp3", "mp3/frames1_lyrics3.mp3"}) {
    auto c = Open(f);
    ASSERT_TRUE(c) << f;
    EXPECT_EQ(c->GetInformer()->GetFramesCount(), 1) << f;
    EXPECT_EQ(c->GetFileInfo()->NumFrames, 1u) << f;
    EXPECT_EQ(c->GetFileInfo()->Length, 27u) << f;
    EXPECT_EQ(c->GetFileInfo()->SampleRate, 44100) << f;
    {
      boost::filesystem::fstream out(dir.File("part.bin"), std::ios::out | std::ios::binary | std::ios::trunc);
      ASSERT_TRUE(c->SaveFilePart(0, static_cast<int>(c->GetFileInfo()->Length), out, FileInfoStruct(), nullptr));
    }
    EXPECT_EQ(testsupport::ReadBytes(dir.File("part.bin")), frame) << f;
  }
}

// Silence up to frame 436, a tone from frame 437 on: the samples switch
// exactly there, with every thread's range and every 100-frame chunk
// starting from a reset decoder.
TEST(Mp3Controller, WaveformSwitchesAtTheToneFrame) {
  auto c = Open("mp3/silence_tone.mp3");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->GetInformer()->GetFramesCount(), 1000);
  const std::vector<GraphSample>& samples = c->GetPreDecoder()->GetPredecodedData();
  ASSERT_EQ(samples.size(), 999u);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(IsSilence(samples[i]), i < 437) << i;
    EXPECT_EQ(samples[i].Reserved[0] | samples[i].Reserved[1] | samples[i].Reserved[2], 0);
  }
  // Drawn at 48 ms per pixel (two frames a column): column 218 is the
  // first one with tone.
  std::vector<GraphSample> cols = Columns(*c, 0, 24000, 500, 48.0);
  ASSERT_EQ(cols.size(), 500u);
  for (size_t k = 0; k < cols.size(); ++k) EXPECT_EQ(IsSilence(cols[k]), k < 218) << k;
}

// A steady tone has no gap in its waveform: not at the start of a thread's
// quarter of the file, nor at the start of a batch of 100 frames inside one.
TEST(Mp3Controller, SteadyToneWaveformHasNoGaps) {
  for (const char* name : {"mp3ctl/steady_tone_cbr.mp3", "mp3ctl/steady_tone_vbr.mp3"}) {
    SCOPED_TRACE(name);
    auto c = Open(name);
    ASSERT_TRUE(c);
    const int n = c->GetInformer()->GetFramesCount();
    ASSERT_GT(n / 4, PreDecoderMP3::kChunkFrames);
    std::vector<GraphSample> samples = c->GetPreDecoder()->GetPredecodedData();
    ASSERT_EQ(static_cast<int>(samples.size()), n - 1);
    // The columns at the zooms the window draws from samples: one and two frames a column.
    for (double msPerPixel : {31.0, 60.0}) {
      SCOPED_TRACE(msPerPixel);
      const int length = static_cast<int>(c->GetFileInfo()->Length);
      const int pixels = static_cast<int>(length / msPerPixel);
      std::vector<GraphSample> cols = Columns(*c, 0, pixels * static_cast<int>(msPerPixel), pixels, msPerPixel);
      std::vector<int> heights;
      for (const GraphSample& s : cols) heights.push_back(s.Max - s.Min);
      std::vector<int> sorted = heights;
      std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
      const int median = sorted[sorted.size() / 2];
      ASSERT_GT(median, 0);
      // The file's first frame is its Info frame (kept in the table of a mono
      // file), the second holds the encoder's delay: the tone begins behind them.
      const size_t first = static_cast<size_t>(std::ceil(2 * c->GetFileInfo()->FrameDuration / msPerPixel));
      for (size_t k = first; k < heights.size(); ++k) EXPECT_GE(2 * heights[k], median) << "column " << k;
    }
  }
}

TEST(Mp3Controller, SilentLeftChannelDrawsSilence) {
  auto c = Open("mp3/left_silent.mp3");
  ASSERT_TRUE(c);
  ASSERT_GT(c->GetPreDecoder()->GetSampleCount(), 30);
  for (const GraphSample& s : c->GetPreDecoder()->GetPredecodedData()) EXPECT_TRUE(IsSilence(s));
}

TEST(Mp3Controller, DrawDataFromSamples) {
  auto c = Open("mp3/stereo_cbr128.mp3");
  ASSERT_TRUE(c);
  const std::vector<GraphSample>& s = c->GetPreDecoder()->GetPredecodedData();
  ASSERT_GT(s.size(), 10u);
  std::list<GraphSample> none;
  EXPECT_TRUE(c->GetDrawData(0, 1000, none, 0, 40.0));
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(c->GetDrawData(0, 1000, none, -1, 40.0));

  // 40 ms columns over 26.12 ms samples: sample 0, samples 1 and 2, sample 3.
  std::vector<GraphSample> cols = Columns(*c, 0, 120, 3, 40.0);
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0].Min, s[0].Min);
  EXPECT_EQ(cols[0].Max, s[0].Max);
  EXPECT_EQ(cols[1].Min, std::min(s[1].Min, s[2].Min));
  EXPECT_EQ(cols[1].Max, std::max(s[1].Max, s[2].Max));
  EXPECT_EQ(cols[2].Min, s[3].Min);
  EXPECT_EQ(cols[2].Max, s[3].Max);

  // Beyond the last sample the last one repeats; before the start, the first.
  int len = static_cast<int>(c->GetFileInfo()->Length);
  for (const GraphSample& g : Columns(*c, len + 1000, len + 5000, 10, 400.0)) {
    EXPECT_EQ(g.Min, s.back().Min);
    EXPECT_EQ(g.Max, s.back().Max);
  }
  std::vector<GraphSample> before = Columns(*c, -100, -50, 2, 25.0 + 10.0);
  EXPECT_EQ(before[0].Min, s[0].Min);

  // Columns are appended to what the list holds.
  std::list<GraphSample> out(2);
  EXPECT_TRUE(c->GetDrawData(0, 1000, out, 5, 200.0));
  EXPECT_EQ(out.size(), 7u);
}

TEST(Mp3Controller, WithoutSamplesDrawsSilence) {
  auto c = Open("mp3/stereo_cbr128.mp3", false);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetPreDecoder()->GetSampleCount(), 0);
  for (const GraphSample& g : Columns(*c, 0, 1000, 20, 50.0)) EXPECT_TRUE(IsSilence(g));
}

// Decoding a span directly, as drawing finer than 30 ms per pixel does.
TEST(Mp3Controller, DirectDrawingOfASpan) {
  auto c = Open("mp3/silence_tone.mp3", false);
  ASSERT_TRUE(c);
  // Frames 430 to 439 at 12 ms per pixel: the tone starts in column 14.
  std::vector<GraphSample> cols = Columns(*c, 430 * 24, 440 * 24, 20, 12.0);
  ASSERT_EQ(cols.size(), 20u);
  for (size_t k = 0; k < cols.size(); ++k) EXPECT_EQ(IsSilence(cols[k]), k < 14) << k;
  // The start of the file, without lead-in, and a span at the end.
  EXPECT_EQ(Columns(*c, 0, 240, 10, 24.0).size(), 10u);
  std::vector<GraphSample> tail = Columns(*c, 990 * 24, 1000 * 24, 8, 30.0);
  EXPECT_EQ(tail.size(), 8u);
  EXPECT_FALSE(IsSilence(tail[0]));
}

// Opening again rescans but keeps the samples; nothing is decoded twice.
TEST(Mp3Controller, OpeningAgainKeepsTheSamples) {
  auto c = Open("mp3/stereo_cbr128.mp3");
  ASSERT_TRUE(c);
  int n = c->GetPreDecoder()->GetSampleCount();
  std::vector<GraphSample> before = c->GetPreDecoder()->GetPredecodedData();
  ASSERT_TRUE(c->OpenFile(WFixture("mp3/stereo_cbr128.mp3"), true, nullptr));
  EXPECT_EQ(c->GetPreDecoder()->GetSampleCount(), n);
  EXPECT_EQ(c->GetInformer()->GetFramesCount(), n + 1);
}

TEST(Mp3Controller, InstanceZeroIsSharedByAllControllers) {
  EXPECT_EQ(Mp3Controller::m_nObjectCount, 0);
  EXPECT_EQ(Mp3Controller::m_pMpg123Decoder.get(), nullptr);
  auto first = std::make_unique<Mp3Controller>();
  Mpg123Decoder* zero = Mp3Controller::m_pMpg123Decoder.get();
  ASSERT_NE(zero, nullptr);
  auto second = std::make_unique<Mp3Controller>();
  EXPECT_EQ(Mp3Controller::m_pMpg123Decoder.get(), zero);
  EXPECT_EQ(Mp3Controller::m_nObjectCount, 2);
  first.reset();
  EXPECT_EQ(Mp3Controller::m_pMpg123Decoder.get(), zero);
  second.reset();
  EXPECT_EQ(Mp3Controller::m_pMpg123Decoder.get(), nullptr);
  EXPECT_EQ(Mp3Controller::m_nObjectCount, 0);
  Mp3Controller third;
  EXPECT_NE(Mp3Controller::m_pMpg123Decoder.get(), nullptr);
}

// When the threads cannot open the file, every frame still gets a (silent)
// sample, so the samples stay in line with the frames.
TEST(Mp3Controller, UnreadableFileForTheThreadsGivesAlignedSilence) {
  ScratchDir dir;
  std::string path = dir.CopyFixture("mp3/stereo_cbr128.mp3", "gone.mp3");
  Mp3Controller c;
  ASSERT_TRUE(c.OpenFile(dir.WFile("gone.mp3"), false, nullptr));
  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_TRUE(c.RunPredecodeThread(nullptr));
  ASSERT_EQ(c.GetPreDecoder()->GetSampleCount(), c.GetInformer()->GetFramesCount() - 1);
  for (const GraphSample& s : c.GetPreDecoder()->GetPredecodedData()) EXPECT_TRUE(IsSilence(s));
}

// Damaged frames and a file cut inside a frame or a header still open and
// draw: a sample per frame but the last.
TEST(Mp3Controller, DamagedAndTruncatedFiles) {
  for (const char* f : {"mp3/truncated_midframe.mp3", "mp3/truncated_midheader.mp3", "mp3ctl/damaged.mp3"}) {
    auto c = Open(f);
    ASSERT_TRUE(c) << f;
    EXPECT_EQ(c->GetPreDecoder()->GetSampleCount(), c->GetInformer()->GetFramesCount() - 1) << f;
    EXPECT_EQ(Columns(*c, 0, static_cast<int>(c->GetFileInfo()->Length), 50, 100.0).size(), 50u);
  }
}

TEST(Mp3PreDecoder, MinMaxOfSamples) {
  auto c = Open("mp3/silence_tone.mp3");
  ASSERT_TRUE(c);
  PreDecoderMP3* p = c->GetPreDecoder();
  EXPECT_EQ(p->GetMinMax(0, 437), std::make_pair(128, 128));
  std::pair<int, int> tone = p->GetMinMax(400, 100);
  EXPECT_LT(tone.first, 128);
  EXPECT_GT(tone.second, 128);
  // Outside the samples the previous pair stays.
  EXPECT_EQ(p->GetMinMax(999, 10), tone);
  EXPECT_EQ(p->GetMinMax(-1, 10), tone);
  PreDecoderMP3 fresh(c.get(), c->GetInformer(), nullptr);
  EXPECT_EQ(fresh.GetMinMax(0, 10), std::make_pair(-1, -1));
}

// A run cancelled or abandoned while it decodes stops at a chunk boundary
// and leaves the data lock free.
TEST(Mp3PreDecoder, CancelledAndDestroyedWhileRunning) {
  auto c = Open("mp3/silence_tone.mp3", false);
  ASSERT_TRUE(c);
  std::unique_ptr<Mpg123Decoder> decoder = Mp3Controller::CreateMP3Decoder(1);
  Mpg123Decoder* d = decoder.get();
  {
    PreDecoderMP3 p(c.get(), c->GetInformer(), d);
    p.SetFramesRange(0, 1000);
    ASSERT_TRUE(p.Run());
    EXPECT_FALSE(p.Run());
    p.TerminatePredecoding();
    EXPECT_TRUE(p.TimedJoin(0));
    int n = p.GetSampleCount();
    EXPECT_TRUE(n % PreDecoderMP3::kChunkFrames == 0 || n == 999) << n;
  }
  {
    PreDecoderMP3 p(c.get(), c->GetInformer(), d);
    p.SetFramesRange(0, 1000);
    ASSERT_TRUE(p.Run());
  }
}

namespace {

class RecordingSink : public IProgress {
 public:
  int GetPosition() override { return m_nPosition; }
  void SetPosition(int position, bool) override {
    m_nPosition = position;
    m_Values.push_back(position);
  }
  int m_nPosition = 0;
  std::vector<int> m_Values;
};

}  // namespace

// The scan reports its stage, then the pre-decoding its own from the next
// hundred on, ending at base + 100.
TEST(Mp3Controller, ProgressOfTheOpening) {
  RecordingSink sink;
  Mp3Controller c;
  ASSERT_TRUE(c.OpenFile(WFixture("mp3/silence_tone.mp3"), true, &sink));
  ASSERT_FALSE(sink.m_Values.empty());
  EXPECT_EQ(sink.m_Values.back(), 200);
  for (int v : sink.m_Values) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 200);
  }
}

// Rescanning rebuilds the frame table instead of listing every frame twice.
TEST(Mp3Controller, UpdateRebuildsTheTable) {
  auto c = Open("mp3/stereo_cbr128.mp3");
  ASSERT_TRUE(c);
  int frames = c->GetInformer()->GetFramesCount();
  uint32_t length = c->GetFileInfo()->Length;
  ASSERT_TRUE(c->Update());
  EXPECT_EQ(c->GetInformer()->GetFramesCount(), frames);
  EXPECT_EQ(c->GetFileInfo()->Length, static_cast<uint32_t>(frames * c->GetFileInfo()->FrameDuration));
  EXPECT_LE(c->GetFileInfo()->Length, length);
  c->CloseFile();
  ASSERT_TRUE(c->Update());  // a closed controller opens again
  EXPECT_EQ(c->GetInformer()->GetFramesCount(), frames);
  Mp3Controller never;
  EXPECT_FALSE(never.Update());
}

// A part of the file is copied byte for byte from frame to frame; a copy
// cut short by the end of the file is a failure.
TEST(Mp3Controller, SaveFilePartCopiesFrames) {
  ScratchDir dir;
  auto c = Open("mp3/stereo_cbr128.mp3", false);
  ASSERT_TRUE(c);
  std::vector<unsigned char> file = testsupport::ReadBytes(Fixture("mp3/stereo_cbr128.mp3"));
  CMP3Info& t = *c->GetInformer();
  double fd = c->GetFileInfo()->FrameDuration;
  RecordingSink sink;
  {
    boost::filesystem::fstream out(dir.File("part.bin"), std::ios::out | std::ios::binary);
    ASSERT_TRUE(
        c->SaveFilePart(static_cast<int>(10 * fd) + 1, static_cast<int>(20 * fd), out, FileInfoStruct(), &sink));
  }
  std::vector<unsigned char> part = testsupport::ReadBytes(dir.File("part.bin"));
  EXPECT_EQ(part,
            std::vector<unsigned char>(file.begin() + t.GetFramePointer(10), file.begin() + t.GetFramePointer(30)));
  EXPECT_EQ(sink.m_Values.back(), 100);
  {
    // To the end of the file.
    boost::filesystem::fstream out(dir.File("tail.bin"), std::ios::out | std::ios::binary);
    ASSERT_TRUE(c->SaveFilePart(static_cast<int>(40 * fd) + 1, 100000, out, FileInfoStruct(), nullptr));
  }
  EXPECT_EQ(testsupport::ReadBytes(dir.File("tail.bin")),
            std::vector<unsigned char>(file.begin() + t.GetFramePointer(40), file.end()));
  {
    // An empty span, or one within a frame, writes nothing; a closed output fails.
    boost::filesystem::fstream out(dir.File("none.bin"), std::ios::out | std::ios::binary);
    EXPECT_TRUE(c->SaveFilePart(100, 0, out, FileInfoStruct(), nullptr));
    EXPECT_TRUE(
        c->SaveFilePart(static_cast<int>(5 * fd) + 1, static_cast<int>(fd / 2), out, FileInfoStruct(), nullptr));
    EXPECT_TRUE(c->SaveFilePart(0, static_cast<int>(fd) - 1, out, FileInfoStruct(), nullptr));
    boost::filesystem::fstream closed;
    EXPECT_FALSE(c->SaveFilePart(0, 1000, closed, FileInfoStruct(), nullptr));
  }
  EXPECT_TRUE(testsupport::ReadBytes(dir.File("none.bin")).empty());

  // The file shrinks after it was scanned: the copy comes up short.
  dir.CopyFixture("mp3/stereo_cbr128.mp3", "shrinks.mp3");
  auto s = std::make_unique<Mp3Controller>();
  ASSERT_TRUE(s->OpenFile(dir.WFile("shrinks.mp3"), false, nullptr));
  boost::filesystem::resize_file(dir.File("shrinks.mp3"), file.size() / 2);
  boost::filesystem::fstream out(dir.File("short.bin"), std::ios::out | std::ios::binary);
  EXPECT_FALSE(s->SaveFilePart(0, static_cast<int>(s->GetFileInfo()->Length), out, FileInfoStruct(), nullptr));
}

TEST(Mp3Controller, ReadFileData) {
  auto c = Open("mp3/stereo_cbr128.mp3", false);
  ASSERT_TRUE(c);
  std::vector<unsigned char> file = testsupport::ReadBytes(Fixture("mp3/stereo_cbr128.mp3"));
  char buf[16];
  ASSERT_EQ(c->ReadFileData(buf, 16, 100), 16);
  EXPECT_EQ(std::memcmp(buf, file.data() + 100, 16), 0);
  EXPECT_EQ(c->ReadFileData(buf, 16, static_cast<int>(file.size()) - 4), 4);
  EXPECT_EQ(c->ReadFileData(buf, 16, static_cast<int>(file.size()) + 10), 0);
  c->CloseFile();
  EXPECT_EQ(c->ReadFileData(buf, 16, 0), -1);
}
