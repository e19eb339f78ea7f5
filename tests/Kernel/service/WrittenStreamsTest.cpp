// MP3 files written from ranges and joins, read back by independent tools:
// the VBR header states the stream it heads (its frame header the stream's
// own, ffprobe's duration against the frames it finds), mpg123 decodes them
// without a complaint, the sources' trailing tags stay out of the stream,
// and joins of streams that do not fit together are refused before
// anything is created.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <algorithm>
#include <cstdlib>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/document/VrellApp.h"
#include "base/Paths.h"
#include "base/Utf8.h"
#include "tests/support/DocumentsTest.h"
#include "tests/support/Mp3TestUtil.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// What the tools say of a written file.
struct Reading {
  double formatMs = 0;  // ffprobe's duration, from the VBR header where there is one
  double framesMs = 0;  // the frames ffprobe finds, each of its own duration
  std::string complaints;  // what mpg123 says beyond its banner and progress
  int status = -1;
};

Reading Read(const std::string& path) {
  Reading r;
  std::string out;
  RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ShellQuote(path), &out);
  r.formatMs = std::atof(out.c_str()) * 1000.0;
  std::vector<long> positions;
  EXPECT_TRUE(mp3test::ProbePackets(path, &positions, &r.framesMs)) << path;
  // mpg123 writes its banner and notes to stderr; keep only what warns.
  r.status = RunCommand("mpg123 -w /dev/null " + ShellQuote(path) +
                            " 2>&1 >/dev/null | grep -iE 'warn|error|note|frankenstein|big change|junk|resync|bad'",
                        &r.complaints);
  return r;
}

// Byte offsets of "TAG" in `bytes`.
std::vector<size_t> TagBlocks(const std::vector<unsigned char>& bytes) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 <= bytes.size(); ++i)
    if (bytes[i] == 'T' && bytes[i + 1] == 'A' && bytes[i + 2] == 'G') at.push_back(i);
  return at;
}

// Where the first frame of `bytes` stands: behind an ID3v2 tag, if any.
size_t FirstFrameAt(const std::vector<unsigned char>& bytes) {
  if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
  const size_t body = size_t{bytes[6]} << 21 | size_t{bytes[7]} << 14 | size_t{bytes[8]} << 7 | bytes[9];
  return 10 + body + ((bytes[5] & 0x10) ? 10 : 0);
}

class WrittenStreams : public testsupport::DocumentsTest {
 protected:
  AudioFile* Open(const std::string& fixture, const std::string& name) {
    AudioFile* doc = app.OpenFile(UTF82WSTR(dir.CopyFixture(fixture, name)), nullptr);
    EXPECT_NE(doc, nullptr) << fixture;
    return doc;
  }
  std::set<std::string> ScratchFiles() const {
    std::set<std::string> names;
    for (const auto& e : boost::filesystem::directory_iterator(dir.Path())) names.insert(e.path().filename().string());
    return names;
  }
  static int Length(AudioFile* doc) { return static_cast<int>(doc->GetFileInfo()->Length); }
  bool NewTempFilesEmpty() const { return testsupport::TempFileNames() == m_TempBefore; }

  VrellApp& app = *wxGetApp();
  testsupport::ScratchDir dir;
};

struct RateCase {
  const char* fixture;
  int rate;
};

class VbrOutputs : public WrittenStreams, public ::testing::WithParamInterface<RateCase> {};

}  // namespace

TEST_P(VbrOutputs, StateTheStreamTheyHead) {
  const RateCase& c = GetParam();
  AudioFile* a = Open(c.fixture, "a.mp3");
  AudioFile* b = Open(c.fixture, "b.mp3");
  ASSERT_TRUE(a && b);
  const double frameMs = a->GetFileInfo()->FrameDuration;
  const int length = Length(a);
  struct Output {
    const char* what;
    std::string path;
    bool written;
  } outputs[] = {
      {"a range inside", dir.File("inside.mp3"), app.CreateAudioFileFromFragment(a, 300, 1000, dir.WFile("inside.mp3"), nullptr)},
      {"a range to the end", dir.File("end.mp3"), app.CreateAudioFileFromFragment(a, 700, length - 700, dir.WFile("end.mp3"), nullptr)},
      {"the whole file", dir.File("whole.mp3"), app.CreateAudioFileFromFragment(a, 0, length, dir.WFile("whole.mp3"), nullptr)},
      {"a join", dir.File("join.mp3"), app.JoinAudioFiles({a, b}, dir.WFile("join.mp3"), nullptr)},
  };
  for (const Output& o : outputs) {
    ASSERT_TRUE(o.written) << o.what;
    const Reading r = Read(o.path);
    EXPECT_EQ(r.complaints, "") << o.what;
    EXPECT_NEAR(r.formatMs, r.framesMs, frameMs) << o.what;
    const std::vector<unsigned char> bytes = ReadBytes(o.path);
    // The written header, when there is one, is the stream's own version and rate.
    std::vector<long> positions;
    double ms = 0;
    ASSERT_TRUE(mp3test::ProbePackets(o.path, &positions, &ms));
    ASSERT_FALSE(positions.empty());
    // The Xing frame heads the stream: its header carries the version,
    // layer, rate and channel count of the stream's own first frame, and
    // its size reaches that frame.
    const size_t xing = FirstFrameAt(bytes), first = static_cast<size_t>(positions.front());
    ASSERT_LT(xing + 40, first) << o.what;
    const std::string tag = "Xing";
    EXPECT_NE(std::search(bytes.begin() + xing, bytes.begin() + first, tag.begin(), tag.end()), bytes.begin() + first)
        << o.what;
    ASSERT_EQ(bytes[xing], 0xFF) << o.what;
    const mp3test::HeaderFields header = mp3test::FieldsOf(&bytes[xing]), own = mp3test::FieldsOf(&bytes[first]);
    EXPECT_EQ(header.VersionBits, own.VersionBits) << o.what;
    EXPECT_EQ(header.LayerBits, own.LayerBits) << o.what;
    EXPECT_EQ(header.SampleRateIndex, own.SampleRateIndex) << o.what;
    EXPECT_EQ(header.ChannelMode == 3, own.ChannelMode == 3) << o.what;  // mono or not
    EXPECT_EQ(static_cast<size_t>(mp3test::FrameSize(header)), first - xing) << o.what;
    std::string probed;
    RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 " + ShellQuote(o.path),
               &probed);
    EXPECT_EQ(std::atoi(probed.c_str()), c.rate) << o.what;
    // The sources' ID3v1 tags stay out of the stream: the only one is the
    // output's own, in its last 128 bytes.
    const std::vector<size_t> tags = TagBlocks(bytes);
    ASSERT_EQ(tags.size(), 1u) << o.what;
    EXPECT_EQ(tags.front(), bytes.size() - 128) << o.what;
  }
  // The join holds both documents whole.
  EXPECT_NEAR(Read(dir.File("join.mp3")).framesMs, 2.0 * Read(dir.File("whole.mp3")).framesMs, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, VbrOutputs,
                         ::testing::Values(RateCase{"writer/vbr48.mp3", 48000}, RateCase{"writer/vbr44.mp3", 44100},
                                           RateCase{"writer/vbr32.mp3", 32000}, RateCase{"writer/vbr22.mp3", 22050},
                                           RateCase{"writer/vbr44_mono.mp3", 44100}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                           return testsupport::TestNameOf(info.param.fixture);
                         });

TEST_F(WrittenStreams, JoinsOfStreamsThatDoNotFitAreRefused) {
  AudioFile* mpeg1 = Open("editing/mpeg1.mp3", "mpeg1.mp3");
  AudioFile* mpeg2 = Open("editing/mpeg2.mp3", "mpeg2.mp3");
  AudioFile* stereo = Open("writer/vbr44.mp3", "stereo.mp3");
  AudioFile* mono = Open("writer/vbr44_mono.mp3", "mono.mp3");
  AudioFile* at48 = Open("writer/vbr48.mp3", "at48.mp3");
  AudioFile* wave = Open("editing/wave-inside.mp3", "wave.mp3");
  ASSERT_TRUE(mpeg1 && mpeg2 && stereo && mono && at48 && wave);
  const std::set<std::string> files = ScratchFiles();
  struct Case {
    std::list<AudioFile*> documents;
    std::wstring text;
  } cases[] = {
      // The texts of a paste, in its order, the first document standing for the file.
      {{mpeg1, mpeg2}, L"Unable to paste MPEG 2 Layer 3 data to MPEG 1 Layer 3 file."},
      {{mpeg2, mpeg1}, L"Unable to paste MPEG 1 Layer 3 data to MPEG 2 Layer 3 file."},
      {{mpeg1, wave}, L"Unable to paste WAV data to MP3 file."},
      {{wave, mpeg1}, L"Unable to paste MP3 data to WAV file."},
      {{wave, mpeg2}, L"Unable to paste MP3 data to WAV file."},
      // Then the rate and the channel count.
      {{stereo, at48}, L"Unable to join 48000 Hz data to 44100 Hz file."},
      {{stereo, mono}, L"Unable to join 1-channel data to 2-channel file."},
      {{mono, stereo}, L"Unable to join 2-channel data to 1-channel file."},
      {{stereo, stereo, mono}, L"Unable to join 1-channel data to 2-channel file."},
  };
  for (const Case& c : cases) {
    std::wstring refusal;
    EXPECT_FALSE(app.JoinAudioFiles(c.documents, dir.WFile("joined.mp3"), nullptr, &refusal)) << WSTR2UTF8(c.text);
    EXPECT_EQ(refusal, c.text);
    EXPECT_FALSE(app.JoinAudioFiles(c.documents, dir.WFile("joined.mp3"), nullptr));
    EXPECT_EQ(ScratchFiles(), files) << WSTR2UTF8(c.text);
    EXPECT_TRUE(NewTempFilesEmpty()) << WSTR2UTF8(c.text);
  }
  // Streams that fit are joined, and a join says no reason.
  std::wstring refusal = L"untouched";
  EXPECT_TRUE(app.JoinAudioFiles({stereo, stereo}, dir.WFile("joined.mp3"), nullptr, &refusal));
  EXPECT_EQ(refusal, L"untouched");
}

TEST_F(WrittenStreams, SourcesTrailingTagsStayOutOfTheStream) {
  for (const char* fixture : {"writer/vbr22.mp3", "mp3/id3v1_end.mp3"}) {
    SCOPED_TRACE(fixture);
    AudioFile* a = Open(fixture, "a.mp3");
    AudioFile* b = Open(fixture, "b.mp3");
    ASSERT_TRUE(a && b);
    const int length = Length(a);
    ASSERT_TRUE(app.JoinAudioFiles({a, b}, dir.WFile("join.mp3"), nullptr));
    ASSERT_TRUE(app.CreateAudioFileFromFragment(a, length / 2, length, dir.WFile("end.mp3"), nullptr));
    for (const char* out : {"join.mp3", "end.mp3"}) {
      const std::vector<unsigned char> bytes = ReadBytes(dir.File(out));
      // The output's own ID3v1 tag, in its last 128 bytes, and no other.
      EXPECT_EQ(TagBlocks(bytes), std::vector<size_t>{bytes.size() - 128}) << out;
    }
    app.CloseFile(a);
    app.CloseFile(b);
  }
}
