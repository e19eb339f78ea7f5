// The frame scanner on streams built byte by byte, where each case needs an
// exact layout: tags, Xing probes, unusable headers, buffer refills.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "Kernel/mp3/MP3Info.h"
#include "platform/TextUtils.h"
#include "tests/support/CraftedMp3.h"
#include "tests/support/Mp3TestUtil.h"
#include "tests/support/TestSupport.h"

using mp3test::Append;
using mp3test::ApeTagWithoutHeader;
using mp3test::Bytes;
using mp3test::Frame;
using mp3test::Frames;
using mp3test::HeaderFields;
using mp3test::Put;

namespace {

class Recorder : public IProgress {
 public:
  explicit Recorder(int position) : m_nPosition(position) {}
  int GetPosition() override { return m_nPosition; }
  void SetPosition(int position, bool) override { Reports.push_back(position); }
  std::vector<int> Reports;

 private:
  int m_nPosition;
};

struct ScanResult {
  bool Ok = false;
  std::vector<int> Table;
  int NumFrames = 0;
  int TotalMs = 0;
  int BitRate = 0;
  bool IsVBR = false;
  int SampleRate = 0;
  CMP3Info::ScanCost Cost;
};

ScanResult Scan(const std::wstring& path, bool buffered) {
  CMP3Info info;
  ScanResult r;
  r.Ok = info.Open(path, 0, buffered, nullptr);
  r.Cost = info.LastScanCost();
  r.Table = info.m_FrameOffsets;
  r.NumFrames = info.m_nNumFrames;
  r.TotalMs = info.m_nTotalMs;
  r.BitRate = info.m_nBitRate;
  r.IsVBR = info.m_bIsVBR;
  r.SampleRate = info.m_nSampleRate;
  return r;
}

class ScannerTest : public ::testing::Test {
 protected:
  std::wstring Write(const Bytes& bytes, const std::string& name = "stream.mp3") {
    testsupport::WriteBytes(m_dir.File(name), bytes);
    return m_dir.WFile(name);
  }
  // Scans in both modes, checks that they agree, and that a scanner that
  // scanned other files before finds the same, as a controller's scanner
  // reads its file again; returns the buffered scan.
  ScanResult ScanBoth(const std::wstring& path) {
    ScanResult buffered = Scan(path, true);
    ScanResult direct = Scan(path, false);
    for (bool mode : {true, false}) {
      EXPECT_EQ(m_reused.Open(path, 0, mode, nullptr), buffered.Ok);
      EXPECT_EQ(m_reused.m_FrameOffsets, buffered.Table);
    }
    EXPECT_EQ(buffered.Ok, direct.Ok);
    EXPECT_EQ(buffered.Table, direct.Table);
    EXPECT_EQ(buffered.NumFrames, direct.NumFrames);
    EXPECT_EQ(buffered.TotalMs, direct.TotalMs);
    EXPECT_EQ(buffered.BitRate, direct.BitRate);
    EXPECT_EQ(buffered.IsVBR, direct.IsVBR);
    return buffered;
  }
  testsupport::ScratchDir m_dir;
  CMP3Info m_reused;
};

std::vector<int> Offsets(int first, int step, int count) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(first + i * step);
  return v;
}

const HeaderFields kMpeg1_128;  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz: 417 bytes

HeaderFields Mpeg1At48k() {  // 128 kbit/s at 48000 Hz: 384 bytes, no padding
  HeaderFields s;
  s.SampleRateIndex = 1;
  return s;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An APEv2 tag with its header, one item and its footer.
Bytes ApeTag() {
  Bytes item = {5, 0, 0, 0, 0, 0, 0, 0};
  Append(item, Text("Title"));
  item.push_back(0);
  Append(item, Text("Title"));
  auto block = [&](uint8_t flags) {
    Bytes b = Text("APETAGEX");
    Append(b, {0xD0, 0x07, 0, 0, static_cast<unsigned char>(item.size() + 32), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, flags});
    b.resize(32, 0);
    return b;
  };
  Bytes tag = block(0xA0);
  Append(tag, item);
  Append(tag, block(0x80));
  return tag;
}

// An APE v1 tag (no header): `items` as they stand, then a footer that
// counts `count` items and reaches back over them and `more` bytes.
Bytes ApeTagOfItems(const Bytes& items, int count, int more = 0) {
  Bytes tag = items;
  const int size = static_cast<int>(items.size()) + 32 + more;
  Append(tag, Text("APETAGEX"));
  Append(tag, {0xE8, 0x03, 0, 0, static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8), 0, 0,
               static_cast<unsigned char>(count), 0, 0, 0});
  tag.resize(tag.size() + 12, 0);  // flags, reserved
  return tag;
}

Bytes ApeItem(const std::string& key, const std::string& value) {
  Bytes item = {static_cast<unsigned char>(value.size()), 0, 0, 0, 0, 0, 0, 0};
  Append(item, Text(key));
  item.push_back(0);
  Append(item, Text(value));
  return item;
}

// A Lyrics3 v2 tag and the ID3v1 tag that follows it.
Bytes Lyrics3Tag() {
  Bytes tag = Text("LYRICSBEGINLYR00005Words000024LYRICS200TAG");
  tag.resize(tag.size() + 125, 0);
  return tag;
}

}  // namespace

TEST_F(ScannerTest, FilesWithoutHeadersGiveAnEmptyTable) {
  for (const char* name : {"mp3/empty.mp3", "mp3/text.mp3"}) {
    SCOPED_TRACE(name);
    for (bool buffered : {true, false}) {
      CMP3Info info;
      ASSERT_TRUE(info.Open(testsupport::WFixture(name), 0, buffered, nullptr));
      EXPECT_EQ(info.m_nNumFrames, 0);
      EXPECT_EQ(info.m_nValidity & 2u, 0u);
      EXPECT_EQ(info.GetFramesCount(), 0);
      EXPECT_EQ(info.GetDataBegin(), 0);
      EXPECT_EQ(info.GetDataEnd(), 0);
      for (int i : {-1, 0, 1, 100}) EXPECT_EQ(info.GetFramePointer(i), -1);
    }
    CMP3Info quick;
    EXPECT_TRUE(quick.GetGeneralFileInfo(testsupport::WFixture(name)));
    EXPECT_EQ(quick.m_nVersionId, 0);
  }
}

TEST_F(ScannerTest, MissingFileFailsAndStillFinishesProgress) {
  CMP3Info info;
  Recorder progress(250);
  EXPECT_FALSE(info.Open(m_dir.WFile("missing.mp3"), 0, true, &progress));
  EXPECT_EQ(progress.Reports, std::vector<int>({300}));
  EXPECT_FALSE(info.GetGeneralFileInfo(m_dir.WFile("missing.mp3")));
}

TEST_F(ScannerTest, OnlyLayer3HeadersAreFrames) {
  // Layer I, Layer II and the reserved version are not frames at all: the
  // search passes them byte by byte.
  Bytes bytes;
  HeaderFields layer2 = kMpeg1_128;
  layer2.LayerBits = 2;
  HeaderFields layer1 = kMpeg1_128;
  layer1.LayerBits = 3;
  HeaderFields reserved = kMpeg1_128;
  reserved.VersionBits = 1;
  Append(bytes, Frame(layer2, 417));
  Append(bytes, Frame(layer1, 417));
  Append(bytes, Frame(reserved, 417));
  Append(bytes, Frames(kMpeg1_128, 2));
  ScanResult r = ScanBoth(Write(bytes));
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Table, Offsets(3 * 417, 417, 2));
  EXPECT_EQ(r.NumFrames, 2);
}

TEST_F(ScannerTest, FrameSizesAndDurations) {
  struct Case {
    const char* Name;
    HeaderFields Spec;
    int Size;
    int Count;
    int TotalMs;
  };
  HeaderFields padded = kMpeg1_128;
  padded.Padding = 1;
  HeaderFields mpeg2;
  mpeg2.VersionBits = 2;
  mpeg2.BitRateIndex = 8;  // 64 kbit/s
  HeaderFields mpeg2Padded = mpeg2;
  mpeg2Padded.Padding = 1;
  HeaderFields mpeg25;
  mpeg25.VersionBits = 0;
  mpeg25.BitRateIndex = 2;     // 16 kbit/s
  mpeg25.SampleRateIndex = 2;  // 8000 Hz
  const Case cases[] = {
      {"MPEG-1 128k 44.1k", kMpeg1_128, 417, 100, 2606},  // 26.0625 ms each
      {"MPEG-1 128k 44.1k padded", padded, 418, 100, 2612},
      {"MPEG-2 64k 22.05k", mpeg2, 208, 50, 1300},  // 26 ms each
      {"MPEG-2 64k 22.05k padded", mpeg2Padded, 209, 50, 1306},
      {"MPEG-2.5 16k 8k", mpeg25, 144, 10, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(mp3test::FrameSize(c.Spec), c.Size);
    ScanResult r = ScanBoth(Write(Frames(c.Spec, c.Count)));
    EXPECT_EQ(r.Table, Offsets(0, c.Size, c.Count));
    EXPECT_EQ(r.NumFrames, c.Count);
    EXPECT_EQ(r.TotalMs, c.TotalMs);
  }
}

TEST_F(ScannerTest, FileLevelValues) {
  HeaderFields first = kMpeg1_128;
  first.Crc = true;
  first.ChannelMode = 1;
  HeaderFields last = kMpeg1_128;
  last.BitRateIndex = 11;  // 192 kbit/s: 626 bytes
  last.ChannelMode = 3;
  last.Copyright = true;
  last.Original = true;
  last.Emphasis = 1;
  Bytes bytes = Frame(first);
  Append(bytes, Frame(last));
  std::wstring path = Write(bytes);
  CMP3Info info;
  ASSERT_TRUE(info.Open(path, 0, true, nullptr));
  EXPECT_EQ(info.m_nValidity, 2u);
  EXPECT_EQ(info.m_nVersionId, 3);
  EXPECT_EQ(info.m_nLayer, 3);
  EXPECT_EQ(info.m_bProtectionBit, 0);  // of the first header: a CRC follows
  EXPECT_EQ(info.m_nBitRate, 160);      // (128 + 192) / 2
  EXPECT_EQ(info.m_nSampleRate, 44100);
  EXPECT_EQ(info.m_nChannelMode, 3);  // of the last header
  EXPECT_TRUE(info.m_bCopyright);
  EXPECT_TRUE(info.m_bOriginal);
  EXPECT_EQ(info.m_nEmphasis, 1);
  EXPECT_EQ(info.m_sFileName, L"stream.mp3");

  // A scan that keeps the table appends to it; a clearing one starts over.
  ASSERT_TRUE(info.Open(path, 1, true, nullptr));
  EXPECT_EQ(info.m_FrameOffsets, std::vector<int>({0, 417, 0, 417}));
  EXPECT_EQ(info.m_nNumFrames, 4);
  ASSERT_TRUE(info.Open(path, 0, false, nullptr));
  EXPECT_EQ(info.m_FrameOffsets, std::vector<int>({0, 417}));

  // The constructor with a path scans at once.
  CMP3Info scanned(path);
  EXPECT_EQ(scanned.GetFramesCount(), 2);
}

TEST_F(ScannerTest, FramePointerClamps) {
  CMP3Info info;
  ASSERT_TRUE(info.Open(Write(Frames(kMpeg1_128, 3)), 0, true, nullptr));
  EXPECT_EQ(info.GetFramesCount(), 3);
  EXPECT_EQ(info.GetFramePointer(0), 0);
  EXPECT_EQ(info.GetFramePointer(2), 834);
  EXPECT_EQ(info.GetFramePointer(3), 834);
  EXPECT_EQ(info.GetFramePointer(1000), 834);
  EXPECT_EQ(info.GetFramePointer(-1), 0);
  EXPECT_EQ(info.GetDataBegin(), 0);
  EXPECT_EQ(info.GetDataEnd(), 834);  // the last header, not the end of the file
}

TEST_F(ScannerTest, Id3v2TagsAreSkippedByTheirSize) {
  // Size bytes 01 00 00 00: 2,097,152 bytes behind the 10-byte header.
  Bytes bytes = mp3test::Id3v2Tag(2097152);
  EXPECT_EQ(bytes[6], 1);
  EXPECT_EQ(bytes[7] | bytes[8] | bytes[9], 0);
  // A sync word inside the tag body must not be found.
  Put(bytes, 5000, Frame(kMpeg1_128, 4));
  Append(bytes, Frames(kMpeg1_128, 2));
  Append(bytes, mp3test::Id3v2Tag(300));  // between frames
  Append(bytes, Frames(kMpeg1_128, 2));
  Append(bytes, mp3test::Id3v2Tag(20));  // after the last frame
  ScanResult r = ScanBoth(Write(bytes));
  const int start = 2097152 + 10;
  const int afterMiddle = start + 2 * 417 + 310;
  EXPECT_EQ(r.Table, std::vector<int>({start, start + 417, afterMiddle, afterMiddle + 417}));
  EXPECT_EQ(r.NumFrames, 4);
}

TEST_F(ScannerTest, TagThatLiesAboutItsSizeEndsTheSearch) {
  Bytes bytes = Frames(kMpeg1_128, 2);
  Append(bytes, mp3test::Id3v2Tag(100, 50000));  // claims more than the file holds
  Append(bytes, Frames(kMpeg1_128, 2));
  ScanResult r = ScanBoth(Write(bytes));
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Table, Offsets(0, 417, 2));

  // A tag cut off inside its size bytes: the search ends as well.
  Bytes cut = Frames(kMpeg1_128, 1);
  Append(cut, Bytes({'I', 'D', '3', 3, 0, 0, 0}));
  r = ScanBoth(Write(cut));
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Table, std::vector<int>({0}));
}

TEST_F(ScannerTest, XingAndInfoFrames) {
  auto withTag = [](HeaderFields spec, size_t at, const char* tag) {
    Bytes first = Frame(spec);
    Put(first, at, Bytes(tag, tag + 4));
    Append(first, Frames(spec, 3));
    return first;
  };
  HeaderFields mono = kMpeg1_128;
  mono.ChannelMode = 3;
  struct Case {
    const char* Name;
    Bytes File;
    std::vector<int> Table;
    bool IsVBR;
  };
  Bytes xingSecond = Frames(kMpeg1_128, 1);
  Append(xingSecond, withTag(kMpeg1_128, 36, "Xing"));
  const Case cases[] = {
      {"stereo Xing", withTag(kMpeg1_128, 36, "Xing"), Offsets(417, 417, 3), true},
      {"stereo Info", withTag(kMpeg1_128, 36, "Info"), Offsets(417, 417, 3), false},
      {"mono Xing at its own offset", withTag(mono, 21, "Xing"), Offsets(0, 417, 4), false},
      {"Xing at another offset", withTag(kMpeg1_128, 37, "Xing"), Offsets(0, 417, 4), false},
      {"Xing in the second frame", xingSecond, Offsets(0, 417, 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScanResult r = ScanBoth(Write(c.File));
    EXPECT_EQ(r.Table, c.Table);
    EXPECT_EQ(r.IsVBR, c.IsVBR);
  }

  // The quick look reads its values from the first audio frame behind a
  // Xing frame.
  HeaderFields behind = kMpeg1_128;
  behind.SampleRateIndex = 1;
  behind.ChannelMode = 2;
  Bytes file = Frame(kMpeg1_128);
  Put(file, 36, Bytes({'X', 'i', 'n', 'g'}));
  Append(file, Frame(behind));
  CMP3Info quick;
  ASSERT_TRUE(quick.GetGeneralFileInfo(Write(file)));
  EXPECT_EQ(quick.m_nSampleRate, 48000);
  EXPECT_EQ(quick.m_nChannelMode, 2);
  EXPECT_TRUE(quick.m_bIsVBR);
}

TEST_F(ScannerTest, ShortFirstFrameIsAcceptedWithoutProbe) {
  // The file ends less than 40 bytes after the first header: accepted.
  for (int length : {4, 20, 36, 38, 39}) {
    SCOPED_TRACE(length);
    ScanResult r = ScanBoth(Write(Frame(kMpeg1_128, length)));
    EXPECT_EQ(r.Table, std::vector<int>({0}));
    EXPECT_EQ(r.NumFrames, 1);
  }
  // A valid header in the last 4 bytes is accepted at its own offset.
  Bytes tail = Frames(kMpeg1_128, 2);
  Append(tail, Frame(kMpeg1_128, 4));
  ScanResult r = ScanBoth(Write(tail));
  EXPECT_EQ(r.Table, Offsets(0, 417, 3));
  // A partial header at the end is no header.
  Bytes partial = Frames(kMpeg1_128, 2);
  Append(partial, Bytes({0xFF, 0xFB, 0x90}));
  r = ScanBoth(Write(partial));
  EXPECT_EQ(r.Table, Offsets(0, 417, 2));
}

TEST_F(ScannerTest, UnusableHeadersGetEntriesButNoCount) {
  struct Case {
    const char* Name;
    int BitRateIndex;
    int SampleRateIndex;
  };
  for (const Case& c :
       {Case{"bit-rate index 15", 15, 0}, Case{"free format", 0, 0}, Case{"sample-rate index 3", 9, 3}}) {
    SCOPED_TRACE(c.Name);
    HeaderFields bad = kMpeg1_128;
    bad.BitRateIndex = c.BitRateIndex;
    bad.SampleRateIndex = c.SampleRateIndex;
    HeaderFields fast = kMpeg1_128;
    fast.BitRateIndex = 14;  // 320 kbit/s: 1044 bytes
    // usable 417 | unusable at 417, a decoy header right behind it | usable at 834
    Bytes bytes = Frame(kMpeg1_128);
    Bytes slot = Frame(bad, 417);
    Put(slot, 4, Frame(kMpeg1_128, 4));
    Append(bytes, slot);
    Append(bytes, Frame(fast));
    ScanResult r = ScanBoth(Write(bytes));
    EXPECT_TRUE(r.Ok);
    // The search after the unusable header jumped by the last usable size.
    EXPECT_EQ(r.Table, std::vector<int>({0, 417, 834}));
    EXPECT_EQ(r.NumFrames, 2);
    EXPECT_EQ(r.BitRate, (128 + 320) / 2);
  }
}

TEST_F(ScannerTest, UnusableHeadersBeforeTheFirstUsableOne) {
  // Nothing usable yet: a header without a size cannot show that a frame
  // follows it, so it is no frame and the search goes on byte by byte.
  HeaderFields bad = kMpeg1_128;
  bad.BitRateIndex = 15;
  Bytes bytes = Frame(bad, 10);
  Append(bytes, Frame(bad, 10));
  Append(bytes, Frames(kMpeg1_128, 2));
  ScanResult r = ScanBoth(Write(bytes));
  EXPECT_EQ(r.Table, std::vector<int>({20, 437}));
  EXPECT_EQ(r.NumFrames, 2);
}

// Junk ahead of a stream may hold header words of any version. The stream's
// first frame is a header whose frame ends where a header of its own version
// and layer, a tag or the file's end follows; the words ahead of it are no
// frames and do not choose the version by which the stream is measured.
TEST_F(ScannerTest, HeadersAheadOfTheStreamCountOnlyWhenAFrameFollows) {
  HeaderFields mpeg25;  // 8 kbit/s at 8000 Hz: 72 bytes
  mpeg25.VersionBits = 0;
  mpeg25.BitRateIndex = 1;
  mpeg25.SampleRateIndex = 2;
  HeaderFields mpeg2 = kMpeg1_128;  // 417 bytes measured as MPEG-1, 208 as MPEG-2
  mpeg2.VersionBits = 2;
  HeaderFields xing = kMpeg1_128;
  struct Case {
    std::string Name;
    Bytes Prefix;
    int Stream;  // where the real frames begin
  };
  std::vector<Case> cases;
  {
    Bytes junk = {0x00, 0x11};
    Append(junk, Frame(mpeg25, 4));
    Append(junk, {0x55, 0x66, 0x77, 0x88});
    cases.push_back({"a header of another version in ten stray bytes", junk, 10});
  }
  {
    Bytes junk(300, 0x11);
    Put(junk, 100, Frame(mpeg25, 4));
    Put(junk, 180, Frame(kMpeg1_128, 4));  // its frame would end inside the stream's first
    cases.push_back({"headers in 300 bytes of junk", junk, 300});
  }
  {
    // Another version's header 72 bytes ahead of the stream: its frame
    // ends at a header, but not at one of its own version.
    Bytes junk(100, 0x11);
    Put(junk, 28, Frame(mpeg25, 4));
    cases.push_back({"a header whose frame ends at the stream of another version", junk, 100});
  }
  {
    // A Xing frame whose LAME tag holds a header word.
    Bytes tag = Frame(xing, 417);
    Put(tag, 36, {'X', 'i', 'n', 'g'});
    Put(tag, 200, Frame(mpeg2, 4));
    cases.push_back({"a header inside the Xing frame", tag, 417});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes bytes = c.Prefix;
    Append(bytes, Frames(kMpeg1_128, 3));
    const std::wstring path = Write(bytes);
    ScanResult r = ScanBoth(path);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Table, Offsets(c.Stream, 417, 3));
    EXPECT_EQ(r.NumFrames, 3);
    EXPECT_EQ(r.SampleRate, 44100);
    EXPECT_EQ(r.BitRate, 128);
    CMP3Info quick;
    ASSERT_TRUE(quick.GetGeneralFileInfo(path));
    EXPECT_EQ(quick.m_nVersionId, 3);
    EXPECT_EQ(quick.m_nSampleRate, 44100);
  }
}

// APE and Lyrics3 tags stand behind the audio like ID3 tags: a frame that
// ends at one is the stream's frame, also the only one. The marks are read
// whole.
TEST_F(ScannerTest, AStreamMayEndAtAnApeOrLyrics3Tag) {
  Bytes apeLike = ApeTag();
  apeLike[7] = 'Y';
  Bytes lyricsLike = Lyrics3Tag();
  lyricsLike[10] = 'X';
  const struct {
    std::string Name;
    Bytes Tag;
    bool Ends;
  } tags[] = {
      {"an APE tag", ApeTag(), true},
      {"an APE tag without a header", ApeTagWithoutHeader(), true},
      {"a Lyrics3 tag", Lyrics3Tag(), true},
      {"APETAGEY", apeLike, false},
      {"LYRICSBEGIX", lyricsLike, false},
  };
  for (const auto& t : tags) {
    for (int count : {1, 2}) {
      for (size_t junk : {size_t{0}, size_t{300}}) {
        SCOPED_TRACE(t.Name + ", " + std::to_string(count) + " frames behind " + std::to_string(junk) + " bytes");
        Bytes bytes(junk, 0x11);
        Append(bytes, Frames(kMpeg1_128, count));
        Append(bytes, t.Tag);
        const std::wstring path = Write(bytes);
        ScanResult r = ScanBoth(path);
        EXPECT_TRUE(r.Ok);
        // Two frames are a stream whatever follows them; one only when a tag does.
        const bool stream = t.Ends || count == 2;
        EXPECT_EQ(r.Table, stream ? Offsets(static_cast<int>(junk), 417, count) : std::vector<int>());
        CMP3Info quick;
        ASSERT_TRUE(quick.GetGeneralFileInfo(path));
        EXPECT_EQ(quick.m_nVersionId, stream ? 3 : 0);
        EXPECT_EQ(quick.m_nSampleRate, stream ? 44100 : 0);
      }
    }
  }
}

TEST_F(ScannerTest, RunOfUnusableHeaders) {
  HeaderFields bad = kMpeg1_128;
  bad.BitRateIndex = 15;
  Bytes run = Frame(kMpeg1_128);
  for (int i = 0; i < 101; ++i) Append(run, Frame(bad, 417));
  // The run ends the file: success.
  ScanResult r = ScanBoth(Write(run));
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Table.size(), 102u);
  EXPECT_EQ(r.NumFrames, 1);
  // One more header of any kind after the run: failure.
  Bytes more = run;
  Append(more, Frame(kMpeg1_128));
  std::wstring path = Write(more);
  r = ScanBoth(path);
  EXPECT_FALSE(r.Ok);
  Recorder progress(250);
  CMP3Info info;
  EXPECT_FALSE(info.Open(path, 0, true, &progress));
  EXPECT_EQ(progress.Reports.back(), 300);
  // A run of 100 is still fine.
  Bytes shorter = Frame(kMpeg1_128);
  for (int i = 0; i < 100; ++i) Append(shorter, Frame(bad, 417));
  Append(shorter, Frame(kMpeg1_128));
  r = ScanBoth(Write(shorter));
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.NumFrames, 2);
}

// After the bytes where the next frame should begin turn out to be no
// header, a header found by the byte-wise search counts only when its frame
// ends where another header, a tag or the file begins. Audio data holds the
// bytes of tag marks too: a mark counts only where a tag really starts (an
// ID3v1 tag as the file's last 128 bytes or before another tag, an ID3v2
// header of version 2 to 4 with a frame, a tag or the end behind its size,
// an APE tag whose header and footer agree, a Lyrics3 v2 tag whose fields
// lead to its size and end mark, a Lyrics3 v1 tag or an enhanced tag's block
// with the ID3v1 tag behind it). An APE tag without a header has no mark:
// its footer, at a tag's end, reaches back to it.
TEST_F(ScannerTest, HeadersFoundAfterLosingSync) {
  const Bytes decoy = Frame(kMpeg1_128, 4);  // a header's bytes inside other data
  Bytes junk(300, 0x11);
  Put(junk, 100, decoy);
  struct Case {
    std::string Name;
    Bytes Tail;                 // what follows two frames and the junk
    std::vector<int> Expected;  // the table
  };
  const int behind = 2 * 417 + 300;
  Bytes id3v1 = {'T', 'A', 'G'};
  id3v1.resize(128, 0);
  // The decoy's frame ends 217 bytes into the tail: marks there.
  const int decoyAt = 2 * 417 + 100;
  const std::vector<int> taken = {0, 417, decoyAt};
  const std::vector<int> refused = {0, 417};
  auto atDecoysEnd = [](const Bytes& mark) {
    Bytes b(217, 0x11);
    Append(b, mark);
    return b;
  };
  Bytes emptyApe = Text("APETAGEX");
  Append(emptyApe, {0xD0, 0x07, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80});
  emptyApe.resize(32, 0);
  Bytes apeVersion3 = ApeTag();
  apeVersion3[9] = 0x0B;  // 3000
  Bytes apeNoFooter = ApeTag();
  apeNoFooter[12] += 1;  // the header's size passes its footer
  Bytes lyricsSize = Lyrics3Tag();
  lyricsSize[29] = '5';  // "000025"
  Bytes lyricsV1 = Text("LYRICSBEGINSome words.LYRICSEND");
  Append(lyricsV1, id3v1);
  Bytes lyricsInAudio = Text("LYRICSBEGIN");
  Append(lyricsInAudio, Bytes(60, 0x5A));
  Append(lyricsInAudio, id3v1);
  Bytes twoId3v1 = id3v1;
  Append(twoId3v1, id3v1);
  Bytes id3v1Ape = id3v1;
  Append(id3v1Ape, ApeTag());
  Bytes id3v1Frames = id3v1;
  Append(id3v1Frames, Frames(kMpeg1_128, 2));
  const int frames = decoyAt + 417 + 128;
  const int decoysEnd = decoyAt + 417;
  auto joined = [](Bytes a, const Bytes& b) {
    Append(a, b);
    return a;
  };
  auto id3v2 = [](int version, int flags) {
    Bytes tag = mp3test::Id3v2Tag(20);
    tag[3] = static_cast<unsigned char>(version);
    tag[5] = static_cast<unsigned char>(flags);
    return tag;
  };
  const Bytes twoFrames = Frames(kMpeg1_128, 2);
  Bytes withFooter = id3v2(4, 0x10);
  Append(withFooter, {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 20});
  Bytes sizeByte = id3v2(3, 0);
  sizeByte[9] |= 0x80;
  // The bytes of the reproducer: "ID3", then audio.
  const Bytes bareId3 = {'I', 'D', '3', 0x34, 0xDC, 0x20, 0xFB, 0x75, 0x70, 0x11};
  const int behindTag = decoysEnd + 30;
  Bytes enhanced = Text("TAG+");
  enhanced.resize(227, 0);
  const Bytes enhancedBlock = enhanced;
  Append(enhanced, id3v1);
  Bytes falseLyricsBegin = Text("LYRICSBEGIN");
  Append(falseLyricsBegin, Bytes(60, 0x5A));
  Append(falseLyricsBegin, lyricsV1);
  const Bytes lyricsV1Alone = joined(Text("LYRICSBEGINSome words.LYRICSEND"), Bytes(128, 0x11));
  // A Lyrics3 v1 tag holds up to 5100 bytes of text.
  auto lyricsOfText = [&](size_t length) {
    Bytes tag = Text("LYRICSBEGIN");
    tag.resize(11 + length, 'a');
    Append(tag, Text("LYRICSEND"));
    Append(tag, id3v1);
    return tag;
  };
  Bytes twoItems = ApeItem("Title", "Words");
  Append(twoItems, ApeItem("Artist", "Someone"));
  const Bytes audio(120, 0x11);
  Bytes longValue = ApeItem("Title", "Words");
  longValue[0] = 7;
  // ID3v2 headers met by the search: one whose size ends inside the frames
  // behind it, one with frames behind its size and a header word of another
  // frame size in its body (taken, were the tag searched through), and one
  // that runs past the file's end.
  Bytes intoFrames = Bytes(100, 0x11);
  Append(intoFrames, mp3test::Id3v2Tag(0, 1000));
  Append(intoFrames, Frames(kMpeg1_128, 4));
  Bytes overHeaderWord = Bytes(100, 0x11);
  Bytes tagWithWord = mp3test::Id3v2Tag(200);
  HeaderFields at160 = kMpeg1_128;
  at160.BitRateIndex = 10;  // 522 bytes: from 105 bytes ahead of the tag's end to its second frame
  Put(tagWithWord, 210 - 105, Frame(at160, 4));
  Append(overHeaderWord, tagWithWord);
  Append(overHeaderWord, Frames(kMpeg1_128, 2));
  Bytes pastTheEnd = Bytes(100, 0x11);
  Append(pastTheEnd, mp3test::Id3v2Tag(0, 5000));
  Append(pastTheEnd, Frames(kMpeg1_128, 2));
  const int tagAt = behind + 100;
  std::vector<Case> cases = {
      {"frames follow", Frames(kMpeg1_128, 2), {0, 417, behind, behind + 417}},
      {"the file ends behind the frame", Frames(kMpeg1_128, 1), {0, 417, behind}},
      {"an ID3v1 tag follows", Frame(kMpeg1_128), {0, 417, behind}},
      {"an ID3v2 tag follows", Frame(kMpeg1_128), {0, 417, behind, behind + 417 + 20}},
      {"an APE tag follows", Frame(kMpeg1_128), {0, 417, behind}},
      {"a Lyrics3 tag follows", Frame(kMpeg1_128), {0, 417, behind}},
      {"nothing but junk follows", Bytes(1000, 0x11), {0, 417}},
      {"the decoy's frame ends at an ID3v1 tag", atDecoysEnd(id3v1), taken},
      {"... at two ID3v1 tags", atDecoysEnd(twoId3v1), taken},
      {"... at an ID3v1 tag before an APE tag", atDecoysEnd(id3v1Ape), taken},
      {"... at an ID3v1 mark before frames", atDecoysEnd(id3v1Frames), {0, 417, frames, frames + 417}},
      {"... at an APE tag", atDecoysEnd(ApeTag()), taken},
      {"... at the footer of an APE tag without items", atDecoysEnd(emptyApe), taken},
      {"... at an APE tag of version 3.0", atDecoysEnd(apeVersion3), refused},
      {"... at an APE header without its footer", atDecoysEnd(apeNoFooter), refused},
      {"... at a Lyrics3 v2 tag", atDecoysEnd(Lyrics3Tag()), taken},
      {"... at a Lyrics3 v2 tag of a wrong size", atDecoysEnd(lyricsSize), refused},
      {"... at a Lyrics3 v1 tag", atDecoysEnd(lyricsV1), taken},
      {"... at a Lyrics3 mark before audio bytes", atDecoysEnd(lyricsInAudio), refused},
      {"... at a LYRICSBEGIN ahead of a Lyrics3 v1 tag", atDecoysEnd(falseLyricsBegin), refused},
      {"... at a Lyrics3 v1 tag without the ID3v1 tag behind it", atDecoysEnd(lyricsV1Alone), refused},
      {"... at a Lyrics3 v1 tag of 5100 bytes of text", atDecoysEnd(lyricsOfText(5100)), taken},
      {"... at a Lyrics3 v1 tag of 5101 bytes of text", atDecoysEnd(lyricsOfText(5101)), refused},
      {"... at a Lyrics3 v1 tag whose end mark lies across 4 KiB of text", atDecoysEnd(lyricsOfText(4090)), taken},
      {"... at an enhanced ID3v1 tag", atDecoysEnd(enhanced), taken},
      {"... at an enhanced tag's block that ends the file", atDecoysEnd(enhancedBlock), refused},
      {"... at an ID3v2 tag before frames",
       atDecoysEnd(joined(id3v2(3, 0), twoFrames)),
       {0, 417, decoyAt, behindTag, behindTag + 417}},
      {"... at an ID3v2.4 tag and its footer before frames",
       atDecoysEnd(joined(withFooter, twoFrames)),
       {0, 417, decoyAt, behindTag + 10, behindTag + 427}},
      {"... at an ID3v2 tag before an ID3v1 tag", atDecoysEnd(joined(id3v2(2, 0), id3v1)), taken},
      {"... at an ID3v2 tag that ends the file", atDecoysEnd(id3v2(3, 0)), taken},
      {"... at an ID3v2 header of version 5",
       atDecoysEnd(joined(id3v2(5, 0), twoFrames)),
       {0, 417, behindTag, behindTag + 417}},
      {"... at an ID3v2 header with a size byte of 0x80",
       atDecoysEnd(joined(sizeByte, twoFrames)),
       {0, 417, behindTag, behindTag + 417}},
      {"... at an ID3v2 tag of size 0 before audio bytes",
       atDecoysEnd(joined(mp3test::Id3v2Tag(0), Bytes(1000, 0x11))),
       refused},
      {"... at a bare ID3 before frames",
       atDecoysEnd(joined(bareId3, twoFrames)),
       {0, 417, decoysEnd + 10, decoysEnd + 427}},
      {"... at an APE tag without a header", atDecoysEnd(ApeTagWithoutHeader()), taken},
      {"... at an APE tag without a header before an ID3v1 tag",
       atDecoysEnd(joined(ApeTagWithoutHeader(), id3v1)),
       taken},
      {"... before a Lyrics3 v2 tag", atDecoysEnd(joined(ApeTagWithoutHeader(), Lyrics3Tag())), taken},
      {"... before a Lyrics3 v1 tag", atDecoysEnd(joined(ApeTagWithoutHeader(), lyricsV1)), taken},
      {"... whose size reaches a byte further back", atDecoysEnd(ApeTagWithoutHeader(1)), refused},
      {"... whose size falls a byte short", atDecoysEnd(ApeTagWithoutHeader(-1)), refused},
      {"... whose footer stands before audio bytes",
       atDecoysEnd(joined(ApeTagWithoutHeader(), Bytes(50, 0x11))),
       refused},
      {"... before an enhanced tag", atDecoysEnd(joined(ApeTagWithoutHeader(), enhanced)), taken},
      {"... of two items", atDecoysEnd(ApeTagOfItems(twoItems, 2)), taken},
      {"... whose size reaches back over audio bytes", atDecoysEnd(ApeTagOfItems(audio, 0)), refused},
      {"... over audio bytes and an item", atDecoysEnd(ApeTagOfItems(joined(audio, twoItems), 2)), refused},
      {"... counting more items than it holds", atDecoysEnd(ApeTagOfItems(twoItems, 3)), refused},
      {"... counting fewer items than it holds", atDecoysEnd(ApeTagOfItems(twoItems, 1)), refused},
      {"... with a key that is not text", atDecoysEnd(ApeTagOfItems(ApeItem("Ti\ttle", "Words"), 1)), refused},
      {"... with an empty key", atDecoysEnd(ApeTagOfItems(ApeItem("", "Words"), 1)), refused},
      {"... with a key of one character", atDecoysEnd(ApeTagOfItems(ApeItem("K", "Words"), 1)), refused},
      {"... with a key of two characters", atDecoysEnd(ApeTagOfItems(ApeItem("Ke", "Words"), 1)), taken},
      {"... with a key of 255 characters", atDecoysEnd(ApeTagOfItems(ApeItem(std::string(255, 'K'), "Words"), 1)), taken},
      {"... with a key of 256 characters",
       atDecoysEnd(ApeTagOfItems(ApeItem(std::string(256, 'K'), "Words"), 1)),
       refused},
      {"... with a value that runs into its footer", atDecoysEnd(ApeTagOfItems(longValue, 1)), refused},
      {"an ID3v2 header whose size ends inside the frames behind it",
       intoFrames,
       {0, 417, tagAt + 10, tagAt + 427, tagAt + 844, tagAt + 1261}},
      {"an ID3v2 tag with frames behind it", overHeaderWord, {0, 417, tagAt + 210, tagAt + 627}},
      {"an ID3v2 tag that runs past the file's end", pastTheEnd, {0, 417}},
  };
  Append(cases[4].Tail, ApeTag());
  Append(cases[5].Tail, Lyrics3Tag());
  Append(cases[2].Tail, id3v1);
  Append(cases[3].Tail, mp3test::Id3v2Tag(10));
  Append(cases[3].Tail, Frame(kMpeg1_128));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes bytes = Frames(kMpeg1_128, 2);
    Append(bytes, junk);
    Append(bytes, c.Tail);
    ScanResult r = ScanBoth(Write(bytes));
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Table, c.Expected);
  }
}

// After a lost sync, a chain of 2000 ID3v2 tags of 100 bytes, each holding
// a header word whose frame would end where the fifth tag behind it begins,
// and 50 bytes of junk or two frames behind the chain. What stands behind
// the chain decides for every tag and every header word in it, however far
// from the chain's end they stand: before junk no tag holds up and no word is
// a frame, so the search goes on through the chain and the junk to the
// frames behind; before frames the tags are skipped.
TEST_F(ScannerTest, WhatALongChainOfTagsLeadsToDecidesForAllOfIt) {
  Bytes tag = mp3test::Id3v2Tag(90);
  Put(tag, 83, Frame(kMpeg1_128, 4));  // 83 + 417 = 5 tags on
  Bytes chain;
  for (int i = 0; i < 2000; ++i) Append(chain, tag);
  const int chainAt = 2 * 417 + 50;
  const int chainEnd = chainAt + static_cast<int>(chain.size());
  for (bool junk : {true, false}) {
    SCOPED_TRACE(junk ? "junk behind the chain" : "frames behind the chain");
    Bytes bytes = Frames(kMpeg1_128, 2);
    Append(bytes, Bytes(50, 0x11));
    Append(bytes, chain);
    if (junk) Append(bytes, Bytes(50, 0x11));
    Append(bytes, Frames(kMpeg1_128, 2));
    const int framesAt = chainEnd + (junk ? 50 : 0);
    ScanResult r = ScanBoth(Write(bytes));
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Table, std::vector<int>({0, 417, framesAt, framesAt + 417}));
  }
}

// After a lost sync, two false headers: the first one's frame would end at
// a "LYRICSBEGIN" inside an ID3v1 tag, which opens no tag; the second one's,
// ahead of that, at a Lyrics3 v1 tag whose "LYRICSEND" stands between the
// two ends. Looking for the first end's marks leaves the second's to find:
// the second header is the stream's frame.
TEST_F(ScannerTest, ALyrics3TagAheadOfAPlaceAlreadySearchedIsFound) {
  HeaderFields at160 = kMpeg1_128;
  at160.BitRateIndex = 10;  // 522 bytes
  Bytes bytes = Frames(kMpeg1_128, 2);
  Append(bytes, Bytes(100, 0x11));
  const int first = static_cast<int>(bytes.size());
  Append(bytes, Frame(at160, 4));
  const int second = first + 71;
  bytes.resize(second, 0x11);
  Append(bytes, Frame(kMpeg1_128, 4));
  bytes.resize(second + 417, 0x11);
  Append(bytes, Text("LYRICSBEGINSome words.LYRICSENDTAG"));
  ASSERT_EQ(static_cast<int>(bytes.size()), first + 522);
  Append(bytes, Text("LYRICSBEGIN"));
  bytes.resize(bytes.size() + 128 - 14, 0);
  ScanResult r = ScanBoth(Write(bytes));
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Table, std::vector<int>({0, 417, second}));
}

// After a lost sync, two false headers: the first one's frame would end at
// a "LYRICSBEGIN" whose 5100 bytes of text end four bytes into a
// "LYRICSEND", so the search for that mark ends across it; the second
// one's, further on, at a "LYRICSBEGIN" that the same "LYRICSEND" closes,
// with an ID3v1 tag behind it. The first header is no frame, the second is.
// Then another file, where the first search finds its mark, read by the
// same scanner.
TEST_F(ScannerTest, AMarkAcrossTheEndOfASearchIsFound) {
  Bytes bytes = Frames(kMpeg1_128, 2);
  Append(bytes, Bytes(100, 0x11));
  const int first = static_cast<int>(bytes.size());
  const int firstEnd = first + 417;
  const int secondEnd = firstEnd + 1000;
  const int second = secondEnd - 417;
  const int endMark = firstEnd + 11 + 5100 + 4;
  Put(bytes, first, Frame(kMpeg1_128, 4));
  Put(bytes, firstEnd, Text("LYRICSBEGIN"));
  Put(bytes, second, Frame(kMpeg1_128, 4));
  Put(bytes, secondEnd, Text("LYRICSBEGIN"));
  bytes.resize(endMark, 'a');
  Append(bytes, Text("LYRICSEND"));
  Append(bytes, Text("TAG"));
  bytes.resize(bytes.size() + 125, 0);
  ScanResult r = ScanBoth(Write(bytes, "across.mp3"));
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Table, std::vector<int>({0, 417, second}));

  // The end mark four bytes earlier and no second "LYRICSBEGIN": the first
  // header's frame ends at a Lyrics3 v1 tag.
  Bytes earlier(bytes.begin(), bytes.begin() + endMark - 4);
  std::fill(earlier.begin() + secondEnd, earlier.begin() + secondEnd + 11, 'a');
  Append(earlier, Text("LYRICSEND"));
  Append(earlier, Text("TAG"));
  earlier.resize(earlier.size() + 125, 0);
  r = ScanBoth(Write(earlier, "earlier.mp3"));
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Table, std::vector<int>({0, 417, first}));
}

TEST_F(ScannerTest, LaterVersionBitsFollowTheFirstUsableFrame) {
  // The third header says MPEG-2 but is measured as MPEG-1: 128 kbit/s,
  // 44100 Hz, 417 bytes. (The first frame is followed by one of its own
  // version, which makes it the stream's first frame.)
  HeaderFields other = kMpeg1_128;
  other.VersionBits = 2;
  Bytes bytes = Frames(kMpeg1_128, 2);
  Append(bytes, Frame(other, 417));
  Append(bytes, Frame(kMpeg1_128));
  ScanResult r = ScanBoth(Write(bytes));
  EXPECT_EQ(r.Table, Offsets(0, 417, 4));
  EXPECT_EQ(r.NumFrames, 4);
  EXPECT_EQ(r.SampleRate, 44100);
  EXPECT_EQ(r.BitRate, 128);
}

TEST_F(ScannerTest, QuickLook) {
  // Headers without a sample rate cannot show where their frame ends: the
  // quick look passes over any number of them to the stream's first frame.
  HeaderFields bad = kMpeg1_128;
  bad.SampleRateIndex = 3;
  HeaderFields mpeg2;
  mpeg2.VersionBits = 2;
  mpeg2.BitRateIndex = 8;  // 64 kbit/s at 24000 Hz: 192 bytes
  mpeg2.SampleRateIndex = 1;
  mpeg2.ChannelMode = 1;
  for (int badCount : {0, 100, 101, 200}) {
    SCOPED_TRACE(badCount);
    Bytes bytes;
    for (int i = 0; i < badCount; ++i) Append(bytes, Frame(bad, 4));
    Append(bytes, Frame(mpeg2, 100));
    CMP3Info info;
    EXPECT_TRUE(info.GetGeneralFileInfo(Write(bytes)));
    EXPECT_EQ(info.m_nVersionId, 2);
    EXPECT_EQ(info.m_nLayer, 3);
    EXPECT_EQ(info.m_nSampleRate, 24000);
    EXPECT_EQ(info.m_nChannelMode, 1);
  }
}

TEST_F(ScannerTest, ProgressReportsEvery1001Headers) {
  // 96-byte frames (32 kbit/s at 48000 Hz), 2100 of them.
  HeaderFields small = kMpeg1_128;
  small.BitRateIndex = 1;
  small.SampleRateIndex = 1;
  std::wstring path = Write(Frames(small, 2100));
  const int64_t size = 2100 * 96;
  for (bool buffered : {true, false}) {
    SCOPED_TRACE(buffered);
    Recorder progress(250);
    CMP3Info info;
    ASSERT_TRUE(info.Open(path, 0, buffered, &progress));
    ASSERT_EQ(progress.Reports.size(), 3u);
    if (buffered) {
      // The whole file is in the buffer after the first read.
      EXPECT_EQ(progress.Reports[0], 300);
      EXPECT_EQ(progress.Reports[1], 300);
    } else {
      // The stream stands behind the 4 bytes of header 1001 (index 1000).
      EXPECT_EQ(progress.Reports[0], 200 + static_cast<int>(int64_t(1000 * 96 + 4) * 100 / size));
      EXPECT_EQ(progress.Reports[1], 200 + static_cast<int>(int64_t(2001 * 96 + 4) * 100 / size));
    }
    EXPECT_EQ(progress.Reports[2], 300);
  }
}

// Headers at and around the first refill of the 10 MiB buffer, reached by
// a jump and by the byte-wise search, and a tag across the refill.
TEST_F(ScannerTest, BufferRefillBoundary) {
  const int boundary = CMP3Info::kBufferSize;
  const HeaderFields spec = Mpeg1At48k();
  const int size = 384;
  struct Case {
    std::string Name;
    Bytes File;
    int Expected;  // offset that must be in the table
  };
  std::vector<Case> cases;
  for (int k = 0; k <= 4; ++k) {
    // Frames from a lead-in of junk so that a header begins at boundary - k.
    int target = boundary - k;
    int lead = target % size;
    Bytes jumped(static_cast<size_t>(lead), 0);
    while (static_cast<int>(jumped.size()) <= target + 3 * size) Append(jumped, Frame(spec));
    cases.push_back({"jump to boundary-" + std::to_string(k), jumped, target});

    // Junk before the header, so the byte-wise search crosses the refill.
    int frames = target / size - 1;
    Bytes searched = Frames(spec, frames);
    searched.resize(static_cast<size_t>(target), 0x11);
    for (int i = 0; i < 3; ++i) Append(searched, Frame(spec));
    cases.push_back({"search to boundary-" + std::to_string(k), searched, target});
  }
  {
    // A tag whose size bytes straddle the refill.
    int tagAt = boundary - 7;
    Bytes tagged(static_cast<size_t>(tagAt % size), 0);
    while (static_cast<int>(tagged.size()) < tagAt) Append(tagged, Frame(spec));
    Append(tagged, mp3test::Id3v2Tag(1000));
    for (int i = 0; i < 3; ++i) Append(tagged, Frame(spec));
    cases.push_back({"tag across the refill", tagged, tagAt + 1010});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::wstring path = Write(c.File, "big.mp3");
    ScanResult r = ScanBoth(path);
    ASSERT_TRUE(r.Ok);
    EXPECT_NE(std::find(r.Table.begin(), r.Table.end(), c.Expected), r.Table.end());
    // Every entry is a real header and they are a frame apart from there on.
    for (size_t i = 0; i < r.Table.size(); ++i) {
      size_t at = static_cast<size_t>(r.Table[i]);
      ASSERT_LT(at + 1, c.File.size());
      EXPECT_EQ(c.File[at], 0xFF);
    }
    EXPECT_EQ(r.Table.back(), static_cast<int>(c.File.size()) - size);
  }
}

TEST_F(ScannerTest, FilesOf2GiBAreRefused) {
  std::string path = m_dir.File("huge.mp3");
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  Bytes frame = Frame(kMpeg1_128);
  ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  ASSERT_EQ(::ftruncate(fd, off_t(1) << 31), 0);  // sparse: takes no space
  ::close(fd);
  CMP3Info info;
  Recorder progress(0);
  EXPECT_FALSE(info.Open(UTF82WSTR(path), 0, true, &progress));
  EXPECT_EQ(progress.Reports, std::vector<int>({100}));
  EXPECT_EQ(info.GetFramesCount(), 0);
  EXPECT_FALSE(info.GetGeneralFileInfo(UTF82WSTR(path)));
}

TEST_F(ScannerTest, NonAsciiFileName) {
  std::string path = m_dir.CopyFixture("mp3/joint_cbr128_notag.mp3", "Пёс ☂.mp3");
  CMP3Info info;
  ASSERT_TRUE(info.Open(UTF82WSTR(path), 0, true, nullptr));
  EXPECT_GT(info.m_nNumFrames, 0);
  EXPECT_EQ(info.m_sFileName, L"Пёс ☂.mp3");
}

// Files built to make the checks behind candidates read and step as much as
// they can (far looks, looks spread over the file, chains and trees of tags,
// marks of every kind, APE items everywhere): whatever the bytes, each scan
// keeps within its bound, both ways of reading find the same frames, and
// the real frames among them are found.
TEST_F(ScannerTest, ChecksKeepWithinTheirBoundWhateverTheFileHolds) {
  // 20 frames of a lame file, and their offsets among themselves.
  CMP3Info lame;
  const std::string fixture = testsupport::Fixture("mp3/stereo_cbr128.mp3");
  ASSERT_TRUE(lame.Open(UTF82WSTR(fixture), 0, true, nullptr));
  const Bytes all = testsupport::ReadBytes(fixture);
  const int from = lame.GetFramePointer(20);
  const Bytes real(all.begin() + from, all.begin() + lame.GetFramePointer(40));
  std::vector<int> realFrames;
  for (int i = 20; i < 40; ++i) realFrames.push_back(lame.GetFramePointer(i) - from);

  for (const crafted::Construction& c : crafted::kConstructions) {
    for (const size_t size : {size_t{256} << 10, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.Name) + " of " + std::to_string(size) + " bytes");
      const Bytes bytes = c.Build(size, real);
      const std::wstring path = Write(bytes, "crafted.mp3");
      CMP3Info quick;
      quick.GetGeneralFileInfo(path);
      EXPECT_EQ(crafted::BeyondScanBound(quick.LastScanCost()), "") << "the quick look";
      const ScanResult buffered = ScanBoth(path);
      const ScanResult direct = Scan(path, false);
      EXPECT_EQ(crafted::BeyondScanBound(buffered.Cost), "") << "the buffered scan";
      EXPECT_EQ(crafted::BeyondScanBound(direct.Cost), "") << "the direct scan";
      EXPECT_EQ(buffered.Cost.Steps, direct.Cost.Steps);
      EXPECT_EQ(buffered.Cost.LookBytes, direct.Cost.LookBytes);

      const auto at = std::search(bytes.begin(), bytes.end(), real.begin(), real.end());
      ASSERT_NE(at, bytes.end());
      for (const int offset : realFrames) {
        const int expected = static_cast<int>(at - bytes.begin()) + offset;
        EXPECT_NE(std::find(buffered.Table.begin(), buffered.Table.end(), expected), buffered.Table.end())
            << "the real frame at " << expected;
      }
    }
  }
}

TEST(ScannerHelpers, EndianLengthAndGenre) {
  unsigned char bytes[4] = {1, 2, 3, 4};
  CMP3Info::ChangeEndian(bytes, 4);
  EXPECT_EQ(bytes[0], 4);
  EXPECT_EQ(bytes[3], 1);
  CMP3Info::ChangeEndian(nullptr, 4);
  CMP3Info::ChangeEndian(bytes, 0);
  EXPECT_EQ(bytes[0], 4);
  CMP3Info info;
  EXPECT_EQ(info.GetLengthString(0), L"0:00");
  EXPECT_EQ(info.GetLengthString(61), L"1:01");
  EXPECT_EQ(info.GetLengthString(3725), L"62:05");
  EXPECT_EQ(info.GetGenreString(17), L"");
}
