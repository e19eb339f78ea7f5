// The scanner on the committed encoder files, checked against ffprobe.
#include <gtest/gtest.h>

#include <cmath>

#include "Kernel/mp3/MP3Info.h"
#include "tests/support/Mp3TestUtil.h"
#include "tests/support/TestSupport.h"

namespace {

struct FixtureCase {
  const char* Name;
  int VersionId;
  int SampleRate;
  int ChannelMode;
  bool IsVBR;
  // The first frame carries an Info or Xing tag at an offset that is not
  // probed, so it is an audio frame here and not for ffprobe.
  bool ExtraFirstFrame;
  // Neither ffprobe nor mpg123 reads a stream of one frame.
  bool Probe = true;
};

const FixtureCase kFixtures[] = {
    {"stereo_cbr128.mp3", 3, 44100, 0, false, false},
    {"joint_cbr128_notag.mp3", 3, 44100, 1, false, false},
    {"mono_cbr64.mp3", 3, 44100, 3, false, true},
    {"stereo_vbr.mp3", 3, 44100, 1, true, false},
    {"mono_vbr.mp3", 3, 44100, 3, false, true},
    {"mpeg2_22k.mp3", 2, 22050, 1, false, true},
    {"mpeg25_8k.mp3", 1, 8000, 3, false, false},
    {"crc_protected.mp3", 3, 44100, 1, false, false},
    {"id3v2_start.mp3", 3, 44100, 1, false, false},
    {"id3v2_between.mp3", 3, 44100, 0, false, false},
    {"id3v1_end.mp3", 3, 44100, 1, false, false},
    {"truncated_midframe.mp3", 3, 44100, 0, false, false},
    {"truncated_midheader.mp3", 3, 44100, 0, false, false},
    {"frames1.mp3", 3, 44100, 0, false, false, false},
    {"frames1_ape.mp3", 3, 44100, 0, false, false, false},
    {"frames1_lyrics3.mp3", 3, 44100, 0, false, false, false},
    {"frames2.mp3", 3, 44100, 0, false, false},
    {"frames3.mp3", 3, 44100, 0, false, false},
    {"left_silent.mp3", 3, 44100, 0, false, false},
    {"silence_tone.mp3", 2, 24000, 3, false, false},
    {"tags_v23.mp3", 3, 44100, 0, false, false},
    {"tags_v24.mp3", 3, 44100, 0, false, false},
};

}  // namespace

TEST(ScannerFixtures, TableAndDurationMatchFfprobe) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.Name);
    std::string path = testsupport::Fixture(std::string("mp3/") + c.Name);
    std::wstring wpath = testsupport::WFixture(std::string("mp3/") + c.Name);

    CMP3Info quick;
    ASSERT_TRUE(quick.GetGeneralFileInfo(wpath));
    EXPECT_EQ(quick.m_nVersionId, c.VersionId);
    EXPECT_EQ(quick.m_nLayer, 3);
    EXPECT_EQ(quick.m_nSampleRate, c.SampleRate);
    EXPECT_EQ(quick.m_nChannelMode, c.ChannelMode);

    CMP3Info buffered, direct;
    ASSERT_TRUE(buffered.Open(wpath, 0, true, nullptr));
    ASSERT_TRUE(direct.Open(wpath, 0, false, nullptr));
    EXPECT_EQ(buffered.m_FrameOffsets, direct.m_FrameOffsets);
    EXPECT_EQ(buffered.m_nNumFrames, direct.m_nNumFrames);
    EXPECT_EQ(buffered.m_nTotalMs, direct.m_nTotalMs);
    EXPECT_EQ(buffered.m_nBitRate, direct.m_nBitRate);
    EXPECT_EQ(buffered.m_bIsVBR, c.IsVBR);
    EXPECT_EQ(buffered.m_nValidity, 2u);
    EXPECT_EQ(buffered.m_nNumFrames, buffered.GetFramesCount());
    // Encoders' files come nowhere near what the checks may spend.
    for (const CMP3Info* scan : {&quick, &buffered}) {
      const CMP3Info::ScanCost& cost = scan->LastScanCost();
      EXPECT_FALSE(cost.Spent);
      EXPECT_LE(cost.Steps, 16);
      EXPECT_LE(cost.LookBytes, 3 * 4096);
    }

    std::vector<long> table(buffered.m_FrameOffsets.begin(), buffered.m_FrameOffsets.end());
    if (!c.Probe) {
      EXPECT_EQ(table, std::vector<long>({0}));
      continue;
    }
    std::vector<long> packets;
    double probedMs = 0;
    ASSERT_TRUE(mp3test::ProbePackets(path, &packets, &probedMs));
    std::vector<unsigned char> bytes = testsupport::ReadBytes(path);
    // ffprobe hands out the bytes of a partial header at the end as a
    // packet of their own; they are no frame.
    if (!packets.empty() && packets.back() + 4 > static_cast<long>(bytes.size())) {
      packets.pop_back();
      probedMs -= probedMs / static_cast<double>(packets.size() + 1);
    }
    // ffprobe gives a frame behind an ID3v2 tag the tag's position.
    for (size_t i = 0; i < packets.size() && i < table.size(); ++i) {
      size_t pos = static_cast<size_t>(packets[i]);
      if (table[i] > packets[i] && pos + 3 <= bytes.size() && bytes[pos] == 'I' && bytes[pos + 1] == 'D' &&
          bytes[pos + 2] == '3')
        packets[i] = table[i];
    }
    if (c.ExtraFirstFrame) {
      ASSERT_FALSE(table.empty());
      EXPECT_EQ(table.front(), 0);
      table.erase(table.begin());
      probedMs += probedMs / static_cast<double>(packets.size());
    }
    EXPECT_EQ(table, packets);
    EXPECT_NEAR(buffered.m_nTotalMs, probedMs, std::max(2.0, probedMs * 0.01));
  }
}

TEST(ScannerFixtures, NotAudioForEitherTool) {
  for (const char* name : {"empty.mp3", "text.mp3"}) {
    SCOPED_TRACE(name);
    std::vector<long> packets;
    double ms = 0;
    std::string path = testsupport::Fixture(std::string("mp3/") + name);
    EXPECT_TRUE(!mp3test::ProbePackets(path, &packets, &ms) || packets.empty());
    CMP3Info info;
    ASSERT_TRUE(info.Open(testsupport::WFixture(std::string("mp3/") + name), 0, true, nullptr));
    EXPECT_EQ(info.GetFramesCount(), 0);
  }
}
