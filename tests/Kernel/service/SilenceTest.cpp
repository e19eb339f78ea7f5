// Silence creation from the program's "Silence" folder, checked with
// ffprobe, and silence detection over a document's waveform samples.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/service/SilenceCreator.h"
#include "Kernel/service/SilenceProcessor.h"
#include "Kernel/document/VrellApp.h"
#include "platform/TextUtils.h"
#include "base/Paths.h"
#include "base/Utf8.h"
#include "tests/Kernel/document/KernelFixture.h"
#include "tests/Kernel/service/Probe.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using testsupport::TempFileNames;

namespace {

// Each rate is checked once in stereo and once in mono, so the loops below cover eighteen MP3
// silence files.
const int kRates[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// Joins the program folder, the Silence subfolder and the file name, then converts to UTF-8 for
// the byte-reading and probing helpers.
std::string SilencePath(const std::wstring& name) { return WSTR2UTF8(GetAppFolder() + L"/Silence/" + name); }

// Reads a little-endian 32-bit value at the offset; the bytes at, at+1, at+2 and at+3 must all
// exist, since operator[] does no bounds check.
uint32_t Le32(const std::vector<unsigned char>& b, size_t at) {
  // The top byte is widened to uint32_t before the 24-bit shift so a byte of 0x80 or more is not
  // shifted into the sign bit of an int; for example 40 1F 00 00 gives 8000.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

}  // namespace

TEST(SilenceFolder, BesideTheProgramInTheBuildTree) {
  ASSERT_FALSE(GetAppFolder().empty());
  const std::vector<unsigned char> header = ReadBytes(SilencePath(L"hdr.wav"));
  // Forty-four bytes is the plain RIFF/WAVE header with an empty data chunk, so the fixed offsets
  // checked below all fall inside it.
  ASSERT_EQ(header.size(), 44u);
  EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(header.begin() + 8, header.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(header[20] | header[21] << 8, 1);  // PCM
  EXPECT_EQ(header[22] | header[23] << 8, 1);  // one channel
  EXPECT_EQ(Le32(header, 24), 8000u);          // Hz
  // One channel of one byte at 8000 Hz makes the byte rate equal to the sample rate.
  EXPECT_EQ(Le32(header, 28), 8000u);          // bytes a second
  EXPECT_EQ(header[34] | header[35] << 8, 8);  // unsigned 8 bits
  EXPECT_EQ(std::string(header.begin() + 36, header.begin() + 40), "data");

  // Every one of the eighteen MP3 files must probe at its own rate and channel count and last one
  // second to within 10 ms.
  for (int rate : kRates)
    for (bool mono : {false, true}) {
      const std::wstring name = SilenceCreator::Mp3SilenceName(rate, mono);
      const Probe p = FfProbe(UTF82WSTR(SilencePath(name)));
      EXPECT_EQ(p.rate, rate) << WSTR2UTF8(name);
      EXPECT_EQ(p.channels, mono ? 1 : 2) << WSTR2UTF8(name);
      EXPECT_NEAR(p.duration, 1.0, 0.01) << WSTR2UTF8(name);
    }
}

// The test expects a bin folder beside share to map to share/tevaro, while the opt/tevaro folder
// maps to itself, and an empty path maps to an empty path.
TEST(SilenceFolder, UnderShareWhereInstalled) {
  ScratchDir dir;
  boost::filesystem::create_directories(dir.File("usr/bin"));
  boost::filesystem::create_directories(dir.File("usr/share/tevaro"));
  boost::filesystem::create_directories(dir.File("opt/tevaro"));
  EXPECT_EQ(WSTR2UTF8(AppFolderOf(dir.WFile("usr/bin"))), dir.File("usr/share/tevaro"));
  EXPECT_EQ(WSTR2UTF8(AppFolderOf(dir.WFile("opt/tevaro"))), dir.File("opt/tevaro"));
  EXPECT_EQ(AppFolderOf(L""), L"");
}

// Runs the real install rules for the data component into a scratch prefix; the command's output
// is discarded and only a zero exit status is required.
TEST(SilenceFolder, InstalledByTheInstallRules) {
  ScratchDir dir;
  ASSERT_EQ(RunCommand("cmake --install " + ShellQuote(TEVARO_BUILD_DIR) + " --component data --prefix " +
                       ShellQuote(dir.Path()) + " >/dev/null"),
            0);
  // The bin folder is made so that AppFolderOf sees the same layout as an installed program with
  // share/tevaro beside it.
  boost::filesystem::create_directories(dir.File("bin"));  // where the program goes
  const std::wstring folder = AppFolderOf(dir.WFile("bin"));
  EXPECT_EQ(WSTR2UTF8(folder), dir.File("share/tevaro"));
  // The installed header must match the build-tree copy byte for byte.
  EXPECT_EQ(ReadBytes(WSTR2UTF8(folder) + "/Silence/hdr.wav"), ReadBytes(SilencePath(L"hdr.wav")));
  for (int rate : kRates)
    for (bool mono : {false, true})
      EXPECT_TRUE(IsRegularFile(folder + L"/Silence/" + SilenceCreator::Mp3SilenceName(rate, mono)));
}

// Rates outside the table, such as 96000 or 0, get the same name as 44100 Hz stereo, whatever the
// mono flag.
TEST(SilenceNames, TableAndFallback) {
  EXPECT_EQ(SilenceCreator::Mp3SilenceName(22050, true), L"mpg2_22m.mp3");
  EXPECT_EQ(SilenceCreator::Mp3SilenceName(11025, false), L"mpg25_11s.mp3");
  EXPECT_EQ(SilenceCreator::Mp3SilenceName(48000, true), L"mpg1_48m.mp3");
  EXPECT_EQ(SilenceCreator::Mp3SilenceName(96000, true), L"mpg1_44s.mp3");
  EXPECT_EQ(SilenceCreator::Mp3SilenceName(0, false), L"mpg1_44s.mp3");
}

// With the program's own controllers.
class Mp3Silence : public ::testing::Test {
 protected:
  // The app is declared first so it is built before the two references below are bound to objects
  // it returns.
  VrellApp app;
  SilenceCreator& creator = *app.GetSilenceCreator();
  FileCtrlrManager& registry = *app.GetFileCtrlrManager();
};

// For each case the temp file must be the one-second file repeated three times byte for byte, and
// closing it must delete it.
TEST_F(Mp3Silence, CopiesOfTheSecondForEveryRateAndMode) {
  // Names in the temp folder before the loop, so that any file left behind by a case shows up at
  // the end.
  const std::set<std::string> before = TempFileNames();
  std::vector<std::pair<int, bool>> cases;
  for (int rate : kRates) cases.push_back({rate, false}), cases.push_back({rate, true});
  // 96000 Hz has no file of its own, so its expected bytes come from the fallback name and its
  // probe expects 44100 Hz stereo.
  cases.push_back({96000, true});  // falls back to two channels at 44100 Hz
  for (auto [rate, mono] : cases) {
    const std::string what = std::to_string(rate) + (mono ? " mono" : " stereo");
    IFormatController* c = creator.CreateMp3Silence(rate, mono, 3);
    ASSERT_NE(c, nullptr) << what;
    const std::wstring path = c->GetFileInfo()->FilePath;
    EXPECT_TRUE(c->GetFileInfo()->IsTemp) << what;
    const std::vector<unsigned char> second = ReadBytes(SilencePath(SilenceCreator::Mp3SilenceName(rate, mono)));
    std::vector<unsigned char> three;
    // Builds the expected content by concatenating three copies of the one-second file.
    for (int i = 0; i < 3; ++i) three.insert(three.end(), second.begin(), second.end());
    EXPECT_EQ(ReadBytes(WSTR2UTF8(path)), three) << what;

    const bool fallback = rate == 96000;
    const Probe p = FfProbe(path);
    EXPECT_EQ(p.rate, fallback ? 44100 : rate) << what;
    EXPECT_EQ(p.channels, mono && !fallback ? 1 : 2) << what;
    EXPECT_NEAR(p.duration, 3.0, 0.03) << what;
    // Length is compared as milliseconds, with the same one percent tolerance as the probed
    // duration.
    EXPECT_NEAR(static_cast<double>(c->GetFileInfo()->Length), 3000.0, 30.0) << what;

    registry.CloseFileCtrlr(c);
    EXPECT_FALSE(IsRegularFile(path)) << what;
  }
  EXPECT_EQ(TempFileNames(), before);
}

// Unsupported file types, zero or negative seconds, and an oversized WAV request must each return
// null and leave no file in the temp folder.
TEST_F(Mp3Silence, RefusalsTouchNothing) {
  const std::set<std::string> before = TempFileNames();
  EXPECT_EQ(creator.CreateSilense(FT_AAC, 44100, false, 2), nullptr);
  EXPECT_EQ(creator.CreateSilense(FT_CUE, 44100, false, 2), nullptr);
  EXPECT_EQ(creator.CreateSilense(FT_UNKNOWN, 44100, false, 2), nullptr);
  EXPECT_EQ(creator.CreateSilense(FT_MP3, 44100, false, 0), nullptr);
  EXPECT_EQ(creator.CreateSilense(FT_WAV, 44100, false, -1), nullptr);
  EXPECT_EQ(creator.CreateMp3Silence(44100, false, 0), nullptr);
  EXPECT_EQ(creator.CreateWaveSilence(0), nullptr);
  // At 8000 bytes a second, 2147483647 seconds is far beyond 4294967295 bytes, the largest 32-bit
  // size.
  EXPECT_EQ(creator.CreateWaveSilence(INT_MAX), nullptr);  // past what a WAV size field holds
  EXPECT_EQ(TempFileNames(), before);
}

TEST_F(Mp3Silence, CreateSilenseMakesMp3Seconds) {
  IFormatController* c = creator.CreateSilense(FT_MP3, 16000, true, 2);
  ASSERT_NE(c, nullptr);
  const Probe p = FfProbe(c->GetFileInfo()->FilePath);
  EXPECT_EQ(p.rate, 16000);
  EXPECT_EQ(p.channels, 1);
  EXPECT_NEAR(p.duration, 2.0, 0.02);
  registry.CloseFileCtrlr(c);
}

// The WAV silence ignores the requested 44100 Hz stereo and always comes out as 8000 Hz mono; 2000
// is two seconds in milliseconds.
TEST_F(Mp3Silence, WaveSilenceOpensAsWav) {
  const std::set<std::string> before = TempFileNames();
  IFormatController* c = creator.CreateSilense(FT_WAV, 44100, false, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetFileInfo()->FileType, FT_WAV);
  EXPECT_EQ(c->GetFileInfo()->SampleRate, 8000);
  EXPECT_EQ(c->GetFileInfo()->ChannelCount, 1);
  EXPECT_EQ(c->GetFileInfo()->Length, 2000u);
  registry.CloseFileCtrlr(c);
  EXPECT_EQ(TempFileNames(), before);
}

// A registry whose controllers open any file, for the WAV file's bytes.
class WaveSilence : public KernelTest {
 protected:
  SilenceCreator& creator = *app.GetSilenceCreator();
};

// Two seconds at 8000 bytes a second give 16000 data bytes; the RIFF size is the file size minus
// 8, so 44 + 16000 - 8 = 16036.
TEST_F(WaveSilence, HeaderSizesAndQuietBytes) {
  const std::set<std::string> before = TempFileNames();
  IFormatController* c = creator.CreateSilense(FT_WAV, 44100, false, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->GetFileInfo()->IsTemp);
  const std::wstring path = c->GetFileInfo()->FilePath;
  // The temp file's name must begin with the three letters checked here.
  EXPECT_EQ(PathFileName(path).substr(0, 3), L"ZQI");
  const std::vector<unsigned char> bytes = ReadBytes(WSTR2UTF8(path));
  ASSERT_EQ(bytes.size(), 44u + 16000u);
  EXPECT_EQ(Le32(bytes, 4), 16036u);
  EXPECT_EQ(Le32(bytes, 40), 16000u);
  std::vector<unsigned char> header = ReadBytes(SilencePath(L"hdr.wav"));
  // Only the RIFF size (offsets 4 to 7) and the data size (40 to 43) may differ from hdr.wav, so
  // they are copied in before the whole header is compared.
  for (size_t i : {4, 5, 6, 7, 40, 41, 42, 43}) header[i] = bytes[i];
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 44), header);
  // 0x80 is the midpoint of unsigned 8-bit PCM, so every data byte must be that quiet value.
  EXPECT_EQ(std::count(bytes.begin() + 44, bytes.end(), 0x80), 16000);
  const Probe p = FfProbe(path);
  EXPECT_EQ(p.rate, 8000);
  EXPECT_EQ(p.channels, 1);
  // An exact comparison works here because 16000 bytes at 8000 bytes a second is exactly 2.0
  // seconds.
  EXPECT_DOUBLE_EQ(p.duration, 2.0);
  app.GetFileCtrlrManager()->CloseFileCtrlr(c);
  EXPECT_EQ(TempFileNames(), before);
}

TEST_F(WaveSilence, UnopenedFilesAreRemoved) {
  // With opens cleared the fake controllers refuse every file, so creation must return null and
  // also remove the file it had written.
  opens = false;
  const std::set<std::string> before = TempFileNames();
  EXPECT_EQ(creator.CreateWaveSilence(1), nullptr);
  EXPECT_EQ(creator.CreateMp3Silence(44100, true, 1), nullptr);
  EXPECT_EQ(TempFileNames(), before);
}

// The second call with a count of 1 must leave only three bytes, so the earlier nine-byte output
// has to be truncated rather than appended to.
TEST(FileByMultiplying, WritesTheSourceCountTimes) {
  ScratchDir dir;
  testsupport::WriteBytes(dir.File("src"), {1, 2, 3});
  EXPECT_TRUE(SilenceCreator::FileByMultiplying(dir.WFile("src"), dir.WFile("out"), 3));
  EXPECT_EQ(ReadBytes(dir.File("out")), (std::vector<unsigned char>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
  EXPECT_TRUE(SilenceCreator::FileByMultiplying(dir.WFile("src"), dir.WFile("out"), 1));
  EXPECT_EQ(ReadBytes(dir.File("out")), (std::vector<unsigned char>{1, 2, 3}));  // emptied first

  struct Case {
    const char* what;
    std::string source, destination;
    int count;
  } cases[] = {
      {"no source", "missing", "a", 1},
      {"a folder as source", ".", "b", 1},
      {"no count", "src", "c", 0},
      {"negative count", "src", "d", -4},
      {"destination folder missing", "src", "none/e", 1},
  };
  // Each bad source, count or destination must make FileByMultiplying return false.
  for (const Case& c : cases)
    EXPECT_FALSE(
        SilenceCreator::FileByMultiplying(UTF82WSTR(dir.File(c.source)), UTF82WSTR(dir.File(c.destination)), c.count))
        << c.what;
}

// Samples of 10 ms; at -40 dB the quiet band is 126 to 128.
class SilenceIntervals : public KernelTest {
 protected:
  // A quiet sample lies inside the band and a loud one reaches well outside it on both sides.
  static constexpr GraphSample kQuiet = {126, 128, {0, 0, 0}};
  static constexpr GraphSample kLoud = {100, 156, {0, 0, 0}};
  void SetUp() override {
    KernelTest::SetUp();
    settings.Threshold = -40;
    settings.MinSilence = 500;
    settings.MinSound = 100;
  }
  // Appends n copies of one sample, each copy being 10 ms of document time.
  static void Append(std::vector<GraphSample>& s, GraphSample v, int n) { s.insert(s.end(), n, v); }
  // Puts the given samples into the controller for the tone document, so the fragments added next
  // read them.
  FakeController* Source(const std::vector<GraphSample>& samples) {
    auto* c = static_cast<FakeController*>(Ctrlr("documents/tone.mp3"));
    c->m_Samples = samples;
    return c;
  }

  SilenceSettings settings;
  SilenceProcessor& processor = *app.GetSilenceProcessor();
  // Intervals are compared below as pairs of start and length in milliseconds.
  SilenceProcessor::Intervals found;
};

// A sample is quiet only when both its minimum and its maximum lie within 126 to 128 inclusive;
// one step past either edge makes the first second count as sound, so no interval is found.
TEST_F(SilenceIntervals, QuietBandEdges) {
  struct Case {
    uint8_t min, max;
    bool quiet;
  } cases[] = {{126, 128, true}, {127, 127, true}, {125, 128, false}, {126, 129, false}};
  for (const Case& c : cases) {
    // A fresh processor and output for each case keep results from one case out of the next.
    SilenceProcessor p;
    SilenceProcessor::Intervals out;
    // Silence from the start of a document: one second of the sample, then sound.
    std::vector<GraphSample> s(100, MakeGraphSample(c.min, c.max));
    Append(s, kLoud, 20);
    // 1200 ms matches the 120 samples of 10 ms each.
    length = 1200;
    AudioFile* doc = app.GetAudioFileManager()->CreateAudioFile(L"");
    doc->AddFragment(Source(s), 0, 1200, false);
    p.GetSilenceIntervals(doc, settings, out);
    EXPECT_EQ(out.empty(), !c.quiet) << int(c.min) << " " << int(c.max);
    app.CloseFile(doc);
  }
}

// A click shorter than MinSound stays inside the silence; the silence at the
// end reaches the document's end.
TEST_F(SilenceIntervals, ClickInsideAndSilenceToTheEnd) {
  // Traced: loud 0–1000, quiet 1000–3000, a 50 ms click 3000–3050, quiet 3050–5050, loud
  // 5050–6050, quiet 6050–7550; the click is under MinSound, so the first silence runs from 1000
  // for 4050 ms.
  std::vector<GraphSample> s;
  Append(s, kLoud, 100);
  Append(s, kQuiet, 200);
  Append(s, kLoud, 5);  // 50 ms
  Append(s, kQuiet, 200);
  Append(s, kLoud, 100);
  Append(s, kQuiet, 150);
  length = 7550;
  AudioFile* doc = app.GetAudioFileManager()->CreateAudioFile(L"");
  doc->AddFragment(Source(s), 0, 7550, false);
  ASSERT_TRUE(processor.GetSilenceIntervals(doc, settings, found));
  EXPECT_EQ(found, (SilenceProcessor::Intervals{{1000, 4050}, {6050, 1500}}));

  // A click longer than MinSound splits the silence at its start.
  s[305] = s[306] = s[307] = s[308] = s[309] = s[310] = s[311] = s[312] = s[313] = s[314] = kLoud;
  // Samples 305 to 314 make the click run from 3000 to 3150, 150 ms, above MinSound; this leaves
  // silences of 2000 ms from 1000 and 1900 ms from 3150.
  SilenceProcessor::Intervals split;
  // A new document with the same fragment is built so that the changed samples are the ones read.
  app.CloseFile(doc);
  doc = app.GetAudioFileManager()->CreateAudioFile(L"");
  doc->AddFragment(Source(s), 0, 7550, false);
  ASSERT_TRUE(processor.GetSilenceIntervals(doc, settings, split));
  EXPECT_EQ(split, (SilenceProcessor::Intervals{{1000, 2000}, {3150, 1900}, {6050, 1500}}));
  // A null document gives false.
  EXPECT_FALSE(processor.GetSilenceIntervals(nullptr, settings, split));
}

// A fragment past its source's samples counts as quiet time: the intervals
// after it stay where they are.
TEST_F(SilenceIntervals, FragmentsPastTheSamplesKeepLaterIntervalsInPlace) {
  // Traced: the first fragment gives quiet from 1000 to 2000, the second adds quiet from 2000 to
  // 3000, and the third is loud until 4000 and quiet until 5000; so the first interval is 2000 ms
  // long and the last starts at 4000.
  std::vector<GraphSample> s;
  Append(s, kLoud, 100);
  Append(s, kQuiet, 100);
  length = 2000;
  FakeController* a = Source(s);
  AudioFile* doc = app.GetAudioFileManager()->CreateAudioFile(L"");
  doc->AddFragment(a, 0, 2000, false);
  doc->AddFragment(a, 5000, 1000, false);  // no samples there
  doc->AddFragment(a, 0, 2000, false);
  ASSERT_TRUE(processor.GetSilenceIntervals(doc, settings, found));
  EXPECT_EQ(found, (SilenceProcessor::Intervals{{1000, 2000}, {4000, 1000}}));
}

// A fragment that reaches past the samples: the time past them is quiet.
TEST_F(SilenceIntervals, TimePastTheSamplesIsQuiet) {
  // The samples cover 1600 ms while the fragment spans 1800, so the quiet from 1000 runs on
  // through the 200 ms past the samples, 800 ms in all.
  std::vector<GraphSample> s;
  Append(s, kLoud, 100);
  Append(s, kQuiet, 60);
  length = 1600;
  AudioFile* doc = app.GetAudioFileManager()->CreateAudioFile(L"");
  doc->AddFragment(Source(s), 0, 1800, false);
  ASSERT_TRUE(processor.GetSilenceIntervals(doc, settings, found));
  EXPECT_EQ(found, (SilenceProcessor::Intervals{{1000, 800}}));
}
