// The AAC gain writer on real MP4 files: gains land in exactly the
// global_gain bits, decoders hear them, and every refusal or failure leaves
// the user's file as it was with no temporary file behind.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <cstring>

#include "AacTestUtil.h"
#include "base/Multiplicator.h"
#include "base/TempFiles.h"
#include "platform/TextUtils.h"
#include "Kernel/aac/AACGain.h"
#include "aacgain/AacGainWriter.h"
#include "mp4/Mp4File.h"
#include "tests/support/Mp4TestUtil.h"
#include "tests/support/TestSupport.h"

using aacgain::GainData;
using aacgain::GainLocation;
using aactest::Bytes;
namespace fs = boost::filesystem;

namespace {

// The write copies and optimised files that a change may leave behind.
int LeftoverTempFiles() {
  // Counts the directory entries whose names start with "ZQC"; the tests compare this count before
  // and after a change, so that any file left behind shows up as a difference.
  int count = 0;
  const fs::path dir = WSTR2UTF8(TempDirectory());
  boost::system::error_code ec;
  // The error_code overloads stop the loop on the first error without throwing, so an unreadable
  // directory counts as zero rather than failing the test here.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // rfind with position 0 can only match at the start, so this is a prefix test on the file
    // name.
    if (name.rfind("ZQC", 0) == 0) ++count;
  }
  return count;
}

// One fragment from 0 over the whole duration, so every unit sees the same dB value.
Multiplicator WholeFile(double dB, int duration = 1000) {
  Multiplicator m;
  m.SetFileDuration(duration);
  m.SetGainForFragment(0, duration, dB);
  return m;
}

// The recorded fields of an MP4 file's units, walked as the writer does.
std::vector<GainLocation> FieldsOf(const std::string& path) {
  // Returns an empty vector on any failure (open, config parse, decoder set-up, walk), so callers
  // that compare sizes also catch a file the walk cannot read.
  std::vector<GainLocation> fields;
  mp4::File file;
  if (!file.Open(path)) return fields;
  mp4AudioSpecificConfig asc;
  // The config struct is zeroed before the parse so that fields the parse leaves alone hold no
  // leftover stack bytes.
  std::memset(&asc, 0, sizeof asc);
  std::vector<unsigned char> config(file.FindSoundTrack()->decoderConfig.begin(),
                                    file.FindSoundTrack()->decoderConfig.end());
  if (NeAACDecAudioSpecificConfig(config.data(), config.size(), &asc) != 0) return fields;
  aacgain::WalkDecoder walk;
  if (!aacgain::aacgain_init_decoder(walk, asc)) return fields;
  GainData data;
  // WalkUnits returns an empty string on success; any message drops every location, even those
  // recorded before the failing unit.
  if (!aactest::WalkUnits(walk, aactest::Mp4Units(path), data).empty()) return fields;
  fields = data.locations;
  return fields;
}

struct GainCase {
  const char* file;
  int steps;
};

class AacGainWriterFiles : public ::testing::TestWithParam<GainCase> {};

// A whole-file gain of k steps scales what ffmpeg and FAAD2 decode by
// 2^(k/4); every stored unit keeps its bytes outside its recorded fields.
TEST_P(AacGainWriterFiles, WholeFileGainScalesTheDecodedSamplesAndNothingElseChanges) {
  const GainCase& c = GetParam();
  testsupport::ScratchDir dir;
  const std::string original = testsupport::Fixture(std::string("aac/") + c.file);
  const std::string path = dir.CopyFixture(std::string("aac/") + c.file, "work.m4a");
  const int before = LeftoverTempFiles();

  // 1.5 dB per step matches the amplitude step 2^(1/4), which is about 1.505 dB. For example,
  // steps 2 gives 3.0 dB and an expected factor of 2^(2/4) ≈ 1.414.
  Multiplicator envelope = WholeFile(1.5 * c.steps);
  AACGain gain;
  ASSERT_EQ(gain.ApplyTheGain(UTF82WSTR(path), &envelope, nullptr), L"");
  // A successful change must also leave no copy or optimised file in the temp directory.
  EXPECT_EQ(LeftoverTempFiles(), before);

  const double factor = std::pow(2.0, c.steps / 4.0);
  EXPECT_LT(aactest::ScaledDifference(aactest::DecodeWithFfmpeg(original), aactest::DecodeWithFfmpeg(path), factor),
            1e-4);
  EXPECT_LT(aactest::ScaledDifference(aactest::DecodeMp4WithFaad(original), aactest::DecodeMp4WithFaad(path), factor),
            1e-4);

  // Unit by unit: the fields moved by k (or as far as their scale factors
  // allow), every other bit the same.
  const std::vector<Bytes> unitsBefore = aactest::Mp4Units(original);
  const std::vector<Bytes> unitsAfter = aactest::Mp4Units(path);
  ASSERT_EQ(unitsBefore.size(), unitsAfter.size());
  const std::vector<GainLocation> fieldsBefore = FieldsOf(original);
  const std::vector<GainLocation> fieldsAfter = FieldsOf(path);
  ASSERT_EQ(fieldsBefore.size(), fieldsAfter.size());
  // The expected units start as the original bytes, and each recorded field is written in at its
  // old position. Any bit the writer changed outside a field then makes the comparison below fail.
  std::vector<Bytes> expected = unitsBefore;
  for (size_t i = 0; i < fieldsBefore.size(); ++i) {
    const GainLocation& b = fieldsBefore[i];
    const GainLocation& a = fieldsAfter[i];
    // Positions must match one for one, because a gain change alters only the field values and not
    // the syntax around them.
    ASSERT_EQ(a.sampleId, b.sampleId);
    ASSERT_EQ(a.byteOffset, b.byteOffset);
    EXPECT_EQ(a.value, aacgain::ChangedGlobalGain(b, c.steps));
    // sampleId is 1-based while the unit vector is 0-based.
    aacgain::PutGlobalGain(&expected[b.sampleId - 1][static_cast<size_t>(b.byteOffset)], b.bitsInFirstByte, a.value);
  }
  EXPECT_TRUE(expected == unitsAfter);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AacGainWriterFiles,
                         ::testing::Values(GainCase{"mono_lc_44k.m4a", 2}, GainCase{"stereo_lc_44k.m4a", -3},
                                           GainCase{"surround_51.m4a", 4}, GainCase{"stereo_main.m4a", 2},
                                           GainCase{"stereo_short_windows.m4a", -2}, GainCase{"stereo_voaac.m4a", 3},
                                           GainCase{"stereo_silence.m4a", 5}),
                         [](const ::testing::TestParamInfo<GainCase>& info) {
                           // Parameter names may hold only letters, digits and underscores, so
                           // "mono_lc_44k.m4a" becomes "mono_lc_44k_m4a".
                           std::string name = info.param.file;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(AacGainWriter, MetadataAndCoverArtSurviveTheChange) {
  testsupport::ScratchDir dir;
  const std::string path = dir.CopyFixture("aac/stereo_tagged.m4a", "tagged.m4a");
  mp4::File before;
  ASSERT_TRUE(before.Open(testsupport::Fixture("aac/stereo_tagged.m4a")));
  ASSERT_FALSE(before.MetadataItems().empty());
  Multiplicator envelope = WholeFile(3.0);
  AACGain gain;
  ASSERT_EQ(gain.ApplyTheGain(UTF82WSTR(path), &envelope, nullptr), L"");
  mp4::File after;
  ASSERT_TRUE(after.Open(path));
  ASSERT_EQ(after.MetadataItems().size(), before.MetadataItems().size());
  bool cover = false;
  for (size_t i = 0; i < before.MetadataItems().size(); ++i) {
    const mp4::MetadataItem& b = before.MetadataItems()[i];
    const mp4::MetadataItem& a = after.MetadataItems()[i];
    EXPECT_EQ(a.code, b.code);
    ASSERT_EQ(a.values.size(), b.values.size());
    // Values are compared byte for byte, which also covers binary items such as the cover image.
    for (size_t v = 0; v < b.values.size(); ++v) EXPECT_TRUE(a.values[v].bytes == b.values[v].bytes);
    // Checks that the fixture really carries a 'covr' item, so the test proves that cover art
    // survives rather than passing on a file without it.
    cover = cover || b.code == mp4::MakeFourCC("covr");
  }
  EXPECT_TRUE(cover);
}

// Each field takes the envelope's gain at the start of its own access unit.
TEST(AacGainWriter, GainFollowsEachUnitsTime) {
  testsupport::ScratchDir dir;
  const std::string original = testsupport::Fixture("aac/stereo_lc_44k.m4a");
  const std::string path = dir.CopyFixture("aac/stereo_lc_44k.m4a", "work.m4a");
  const int duration = 1000;
  Multiplicator envelope;
  envelope.SetFileDuration(duration);
  // 4.5 dB from 500 ms to the end is 3 steps of 1.5 dB; before 500 ms the gain is 0.
  envelope.SetGainForFragment(500, 500, 4.5);
  AACGain gain;
  ASSERT_EQ(gain.ApplyTheGain(UTF82WSTR(path), &envelope, nullptr), L"");
  const std::vector<GainLocation> before = FieldsOf(original);
  const std::vector<GainLocation> after = FieldsOf(path);
  ASSERT_EQ(before.size(), after.size());
  const size_t units = aactest::Mp4Units(original).size();
  for (size_t i = 0; i < before.size(); ++i) {
    // A unit's start time is its 0-based index times duration/units, truncated. With 400 units,
    // for example, sample 201 gives 200 × 2.5 = 500 ms and so 3 steps.
    const int ms = static_cast<int>((before[i].sampleId - 1) * (static_cast<double>(duration) / units));
    const int steps = ms >= 500 ? 3 : 0;
    EXPECT_EQ(after[i].value, aacgain::ChangedGlobalGain(before[i], steps)) << "unit " << before[i].sampleId;
  }
}

// Patches a copy of a fixture: every occurrence of `from` becomes `to`.
std::string Patched(const testsupport::ScratchDir& dir, const std::string& fixture, const std::string& name,
                    const char* from, const char* to) {
  Bytes bytes = testsupport::ReadBytes(testsupport::Fixture(fixture));
  const size_t n = std::strlen(from);
  // Every position is tested, overlapping ones included. Only strlen(from) bytes of `to` are
  // copied, so the file keeps its size and box lengths.
  for (size_t i = 0; i + n <= bytes.size(); ++i) {
    if (std::memcmp(&bytes[i], from, n) == 0) std::memcpy(&bytes[i], to, n);
  }
  const std::string path = dir.File(name);
  testsupport::WriteBytes(path, bytes);
  return path;
}

TEST(AacGainWriter, RefusalsAndFailuresLeaveTheFileAsItWas) {
  testsupport::ScratchDir dir;
  struct Case {
    std::string what;
    std::string path;
    std::wstring message;
  };
  // The message names the reason after the text the window has always shown.
  auto cannotOpen = [](const std::wstring& why) { return L"Could not open file to apply changes. (" + why + L")"; };
  auto unsupported = [](const std::wstring& why) {
    return L"Unable to apply the gain. Perhaps the file format is not supported. (" + why + L")";
  };
  std::vector<Case> cases = {
      {"protected name", dir.CopyFixture("aac/mono_lc_44k.m4a", "song.m4p"),
       cannotOpen(L"protected .m4p files are not supported")},
      {"ADTS stream under an MP4 name", dir.CopyFixture("aac/mono_lc_44k.aac", "raw.m4a"),
       cannotOpen(L"not an MP4 file")},
      {"Apple Lossless", dir.CopyFixture("mp4/alac.m4a", "alac.m4a"), cannotOpen(L"Apple Lossless is not supported")},
      {"two sound tracks", dir.CopyFixture("mp4/two_tracks.m4a", "two.m4a"), cannotOpen(L"more than one sound track")},
      {"no sound track", dir.CopyFixture("mp4/video_only.mp4", "video.m4a"), cannotOpen(L"no sound track")},
      {"fragmented", dir.CopyFixture("mp4/fragmented.m4a", "fragments.m4a"),
       cannotOpen(L"fragmented MP4 files are not supported")},
      {"protected sample entry", Patched(dir, "aac/mono_lc_44k.m4a", "drm.m4a", "mp4a", "drms"),
       cannotOpen(L"the sound track is protected")},
      {"damaged sample table", dir.CopyFixture("mp4/bad_stsz.m4a", "bad.m4a"),
       cannotOpen(L"damaged sample table of track 1: 'stsz' lists more samples than it holds")},
      {"media data cut short", dir.CopyFixture("mp4/truncated_mdat.m4a", "cut.m4a"),
       cannotOpen(L"box 'mdat' runs past the end of the file (truncated file?)")},
      {"text", dir.CopyFixture("documents/text.mp3", "text.m4a"), cannotOpen(L"not an MP4 file")},
      {"a sample running past its box", dir.CopyFixture("repro/aac-change-sample-crosses-mdat-end.m4a", "cross.m4a"),
       cannotOpen(L"damaged sample table of track 1: sample 23 runs past the end of the box 'mdat' that holds its "
                  L"chunk")},
  };
  {
    const std::string path = dir.File("nested.m4a");
    testsupport::WriteBytes(
        path, mp4test::WithNestedEdits(testsupport::ReadBytes(testsupport::Fixture("aac/mono_lc_44k.m4a")), 40000));
    // This failure comes from the writing stage, so its message differs from the open refusals and
    // says the original is unchanged.
    cases.push_back({"boxes nested 40000 deep", path,
                     L"Unable to write the changed file. The original file is unchanged. (boxes nested too deeply)"});
  }
  // Access units that the walk cannot parse: every unit's bytes after the
  // first two overwritten, the sizes kept.
  {
    const std::string path = dir.CopyFixture("aac/stereo_lc_44k.m4a", "garbled.m4a");
    mp4::File file;
    ASSERT_TRUE(file.Open(path, true));
    const mp4::Track& track = *file.FindSoundTrack();
    for (uint32_t i = 0; i < track.SampleCount(); ++i) {
      // Units of two bytes or fewer are left alone. Longer ones keep their first two bytes and
      // have the rest set to 0xFF, so sample sizes and the table stay valid.
      std::vector<uint8_t> junk(file.SampleSize(track, i), 0xFF);
      if (junk.size() > 2) {
        ASSERT_TRUE(file.WriteSampleBytes(track, i, 2, junk.data(), junk.size() - 2));
      }
    }
    // The walk stops at the first unit, so the message names access unit 1.
    cases.push_back({"garbled access units", path, unsupported(L"access unit 1: a value the standard forbids")});
  }
  cases.push_back({"SBR signalled in the decoder configuration",
                   dir.CopyFixture("aac/stereo_sbr_signalled.m4a", "he.m4a"),
                   cannotOpen(L"HE-AAC with SBR is not supported")});
  // A path that was never written gives the parameter message rather than an open refusal.
  cases.push_back({"missing file", dir.File("missing.m4a"), L"Invalid gain parameters."});

  // The baseline is taken once, so a leftover from any case stays visible in the later
  // comparisons.
  const int before = LeftoverTempFiles();
  for (const Case& c : cases) {
    const Bytes original = testsupport::ReadBytes(c.path);
    Multiplicator envelope = WholeFile(3.0);
    AACGain gain;
    EXPECT_EQ(gain.ApplyTheGain(UTF82WSTR(c.path), &envelope, nullptr), c.message) << c.what;
    // Every refusal must leave the file's bytes exactly as they were read before the call.
    EXPECT_TRUE(testsupport::ReadBytes(c.path) == original) << c.what;
    EXPECT_EQ(LeftoverTempFiles(), before) << c.what;
  }
  AACGain gain;
  const std::string path = dir.CopyFixture("aac/mono_lc_44k.m4a", "plain.m4a");
  // A null envelope is refused with the same message as the missing file.
  EXPECT_EQ(gain.ApplyTheGain(UTF82WSTR(path), nullptr, nullptr), L"Invalid gain parameters.");
  // The protected-name test is case-sensitive.
  Multiplicator envelope = WholeFile(1.5);
  // The upper-case ".M4P" name is not refused, and the change succeeds.
  EXPECT_EQ(gain.ApplyTheGain(UTF82WSTR(dir.CopyFixture("aac/mono_lc_44k.m4a", "song.M4P")), &envelope, nullptr), L"");
}

// The SBR fixture is refused for its signalling, not for a configuration
// that the decoder would not take.
TEST(AacGainWriter, SbrFixtureSignalsSbrToTheDecoder) {
  mp4::File file;
  ASSERT_TRUE(file.Open(testsupport::Fixture("aac/stereo_sbr_signalled.m4a")));
  std::vector<unsigned char> config(file.FindSoundTrack()->decoderConfig.begin(),
                                    file.FindSoundTrack()->decoderConfig.end());
  // The fixture's AudioSpecificConfig is 5 bytes long.
  ASSERT_EQ(config.size(), 5u);
  mp4AudioSpecificConfig asc;
  std::memset(&asc, 0, sizeof asc);
  ASSERT_EQ(NeAACDecAudioSpecificConfig(config.data(), config.size(), &asc), 0);
  EXPECT_EQ(asc.sbr_present_flag, 1);
  NeAACDecHandle decoder = NeAACDecOpen();
  unsigned long rate = 0;
  unsigned char channels = 0;
  // A non-negative result means the decoder accepts this config, so the writer's refusal comes
  // from the SBR flag and not from an unusable config.
  EXPECT_GE(NeAACDecInit2(decoder, config.data(), config.size(), &rate, &channels), 0);
  NeAACDecClose(decoder);
}

// An envelope without duration writes no field; the file is rewritten by
// the MP4 layer with the same audio.
TEST(AacGainWriter, EnvelopeWithoutDurationChangesNoField) {
  testsupport::ScratchDir dir;
  const std::string path = dir.CopyFixture("aac/stereo_lc_44k.m4a", "work.m4a");
  Multiplicator envelope = WholeFile(6.0, 1000);
  // The duration is set back to 0 after the fragment was added, leaving an envelope that has a
  // gain but no length.
  envelope.SetFileDuration(0);
  AACGain gain;
  ASSERT_EQ(gain.ApplyTheGain(UTF82WSTR(path), &envelope, nullptr), L"");
  // Only the units' bytes are compared; the container may be rewritten, but the audio must be the
  // same.
  EXPECT_TRUE(aactest::Mp4Units(path) == aactest::Mp4Units(testsupport::Fixture("aac/stereo_lc_44k.m4a")));
}

// A unit whose scale factor is out of range already (error 4) keeps the
// change going, even as the last unit, and its field read before the error
// is changed like all others.
TEST(AacGainWriter, ScaleFactorOutOfRangeInTheLastUnitDoesNotFailTheChange) {
  testsupport::ScratchDir dir;
  const std::string path = dir.CopyFixture("aac/mono_lc_44k.m4a", "work.m4a");
  uint32_t last = 0;
  {
    mp4::File file;
    ASSERT_TRUE(file.Open(path, true));
    const mp4::Track& track = *file.FindSoundTrack();
    last = track.SampleCount() - 1;
    // In the syntax walk tests, (100, 5) records a scale factor of 105, so (250, 6) puts the band
    // at 256, which is already out of range.
    Bytes unit = aactest::OneBandUnit(250, 6);
    // Zero padding up to the stored sample size keeps the sample table unchanged.
    unit.resize(file.SampleSize(track, last), 0);
    ASSERT_TRUE(file.WriteSampleBytes(track, last, 0, unit.data(), unit.size()));
  }
  Multiplicator envelope = WholeFile(-3.0);
  AACGain gain;
  ASSERT_EQ(gain.ApplyTheGain(UTF82WSTR(path), &envelope, nullptr), L"");
  const Bytes changed = aactest::Mp4Units(path).at(last);
  // The field starts at bit 7 of byte 0: its top bit is byte 0's low bit and the other seven are
  // byte 1's top bits. -3 dB is -2 steps, so 250 becomes 248.
  EXPECT_EQ(((changed[0] & 1) << 7) | (changed[1] >> 1), 248);
}

TEST(AacGainWriter, PassTwoWritesEachFieldIntoItsOwnBits) {
  testsupport::ScratchDir dir;
  const std::string path = dir.CopyFixture("aac/stereo_lc_44k.m4a", "work.m4a");
  mp4::File file;
  ASSERT_TRUE(file.Open(path, true));
  const mp4::Track& track = *file.FindSoundTrack();
  std::vector<uint8_t> before;
  ASSERT_TRUE(file.ReadSample(track, 11, before));
  // Sample id 12 is 1-based and matches ReadSample's 0-based index 11. It writes 0x96 at byte 7,
  // with 3 of its bits in that byte.
  ASSERT_TRUE(aacgain::ModifySampleByte(file, track.id, 12, 0x96, 7, 3));
  std::vector<uint8_t> after;
  ASSERT_TRUE(file.ReadSample(track, 11, after));
  std::vector<uint8_t> expected = before;
  // The top five bits of byte 7 are kept, and its low three bits take 0x96's top three bits (0x96
  // >> 5 = 4).
  expected[7] = static_cast<uint8_t>((before[7] & 0xF8) | (0x96 >> 5));
  // (0x96 << 3) & 0xFF = 0xB0 fills byte 8's top five bits, and byte 8's low three bits are kept.
  expected[8] = static_cast<uint8_t>(((0x96 << 3) & 0xFF) | (before[8] & 0x07));
  EXPECT_TRUE(after == expected);
  // A sample id past the last sample is refused with false.
  EXPECT_FALSE(aacgain::ModifySampleByte(file, track.id, track.SampleCount() + 1, 1, 0, 0));
}

}  // namespace
