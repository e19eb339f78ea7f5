// Tag texts read at open, and the tag writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include <id3/tag.h>

#include "Kernel/format/Id3v2Size.h"
#include "Kernel/mp3/Mp3Controller.h"
#include "Kernel/mp3/Mp3Tags.h"
#include "tests/support/TestSupport.h"

using testsupport::Fixture;
using testsupport::ReadBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using testsupport::WFixture;

namespace {

std::unique_ptr<Mp3Controller> OpenPath(const std::wstring& path) {
  auto c = std::make_unique<Mp3Controller>();
  if (!c->OpenFile(path, false, nullptr)) return nullptr;
  return c;
}

}  // namespace

// The ID3v2 tag gives what it has (UTF-16 and code page 1251 texts); the
// ID3v1 tag (code page 1251) fills the basic fields it lacks.
TEST(Mp3Tags, BothTagsInTheirEncodings) {
  auto c = OpenPath(WFixture("mp3/tags_v23.mp3"));
  ASSERT_TRUE(c);
  const FileInfoStruct& f = *c->GetFileInfo();
  EXPECT_EQ(f.Title, L"Заглавие ☂ UTF-16");
  EXPECT_EQ(f.Artist, L"Исполнитель v1");
  EXPECT_EQ(f.Album, L"Альбом 1251");
  EXPECT_EQ(f.Comment, L"Комментарий UTF-16");
  EXPECT_EQ(f.GenreString, L"(17)");
  EXPECT_EQ(f.Track, L"7");
  EXPECT_EQ(f.Year, L"2001");
  EXPECT_EQ(f.Disk, L"1/2");
  EXPECT_EQ(f.BPM, L"120");
  EXPECT_EQ(f.Composer, L"Композитор");
  EXPECT_EQ(f.Publisher, L"Издатель");
  EXPECT_EQ(f.Copyright, L"© 2001");
  EXPECT_EQ(f.URL, L"http://example.org/song");
  EXPECT_TRUE(f.GenreIndxString.empty());
  EXPECT_EQ(f.GenreIndex, 0);
}

// id3lib 3.8.3 reads no ID3v2.4 tag (nor UTF-8 or UTF-16BE text): the
// basic fields then come from the ID3v1 tag and the further ones stay empty.
TEST(Mp3Tags, Id3v24FallsBackToId3v1) {
  auto c = OpenPath(WFixture("mp3/tags_v24.mp3"));
  ASSERT_TRUE(c);
  const FileInfoStruct& f = *c->GetFileInfo();
  EXPECT_EQ(f.Title, L"Заголовок v1");
  EXPECT_EQ(f.Album, L"Альбом v1");
  EXPECT_TRUE(f.Composer.empty());
}

TEST(Mp3Tags, OnlyOneTagOrNone) {
  auto v1 = OpenPath(WFixture("mp3/id3v1_end.mp3"));
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->GetFileInfo()->Title, L"End Title");
  EXPECT_EQ(v1->GetFileInfo()->Artist, L"End Artist");
  EXPECT_EQ(v1->GetFileInfo()->Year, L"1999");
  EXPECT_EQ(v1->GetFileInfo()->GenreString, L"(17)");
  EXPECT_TRUE(v1->GetFileInfo()->Composer.empty() && v1->GetFileInfo()->URL.empty());

  auto v2 = OpenPath(WFixture("mp3/id3v2_start.mp3"));
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->GetFileInfo()->Title, L"Start Title");
  EXPECT_EQ(v2->GetFileInfo()->Artist, L"Start Artist");

  auto none = OpenPath(WFixture("mp3/stereo_cbr128.mp3"));
  ASSERT_TRUE(none);
  const FileInfoStruct& f = *none->GetFileInfo();
  for (const std::wstring* t : {&f.Title, &f.Artist, &f.Album, &f.Comment, &f.GenreString, &f.Track, &f.Year, &f.Disk,
                                &f.BPM, &f.Composer, &f.Publisher, &f.Copyright, &f.URL})
    EXPECT_TRUE(t->empty());
}

// Tags whose sizes lie: the open neither crashes nor reads beyond the tag.
TEST(Mp3Tags, TagsThatLieAboutTheirSize) {
  // The tag claims the whole file: no audio is left behind it.
  EXPECT_FALSE(OpenPath(WFixture("mp3ctl/tag_beyond_end.mp3")));
  auto tooLong = OpenPath(WFixture("mp3ctl/tag_frame_too_long.mp3"));
  ASSERT_TRUE(tooLong);
  EXPECT_TRUE(tooLong->GetFileInfo()->Title.empty());
  auto tooShort = OpenPath(WFixture("mp3ctl/tag_too_short.mp3"));
  ASSERT_TRUE(tooShort);
  EXPECT_EQ(tooShort->GetFileInfo()->Title, L"Title");
  EXPECT_TRUE(tooShort->GetFileInfo()->Artist.empty());
}

TEST(Mp3Tags, TempDirectoryIsSetByTheFirstController) {
  Mp3Controller c;
  EXPECT_FALSE(GetTempDirPath().empty());
}

// Writing the tags replaces the file whole; reading it again gives the
// texts back, and ffprobe agrees.
TEST(Mp3Tags, SaveWritesBothTags) {
  ScratchDir dir;
  dir.CopyFixture("mp3/stereo_cbr128.mp3", "song.mp3");
  std::wstring path = dir.WFile("song.mp3");
  auto c = OpenPath(path);
  ASSERT_TRUE(c);
  size_t frames = static_cast<size_t>(c->GetInformer()->GetFramesCount());
  FileInfoStruct tags;
  tags.Title = L"Новое название";
  tags.Artist = L"Artist ☂";
  tags.Year = L"2024";
  tags.Composer = L"Композитор";
  tags.URL = L"http://example.org/";
  c->SetTags(tags);
  c->SetModified(true);
  ASSERT_TRUE(c->Save());
  EXPECT_FALSE(c->IsModified());
  EXPECT_EQ(static_cast<size_t>(c->GetInformer()->GetFramesCount()), frames);

  auto again = OpenPath(path);
  ASSERT_TRUE(again);
  const FileInfoStruct& f = *again->GetFileInfo();
  EXPECT_EQ(f.Title, L"Новое название");
  EXPECT_EQ(f.Artist, L"Artist ☂");
  EXPECT_EQ(f.Year, L"2024");
  EXPECT_EQ(f.Composer, L"Композитор");
  EXPECT_EQ(f.URL, L"http://example.org/");

  std::string out;
  ASSERT_EQ(RunCommand("ffprobe -v error -show_entries format_tags=title,composer -of default=nw=1 " +
                           ShellQuote(dir.File("song.mp3")),
                       &out),
            0);
  EXPECT_NE(out.find("Новое название"), std::string::npos) << out;
  EXPECT_NE(out.find("Композитор"), std::string::npos) << out;

  // The ID3v1 tag holds what code page 1251 can say: the artist with its
  // umbrella is left out there.
  std::vector<unsigned char> bytes = ReadBytes(dir.File("song.mp3"));
  ASSERT_GT(bytes.size(), 128u);
  EXPECT_EQ(std::string(bytes.end() - 128, bytes.end() - 125), "TAG");

  // An empty title removes the frame from both tags.
  tags.Title.clear();
  again->SetTags(tags);
  ASSERT_TRUE(again->Save());
  auto third = OpenPath(path);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->GetFileInfo()->Title.empty());
}

// A file that cannot be replaced keeps its bytes: nothing is removed first.
TEST(Mp3Tags, FailedSaveKeepsTheFile) {
  ScratchDir dir;
  dir.CopyFixture("mp3/id3v1_end.mp3", "song.mp3");
  std::wstring path = dir.WFile("song.mp3");
  auto c = OpenPath(path);
  ASSERT_TRUE(c);
  std::vector<unsigned char> before = ReadBytes(dir.File("song.mp3"));
  if (RunCommand("chattr +i " + ShellQuote(dir.File("song.mp3")) + " 2>/dev/null") != 0)
    GTEST_SKIP() << "files cannot be made immutable here";
  FileInfoStruct tags;
  tags.Title = L"Other";
  bool saved = c->SaveTags(tags);
  RunCommand("chattr -i " + ShellQuote(dir.File("song.mp3")));
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadBytes(dir.File("song.mp3")), before);
}

// id3lib as packaged crashes on compressed ID3v2.3 frames; they are read
// all the same, and one that does not inflate is left out.
TEST(Mp3Tags, CompressedFrames) {
  auto packed = OpenPath(WFixture("mp3ctl/tag_compressed.mp3"));
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->GetFileInfo()->Title, L"Packed Title");
  EXPECT_EQ(packed->GetFileInfo()->Artist, L"Artist");

  auto bad = OpenPath(WFixture("mp3ctl/tag_compressed_bad.mp3"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->GetFileInfo()->Title, L"Title");
  EXPECT_TRUE(bad->GetFileInfo()->Comment.empty());

  // Such a tag is not rewritten; the ID3v1 tag still is, and the file stays whole.
  ScratchDir dir;
  dir.CopyFixture("mp3ctl/tag_compressed.mp3", "song.mp3");
  auto c = OpenPath(dir.WFile("song.mp3"));
  ASSERT_TRUE(c);
  FileInfoStruct tags;
  tags.Title = L"New";
  EXPECT_TRUE(c->SaveTags(tags));
  EXPECT_EQ(c->GetInformer()->GetFramesCount(), packed->GetInformer()->GetFramesCount());
  auto again = OpenPath(dir.WFile("song.mp3"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetFileInfo()->Title, L"Packed Title");
  std::vector<unsigned char> bytes = ReadBytes(dir.File("song.mp3"));
  EXPECT_EQ(std::string(bytes.end() - 128, bytes.end() - 125), "TAG");
}

// Tags found by fuzzing: a compressed frame in a second tag right behind
// the first, behind an extended header whose size field is odd, or claiming
// gigabytes once inflated. They read as tags without those texts; a file
// with audio opens, and a tag save leaves such an ID3v2 tag alone and keeps
// the file whole.
TEST(Mp3Tags, HostileTagsFromFuzzing) {
  struct Case {
    const char* Name;
    bool HasAudio;
  };
  for (const Case& k : {Case{"repro/id3-second-tag-compressed-frame.mp3", true},
                        Case{"repro/id3-exthdr-size-compressed-frame.mp3", true},
                        Case{"repro/id3-second-tag-huge-inflated-size.mp3", true},
                        Case{"repro/id3-fuzzer-found-second-tag-oom.mp3", false}}) {
    SCOPED_TRACE(k.Name);
    Mp3Controller reader;
    ID3_Tag tag;
    EXPECT_TRUE(LinkTag(tag, WFixture(k.Name), ID3TT_ID3V2));
    EXPECT_TRUE(reader.GetStringField(tag, ID3FID_TITLE).empty());
    ClearTag(tag);

    auto c = OpenPath(WFixture(k.Name));
    ASSERT_EQ(static_cast<bool>(c), k.HasAudio);
    if (!k.HasAudio) continue;
    EXPECT_TRUE(c->GetFileInfo()->Title.empty());

    ScratchDir dir;
    dir.CopyFixture(k.Name, "song.mp3");
    std::vector<unsigned char> before = ReadBytes(dir.File("song.mp3"));
    auto saving = OpenPath(dir.WFile("song.mp3"));
    ASSERT_TRUE(saving);
    FileInfoStruct tags;
    tags.Title = L"New";
    saving->SaveTags(tags);
    std::vector<unsigned char> after = ReadBytes(dir.File("song.mp3"));
    // Only an ID3v1 tag may have been added or rewritten at the end.
    ASSERT_GE(after.size(), before.size() - 128);
    const size_t kept = std::min(before.size(), after.size()) - 128;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<long>(kept), after.begin()));
    EXPECT_TRUE(OpenPath(dir.WFile("song.mp3")));
  }
}

// A compressed frame that claims to run past the tag's end, found by
// fuzzing: id3lib would read it up to the end with its claimed inflated
// size of 4 GB. It is left out; the frames ahead of it still read.
TEST(Mp3Tags, CompressedFrameRunningPastTheTagsEnd) {
  Mp3Controller reader;
  ID3_Tag tag;
  ASSERT_TRUE(LinkTag(tag, WFixture("repro/id3-compressed-frame-past-tag-end.mp3"), ID3TT_ID3V2));
  EXPECT_FALSE(reader.GetStringField(tag, ID3FID_TITLE).empty());
  EXPECT_TRUE(reader.GetStringField(tag, ID3FID_COMMENT).empty());
  ClearTag(tag);
}

// An extended header of the usual size in front of a compressed frame: the
// frames behind it are read.
TEST(Mp3Tags, ExtendedHeaderBeforeCompressedFrame) {
  const std::string title = std::string("\0Packed Title", 13);
  std::vector<unsigned char> packed(compressBound(title.size()));
  uLongf packedSize = packed.size();
  ASSERT_EQ(compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(title.data()), title.size()), Z_OK);
  packed.resize(packedSize);
  auto be32 = [](std::vector<unsigned char>& to, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<unsigned char>(v >> shift));
  };
  std::vector<unsigned char> body = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};  // extended header: 6 bytes behind its size
  body.insert(body.end(), {'T', 'I', 'T', '2'});
  be32(body, static_cast<uint32_t>(4 + packed.size()));
  body.insert(body.end(), {0, 0x80});
  be32(body, static_cast<uint32_t>(title.size()));
  body.insert(body.end(), packed.begin(), packed.end());
  const std::string artist = std::string("\0Artist", 7);
  body.insert(body.end(), {'T', 'P', 'E', '1'});
  be32(body, static_cast<uint32_t>(artist.size()));
  body.insert(body.end(), {0, 0});
  body.insert(body.end(), artist.begin(), artist.end());
  const uint32_t n = static_cast<uint32_t>(body.size());
  const std::vector<unsigned char> audio = ReadBytes(Fixture("mp3/stereo_cbr128.mp3"));
  std::vector<unsigned char> file(10);
  file.reserve(10 + body.size() + audio.size());
  const unsigned char header[10] = {'I',
                                    'D',
                                    '3',
                                    3,
                                    0,
                                    0x40,
                                    static_cast<unsigned char>((n >> 21) & 0x7F),
                                    static_cast<unsigned char>((n >> 14) & 0x7F),
                                    static_cast<unsigned char>((n >> 7) & 0x7F),
                                    static_cast<unsigned char>(n & 0x7F)};
  std::copy(std::begin(header), std::end(header), file.begin());
  file.insert(file.end(), body.begin(), body.end());
  file.insert(file.end(), audio.begin(), audio.end());
  ScratchDir dir;
  testsupport::WriteBytes(dir.File("song.mp3"), file);
  auto c = OpenPath(dir.WFile("song.mp3"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetFileInfo()->Title, L"Packed Title");
  EXPECT_EQ(c->GetFileInfo()->Artist, L"Artist");
}

// Bytes between the tags and the audio that id3lib walks a byte at a time
// (zeros a tagger left out of its tag's size, or anything without 0xFF):
// the texts read are those of the file without them, the ID3v1 tag at the
// end included.
TEST(Mp3Tags, TextsBehindALongGapBeforeTheAudio) {
  constexpr size_t kGap = (1u << 20) + 3;  // no whole number of read blocks
  std::vector<unsigned char> zeros(kGap, 0), noSync(kGap);
  for (size_t i = 0; i < noSync.size(); ++i) noSync[i] = static_cast<unsigned char>(i % 255);
  struct Case {
    const char* Fixture;
    const std::vector<unsigned char>* Gap;
    const wchar_t* Title;  // from ID3v2 when it has one, else from ID3v1
    const wchar_t* Artist;
  };
  for (const Case& k : {Case{"mp3/tags_v23.mp3", &zeros, L"Заглавие ☂ UTF-16", L"Исполнитель v1"},
                        Case{"mp3/tags_v23.mp3", &noSync, L"Заглавие ☂ UTF-16", L"Исполнитель v1"},
                        Case{"mp3/id3v2_start.mp3", &zeros, L"Start Title", L"Start Artist"},
                        Case{"mp3/id3v1_end.mp3", &zeros, L"End Title", L"End Artist"},
                        Case{"mp3/id3v1_end.mp3", &noSync, L"End Title", L"End Artist"}}) {
    SCOPED_TRACE(std::string(k.Fixture) + (k.Gap == &zeros ? " behind zeros" : " behind bytes without 0xFF"));
    std::vector<unsigned char> file = ReadBytes(Fixture(k.Fixture));
    ASSERT_GT(file.size(), 10u);
    const size_t audio = std::string(file.begin(), file.begin() + 3) == "ID3" ? Id3v2TagSize(file.data()) : 0;
    file.insert(file.begin() + static_cast<long>(audio), k.Gap->begin(), k.Gap->end());
    ScratchDir dir;
    testsupport::WriteBytes(dir.File("song.mp3"), file);

    auto plain = OpenPath(WFixture(k.Fixture));
    auto gapped = OpenPath(dir.WFile("song.mp3"));
    ASSERT_TRUE(plain && gapped);
    const FileInfoStruct& want = *plain->GetFileInfo();
    const FileInfoStruct& got = *gapped->GetFileInfo();
    EXPECT_EQ(got.Title, k.Title);
    EXPECT_EQ(got.Artist, k.Artist);
    for (auto field : {&FileInfoStruct::Title, &FileInfoStruct::Artist, &FileInfoStruct::Album,
                       &FileInfoStruct::Comment, &FileInfoStruct::GenreString, &FileInfoStruct::Track,
                       &FileInfoStruct::Year, &FileInfoStruct::Disk, &FileInfoStruct::BPM, &FileInfoStruct::Composer,
                       &FileInfoStruct::Publisher, &FileInfoStruct::Copyright, &FileInfoStruct::URL})
      EXPECT_EQ(got.*field, want.*field);
  }
}
