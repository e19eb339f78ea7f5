/*
 * Tests for file type detection, FileCtrlrManager::DetectFileType by content and
 * DetectFileTypeByExt by name alone. Content decides the type in most cases. An AAC extension
 * overrides content, and unrecognised content falls back to the extension. Files too short, empty,
 * missing, or not regular files give FT_UNKNOWN whatever their name. Fixtures are copied into a
 * scratch directory under new names so the extension is the only thing that varies.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Kernel/document/FileCtrlrManager.h"
#include "platform/TextUtils.h"
#include "tests/support/TestSupport.h"

using testsupport::ScratchDir;
using testsupport::WFixture;

namespace {

// The scratch helpers return UTF-8 paths and the detector takes wide strings.
std::wstring W(const std::string& s) { return UTF82WSTR(s); }

}  // namespace

// Every kind of content under every kind of name: the content decides,
// except that the AAC extensions always win and unknown content falls back
// to the extension.
TEST(Detection, ContentByExtensionTable) {
  // Each fixture is copied under every name, so each row gives the expected type for each kind of
  // extension.
  ScratchDir dir;
  struct Content {
    const char* fixture;
    ZQFileType aac, mp3, wav, other;
  } contents[] = {
      {"documents/tone.wav", FT_AAC, FT_WAV, FT_WAV, FT_WAV},
      {"documents/clip.avi", FT_AAC, FT_MP3, FT_WAV, FT_UNKNOWN},  // RIFF without WAVE
      {"wav/s16_junk.mp3", FT_AAC, FT_WAV, FT_WAV, FT_WAV},        // WAVE, a JUNK chunk ahead of "fmt "
      {"documents/tone.mp3", FT_AAC, FT_MP3, FT_MP3, FT_MP3},      // frame sync
      {"documents/tagged.mp3", FT_AAC, FT_MP3, FT_MP3, FT_MP3},    // "ID3"
      {"documents/tone.m4a", FT_AAC, FT_AAC, FT_AAC, FT_AAC},      // an MP4 file's 'ftyp' box
      {"documents/text.mp3", FT_AAC, FT_MP3, FT_WAV, FT_UNKNOWN},  // anything else
      {"documents/fifteen.dat", FT_AAC, FT_MP3, FT_MP3, FT_MP3},  // exactly 15 bytes
  };
  struct Name {
    const char* ext;
    // Member pointer choosing which column of a Content row a name expects.
    ZQFileType Content::*expected;
  } names[] = {
      {"m4a", &Content::aac},  {"M4A", &Content::aac},   {"m4b", &Content::aac},  {"m4R", &Content::aac},
      {"aac", &Content::aac},  {"mp3", &Content::mp3},   {"Mp3", &Content::mp3},  {"wav", &Content::wav},
      {"WAVE", &Content::wav}, {"txt", &Content::other}, {"m4", &Content::other}, {"", &Content::other},
  };
  // A running counter keeps every copy's name unique within the one directory.
  int n = 0;
  for (const Content& c : contents) {
    for (const Name& name : names) {
      std::string file = "f";
      file += std::to_string(n++);
      // An empty extension gives a bare name with no dot.
      if (*name.ext) file.append(".").append(name.ext);
      std::string path = dir.CopyFixture(c.fixture, file);
      EXPECT_EQ(FileCtrlrManager::DetectFileType(W(path)), c.*name.expected) << c.fixture << " as " << file;
    }
  }
}

// Committed fixtures whose names disagree with their content. For example, text.mp3 is MP3 only
// through the extension fallback, and a directory or empty path is unknown.
TEST(Detection, CommittedMislabelledFiles) {
  struct Case {
    const char* fixture;
    ZQFileType kind;
  } cases[] = {
      {"documents/wave-inside.mp3", FT_WAV}, {"documents/mpeg-inside.M4A", FT_AAC},
      {"documents/tag-inside.txt", FT_MP3},  {"documents/text.mp3", FT_MP3},
      {"documents/text.wave", FT_WAV},       {"documents/tone.m4a", FT_AAC},
      {"documents/empty.mp3", FT_UNKNOWN},   {"documents/short.mp3", FT_UNKNOWN},
      {"documents/missing.mp3", FT_UNKNOWN}, {"documents", FT_UNKNOWN},
  };
  for (const Case& c : cases) EXPECT_EQ(FileCtrlrManager::DetectFileType(WFixture(c.fixture)), c.kind) << c.fixture;
  EXPECT_EQ(FileCtrlrManager::DetectFileType(L""), FT_UNKNOWN);
}

// A short or empty file is unknown even under an AAC extension, so the size check comes before
// that override.
TEST(Detection, ShortFilesAreUnknownWhateverTheirName) {
  ScratchDir dir;
  for (const char* name : {"a.m4a", "a.mp3", "a.wav"}) {
    std::string path = dir.CopyFixture("documents/short.mp3", name);
    EXPECT_EQ(FileCtrlrManager::DetectFileType(W(path)), FT_UNKNOWN) << name;
    path = dir.CopyFixture("documents/empty.mp3", std::string("e") + name);
    EXPECT_EQ(FileCtrlrManager::DetectFileType(W(path)), FT_UNKNOWN) << name;
  }
}

// Reading a FIFO would block the application until someone writes to it.
TEST(Detection, OnlyRegularFilesAreRead) {
  ScratchDir dir;
  std::string fifo = dir.File("pipe.mp3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(FileCtrlrManager::DetectFileType(W(fifo)), FT_UNKNOWN);
  std::string toFifo = dir.File("link-to-pipe.m4a");
  // A link to a FIFO, a device and a directory are refused the same way.
  ASSERT_EQ(::symlink(fifo.c_str(), toFifo.c_str()), 0);
  EXPECT_EQ(FileCtrlrManager::DetectFileType(W(toFifo)), FT_UNKNOWN);
  EXPECT_EQ(FileCtrlrManager::DetectFileType(L"/dev/zero"), FT_UNKNOWN);
  ASSERT_EQ(::mkdir(dir.File("folder.mp3").c_str(), 0700), 0);
  EXPECT_EQ(FileCtrlrManager::DetectFileType(dir.WFile("folder.mp3")), FT_UNKNOWN);

  // A link to a regular file is read through.
  std::string toWave = dir.File("link.mp3");
  // A link to a regular file is read through to its WAVE content despite the .mp3 name.
  ASSERT_EQ(::symlink(testsupport::Fixture("documents/tone.wav").c_str(), toWave.c_str()), 0);
  EXPECT_EQ(FileCtrlrManager::DetectFileType(W(toWave)), FT_WAV);
}

// Non-ASCII characters in the name don't stop detection. "AaC" matches AAC case-insensitively,
// while "ÄAC" matches nothing, so the text content falls back to unknown.
TEST(Detection, NamesOutsideAscii) {
  ScratchDir dir;
  std::string path = dir.CopyFixture("documents/tone.wav", "Ünïcødé – 曲.mp3");
  EXPECT_EQ(FileCtrlrManager::DetectFileType(W(path)), FT_WAV);
  path = dir.CopyFixture("documents/text.mp3", "tëxt.AaC");
  EXPECT_EQ(FileCtrlrManager::DetectFileType(W(path)), FT_AAC);
  path = dir.CopyFixture("documents/text.mp3", "tëxt.ÄAC");
  EXPECT_EQ(FileCtrlrManager::DetectFileType(W(path)), FT_UNKNOWN);
}

// By name alone only MP3 and WAV extensions are recognised, m4a gives unknown. Only the last
// extension counts, and a dot in a directory name is ignored.
TEST(Detection, ByExtensionAlone) {
  struct Case {
    const wchar_t* path;
    ZQFileType kind;
  } cases[] = {
      {L"/x/a.mp3", FT_MP3},         {L"/x/a.MP3", FT_MP3},     {L"/x/a.Wave", FT_WAV},  {L"/x/a.wav", FT_WAV},
      {L"/x/a.cue", FT_UNKNOWN},     {L"/x/a.m4a", FT_UNKNOWN}, {L"/x/mp3", FT_UNKNOWN}, {L"/x.mp3/a", FT_UNKNOWN},
      {L"/x/a.mp3.txt", FT_UNKNOWN}, {L"/x/a.txt.mp3", FT_MP3}, {L"", FT_UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileCtrlrManager::DetectFileTypeByExt(c.path), c.kind) << WSTR2UTF8(c.path);
  }
}
