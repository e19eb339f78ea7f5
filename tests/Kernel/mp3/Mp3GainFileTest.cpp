// MP3Gain's operations on whole files, with real MP3 controllers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

#include "Kernel/mp3/MP3Gain.h"
#include "Kernel/mp3/MP3Info.h"
#include "Kernel/mp3/Mp3Controller.h"
#include "base/Multiplicator.h"
#include "Kernel/document/VrellApp.h"
#include "platform/TextUtils.h"
#include "tests/Kernel/mp3/GainTestUtil.h"
#include "tests/support/Mp3TestUtil.h"
#include "tests/support/TestSupport.h"

using gaintest::Bytes;
namespace fs = boost::filesystem;

namespace {

constexpr double kFrameMs = 1152 * 1000.0 / 44100;

ino_t Inode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

// Every committed file named .mp3, as a path below the fixtures folder.
std::vector<std::string> AllMp3Fixtures() {
  std::vector<std::string> names;
  const fs::path root = testsupport::Fixture("");
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    // The wav area holds RIFF/WAVE data under .mp3 names; the reproducers
    // of faults are replayed by the fuzz targets, some before their fix.
    if (fs::is_directory(it->path()) && (it->path().filename() == "wav" || it->path().filename() == "repro"))
      it.disable_recursion_pending();
    if (it->path().extension() == ".mp3") names.push_back(it->path().lexically_relative(root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

class Mp3GainEveryFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(Mp3GainEveryFixture, WholeFileGainChangesOnlyTheOwnedBits) {
  testsupport::ScratchDir dir;
  Multiplicator plus3;
  plus3.SetGainForFragment(0, 10000000, 3.0);  // 2 steps
  const std::string path = dir.CopyFixture(GetParam(), "work.mp3");
  const Bytes original = testsupport::ReadBytes(path);
  const std::wstring text = MP3Gain().ApplyTheGain(UTF82WSTR(path), &plus3, nullptr);
  const Bytes result = testsupport::ReadBytes(path);
  if (!text.empty()) {
    // Files that hold no MP3 stream at all are refused and stay as they are.
    EXPECT_EQ(text.rfind(L"Unable to apply gain.", 0), 0u) << WSTR2UTF8(text);
    EXPECT_EQ(result, original);
    EXPECT_LT(gaintest::FrameTable(path).size(), 2u);
    return;
  }
  EXPECT_EQ(result, gaintest::ExpectedAfterSteps(original, gaintest::FrameTable(path), 2, result));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mp3GainEveryFixture, ::testing::ValuesIn(AllMp3Fixtures()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// A frame whose sync byte is gone holds the bytes of a header 200 bytes
// into its audio data. The frame table keeps every real frame that still
// has its header and takes none from inside audio data; a gain then changes
// the real frames' gains and CRC words and nothing else.
TEST(Mp3GainFile, FalseSyncInsideADamagedFrame) {
  testsupport::ScratchDir dir;
  const std::string path = dir.CopyFixture("repro/mp3-walk-false-sync-in-damaged-frame.mp3", "work.mp3");
  const Bytes original = testsupport::ReadBytes(path);
  // The frames by their sizes, one after the other from the start
  // (MPEG-1 Layer III at 44100 Hz), the damaged one included.
  static const int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  std::vector<int> frames;
  for (size_t p = 0; p + 4 <= original.size();) {
    const int size = 144000 * kKbps[original[p + 2] >> 4] / 44100 + ((original[p + 2] >> 1) & 1);
    ASSERT_GT(size, 0);
    frames.push_back(static_cast<int>(p));
    p += static_cast<size_t>(size);
  }
  // The first is the Info frame; the damaged one has no header left to find.
  std::vector<int> real;
  for (size_t i = 1; i < frames.size(); ++i)
    if (original[static_cast<size_t>(frames[i])] == 0xFF) real.push_back(frames[i]);
  ASSERT_EQ(real.size() + 2, frames.size());
  EXPECT_EQ(gaintest::FrameTable(path), real);

  Multiplicator plus3;
  plus3.SetGainForFragment(0, 10000000, 3.0);  // 2 steps
  ASSERT_EQ(MP3Gain().ApplyTheGain(UTF82WSTR(path), &plus3, nullptr), L"");
  const Bytes result = testsupport::ReadBytes(path);
  EXPECT_EQ(result, gaintest::ExpectedAfterSteps(original, real, 2, result));
}

// The first frame is MPEG-2.5, later bytes hold MPEG-2 headers. After a lost
// sync a header of another version than the stream's counts for none: taken,
// its frame would be measured by the stream's version and the gain would be
// written into bytes the header's own layout does not put there.
TEST(Mp3GainFile, AHeaderOfAnotherVersionAfterALostSyncIsNoFrame) {
  testsupport::ScratchDir dir;
  const std::string path = dir.CopyFixture("repro/mp3-walk-resync-mixed-versions.mp3", "work.mp3");
  const Bytes original = testsupport::ReadBytes(path);
  const std::vector<int> table = gaintest::FrameTable(path);
  ASSERT_FALSE(table.empty());
  const int firstVersion = (original[static_cast<size_t>(table.front()) + 1] >> 3) & 3;
  for (int offset : table) EXPECT_EQ((original[static_cast<size_t>(offset) + 1] >> 3) & 3, firstVersion) << offset;

  Multiplicator plus3;
  plus3.SetGainForFragment(0, 10000000, 3.0);  // 2 steps
  // The frames of the stream's own version take the gain.
  ASSERT_EQ(MP3Gain().ApplyTheGain(UTF82WSTR(path), &plus3, nullptr), L"");
  const Bytes result = testsupport::ReadBytes(path);
  EXPECT_NE(result, original);
  EXPECT_EQ(result, gaintest::ExpectedAfterSteps(original, table, 2, result));
}

// After a lost sync, a header inside a frame's audio data whose own frame
// would end at a tag's mark that is no tag: "LYRICSBEGIN" behind a 48 kHz
// header, "TAG", an ID3v2 header of size 0 with audio behind it, and a bare
// "ID3" behind one of the stream's own rate. Every frame of the table is one
// that libmpg123 decodes, and a gain changes those frames' gain fields and
// nothing else: not the audio bytes under the false header. The bare "ID3"
// is no tag to skip either: the scan goes on to the file's last frame.
TEST(Mp3GainFile, AFalseHeaderWhoseFrameEndsAtATagsMarkIsNoFrame) {
  const struct {
    const char* File;
    int FalseHeader;
    int Mark;  // where its frame would end
  } cases[] = {
      {"repro/mp3gain-resync-false-header-ends-at-lyrics3-mark.mp3", 8459, 8459 + 288},
      {"repro/mp3gain-resync-false-header-ends-at-tag-mark.mp3", 8459, 8459 + 208},
      {"repro/mp3gain-resync-false-header-ends-at-id3v23-size0.mp3", 8459, 8459 + 208},
      {"repro/mp3gain-resync-false-header-ends-at-id3-bare.mp3", 8459, 8459 + 208},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    testsupport::ScratchDir dir;
    const std::string path = dir.CopyFixture(c.File, "work.mp3");
    const Bytes original = testsupport::ReadBytes(path);
    ASSERT_EQ(original[static_cast<size_t>(c.FalseHeader)], 0xFF);
    std::vector<long> decoded;
    ASSERT_TRUE(mp3test::Mpg123Frames(path, &decoded));
    const std::vector<int> table = gaintest::FrameTable(path);
    std::vector<long> missing;
    std::set_difference(decoded.begin(), decoded.end(), table.begin(), table.end(), std::back_inserter(missing));
    std::vector<long> extra;
    std::set_difference(table.begin(), table.end(), decoded.begin(), decoded.end(), std::back_inserter(extra));
    EXPECT_EQ(extra, std::vector<long>());
    // The real frame at 8359 holds the mark's bytes besides its own, so no
    // header stands where it ends: nothing confirms it, and it keeps its gain.
    EXPECT_EQ(missing, std::vector<long>({8359}));

    Multiplicator plus3;
    plus3.SetGainForFragment(0, 10000000, 3.0);  // 2 steps
    ASSERT_EQ(MP3Gain().ApplyTheGain(UTF82WSTR(path), &plus3, nullptr), L"");
    const Bytes result = testsupport::ReadBytes(path);
    EXPECT_EQ(result, gaintest::ExpectedAfterSteps(original, table, 2, result));
    EXPECT_TRUE(std::equal(original.begin() + c.FalseHeader, original.begin() + c.Mark, result.begin() + c.FalseHeader));
  }
}

// lame frames followed by an APE v1 tag, which has no header and so no mark
// where it begins: one frame alone, three with junk ahead of the last, and
// one frame with an enhanced tag's block and the ID3v1 tag behind the APE
// tag. The tag's footer reaches back to where the last frame ends, so that
// frame is the stream's: the file opens, with the three frames that
// libmpg123 decodes (it decodes no frame alone), and a gain raises the gains
// of all but the last (here the second's too).
TEST(Mp3GainFile, FramesBeforeAnApeTagWithoutAHeader) {
  const Bytes lame = testsupport::ReadBytes(testsupport::Fixture("mp3/frames3.mp3"));
  ASSERT_EQ(lame.size(), 3u * 418);
  auto frames = [&](int from, int count) {
    return Bytes(lame.begin() + from * 418, lame.begin() + (from + count) * 418);
  };
  struct Case {
    std::string Name;
    Bytes File;
    std::vector<int> Table;
    Bytes Behind;  // what follows the APE tag
  };
  Bytes enhancedAndId3v1 = {'T', 'A', 'G', '+'};
  enhancedAndId3v1.resize(227, 0);
  mp3test::Append(enhancedAndId3v1, {'T', 'A', 'G'});
  enhancedAndId3v1.resize(227 + 128, 0);
  std::vector<Case> cases = {{"one frame", frames(0, 1), {0}, {}},
                             {"three frames, junk ahead of the last", frames(0, 2), {0, 418, 886}, {}},
                             {"one frame, the tag before an enhanced tag", frames(0, 1), {0}, enhancedAndId3v1}};
  mp3test::Append(cases[1].File, Bytes(50, 0x11));
  mp3test::Append(cases[1].File, frames(2, 1));
  for (Case& c : cases) {
    SCOPED_TRACE(c.Name);
    mp3test::Append(c.File, mp3test::ApeTagWithoutHeader());
    mp3test::Append(c.File, c.Behind);
    testsupport::ScratchDir dir;
    const std::string path = dir.File("work.mp3");
    testsupport::WriteBytes(path, c.File);
    std::vector<long> decoded;
    ASSERT_TRUE(mp3test::Mpg123Frames(path, &decoded));
    if (c.Table.size() > 1) {
      EXPECT_EQ(decoded, std::vector<long>(c.Table.begin(), c.Table.end()));
    }
    {
      Mp3Controller controller;
      ASSERT_TRUE(controller.OpenFile(UTF82WSTR(path), false, nullptr)) << controller.OpenFailure().Text();
      EXPECT_EQ(controller.GetInformer()->m_FrameOffsets, c.Table);
    }
    Multiplicator plus3;
    plus3.SetGainForFragment(0, 10000000, 3.0);  // 2 steps
    ASSERT_EQ(MP3Gain().ApplyTheGain(UTF82WSTR(path), &plus3, nullptr), L"");
    const Bytes result = testsupport::ReadBytes(path);
    EXPECT_EQ(result, gaintest::ExpectedAfterSteps(c.File, c.Table, 2, result));
  }
}

// A frame whose sync byte is gone holds an ID3v2 header in its audio data
// whose size would end inside the fifth frame behind it. After the lost sync
// the search takes it for no tag, as nothing a tag ends at stands there: the
// table is the stream's frames (by ffprobe, before the damage) less the
// damaged one, and a gain raises every one of them.
TEST(Mp3GainFile, AnId3v2HeaderInADamagedFrameHidesNoFrames) {
  const std::string lame = testsupport::Fixture("mp3/stereo_cbr128.mp3");
  std::vector<long> packets;
  double ms = 0;
  ASSERT_TRUE(mp3test::ProbePackets(lame, &packets, &ms));
  ASSERT_GT(packets.size(), 40u);
  Bytes file = testsupport::ReadBytes(lame);
  const long damaged = packets[30];
  file[static_cast<size_t>(damaged)] = 0;
  mp3test::Put(file, static_cast<size_t>(damaged) + 100, {'I', 'D', '3', 3, 0, 0, 0, 0, 0x0F, 0});  // 1930 bytes
  ASSERT_GT(damaged + 100 + 1930, packets[34]);
  std::vector<long> expected = packets;
  expected.erase(expected.begin() + 30);

  testsupport::ScratchDir dir;
  const std::string path = dir.File("work.mp3");
  testsupport::WriteBytes(path, file);
  const std::vector<int> table = gaintest::FrameTable(path);
  EXPECT_EQ(std::vector<long>(table.begin(), table.end()), expected);
  Multiplicator plus3;
  plus3.SetGainForFragment(0, 10000000, 3.0);  // 2 steps
  ASSERT_EQ(MP3Gain().ApplyTheGain(UTF82WSTR(path), &plus3, nullptr), L"");
  const Bytes result = testsupport::ReadBytes(path);
  EXPECT_EQ(result, gaintest::ExpectedAfterSteps(file, table, 2, result));
}

// Bytes ahead of a lame stream that hold a header word of another MPEG
// version, and a first audio frame whose bit-rate index was damaged to 15.
// The stream's first frame is one that a frame of its version follows, so
// the words ahead of it are no frames and every real frame is found: the
// table is ffprobe's packets of the stream, the length ffprobe's, and a gain
// changes the real frames' gain fields and nothing ahead of them.
TEST(Mp3GainFile, HeaderWordsAheadOfTheStreamAreNoFrames) {
  testsupport::ScratchDir dir;
  const Bytes lame = testsupport::ReadBytes(testsupport::Fixture("mp3/stereo_vbr.mp3"));  // lame -V 2
  std::vector<long> lamePackets;
  double lameMs = 0;
  ASSERT_TRUE(mp3test::ProbePackets(testsupport::Fixture("mp3/stereo_vbr.mp3"), &lamePackets, &lameMs));
  ASSERT_EQ(std::string(lame.begin() + 36, lame.begin() + 40), "Xing");
  const Bytes falseHeader = {0xFF, 0xE3, 0x18, 0xC4};  // MPEG-2.5 Layer III, 8 kbit/s, 8000 Hz
  struct Case {
    std::string Name;
    Bytes File;
    std::vector<long> Packets;  // the frames of the real stream, by ffprobe
    double Ms;                  // and their length
  };
  std::vector<Case> cases;
  {
    Bytes file = {0x00, 0x11, 0xFF, 0xE3, 0x18, 0xC4, 0x55, 0x66, 0x77, 0x88};
    mp3test::Append(file, lame);
    std::vector<long> shifted = lamePackets;
    for (long& p : shifted) p += 10;
    cases.push_back({"ten stray bytes", file, shifted, lameMs});
  }
  {
    Bytes file = lame;
    mp3test::Put(file, 0x9C + 4, falseHeader);  // in the LAME tag's encoder string
    cases.push_back({"a header word in the LAME tag", file, lamePackets, lameMs});
  }
  {
    const std::string repro = testsupport::Fixture("repro/mp3-damaged-first-header-false-version-drops-stream.mp3");
    std::vector<long> packets;
    double ms = 0;
    ASSERT_TRUE(mp3test::ProbePackets(repro, &packets, &ms));
    cases.push_back({"a damaged first audio frame", testsupport::ReadBytes(repro), packets, ms});
  }
  {
    // ffprobe takes the Info frame behind the junk for audio.
    const std::string repro = testsupport::Fixture("repro/mp3-junk-prefix-false-header-drops-stream.mp3");
    std::vector<long> packets;
    double ms = 0;
    ASSERT_TRUE(mp3test::ProbePackets(repro, &packets, &ms));
    const Bytes file = testsupport::ReadBytes(repro);
    ASSERT_FALSE(packets.empty());
    ASSERT_EQ(std::string(file.begin() + packets[0] + 36, file.begin() + packets[0] + 40), "Info");
    packets.erase(packets.begin());
    cases.push_back(
        {"300 bytes of junk", file, packets, ms * static_cast<double>(packets.size()) / (packets.size() + 1)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File("work.mp3");
    testsupport::WriteBytes(path, c.File);
    std::vector<int> table;
    {
      Mp3Controller controller;
      ASSERT_TRUE(controller.OpenFile(UTF82WSTR(path), false, nullptr));
      table = controller.GetInformer()->m_FrameOffsets;
      EXPECT_EQ(std::vector<long>(table.begin(), table.end()), c.Packets);
      EXPECT_NEAR(controller.GetFileInfo()->Length, c.Ms, 1.0);
      EXPECT_EQ(controller.GetFileInfo()->SampleRate, 44100);
      controller.CloseFile();
    }
    ASSERT_GT(table.size(), 2u);
    Multiplicator plus3;
    plus3.SetGainForFragment(0, 10000000, 3.0);  // 2 steps
    ASSERT_EQ(MP3Gain().ApplyTheGain(UTF82WSTR(path), &plus3, nullptr), L"");
    const Bytes result = testsupport::ReadBytes(path);
    EXPECT_EQ(result, gaintest::ExpectedAfterSteps(c.File, table, 2, result));
    EXPECT_TRUE(std::equal(c.File.begin(), c.File.begin() + table.front(), result.begin()));
  }
}

TEST(Mp3GainFile, EnvelopeIsReadAtEachFrameStart) {
  testsupport::ScratchDir dir;
  const std::string path = dir.CopyFixture("mp3gain/mpeg1_stereo_crc.mp3");
  const Bytes original = testsupport::ReadBytes(path);
  Multiplicator envelope;
  envelope.SetFileDuration(1500);
  envelope.SetGainForFragment(0, 500, 6.0);           // 4 steps
  envelope.SetGainForFragment(1000, 400, -2.25);      // -1 step
  envelope.SetGainForFragment(300, 100, 0.75, 0.75);  // +0.75 on top: 5 steps
  ASSERT_EQ(MP3Gain().ApplyTheGain(UTF82WSTR(path), &envelope, nullptr), L"");
  auto steps = [](int i) {
    int ms = static_cast<int>(kFrameMs * i);
    if (ms >= 300 && ms < 400) return 5;
    if (ms < 500) return 4;
    if (ms >= 1000 && ms < 1400) return -1;
    return 0;
  };
  const Bytes result = testsupport::ReadBytes(path);
  EXPECT_EQ(result, gaintest::ExpectedAfterSteps(original, gaintest::FrameTable(path), steps, result));
  EXPECT_EQ(gaintest::CrcMismatches(path), 0);
}

TEST(Mp3GainFile, FadesAreRampsLinearInAmplitude) {
  testsupport::ScratchDir dir;
  for (bool in : {true, false}) {
    const std::string path = dir.CopyFixture("mp3gain/mpeg2_stereo_plain.mp3");
    const Bytes original = testsupport::ReadBytes(path);
    const std::vector<int> table = gaintest::FrameTable(path);
    MP3Gain gain;
    ASSERT_EQ(in ? gain.FadeIn(UTF82WSTR(path), nullptr) : gain.FadeOut(UTF82WSTR(path), nullptr), L"");
    const double n = static_cast<double>(table.size());
    // FadeIn falls from 0 dB to -40 dB, FadeOut rises from -40 dB to 0 dB.
    auto steps = [in, n](int i) {
      const double xs = in ? 1.0 : 0.01, xe = in ? 0.01 : 1.0;
      return static_cast<int>(std::floor(20 * std::log10(xs + (xe - xs) * i / n) / 1.5 + 0.5));
    };
    const Bytes result = testsupport::ReadBytes(path);
    EXPECT_EQ(result, gaintest::ExpectedAfterSteps(original, table, steps, result)) << in;
  }
}

TEST(Mp3GainFile, NothingToDo) {
  testsupport::ScratchDir dir;
  const std::string path = dir.CopyFixture("mp3gain/mpeg1_mono_plain.mp3");
  const Bytes original = testsupport::ReadBytes(path);
  const ino_t inode = Inode(path);
  MP3Gain gain;
  EXPECT_EQ(gain.Normalize(UTF82WSTR(path), 0, false, nullptr), L"");
  EXPECT_EQ(Inode(path), inode);  // not even replaced
  EXPECT_EQ(gain.ApplyGain(UTF82WSTR(path), 0, 0, nullptr), L"");
  EXPECT_EQ(testsupport::ReadBytes(path), original);

  // One frame: it is the last frame, so nothing changes.
  const std::string two = testsupport::Fixture("mp3gain/one_frame.mp3");  // lame wrote two
  const std::vector<int> table = gaintest::FrameTable(two);
  ASSERT_GE(table.size(), 2u);
  const Bytes both = testsupport::ReadBytes(two);
  const Bytes first(both.begin(), both.begin() + table[1]);
  const std::string one = dir.File("one.mp3");
  testsupport::WriteBytes(one, first);
  Multiplicator plus;
  plus.SetGainForFragment(0, 1000, 9.0);
  EXPECT_EQ(gain.ApplyTheGain(UTF82WSTR(one), &plus, nullptr), L"");
  EXPECT_EQ(testsupport::ReadBytes(one), first);
}

TEST(Mp3GainFile, Refusals) {
  testsupport::ScratchDir dir;
  MP3Gain gain;
  Multiplicator plus;
  plus.SetGainForFragment(0, 1000, 3.0);
  EXPECT_EQ(gain.ApplyTheGain(dir.WFile("missing.mp3"), &plus, nullptr), L"Invalid gain parameters.");
  const std::string path = dir.CopyFixture("mp3gain/mpeg1_mono_plain.mp3");
  EXPECT_EQ(gain.ApplyTheGain(UTF82WSTR(path), nullptr, nullptr), L"Invalid gain parameters.");

  // A work copy (".tmp") whose first bytes are neither a tag nor a frame sync.
  Bytes junk = testsupport::ReadBytes(path);
  junk.insert(junk.begin(), {'j', 'u', 'n', 'k', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const std::string tmp = dir.File("ZQG12345678.tmp");
  testsupport::WriteBytes(tmp, junk);
  EXPECT_EQ(gain.ApplyTheGain(UTF82WSTR(tmp), &plus, nullptr), L"Unable to apply gain. (not an MP3, AAC or WAV file)");
  EXPECT_EQ(testsupport::ReadBytes(tmp), junk);
  fs::fstream closed;
  EXPECT_EQ(gain.ApplyGain(closed, nullptr, closed, &plus, nullptr), L"Invalid gain parameters.");
  EXPECT_EQ(gain.ApplyGain(closed, nullptr, closed, 3, 3, nullptr), L"Invalid gain parameters.");
}

TEST(Mp3GainFile, PeakGainOfAFileAgreesWithFfmpeg) {
  testsupport::ScratchDir dir;
  const std::string path = dir.CopyFixture("mp3gain/mpeg1_mono_plain.mp3");
  std::string out;
  testsupport::RunCommand(
      "ffmpeg -hide_banner -nostdin -i " + testsupport::ShellQuote(path) + " -af volumedetect -f null - 2>&1", &out);
  const size_t at = out.find("max_volume:");
  ASSERT_NE(at, std::string::npos) << out;
  const double maxVolume = std::stod(out.substr(at + 11));  // dBFS, negative

  MP3Gain gain;
  int dB = -1;
  ASSERT_TRUE(gain.CalculateFileGain(UTF82WSTR(path), dB));
  // The pre-decoded samples are 8-bit: at -20 dBFS one unit is about 0.7 dB.
  EXPECT_NEAR(dB, -maxVolume, 1.5);

  const double before = gaintest::DecodedRms("mpg123", path);
  ASSERT_EQ(gain.Normalize(UTF82WSTR(path), 0, true, nullptr), L"");
  const int steps = IGain::StepsForGain(dB);
  EXPECT_NEAR(gaintest::DecodedRms("mpg123", path) / before, std::pow(2.0, steps / 4.0),
              0.02 * std::pow(2.0, steps / 4.0));

  int untouched = 99;
  EXPECT_FALSE(gain.CalculateFileGain(dir.WFile("missing.mp3"), untouched));
  EXPECT_EQ(untouched, 99);
  EXPECT_EQ(gain.Normalize(dir.WFile("missing.mp3"), 0, true, nullptr), L"Invalid gain value.");
}
