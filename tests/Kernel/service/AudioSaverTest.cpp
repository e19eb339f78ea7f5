// The document writer: range saves of WAV and MP3 documents checked with
// ffprobe and mpg123, the VBR header against the frames written, and the
// outputs it refuses to write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include <boost/filesystem/operations.hpp>

#include "Kernel/document/AudioFile.h"
#include "Kernel/service/AudioSaver.h"
#include "Kernel/format/ControllerFactory.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/document/UndoManager.h"
#include "Kernel/document/VrellApp.h"
#include "platform/TextUtils.h"
#include "base/Paths.h"
#include "base/TempFiles.h"
#include "tests/Kernel/document/FragmentCompare.h"
#include "tests/support/Mp3TestUtil.h"
#include "tests/support/DocumentsTest.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WavTestUtil.h"

using wavtest::Bytes;

namespace {

uint32_t Le(const Bytes& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint32_t{b[at + i]} << (8 * i);
  return v;
}
uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Where the frame whose header stands at `at` ends.
long FrameEnd(const Bytes& file, long at) { return at + mp3test::FrameSize(mp3test::FieldsOf(&file[at])); }

class Writer : public testsupport::DocumentsTest {
 protected:
  AudioFile* Open(const std::string& fixture, const std::string& name) {
    return wxGetApp()->OpenFile(UTF82WSTR(dir.CopyFixture(fixture, name)), nullptr);
  }
  IFormatController* Source(const std::string& fixture, const std::string& name) {
    return registry->CreateFileCtrlr(UTF82WSTR(dir.CopyFixture(fixture, name)), nullptr);
  }

  testsupport::ScratchDir dir;
  FileCtrlrManager* registry = wxGetApp()->GetFileCtrlrManager();
  AudioSaver& saver = *wxGetApp()->GetAudioSaver();
  GainModifier& service = *wxGetApp()->GetGainModifier();
};

}  // namespace

TEST_F(Writer, WavRangeOfTwoSourcesTakesTheLargestFormat) {
  AudioFile* doc = Open("wav/u8_mono_22k.mp3", "a.mp3");
  ASSERT_NE(doc, nullptr);
  IFormatController* second = Source("wav/s16_stereo.mp3", "b.mp3");
  ASSERT_NE(second, nullptr);
  doc->AddFragment(second, 0, 400, false);
  const int documents = wxGetApp()->GetAudioFileManager()->GetFilesCount();

  TempFile out(service.SaveFragment(doc, 0, 800, nullptr));
  ASSERT_TRUE(out);
  const Bytes w = testsupport::ReadBytes(WSTR2UTF8(out.Path()));
  const size_t L = w.size();
  ASSERT_EQ(L, 44u + 2 * 17640 * 4);
  EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
  EXPECT_EQ(Le(w, 4, 4), L - 8);
  EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le(w, 16, 4), 16u);
  EXPECT_EQ(Le(w, 20, 2), 1u);
  EXPECT_EQ(Le(w, 22, 2), 2u);
  EXPECT_EQ(Le(w, 24, 4), 44100u);
  EXPECT_EQ(Le(w, 28, 4), 176400u);
  EXPECT_EQ(Le(w, 32, 2), 4u);
  EXPECT_EQ(Le(w, 34, 2), 16u);
  EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
  EXPECT_EQ(Le(w, 40, 4), L - 44);

  // ffmpeg reads it; the 8-bit part holds each source byte twice, in both
  // channels, and the 16-bit part is the source's data as it stands.
  const Bytes decoded = wavtest::Decode(WSTR2UTF8(out.Path()), "s16le");
  EXPECT_EQ(decoded.size(), L - 44);
  const Bytes u8 = wavtest::Decode(testsupport::Fixture("wav/u8_mono_22k.mp3"), "u8");
  ASSERT_EQ(u8.size(), 8820u);
  for (size_t k = 0; k < u8.size(); k += 97)
    for (size_t copy : {2 * k, 2 * k + 1})
      for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(w[44 + copy * 4 + ch * 2], 0);
        EXPECT_EQ(w[44 + copy * 4 + ch * 2 + 1], u8[k] ^ 0x80) << k;
      }
  const Bytes s16 = testsupport::ReadBytes(testsupport::Fixture("wav/s16_stereo.mp3"));
  EXPECT_TRUE(std::equal(w.begin() + 44 + 17640 * 4, w.end(), s16.begin() + 44));

  // The temporary document is gone; the sources' controllers stay open.
  EXPECT_EQ(wxGetApp()->GetAudioFileManager()->GetFilesCount(), documents);
  EXPECT_EQ(registry->GetCtrlrByPath(UTF82WSTR(dir.File("a.mp3"))), doc->GetAudioFragments()[0].FragCtrlr);
  EXPECT_EQ(registry->GetCtrlrByPath(UTF82WSTR(dir.File("b.mp3"))), second);
  EXPECT_TRUE(saver.GetTargetPath().empty());
}

TEST_F(Writer, RefusesOutputsThatAreInUse) {
  AudioFile* doc = Open("wav/s16_stereo.mp3", "a.mp3");
  AudioFile* other = Open("wav/u8_mono_22k.mp3", "b.mp3");
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(other, nullptr);
  IFormatController* source = Source("wav/s16_list_id3.mp3", "c.mp3");
  doc->AddFragment(source, 0, 100, false);
  AudioFile* empty = wxGetApp()->OpenFile(L"", nullptr);
  ASSERT_NE(empty, nullptr);
  empty->AddFragment(source, 0, 100, false);
  const int documents = wxGetApp()->GetAudioFileManager()->GetFilesCount();
  std::vector<Bytes> files;
  for (const char* f : {"a.mp3", "b.mp3", "c.mp3"}) files.push_back(testsupport::ReadBytes(dir.File(f)));

  const struct {
    const char* Name;
    AudioFile* Doc;
    SaveSettings Settings;
  } cases[] = {
      {"another document's file", doc, testsupport::RangeSave(0, 100, UTF82WSTR(dir.File("b.mp3")))},
      {"the document's own file", doc, testsupport::RangeSave(0, 100, L"")},
      {"a source of the document", doc, testsupport::RangeSave(0, 100, UTF82WSTR(dir.File("c.mp3")))},
      {"no path at all", empty, testsupport::RangeSave(0, 100, L"")},
      {"a direct write over its source", doc, testsupport::RangeSave(-1, -1, L"")},
  };
  for (const auto& c : cases) EXPECT_FALSE(saver.Save(c.Doc, c.Settings, nullptr)) << c.Name;
  int i = 0;
  for (const char* f : {"a.mp3", "b.mp3", "c.mp3"}) EXPECT_EQ(testsupport::ReadBytes(dir.File(f)), files[i++]) << f;
  EXPECT_EQ(wxGetApp()->GetAudioFileManager()->GetFilesCount(), documents);

  // A range past the end has no pieces, and WAV and MP3 do not mix: the
  // output is removed again.
  EXPECT_EQ(service.SaveFragment(doc, 100000, 100, nullptr), L"");
  doc->AddFragment(Source("mp3/stereo_cbr128.mp3", "d.mp3"), 0, 500, false);
  EXPECT_EQ(service.SaveFragment(doc, 0, static_cast<int>(doc->GetFileInfo()->Length), nullptr), L"");
}

namespace {

struct Piece {
  const char* Fixture;
  int Start, Length;
};
struct Mp3Case {
  const char* Name;
  std::vector<Piece> Pieces;
  bool Vbr;
};

class Mp3Ranges : public Writer, public ::testing::WithParamInterface<Mp3Case> {};

}  // namespace

TEST_P(Mp3Ranges, DecodeWithTheirFramesAndAVbrHeaderThatAgrees) {
  const Mp3Case& c = GetParam();
  AudioFile* doc = wxGetApp()->OpenFile(L"", nullptr);
  ASSERT_NE(doc, nullptr);
  int total = 0;
  long written = 0, counted = 0;
  int64_t countedBytes = 0;
  int n = 0;
  for (const Piece& p : c.Pieces) {
    IFormatController* ctrlr = Source(p.Fixture, "src" + std::to_string(n++) + ".mp3");
    ASSERT_NE(ctrlr, nullptr);
    const int length = p.Length < 0 ? static_cast<int>(ctrlr->GetFileInfo()->Length) : p.Length;
    doc->AddFragment(ctrlr, p.Start, length, false);
    total += length;
    // What the frame table says the piece holds.
    const std::string path = WSTR2UTF8(ctrlr->GetFileInfo()->FilePath);
    std::vector<long> positions;
    double ms = 0;
    ASSERT_TRUE(mp3test::ProbePackets(path, &positions, &ms));
    const double d = ctrlr->GetFileInfo()->FrameDuration;
    const long first = static_cast<long>(p.Start / d);
    const long end = static_cast<long>((static_cast<double>(p.Start) + length) / d);
    const long count = static_cast<long>(positions.size());
    written += std::min(end, count) - first;
    counted += std::min(end, count) - first;
    // A piece that reaches its source's end runs to the end of its last frame.
    countedBytes += (end >= count ? FrameEnd(testsupport::ReadBytes(path), positions.back()) : positions[end]) -
                    positions[first];
  }
  TempFile out(service.SaveFragment(doc, 0, total, nullptr));
  ASSERT_TRUE(out);
  const std::string path = WSTR2UTF8(out.Path());
  const Bytes bytes = testsupport::ReadBytes(path);

  std::vector<long> positions;
  double ms = 0;
  ASSERT_TRUE(mp3test::ProbePackets(path, &positions, &ms));
  EXPECT_EQ(static_cast<long>(positions.size()), written);
  EXPECT_NEAR(ms, written * 1152 * 1000.0 / 44100, 1.0);
  std::string pcm;
  EXPECT_EQ(testsupport::RunCommand("mpg123 -q -s " + testsupport::ShellQuote(path) + " 2>/dev/null", &pcm), 0);
  const long samples = static_cast<long>(pcm.size() / 4);  // 16-bit stereo
  EXPECT_GE(samples, (counted - 1) * 1152);
  EXPECT_LE(samples, written * 1152);

  const bool hasXing = bytes.size() > 52 && std::string(bytes.begin() + 36, bytes.begin() + 40) == "Xing";
  ASSERT_EQ(hasXing, c.Vbr);
  if (!c.Vbr) {
    EXPECT_EQ(positions.front(), 0);
    return;
  }
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4),
            (std::vector<unsigned char>{0xFF, 0xFB, 0x90, 0x64}));
  EXPECT_EQ(positions.front(), 417);
  EXPECT_EQ(Be32(bytes, 40), 7u);
  EXPECT_EQ(Be32(bytes, 44), static_cast<uint32_t>(counted));
  EXPECT_EQ(Be32(bytes, 48), static_cast<uint32_t>(countedBytes + 417));
  EXPECT_EQ(bytes[52], 0);
  for (int i = 1; i < 100; ++i) {
    const long k = static_cast<long>(std::floor(i * 0.01 * counted));
    const double v = (positions[k] - 417) * 256.0 / static_cast<double>(countedBytes);
    EXPECT_EQ(bytes[52 + i], v > 255.0 ? 255 : static_cast<int>(v)) << "entry " << i;
    if (i > 1) {
      EXPECT_GE(bytes[52 + i], bytes[51 + i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mp3Ranges,
    ::testing::Values(
        Mp3Case{"cbr_one", {{"mp3/stereo_cbr128.mp3", 300, 700}}, false},
        Mp3Case{
            "cbr_two_sources", {{"mp3/stereo_cbr128.mp3", 0, 300}, {"mp3/joint_cbr128_notag.mp3", 200, 500}}, false},
        Mp3Case{"vbr_one", {{"mp3/stereo_vbr.mp3", 300, 700}}, true},
        Mp3Case{"vbr_whole", {{"mp3/stereo_vbr.mp3", 0, -1}}, true},
        Mp3Case{"vbr_two_sources", {{"mp3/stereo_vbr.mp3", 200, 600}, {"mp3gain/vbr_tagged.mp3", 500, 900}}, true}),
    [](const ::testing::TestParamInfo<Mp3Case>& info) { return std::string(info.param.Name); });

namespace {

double ProbeDurationMs(const std::string& path) {
  std::string out;
  if (testsupport::RunCommand(
          "ffprobe -v error -show_entries format=duration -of csv=p=0 " + testsupport::ShellQuote(path), &out) != 0)
    return -1.0;
  return std::atof(out.c_str()) * 1000.0;
}

}  // namespace

TEST_F(Writer, AacRangesThroughTheAacPath) {
  AudioFile* doc = Open("mp4/long44.m4a", "long.m4a");
  ASSERT_NE(doc, nullptr);
  TempFile range(service.SaveFragment(doc, 1000, 1500, nullptr));
  ASSERT_TRUE(range);
  EXPECT_NEAR(ProbeDurationMs(WSTR2UTF8(range.Path())), 1500, 50);
  range.Remove();

  // Two pieces of one source in its order: the parts between are cut out.
  IFormatController* source = doc->GetAudioFragments()[0].FragCtrlr;
  AudioFile* cut = wxGetApp()->OpenFile(L"", nullptr);
  ASSERT_NE(cut, nullptr);
  const std::string out = dir.File("cut.m4a");
  cut->SetFilePath(UTF82WSTR(out));
  cut->AddFragment(source, 0, 1000, false);
  cut->AddFragment(source, 3000, 500, false);
  EXPECT_TRUE(saver.Save(cut, false, false, false, false, nullptr));
  EXPECT_NEAR(ProbeDurationMs(out), 1500, 50);

  // Out of order, overlapping, or from another source of the same coding:
  // written part after part. Another coding: refused, nothing written.
  IFormatController* other = Source("mp4/stereo44.m4a", "other.m4a");
  IFormatController* mono = Source("mp4/mono44.m4a", "mono.m4a");
  IFormatController* at48 = Source("mp4/stereo48.m4a", "at48.m4a");
  const struct {
    std::vector<AudioFragment> pieces;
    double ms;  // negative: refused
  } cases[] = {
      {{{source, 3000, 500}, {source, 0, 1000}}, 1500},
      {{{source, 0, 1000}, {source, 500, 1000}}, 2000},
      {{{source, 0, 1000}, {other, 0, 300}}, 1300},
      {{{other, 0, 300}, {source, 1000, 1000}, {other, 200, 200}}, 1500},
      {{{source, 0, 1000}, {mono, 0, 300}}, -1},
      {{{source, 0, 1000}, {at48, 0, 300}}, -1},
  };
  for (const auto& c : cases) {
    cut->RemoveAllFragments(false);
    for (const AudioFragment& p : c.pieces) cut->AddFragment(p.FragCtrlr, p.FragStart, p.FragLength, false);
    RemoveFile(UTF82WSTR(out));
    EXPECT_EQ(saver.Save(cut, false, false, false, false, nullptr), c.ms > 0) << c.ms;
    EXPECT_EQ(IsRegularFile(UTF82WSTR(out)), c.ms > 0) << c.ms;
    if (c.ms > 0) {
      EXPECT_NEAR(ProbeDurationMs(out), c.ms, 50);
      // Every unit decodes: ffmpeg's decoded length agrees.
      std::string decoded;
      ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -i " + testsupport::ShellQuote(out) +
                                            " -f s16le -ac 1 -ar 1000 - | wc -c",
                                        &decoded),
                0);
      EXPECT_NEAR(std::atof(decoded.c_str()) / 2, c.ms, 50) << c.ms;
    }
  }
  cut->RemoveAllFragments(false);
  for (IFormatController* ctrlr : {other, mono, at48}) registry->CloseFileCtrlr(ctrlr);

  // A range fade of an AAC document changes nothing: the AAC gain leaves
  // a range as it is.
  const std::vector<AudioFragment> fragments = doc->GetAudioFragments();
  EXPECT_EQ(service.FadeIn(doc, 500, 1000, nullptr), L"");
  EXPECT_EQ(doc->GetAudioFragments(), fragments);
}

TEST_F(Writer, AFailedReloadAfterADirectWriteKeepsTheWrittenFile) {
  AudioFile* doc = Open("wav/s16_stereo.mp3", "a.mp3");
  ASSERT_NE(doc, nullptr);
  // An .m4a name is AAC whatever it holds, so the WAV data written there
  // cannot be opened again.
  const std::string out = dir.File("range.m4a");
  SaveSettings settings = testsupport::RangeSave(0, 200, UTF82WSTR(out));
  settings.ReopenAfterSave = true;
  EXPECT_FALSE(saver.Save(doc, settings, nullptr));
  EXPECT_EQ(testsupport::ReadBytes(out).size(), 44u + 8820 * 4);
  EXPECT_EQ(wxGetApp()->GetAudioFileManager()->GetFilesCount(), 1);
}

TEST_F(Writer, WholeDocumentThroughATemporaryFileReplacesAndReopensIt) {
  AudioFile* doc = Open("mp3/stereo_vbr.mp3", "song.mp3");
  ASSERT_NE(doc, nullptr);
  const std::string path = dir.File("song.mp3");
  const int oldFrames = Mp3FramesCount(doc->GetAudioFragments()[0].FragCtrlr);
  doc->AddFragment(Source("mp3/stereo_vbr.mp3", "b.mp3"), 0, 500, false);
  doc->GetFileInfo()->Title = L"Joined";
  ASSERT_TRUE(doc->IsModified());
  ASSERT_TRUE(saver.Save(doc, true, true, true, true, nullptr));
  EXPECT_FALSE(doc->IsModified());
  ASSERT_EQ(doc->GetFragmentsCount(), 1);
  EXPECT_EQ(doc->GetFileInfo()->Title, L"Joined");  // read back from the written tags
  std::vector<long> positions;
  double ms = 0;
  ASSERT_TRUE(mp3test::ProbePackets(path, &positions, &ms));
  EXPECT_NEAR(ms, 1541 + 500, 60);
  // The old controller has gone (its address may be reused): the document's
  // controller is the one of the written file, frame for frame.
  IFormatController* now = doc->GetAudioFragments()[0].FragCtrlr;
  EXPECT_EQ(registry->GetCtrlrByPath(UTF82WSTR(path)), now);
  EXPECT_EQ(Mp3FramesCount(now), static_cast<int>(positions.size()));
  EXPECT_NE(Mp3FramesCount(now), oldFrames);
  EXPECT_TRUE(saver.GetTargetPath().empty());
}

namespace {

// Everything under a folder: each entry's name (a link's with where it
// leads) and the bytes of each file.
std::map<std::string, Bytes> Tree(const std::string& root) {
  namespace fs = boost::filesystem;
  std::map<std::string, Bytes> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = e.path().string().substr(root.size());
    if (fs::is_symlink(e.path())) name += " -> " + fs::read_symlink(e.path()).string();
    tree[name] = fs::is_regular_file(e.path()) ? testsupport::ReadBytes(e.path().string()) : Bytes();
  }
  return tree;
}

}  // namespace

// Every name of a file in use is refused before anything is created or
// truncated: the document's own file, another document's and a source's,
// by another spelling, a hard link or a symbolic link, for a range save and
// for a whole document written where it stands (MP3 and AAC).
TEST_F(Writer, RefusesEveryNameOfAFileInUse) {
  AudioFile* doc = Open("mp3/stereo_cbr128.mp3", "own.mp3");
  AudioFile* other = Open("mp3/mono_cbr64.mp3", "other.mp3");
  ASSERT_TRUE(doc && other);
  IFormatController* source = Source("mp3/joint_cbr128_notag.mp3", "source.mp3");
  IFormatController* aacSource = Source("mp4/long44.m4a", "source.m4a");
  ASSERT_TRUE(source && aacSource);
  doc->AddFragment(source, 0, 500, false);
  AudioFile* mp3 = wxGetApp()->OpenFile(L"", nullptr);
  AudioFile* aac = wxGetApp()->OpenFile(L"", nullptr);
  ASSERT_TRUE(mp3 && aac);
  mp3->AddFragment(source, 0, 500, false);
  aac->AddFragment(aacSource, 0, 1000, false);
  aac->AddFragment(aacSource, 2000, 1000, false);
  boost::filesystem::create_directory(dir.File("sub"));
  const std::vector<std::string> files = {"own.mp3", "other.mp3", "source.mp3", "source.m4a"};
  for (const std::string& f : files) {
    boost::filesystem::create_hard_link(dir.File(f), dir.File("hard-" + f));
    boost::filesystem::create_symlink(f, dir.File("link-" + f));
  }
  const auto tree = Tree(dir.Path());
  const int documents = wxGetApp()->GetAudioFileManager()->GetFilesCount();

  for (const std::string& f : files)
    for (const std::string& name : {f, "./" + f, "sub/../" + f, "hard-" + f, "link-" + f}) {
      const std::wstring path = dir.WFile(name);
      EXPECT_FALSE(saver.Save(doc, testsupport::RangeSave(0, 300, path), nullptr)) << name;
      for (AudioFile* whole : {mp3, aac}) {
        whole->SetFilePath(path);
        EXPECT_FALSE(saver.Save(whole, false, false, false, false, nullptr)) << name;
        whole->SetFilePath(L"");
      }
      EXPECT_EQ(Tree(dir.Path()), tree) << name;
    }
  EXPECT_EQ(wxGetApp()->GetAudioFileManager()->GetFilesCount(), documents);
  mp3->RemoveAllFragments(false);
  aac->RemoveAllFragments(false);
  registry->CloseFileCtrlr(source);
  registry->CloseFileCtrlr(aacSource);
}

// Another document holds a run of the saved document's controller: the
// saved document continues on a controller of the new file, the other keeps
// the old one, which still reads the old data.
TEST_F(Writer, ASavedDocumentContinuesOnTheFileItWrote) {
  AudioFile* doc = Open("mp3/mono_cbr64.mp3", "song.mp3");
  ASSERT_NE(doc, nullptr);
  const std::string path = dir.File("song.mp3");
  IFormatController* shared = doc->GetAudioFragments()[0].FragCtrlr;
  const int whole = static_cast<int>(shared->GetFileInfo()->Length);
  const double fd = shared->GetFileInfo()->FrameDuration;
  AudioFile* other = wxGetApp()->OpenFile(L"", nullptr);
  ASSERT_NE(other, nullptr);
  other->AddFragment(shared, 0, whole, false);

  std::vector<long> was;
  double ms = 0;
  ASSERT_TRUE(mp3test::ProbePackets(path, &was, &ms));
  Bytes wasBytes = testsupport::ReadBytes(path);
  for (int cut : {500, 300}) {
    // Where the frame that the cut falls in starts in the file before.
    const long from = Mp3FramePointer(doc->GetAudioFragments()[0].FragCtrlr, static_cast<int>(cut / fd));
    doc->RemoveFragment(0, cut, false);
    ASSERT_TRUE(wxGetApp()->SaveFile(doc, nullptr)) << cut;
    ASSERT_EQ(doc->GetFragmentsCount(), 1);
    IFormatController* now = doc->GetAudioFragments()[0].FragCtrlr;
    std::vector<long> positions;
    ASSERT_TRUE(mp3test::ProbePackets(path, &positions, &ms));
    EXPECT_EQ(Mp3FramesCount(now), static_cast<int>(positions.size())) << cut;
    EXPECT_NEAR(static_cast<double>(doc->GetFileInfo()->Length), ms, fd) << cut;
    EXPECT_EQ(doc->GetAudioFragments()[0].FragLength, static_cast<int>(now->GetFileInfo()->Length));
    // The frames written are those of the file before, from the cut on.
    const long skip = std::find(was.begin(), was.end(), from) - was.begin();
    ASSERT_GE(static_cast<long>(was.size()), skip + static_cast<long>(positions.size())) << cut;
    EXPECT_GE(static_cast<long>(positions.size()), static_cast<long>(was.size()) - skip - 1) << cut;
    const Bytes bytes = testsupport::ReadBytes(path);
    const long n = static_cast<long>(positions.size()) - 1;
    EXPECT_TRUE(std::equal(bytes.begin() + positions[0], bytes.begin() + positions[n], wasBytes.begin() + was[skip],
                           wasBytes.begin() + was[skip + n]))
        << cut;
    was = positions;
    wasBytes = bytes;
  }

  EXPECT_EQ(other->GetAudioFragments()[0].FragCtrlr, shared);
  TempFile old(service.SaveFragment(other, 0, whole, nullptr));
  ASSERT_TRUE(old);
  ASSERT_TRUE(mp3test::ProbePackets(WSTR2UTF8(old.Path()), &was, &ms));
  EXPECT_NEAR(ms, whole, 2 * fd);
}

// A save that would write no audio fails before anything is put in place,
// and a reload that fails leaves the document as it was.
TEST_F(Writer, ASaveWithoutAudioOrReloadChangesNothing) {
  AudioFile* doc = Open("mp3/mono_cbr64.mp3", "song.mp3");
  ASSERT_NE(doc, nullptr);
  const Bytes before = testsupport::ReadBytes(dir.File("song.mp3"));
  // 20 ms, within the first frame: the part writes nothing, and the writer
  // refuses a file to which no part wrote audio.
  doc->RemoveFragment(20, static_cast<int>(doc->GetFileInfo()->Length), true);
  EXPECT_FALSE(wxGetApp()->SaveFile(doc, nullptr));
  EXPECT_EQ(testsupport::ReadBytes(dir.File("song.mp3")), before);
  ASSERT_EQ(doc->GetFragmentsCount(), 1);
  EXPECT_EQ(doc->GetAudioFragments()[0].FragLength, 20);
  EXPECT_TRUE(doc->GetUndoManager()->HasUndo());
  EXPECT_TRUE(doc->IsModified());

  // An .m4a name is AAC whatever it holds: the MP3 data written there does
  // not open again. The written file stays; the document keeps its fragments,
  // its undo step and its modified flag.
  AudioFile* renamed = wxGetApp()->OpenFile(L"", nullptr);
  ASSERT_NE(renamed, nullptr);
  IFormatController* source = Source("mp3/mono_cbr64.mp3", "source.mp3");
  renamed->SetFilePath(dir.WFile("out.m4a"));
  renamed->AddFragment(source, 0, 1000, false);
  renamed->AddFragment(source, 0, 500, true);
  EXPECT_FALSE(saver.Save(renamed, true, false, true, true, nullptr));
  ASSERT_EQ(renamed->GetFragmentsCount(), 2);
  EXPECT_EQ(renamed->GetAudioFragments()[1].FragCtrlr, source);
  EXPECT_EQ(renamed->GetAudioFragments()[1].FragLength, 500);
  EXPECT_TRUE(renamed->GetUndoManager()->HasUndo());
  EXPECT_TRUE(renamed->IsModified());
  double ms = 0;
  std::vector<long> positions;
  ASSERT_TRUE(mp3test::ProbePackets(dir.File("out.m4a"), &positions, &ms));
  // Each part ends on a whole frame, and neither copy takes the encoder's
  // Info frame: up to a frame less a part.
  EXPECT_NEAR(ms, 1500, 3 * 26.2);
}

// Saving a document opened through a symbolic link writes the file the link
// leads to; the link stays a link, and the target is the same document.
TEST_F(Writer, ASaveThroughASymbolicLinkWritesItsTarget) {
  dir.CopyFixture("mp3/mono_cbr64.mp3", "Song.mp3");
  boost::filesystem::create_symlink("Song.mp3", dir.File("link.mp3"));
  AudioFile* doc = wxGetApp()->OpenFile(dir.WFile("link.mp3"), nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(wxGetApp()->OpenFile(dir.WFile("Song.mp3"), nullptr), doc);
  EXPECT_EQ(wxGetApp()->GetAudioFileManager()->GetFilesCount(), 1);
  doc->RemoveFragment(0, 500, false);
  ASSERT_TRUE(wxGetApp()->SaveFile(doc, nullptr));
  EXPECT_TRUE(boost::filesystem::is_symlink(dir.File("link.mp3")));
  EXPECT_EQ(boost::filesystem::read_symlink(dir.File("link.mp3")).string(), "Song.mp3");
  double ms = 0;
  std::vector<long> positions;
  ASSERT_TRUE(mp3test::ProbePackets(dir.File("Song.mp3"), &positions, &ms));
  EXPECT_NEAR(ms, 1541 - 500, 2 * 26.2);
  EXPECT_NEAR(static_cast<double>(doc->GetFileInfo()->Length), ms, 26.2);
}

// A file is replaced, or a new one reported written, only when what was
// written opens again: here an MP3 whose only frame is cut short, which
// opens as it is but not once a tag follows the frame.
TEST_F(Writer, WritesOnlyFilesThatOpenAgain) {
  const Bytes whole = testsupport::ReadBytes(testsupport::Fixture("mp3/frames1.mp3"));
  const Bytes cut(whole.begin(), whole.begin() + 300);
  const std::string path = dir.File("cut.mp3");
  testsupport::WriteBytes(path, cut);
  AudioFile* doc = wxGetApp()->OpenFile(UTF82WSTR(path), nullptr);
  ASSERT_NE(doc, nullptr);
  const std::vector<AudioFragment> fragments = doc->GetAudioFragments();
  const int length = static_cast<int>(doc->GetFileInfo()->Length);
  ASSERT_GT(length, 0);
  doc->SetModified(true);
  EXPECT_FALSE(wxGetApp()->SaveFile(doc, nullptr));
  EXPECT_EQ(testsupport::ReadBytes(path), cut);
  EXPECT_EQ(doc->GetAudioFragments(), fragments);
  EXPECT_TRUE(doc->IsModified());

  const std::string existing = dir.File("existing.mp3");
  testsupport::WriteBytes(existing, {1, 2, 3});
  const std::set<std::string> temp = testsupport::TempFileNames();
  for (const std::string& out : {dir.File("new.mp3"), existing}) {
    EXPECT_FALSE(wxGetApp()->CreateAudioFileFromFragment(doc, 0, length, UTF82WSTR(out), nullptr)) << out;
    EXPECT_FALSE(wxGetApp()->JoinAudioFiles({doc}, UTF82WSTR(out), nullptr)) << out;
  }
  EXPECT_FALSE(boost::filesystem::exists(dir.File("new.mp3")));
  EXPECT_EQ(testsupport::ReadBytes(existing), (Bytes{1, 2, 3}));
  EXPECT_EQ(testsupport::TempFileNames(), temp);
}

// The writer writes a document only from the files it was made of: a
// source replaced or removed on disk since it was opened writes nothing.
// After a save of its own the document saves again.
TEST_F(Writer, WritesNothingFromASourceChangedOnDisk) {
  AudioFile* doc = Open("mp3/stereo_cbr128.mp3", "song.mp3");
  ASSERT_NE(doc, nullptr);
  const std::string path = dir.File("song.mp3");
  const std::string sourcePath = dir.CopyFixture("mp3/joint_cbr128_notag.mp3", "source.mp3");
  IFormatController* source = registry->CreateFileCtrlr(UTF82WSTR(sourcePath), nullptr);
  ASSERT_NE(source, nullptr);
  doc->AddFragment(source, 0, 500, false);
  const Bytes other = testsupport::ReadBytes(testsupport::Fixture("mp3/mono_cbr64.mp3"));
  const Bytes own = testsupport::ReadBytes(path);

  for (const std::string& changed : {sourcePath, path}) {
    SCOPED_TRACE(changed);
    const Bytes was = testsupport::ReadBytes(changed);
    ASSERT_TRUE(testsupport::PutInPlace(changed, other));
    EXPECT_FALSE(wxGetApp()->SaveFile(doc, nullptr));
    EXPECT_FALSE(wxGetApp()->CreateAudioFileFromFragment(doc, 0, 2000, dir.WFile("part.mp3"), nullptr));
    EXPECT_EQ(service.SaveFragment(doc, 0, 2000, nullptr), L"");
    EXPECT_FALSE(boost::filesystem::exists(dir.File("part.mp3")));
    EXPECT_EQ(testsupport::ReadBytes(changed), other);
    EXPECT_EQ(doc->GetFragmentsCount(), 2);
    testsupport::WriteBytes(changed, was);  // the same bytes, but another file
    EXPECT_FALSE(wxGetApp()->SaveFile(doc, nullptr));
    EXPECT_EQ(testsupport::ReadBytes(changed), was);
    if (changed == sourcePath) {
      boost::filesystem::remove(sourcePath);
      EXPECT_FALSE(wxGetApp()->SaveFile(doc, nullptr));
      EXPECT_EQ(testsupport::ReadBytes(path), own);
      EXPECT_FALSE(boost::filesystem::exists(sourcePath));
    }
  }

  doc->RemoveFragment(static_cast<int>(doc->GetFileInfo()->Length) - 500, 500, false);
  registry->CloseFileCtrlr(source);
  wxGetApp()->CloseFile(doc);
  doc = Open("mp3/stereo_cbr128.mp3", "song.mp3");
  ASSERT_NE(doc, nullptr);
  for (int save = 0; save < 2; ++save) {
    doc->RemoveFragment(0, 100, false);
    EXPECT_TRUE(wxGetApp()->SaveFile(doc, nullptr)) << save;
  }
}
