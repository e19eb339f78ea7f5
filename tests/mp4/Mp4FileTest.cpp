// The MP4 reading layer on real ffmpeg-made files, checked against ffprobe.
#include <gtest/gtest.h>

#include <cstring>

#include "mp4/Mp4File.h"
#include "tests/support/Mp4TestUtil.h"
#include "tests/support/TestSupport.h"

using mp4::MakeFourCC;
using testsupport::Fixture;

namespace {

struct SoundCase {
  const char* file;
  uint16_t channels;
  uint32_t rate;
};

class SoundTrackTest : public ::testing::TestWithParam<SoundCase> {};

// Each case opens one ffmpeg-made fixture. It checks the track's fields and the parsed
// AudioSpecificConfig against the expected rate and channels, then compares every sample's offset
// and size with what ffprobe reports for the same packet. Last, it reads one sample through the
// layer.
TEST_P(SoundTrackTest, SampleTableMatchesFfprobe) {
  const SoundCase& c = GetParam();
  std::string path = Fixture(std::string("mp4/") + c.file);
  mp4::File file;
  ASSERT_TRUE(file.Open(path)) << file.Error();
  ASSERT_EQ(file.SoundTrackCount(), 1);
  const mp4::Track* track = file.FindSoundTrack();
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->sampleEntry, MakeFourCC("mp4a"));
  EXPECT_FALSE(track->isProtected);
  EXPECT_EQ(track->sampleRate, c.rate);
  // These fixtures use the sample rate as the media timescale, so media durations count sample
  // frames.
  EXPECT_EQ(track->timescale, c.rate);
  EXPECT_EQ(track->objectType, 0x40);
  // The AAC object type, rate index and channel configuration take the first 13 bits of an
  // AudioSpecificConfig, so fewer than two bytes cannot hold them.
  ASSERT_GE(track->decoderConfig.size(), 2u);
  mp4::AudioConfig config;
  ASSERT_TRUE(mp4::ParseAudioSpecificConfig(track->decoderConfig, config));
  EXPECT_EQ(config.objectType, 2u) << "AAC-LC";
  EXPECT_EQ(config.sampleRate, c.rate);
  EXPECT_EQ(config.channelConfiguration, c.channels);
  EXPECT_FALSE(config.sbr);
  // The duration table must give one entry for each sample, the same count as the size and offset
  // tables.
  EXPECT_EQ(track->sampleDurations.size(), track->SampleCount());

  std::vector<mp4test::ProbedPacket> packets = mp4test::ProbePackets(path);
  // ffprobe's packets come in sample order, so the packet at index i stands for sample i.
  ASSERT_EQ(packets.size(), track->SampleCount());
  for (uint32_t i = 0; i < track->SampleCount(); ++i) {
    EXPECT_EQ(file.SampleOffset(*track, i), packets[i].pos) << "sample " << i;
    EXPECT_EQ(file.SampleSize(*track, i), packets[i].size) << "sample " << i;
  }

  // A sample read through the layer is the file's bytes at its offset.
  std::vector<uint8_t> bytes = testsupport::ReadBytes(path);
  std::vector<uint8_t> sample;
  // The last sample lies at the greatest offset, so reading it also checks that offsets near the
  // end of the table are right.
  uint32_t last = track->SampleCount() - 1;
  ASSERT_TRUE(file.ReadSample(*track, last, sample));
  ASSERT_EQ(sample.size(), track->sampleSizes[last]);
  EXPECT_EQ(0, std::memcmp(sample.data(), bytes.data() + track->sampleOffsets[last], sample.size()));
  // Index SampleCount() is one past the end and must be refused.
  EXPECT_FALSE(file.ReadSample(*track, track->SampleCount(), sample));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SoundTrackTest,
                         ::testing::Values(SoundCase{"mono44.m4a", 1, 44100}, SoundCase{"stereo44.m4a", 2, 44100},
                                           SoundCase{"mono48.m4a", 1, 48000}, SoundCase{"stereo48.m4a", 2, 48000},
                                           SoundCase{"mono22.m4a", 1, 22050}, SoundCase{"stereo22.m4a", 2, 22050},
                                           SoundCase{"surround51.m4a", 6, 44100}, SoundCase{"book.m4b", 1, 44100},
                                           SoundCase{"moov_first.m4a", 2, 44100}, SoundCase{"tagged.m4a", 2, 44100}),
                         [](const auto& info) { return testsupport::TestNameOf(info.param.file); });

// The fixture has 10000 frames plus 1024 priming frames, giving a media duration of 11024. The
// edit's 226 ms becomes 227 ms, which is 227 * 44100 / 1000 = 10010 frames. Starting at 1024, that
// ends at 11034, so the end is held to the media's 11024.
TEST(Mp4File, EditListGivesThePresentedRange) {
  // 10 000 frames: ffmpeg primes 1024 frames and rounds the edit's duration
  // down to 226 ms in the movie's millisecond scale.
  mp4::File file;
  ASSERT_TRUE(file.Open(Fixture("mp4/frames10000.m4a"))) << file.Error();
  const mp4::Track* track = file.FindSoundTrack();
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->edits.size(), 1u);
  EXPECT_EQ(track->edits[0].mediaTime, 1024);
  EXPECT_EQ(file.MovieTimescale(), 1000u);
  EXPECT_EQ(track->MediaDuration(), 11024u);
  uint64_t start = 0, end = 0;
  // start and end come back in the track's media timescale, while the edit durations are read in
  // the movie timescale that is passed in.
  track->PresentedRange(file.MovieTimescale(), start, end);
  EXPECT_EQ(start, 1024u);
  EXPECT_EQ(end, 11024u);

  // Without an edit list the whole media is presented; a short edit trims the end.
  mp4::Track bare = *track;
  // A copy with no edits must present the whole media, from 0 to MediaDuration().
  bare.edits.clear();
  bare.PresentedRange(1000, start, end);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 11024u);
  mp4::Track shortEdit = *track;
  // The mediaTime -1 edit holds no media and does not move the start, so the range comes from the
  // second edit at 2048. Its 100 ticks count as 101, matching the one added tick above.
  shortEdit.edits = {{0, -1, 1, 0}, {100, 2048, 1, 0}};  // an empty edit first
  shortEdit.PresentedRange(1000, start, end);
  EXPECT_EQ(start, 2048u);
  // 101 * 44100 / 1000 truncates to 4454, so the end is 6502.
  EXPECT_EQ(end, 2048u + 101u * 44100u / 1000u);
}

TEST(Mp4File, AudioSpecificConfigFields) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    uint32_t type, rate;
    uint8_t channels;
    bool sbr;
    uint32_t extRate;
  };
  // The cases cover accepted rates, SBR signalling, input cut short, both reserved rate indexes
  // and the 24-bit escape. Rejected cases only check the return value.
  const Case cases[] = {
      {{0x12, 0x10}, true, 2, 44100, 2, false, 0},                 // AAC-LC 44.1 kHz stereo
      {{0x11, 0x88}, true, 2, 48000, 1, false, 0},                 // AAC-LC 48 kHz mono
      {{0x2B, 0x92, 0x08, 0x00}, true, 2, 22050, 2, true, 44100},  // HE-AAC, SBR signalled
      {{0x12}, false, 0, 0, 0, false, 0},                          // cut short
      {{0x16, 0x80}, false, 0, 0, 0, false, 0},                    // reserved rate index 13
      {{0x17, 0x08}, false, 0, 0, 0, false, 0},                    // reserved rate index 14
      {{0x16, 0x08}, true, 2, 7350, 1, false, 0},                  // the last indexed rate
      {{0x17, 0x80, 0x56, 0x22, 0x10}, true, 2, 44100, 2, false, 0},  // escape: the rate in 24 bits
  };
  for (const Case& c : cases) {
    mp4::AudioConfig config;
    ASSERT_EQ(mp4::ParseAudioSpecificConfig(c.bytes, config), c.ok);
    // After a failed parse the config's fields are not examined.
    if (!c.ok) continue;
    EXPECT_EQ(config.objectType, c.type);
    EXPECT_EQ(config.sampleRate, c.rate);
    EXPECT_EQ(config.channelConfiguration, c.channels);
    EXPECT_EQ(config.sbr, c.sbr);
    EXPECT_EQ(config.extensionSampleRate, c.extRate);
  }
}

TEST(Mp4File, MovieBoxFirstOrLastGiveTheSameSamples) {
  mp4::File first, last;
  ASSERT_TRUE(first.Open(Fixture("mp4/moov_first.m4a"))) << first.Error();
  ASSERT_TRUE(last.Open(Fixture("mp4/moov_last.m4a"))) << last.Error();
  // With the movie box first it sits before the media data, so its offset is the smaller one.
  EXPECT_LT(first.MovieBox().offset, last.MovieBox().offset);
  const mp4::Track* a = first.FindSoundTrack();
  const mp4::Track* b = last.FindSoundTrack();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->sampleSizes, b->sampleSizes);
  EXPECT_EQ(a->decoderConfig, b->decoderConfig);
  // Sizes and decoder config match, but every chunk offset shifts with the movie box's position,
  // so the offset tables differ.
  EXPECT_NE(a->sampleOffsets, b->sampleOffsets);
}

TEST(Mp4File, OtherEntriesAndTrackCounts) {
  mp4::File alac;
  ASSERT_TRUE(alac.Open(Fixture("mp4/alac.m4a"))) << alac.Error();
  ASSERT_NE(alac.FindSoundTrack(), nullptr);
  EXPECT_EQ(alac.FindSoundTrack()->sampleEntry, MakeFourCC("alac"));
  // An 'alac' entry leaves decoderConfig empty, so a caller cannot run it through
  // ParseAudioSpecificConfig.
  EXPECT_TRUE(alac.FindSoundTrack()->decoderConfig.empty());

  mp4::File two;
  ASSERT_TRUE(two.Open(Fixture("mp4/two_tracks.m4a"))) << two.Error();
  EXPECT_EQ(two.SoundTrackCount(), 2);
  // FindSoundTrack counts sound tracks from 0. Index 2 of two tracks gives null instead of
  // failing.
  ASSERT_NE(two.FindSoundTrack(1), nullptr);
  mp4::AudioConfig first, second;
  ASSERT_TRUE(mp4::ParseAudioSpecificConfig(two.FindSoundTrack(0)->decoderConfig, first));
  ASSERT_TRUE(mp4::ParseAudioSpecificConfig(two.FindSoundTrack(1)->decoderConfig, second));
  EXPECT_EQ(first.channelConfiguration, 1);
  EXPECT_EQ(second.channelConfiguration, 2);
  EXPECT_EQ(two.FindSoundTrack(2), nullptr);

  // Cover art makes a video track; only sound tracks count.
  mp4::File tagged;
  ASSERT_TRUE(tagged.Open(Fixture("mp4/tagged.m4a"))) << tagged.Error();
  EXPECT_EQ(tagged.SoundTrackCount(), 1);
}

TEST(Mp4File, MetadataItems) {
  mp4::File file;
  ASSERT_TRUE(file.Open(Fixture("mp4/tagged.m4a"))) << file.Error();
  // The lambda returns the first value of the first item with this code, only when its type code
  // is 1, and an empty string otherwise.
  auto text = [&](mp4::FourCC code) -> std::string {
    for (const mp4::MetadataItem& item : file.MetadataItems()) {
      if (item.code == code && !item.values.empty() && item.values[0].typeCode == 1)
        return std::string(item.values[0].bytes.begin(), item.values[0].bytes.end());
    }
    return "";
  };
  EXPECT_EQ(text(MakeFourCC("\xA9nam")), "Test Title");
  // The literal is split because a hex escape keeps consuming hex digits, so "\xA9A" would swallow
  // the A. The comment literal below is split for the same reason before "code".
  EXPECT_EQ(text(MakeFourCC("\xA9"
                            "ART")),
            "Test Artist");
  EXPECT_EQ(text(MakeFourCC("\xA9"
                            "alb")),
            "Test Album");
  EXPECT_EQ(text(MakeFourCC("\xA9"
                            "cmt")),
            "\xC3\x9Cn\xC3\xAF"
            "code comment");
  bool cover = false;
  for (const mp4::MetadataItem& item : file.MetadataItems()) {
    // Each cover item must carry a PNG. Its first four bytes are checked against the PNG
    // signature, and at least eight bytes are required.
    if (item.code == MakeFourCC("covr")) {
      ASSERT_FALSE(item.values.empty());
      EXPECT_EQ(item.values[0].typeCode, 14u);  // PNG
      ASSERT_GE(item.values[0].bytes.size(), 8u);
      EXPECT_EQ(0, std::memcmp(item.values[0].bytes.data(), "\x89PNG", 4));
      cover = true;
    }
  }
  EXPECT_TRUE(cover);

  mp4::File plain;
  ASSERT_TRUE(plain.Open(Fixture("mp4/stereo44.m4a")));
  // A fixture without tags yields no items rather than a failure.
  EXPECT_TRUE(plain.MetadataItems().empty());
}

// The file is opened for writing, and writes are limited to the bytes of one stored sample. Two
// bytes at size - 1 run one past the end. One byte at size starts past it. Sample index
// SampleCount() does not exist. Two bytes at size - 2 fill the sample's last two bytes exactly.
TEST(Mp4File, WritesOnlyInsideAStoredSample) {
  testsupport::ScratchDir dir;
  std::string path = dir.CopyFixture("mp4/mono44.m4a");
  std::vector<uint8_t> before = testsupport::ReadBytes(path);
  mp4::File file;
  ASSERT_TRUE(file.Open(path, true)) << file.Error();
  const mp4::Track* track = file.FindSoundTrack();
  ASSERT_NE(track, nullptr);
  uint32_t size = track->sampleSizes[3];
  const uint8_t two[2] = {0xAB, 0xCD};
  EXPECT_FALSE(file.WriteSampleBytes(*track, 3, size - 1, two, 2));
  EXPECT_FALSE(file.WriteSampleBytes(*track, 3, size, two, 1));
  EXPECT_FALSE(file.WriteSampleBytes(*track, track->SampleCount(), 0, two, 1));
  ASSERT_TRUE(file.WriteSampleBytes(*track, 3, size - 2, two, 2)) << file.Error();
  // The absolute position is taken from the offset table while the file is still open. It is used
  // to patch the expected copy of the bytes.
  uint64_t at = track->sampleOffsets[3] + size - 2;
  file.Close();

  std::vector<uint8_t> after = testsupport::ReadBytes(path);
  // The write must keep the file's length and change only those two bytes.
  ASSERT_EQ(after.size(), before.size());
  before[at] = 0xAB;
  before[at + 1] = 0xCD;
  EXPECT_EQ(after, before);

  mp4::File readOnly;
  ASSERT_TRUE(readOnly.Open(path));
  // A file opened without the write flag rejects any sample write.
  EXPECT_FALSE(readOnly.WriteSampleBytes(*readOnly.FindSoundTrack(), 0, 0, two, 1));
}

struct BadCase {
  const char* file;
  const char* error;  // a part of the expected message
};

// Each damaged fixture must fail to open with a message containing the expected fragment.
class DamagedFileTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(DamagedFileTest, FailsWithAClearError) {
  mp4::File file;
  EXPECT_FALSE(file.Open(Fixture(std::string("mp4/") + GetParam().file)));
  EXPECT_NE(file.Error().Text().find(GetParam().error), std::string::npos) << file.Error();
  // After a failed Open the object is not open and keeps no tracks from the partial parse.
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Tracks().empty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedFileTest,
                         ::testing::Values(BadCase{"truncated_moov.m4a", "past the end of the file"},
                                           BadCase{"truncated_mdat.m4a", "past the end of the file"},
                                           BadCase{"bad_stsz.m4a", "'stsz' lists more samples than it holds"},
                                           BadCase{"bad_stco.m4a", "beyond the end of the file"},
                                           BadCase{"mpeg_inside.m4a", "not an MP4 file"},
                                           BadCase{"adts.aac", "not an MP4 file"},
                                           BadCase{"missing.m4a", "cannot open the file"}),
                         [](const auto& info) { return testsupport::TestNameOf(info.param.file); });

TEST(Mp4File, HandMadeDamage) {
  testsupport::ScratchDir dir;
  std::vector<uint8_t> good = testsupport::ReadBytes(Fixture("mp4/stereo44.m4a"));
  mp4::File probe;
  ASSERT_TRUE(probe.Open(Fixture("mp4/stereo44.m4a")));
  // The movie box's offset is taken from an intact copy, so each damaged version can patch bytes
  // at that box.
  const uint64_t moov = probe.MovieBox().offset;
  probe.Close();

  struct Damage {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Damage> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"seven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 7)});
  // The box size is written big-endian into the four bytes that start the movie box's header.
  auto withMoovSize = [&](uint32_t size) {
    std::vector<uint8_t> b = good;
    b[moov] = uint8_t(size >> 24);
    b[moov + 1] = uint8_t(size >> 16);
    b[moov + 2] = uint8_t(size >> 8);
    b[moov + 3] = uint8_t(size);
    return b;
  };
  // A size of 4 is smaller than the 8-byte box header itself.
  cases.push_back({"box smaller than its header", withMoovSize(4)});
  cases.push_back({"64-bit size past the end", [&] {
                     // A size of 1 signals a 64-bit size in the 8 bytes after the header. The
                     // inserted value has its top byte 0xFF, far past any file's end.
                     std::vector<uint8_t> b = withMoovSize(1);
                     b.insert(b.begin() + static_cast<long>(moov) + 8, {0xFF, 0, 0, 0, 0, 0, 0, 0});
                     return b;
                   }()});
  // A child of the movie box that claims more than its parent holds.
  cases.push_back({"child larger than parent", [&] {
                     std::vector<uint8_t> b = good;
                     // The first child of the movie box is taken to start right after its 8-byte
                     // header. Setting that child's top size byte to 0x7F claims about 2 GB, more
                     // than the parent holds.
                     uint64_t mvhd = moov + 8;
                     b[mvhd] = 0x7F;
                     return b;
                   }()});
  for (const Damage& d : cases) {
    // Every case overwrites the same scratch file. Only failure and a non-empty message are
    // required, not a particular text.
    std::string path = dir.File("damaged.m4a");
    testsupport::WriteBytes(path, d.bytes);
    mp4::File file;
    EXPECT_FALSE(file.Open(path)) << d.what;
    EXPECT_FALSE(file.Error().Text().empty()) << d.what;
  }
}

}  // namespace
