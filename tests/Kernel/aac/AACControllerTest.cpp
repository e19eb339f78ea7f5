// The AAC controller and its audio extraction on real ffmpeg-made files,
// with ffmpeg's own decoding as the reference.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cmath>

#include "Kernel/aac/AACController.h"
#include "Kernel/format/ControllerFactory.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/document/VrellApp.h"
#include "Kernel/aac/AudioExtractor.h"
#include "platform/TextUtils.h"
#include "Kernel/document/AudioFile.h"
#include "mp4/Mp4File.h"
#include "tests/support/Mp4TestUtil.h"
#include "tests/support/TestSupport.h"

using testsupport::Fixture;
using testsupport::WFixture;

namespace {

constexpr double kSampleMs = 23.219954648526077;

struct OpenCase {
  const char* file;
  int rate;      // the track's own
  int channels;  // the track's own
};

class AACOpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(AACOpenTest, OpensWithTheTracksOwnFormatAndA44kWaveform) {
  const OpenCase& c = GetParam();
  std::string path = Fixture(std::string("mp4/") + c.file);
  AACController ctrlr;
  ASSERT_TRUE(ctrlr.OpenFile(WFixture(std::string("mp4/") + c.file), true, nullptr));
  const FileInfoStruct& info = *ctrlr.GetFileInfo();
  EXPECT_EQ(info.FileType, FT_AAC);
  EXPECT_TRUE(info.IsOpen);
  EXPECT_EQ(info.FilePath, WFixture(std::string("mp4/") + c.file));
  EXPECT_EQ(info.FileName, UTF82WSTR(c.file));
  EXPECT_EQ(info.FileSize, static_cast<int32_t>(boost::filesystem::file_size(path)));
  EXPECT_EQ(info.SampleRate, c.rate);
  EXPECT_EQ(info.ChannelCount, c.channels);
  EXPECT_DOUBLE_EQ(info.FrameDuration, kSampleMs);
  EXPECT_TRUE(info.Title.empty());
  EXPECT_EQ(info.BitRate, 0);

  // As many samples as ffmpeg's presented audio, brought to 44100 Hz, holds
  // whole 1024-frame runs (the resampler may round by a frame).
  size_t frames = mp4test::DecodeMonoWithFfmpeg(path, c.channels).size();
  double at44k = static_cast<double>(frames) * 44100.0 / c.rate;
  size_t n = ctrlr.GetSamples().size();
  EXPECT_NEAR(static_cast<double>(n), std::floor(at44k / 1024.0), 1.0) << frames << " frames";
  EXPECT_EQ(info.Length, static_cast<uint32_t>(n * 0.023219954648526078 * 1000.0));
  EXPECT_EQ(ctrlr.GetSampleData()->size(), n);
  EXPECT_DOUBLE_EQ(ctrlr.GetSampleLength(), kSampleMs);
  for (const GraphSample& s : ctrlr.GetSamples()) {
    EXPECT_LE(s.Min, s.Max);
    EXPECT_EQ(s.Reserved[0] | s.Reserved[1] | s.Reserved[2], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AACOpenTest,
                         ::testing::Values(OpenCase{"mono44.m4a", 44100, 1}, OpenCase{"stereo44.m4a", 44100, 2},
                                           OpenCase{"mono48.m4a", 48000, 1}, OpenCase{"stereo48.m4a", 48000, 2},
                                           OpenCase{"mono22.m4a", 22050, 1}, OpenCase{"stereo22.m4a", 22050, 2},
                                           OpenCase{"surround51.m4a", 44100, 6}, OpenCase{"book.m4b", 44100, 1},
                                           OpenCase{"tagged.m4a", 44100, 2}, OpenCase{"moov_first.m4a", 44100, 2},
                                           OpenCase{"adts.aac", 44100, 1}, OpenCase{"long44.m4a", 44100, 2}),
                         [](const auto& info) { return testsupport::TestNameOf(info.param.file); });

// The waveform at 44100 Hz is ffmpeg's decoding of the same file, reduced the
// same way, up to a step or two of 8-bit rounding between two decoders.
TEST(AACController, WaveformMatchesFfmpegsDecoding) {
  // long44 has more access units than one decoding block: the blocks join seamlessly.
  for (auto [file, channels] : {std::pair{"mono44.m4a", 1}, std::pair{"stereo44.m4a", 2}, std::pair{"long44.m4a", 2}}) {
    AACController ctrlr;
    ASSERT_TRUE(ctrlr.OpenFile(WFixture(std::string("mp4/") + file), true, nullptr)) << file;
    std::vector<float> pcm = mp4test::DecodeMonoWithFfmpeg(Fixture(std::string("mp4/") + file), channels);
    const std::vector<GraphSample>& samples = ctrlr.GetSamples();
    // ffmpeg decodes the last access unit whole; the edit list ends the audio sooner.
    ASSERT_LE(samples.size(), pcm.size() / 1024) << file;
    ASSERT_GE(samples.size() + 1, pcm.size() / 1024) << file;
    for (size_t i = 0; i < samples.size(); ++i) {
      int lo = 255, hi = 0;
      for (size_t f = i * 1024; f < (i + 1) * 1024; ++f) {
        int v = std::clamp(static_cast<int>(std::lrint(pcm[f] * 128.0)), -128, 127) + 128;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      EXPECT_NEAR(samples[i].Min, lo, 2) << file << " sample " << i;
      EXPECT_NEAR(samples[i].Max, hi, 2) << file << " sample " << i;
    }
  }
}

TEST(AACController, WaveformStartsWhereTheAudioStarts) {
  // 0.2 s of silence, then a loud tone: the encoder's priming is not drawn,
  // so the tone starts in the same sample as in ffmpeg's edit-list-aware decoding.
  std::vector<float> pcm = mp4test::DecodeMonoWithFfmpeg(Fixture("mp4/silence_tone.m4a"), 1);
  size_t onset = 0;
  while (onset < pcm.size() && std::fabs(pcm[onset]) < 0.3f) ++onset;
  ASSERT_LT(onset, pcm.size());
  EXPECT_NEAR(static_cast<double>(onset), 0.2 * 44100, 200);

  AACController ctrlr;
  ASSERT_TRUE(ctrlr.OpenFile(WFixture("mp4/silence_tone.m4a"), true, nullptr));
  const std::vector<GraphSample>& s = ctrlr.GetSamples();
  size_t first = 0;
  while (first < s.size() && s[first].Max < 128 + 38) ++first;
  EXPECT_EQ(first, onset / 1024);
  for (size_t i = 0; i + 1 < onset / 1024; ++i) EXPECT_LE(s[i].Max - s[i].Min, 2) << "sample " << i;
}

TEST(AACController, TenThousandFramesGiveNineSamples) {
  // Fills of 4096, 4096 and 1808 frames: 4 + 4 + 1 samples, 208 ms.
  AACController ctrlr;
  ASSERT_TRUE(ctrlr.OpenFile(WFixture("mp4/frames10000.m4a"), true, nullptr));
  EXPECT_EQ(ctrlr.GetSamples().size(), 9u);
  EXPECT_EQ(ctrlr.GetFileInfo()->Length, 208u);
  EXPECT_EQ(ctrlr.GetFileInfo()->SampleRate, 44100);
  EXPECT_EQ(ctrlr.GetFileInfo()->ChannelCount, 1);
}

TEST(AACController, TwoSoundTracksDrawTheFirst) {
  AACController ctrlr;
  ASSERT_TRUE(ctrlr.OpenFile(WFixture("mp4/two_tracks.m4a"), true, nullptr));
  EXPECT_EQ(ctrlr.GetFileInfo()->ChannelCount, 1);
  EXPECT_GT(ctrlr.GetSamples().size(), 15u);
}

class AACRefusalTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AACRefusalTest, DoesNotOpenAndLeavesItsInformation) {
  testsupport::ScratchDir dir;
  std::string name = GetParam();
  std::string path;
  if (name == "empty.m4a") {
    path = dir.File(name);
    testsupport::WriteBytes(path, {});
  } else if (name == "mpeg.aac") {
    path = dir.CopyFixture("mp4/mpeg_inside.m4a", name);  // MP3 under an ADTS name
  } else if (name == "adts.m4a") {
    path = dir.CopyFixture("mp4/adts.aac", name);  // ADTS is taken under its own name only
  } else if (name == "missing.m4a") {
    path = dir.File(name);
  } else {
    path = Fixture("mp4/" + name);
  }
  AACController ctrlr;
  EXPECT_FALSE(ctrlr.OpenFile(UTF82WSTR(path), true, nullptr));
  EXPECT_FALSE(ctrlr.GetFileInfo()->IsOpen);
  EXPECT_TRUE(ctrlr.GetFileInfo()->FilePath.empty());
  EXPECT_EQ(ctrlr.GetFileInfo()->Length, 0u);
  EXPECT_TRUE(ctrlr.GetSamples().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, AACRefusalTest,
                         ::testing::Values("alac.m4a", "mpeg_inside.m4a", "truncated_moov.m4a", "truncated_mdat.m4a",
                                           "bad_stsz.m4a", "bad_stco.m4a", "empty.m4a", "missing.m4a", "mpeg.aac",
                                           "adts.m4a"),
                         [](const auto& info) { return testsupport::TestNameOf(info.param); });

// The reason a file does not open reaches the registry, whose caller puts
// it in the window's message.
TEST(AACController, TheRegistryKeepsWhyAFileDidNotOpen) {
  struct Case {
    const char* fixture;
    std::wstring why;
  };
  const Case cases[] = {
      {"mp4/fragmented.m4a", L"fragmented MP4 files are not supported"},
      {"mp4/video_only.mp4", L"no sound track"},
      {"mp4/alac.m4a", L"the sound track is not AAC ('alac')"},
      {"repro/mp4-optimize-rewrites-sample-bytes-size0-box.m4a",
       L"damaged sample table of track 1: sample 1 overlaps the header of the box 'junk' that holds its chunk"},
  };
  testsupport::ScratchDir dir;
  FileCtrlrManager reg;
  for (const Case& c : cases) {
    const std::string path = dir.CopyFixture(c.fixture, "song.m4a");
    Failure why;
    EXPECT_EQ(reg.CreateFileCtrlr(UTF82WSTR(path), nullptr, true, &why), nullptr) << c.fixture;
    EXPECT_EQ(UTF82WSTR(why.Text()), c.why) << c.fixture;
  }
  Failure why;
  IFormatController* opened = reg.CreateFileCtrlr(WFixture("mp4/stereo44.m4a"), nullptr, true, &why);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(UTF82WSTR(why.Text()), L"");
  reg.CloseFileCtrlr(opened);
}

TEST(AACController, DrawDataColumns) {
  AACController ctrlr;
  ASSERT_TRUE(ctrlr.OpenFile(WFixture("mp4/frames10000.m4a"), true, nullptr));
  const std::vector<GraphSample>& s = ctrlr.GetSamples();
  ASSERT_EQ(s.size(), 9u);
  std::list<GraphSample> out;
  EXPECT_TRUE(ctrlr.GetDrawData(0, 1000, out, 0, 40.0));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(ctrlr.GetDrawData(0, 1000, out, -1, 40.0));

  // One column per sample: copies.
  out.clear();
  ASSERT_TRUE(ctrlr.GetDrawData(0, 209, out, 9, 23.2));
  std::vector<GraphSample> cols(out.begin(), out.end());
  ASSERT_EQ(cols.size(), 9u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(cols[i].Max, s[i].Max) << i;

  // Three samples per column merge; columns past the end repeat the last sample.
  out.clear();
  ASSERT_TRUE(ctrlr.GetDrawData(0, 4 * 3 * 23, out, 4, 69.0));
  cols.assign(out.begin(), out.end());
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(cols[1].Min, std::min({s[2].Min, s[3].Min, s[4].Min}));  // i0 = 2, i1 = 5
  EXPECT_EQ(cols[1].Max, std::max({s[2].Max, s[3].Max, s[4].Max}));
  EXPECT_EQ(cols[3].Max, s[8].Max);
  out.clear();
  ASSERT_TRUE(ctrlr.GetDrawData(5000, 6000, out, 3, 333.0));
  for (const GraphSample& c : out) EXPECT_EQ(c.Max, s.back().Max);

  // A span that starts before the file reads from sample 0.
  out.clear();
  ASSERT_TRUE(ctrlr.GetDrawData(-100, -50, out, 2, 25.0));
  for (const GraphSample& c : out) EXPECT_EQ(c.Max, s[0].Max);

  // An inverted span gives empty columns.
  out.clear();
  ASSERT_TRUE(ctrlr.GetDrawData(200, 0, out, 2, 1.0));
  for (const GraphSample& c : out) EXPECT_EQ(c.Max, 0);

  // A controller without samples draws silence.
  AACController none;
  out.clear();
  ASSERT_TRUE(none.GetDrawData(0, 1000, out, 3, 333.0));
  ASSERT_EQ(out.size(), 3u);
  for (const GraphSample& c : out) EXPECT_TRUE(c.Min == 128 && c.Max == 128);
}

TEST(AudioExtractor, ReducesAFillToBuckets) {
  AudioExtractor ex;
  std::vector<GraphSample> out = {MakeGraphSample(1, 2)};
  unsigned char none[1] = {0};
  EXPECT_FALSE(ex.CreateSamples(none, 0, out, 1));
  EXPECT_EQ(out.size(), 1u);  // untouched

  // Ten bytes in three buckets of 3.33: [0, 4), [4, 7), [7, 10).
  // Signed PCM -128 ... 127 becomes 0 ... 255 around 128.
  unsigned char data[10] = {0x00, 0x10, 0xF0, 0x00, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x01};
  ASSERT_TRUE(ex.CreateSamples(data, 10, out, 3));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Min, 128 - 16);
  EXPECT_EQ(out[0].Max, 128 + 16);
  EXPECT_EQ(out[1].Min, 128);
  EXPECT_EQ(out[1].Max, 255);
  EXPECT_EQ(out[2].Min, 0);
  EXPECT_EQ(out[2].Max, 129);

  // No whole bucket: nothing.
  ASSERT_TRUE(ex.CreateSamples(data, 10, out, 0));
  EXPECT_TRUE(out.empty());

  EXPECT_EQ(ex.GetSampleByIndex(0), nullptr);
  EXPECT_EQ(ex.GetFileDuration(), 0);
  EXPECT_EQ(ex.GetFileSampleRate(), 44100);
  EXPECT_EQ(ex.GetFileChannelCount(), 2);
}

TEST(AudioExtractor, IndexOutOfRangeGivesTheLastSample) {
  AudioExtractor ex;
  ASSERT_TRUE(ex.EtractAudioFromFile(WFixture("mp4/frames10000.m4a")));
  ASSERT_EQ(ex.GetSampleCount(), 9);
  EXPECT_EQ(ex.GetSampleByIndex(8), &ex.GetSamples()[8]);
  EXPECT_EQ(ex.GetSampleByIndex(9), &ex.GetSamples()[8]);
  EXPECT_EQ(ex.GetSampleByIndex(-1), &ex.GetSamples()[8]);
  EXPECT_EQ(ex.GetFileDuration(), 208);
}

TEST(AACController, TheRegistryMakesAACControllers) {
  std::unique_ptr<IFormatController> made(NewFormatController(FT_AAC));
  EXPECT_NE(dynamic_cast<AACController*>(made.get()), nullptr);

  FileCtrlrManager reg;
  IFormatController* c = reg.CreateFileCtrlr(WFixture("documents/tone.m4a"), nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetFileInfo()->FileType, FT_AAC);
  EXPECT_EQ(reg.CreateFileCtrlr(WFixture("documents/tone.m4a"), nullptr), c);
  // MPEG audio under an m4a name is AAC by name but does not open.
  EXPECT_EQ(reg.CreateFileCtrlr(WFixture("documents/mpeg-inside.M4A"), nullptr), nullptr);
  reg.CloseFileCtrlr(c);

  VrellApp app;
  AudioFile* doc = app.OpenFile(WFixture("mp4/stereo44.m4a"), nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_GT(doc->GetFileInfo()->Length, 400u);
  EXPECT_EQ(doc->GetFileInfo()->FileType, FT_AAC);
  app.CloseFile(doc);
}

}  // namespace

namespace {

TEST(AACController, AdtsBehindATagOrCutShort) {
  testsupport::ScratchDir dir;
  std::vector<unsigned char> adts = testsupport::ReadBytes(Fixture("mp4/adts.aac"));
  AACController plain;
  ASSERT_TRUE(plain.OpenFile(WFixture("mp4/adts.aac"), true, nullptr));

  // An ID3v2 tag of 20 bytes before the stream is passed over.
  std::vector<unsigned char> tagged(30 + adts.size(), 0);
  const unsigned char header[] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
  std::copy(std::begin(header), std::end(header), tagged.begin());
  std::copy(adts.begin(), adts.end(), tagged.begin() + 30);
  testsupport::WriteBytes(dir.File("tagged.aac"), tagged);
  AACController withTag;
  ASSERT_TRUE(withTag.OpenFile(dir.WFile("tagged.aac"), true, nullptr));
  EXPECT_EQ(withTag.GetSamples().size(), plain.GetSamples().size());

  // A stream cut inside its last frame keeps the whole frames before it.
  std::vector<unsigned char> cut(adts.begin(), adts.end() - 40);
  testsupport::WriteBytes(dir.File("cut.aac"), cut);
  AACController shorter;
  ASSERT_TRUE(shorter.OpenFile(dir.WFile("cut.aac"), true, nullptr));
  EXPECT_LE(shorter.GetSamples().size(), plain.GetSamples().size());
  EXPECT_GE(shorter.GetSamples().size() + 2, plain.GetSamples().size());

  // Nothing but a header.
  testsupport::WriteBytes(dir.File("header.aac"), std::vector<unsigned char>(adts.begin(), adts.begin() + 7));
  AACController none;
  EXPECT_FALSE(none.OpenFile(dir.WFile("header.aac"), true, nullptr));
}

}  // namespace

namespace {

// Durations that a damaged time-to-sample table claims are bounded by what an
// access unit can decode to: the file opens with the audio it has, and no
// buffer is sized from the claim.
TEST(AACController, DamagedDurationsAreBoundedByWhatAUnitDecodesTo) {
  struct Case {
    const char* file;
    size_t samples;  // 1024-frame samples of the audio the file holds
    size_t silent;   // of them at the end, silent
  };
  // 23 units of 1024 frames, each claiming 0x7FFFFFFF units of time; the
  // edit ends 23074 frames in. Then the same units with the last one
  // undecodable and claiming 0xFFFFFFFF: one unit of silence.
  for (const Case& c : {Case{"repro/aac-open-stts-huge-delta.m4a", 23074 / 1024, 0},
                        Case{"repro/aac-open-undecodable-unit-huge-duration.m4a", 23, 1}}) {
    AACController ctrlr;
    ASSERT_TRUE(ctrlr.OpenFile(WFixture(c.file), true, nullptr)) << c.file;
    const std::vector<GraphSample>& s = ctrlr.GetSamples();
    ASSERT_EQ(s.size(), c.samples) << c.file;
    for (size_t i = 1; i < s.size(); ++i) {  // the first is the encoder's priming
      bool silent = s[i].Min == 128 && s[i].Max == 128;
      EXPECT_EQ(silent, i + c.silent >= s.size()) << c.file << " sample " << i;
    }
    EXPECT_EQ(ctrlr.GetFileInfo()->Length, static_cast<uint32_t>(ctrlr.GetSamples().size() * kSampleMs)) << c.file;
  }
}

}  // namespace
