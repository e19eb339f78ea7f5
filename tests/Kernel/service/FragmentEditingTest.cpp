// Fragment editing with the clip slot on real files, through the process's
// application object (the document writer works with it): copies, pastes of
// fresh copies, compatibility texts, new files from ranges and joins. Every
// operation leaves no temporary file behind and never changes a file it
// refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/AudioFileManager.h"
#include "Kernel/service/ClipBoard.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/document/UndoManager.h"
#include "Kernel/document/VrellApp.h"
#include "base/Paths.h"
#include "base/TempFiles.h"
#include "base/Utf8.h"
#include "tests/Kernel/document/FragmentCompare.h"
#include "tests/Kernel/service/Probe.h"
#include "tests/support/DocumentsTest.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadBytes;
using testsupport::ScratchDir;
using testsupport::TempFileNames;
using Frags = std::vector<AudioFragment>;
using Names = std::set<std::string>;

namespace {

// Returned by PasteFragment when there is no clip, no document, or the clip file has gone;
// compared exactly, so it must match the returned text character for character.
const std::wstring kCannotPaste = L"Unable to paste data from the clipboard.";
// Returned by InsertFragment for a null document, a negative position, a null controller, a
// negative start or a length of zero or less (see the invalid cases below); compared exactly.
const std::wstring kInvalidInsert = L"Unable to insert fragmnent to the file. Invalid parameters.";

// Gives each test a scratch folder for fixture copies, so real files can be edited and their bytes
// compared, and tracks the temporary files a test leaves behind.
class Editing : public testsupport::ClipboardDocumentsTest {
 protected:
  // A document on a scratch copy of a fixture.
  AudioFile* Open(const std::string& fixture) {
    // The copy, not the fixture, is opened, so a test that writes to the document never alters the
    // shared fixture.
    const std::string path = dir.CopyFixture(fixture);
    AudioFile* doc = app.OpenFile(UTF82WSTR(path), nullptr);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value; callers ASSERT on the null themselves.
    EXPECT_NE(doc, nullptr) << fixture;
    return doc;
  }
  // The temporary files made since the test began.
  Names NewTempFiles() const {
    Names now = TempFileNames(), made;
    // set_difference needs sorted input, which std::set gives; the result holds only names present
    // now and absent before, so a file removed during the test never shows up.
    std::set_difference(now.begin(), now.end(), m_TempBefore.begin(), m_TempBefore.end(),
                        std::inserter(made, made.end()));
    return made;
  }
  std::set<std::string> ScratchFiles() const {
    std::set<std::string> names;
    // File names only, not full paths, so two snapshots of the same folder compare equal whenever
    // nothing was added or removed.
    for (const auto& e : boost::filesystem::directory_iterator(dir.Path())) names.insert(e.path().filename().string());
    return names;
  }
  // Length is in milliseconds: the tests compare it, divided by 1000, with ffprobe durations in
  // seconds.
  static int Length(AudioFile* doc) { return static_cast<int>(doc->GetFileInfo()->Length); }

  // Bound once per fixture; every test works through the one process-wide application object.
  VrellApp& app = *wxGetApp();
  ScratchDir dir;
};

}  // namespace

// A refused copy returns false; an empty range returns true but stores no clip. Neither makes a
// temporary file or changes the document or its file.
TEST_F(Editing, CopyRefusalsAndEmptyRangesTouchNothing) {
  AudioFile* doc = Open("editing/mpeg1.mp3");
  ASSERT_NE(doc, nullptr);
  const int length = Length(doc);
  const Frags fragments = doc->GetAudioFragments();
  const auto bytes = ReadBytes(WSTR2UTF8(doc->GetFileInfo()->FilePath));
  EXPECT_FALSE(app.CopyFragment(nullptr, 0, 100));
  struct Case {
    int start, length;
    bool result;
  } cases[] = {{-1, 100, false}, {0, -1, false},      {-5, -5, false}, {length + 1, 10, false},
               {0, 0, true},     {length, 100, true}, {1000, 0, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(app.CopyFragment(doc, c.start, c.length), c.result) << c.start << " " << c.length;
    // Checked for the successful cases too: none of them may leave a clip to paste.
    EXPECT_FALSE(app.CanPaste()) << c.start << " " << c.length;
    EXPECT_TRUE(NewTempFiles().empty()) << c.start << " " << c.length;
  }
  EXPECT_EQ(doc->GetAudioFragments(), fragments);
  EXPECT_EQ(ReadBytes(WSTR2UTF8(doc->GetFileInfo()->FilePath)), bytes);
}

TEST_F(Editing, TwoCopiesLeaveOneClipFile) {
  AudioFile* doc = Open("editing/mpeg1.mp3");
  ASSERT_NE(doc, nullptr);
  // The first 1000 ms becomes the clip, which must be exactly one new temporary file.
  ASSERT_TRUE(app.CopyFragment(doc, 0, 1000));
  const Names first = NewTempFiles();
  ASSERT_EQ(first.size(), 1u);
  // Clip files carry the same "ZQC" prefix as the copies ClipBoard::Pop hands out.
  EXPECT_EQ(first.begin()->substr(0, 3), "ZQC");
  ASSERT_TRUE(app.CopyFragment(doc, 1000, 2000));
  const Names second = NewTempFiles();
  ASSERT_EQ(second.size(), 1u);
  // Still one file but a different name, so the second copy removed the first clip.
  EXPECT_NE(*second.begin(), *first.begin());
  const Probe p = FfProbe(TempDirectory() + L"/" + UTF82WSTR(*second.begin()));
  EXPECT_EQ(p.rate, 44100);
  // 2000 ms copied gives about 2.0 s; the 0.08 s tolerance allows for the copy's boundaries.
  EXPECT_NEAR(p.duration, 2.0, 0.08);
  EXPECT_TRUE(app.CanPaste());
}

TEST_F(Editing, EveryPasteInsertsAFreshCopy) {
  AudioFile* doc = Open("editing/mpeg1.mp3");
  ASSERT_NE(doc, nullptr);
  // A freshly opened document is a single fragment over its own file; this controller identifies
  // that file below.
  IFormatController* source = doc->GetAudioFragments().at(0).FragCtrlr;
  ASSERT_TRUE(app.CopyFragment(doc, 0, 1000));
  const int length = Length(doc);

  int newPos = -1;
  ASSERT_EQ(app.PasteFragment(doc, 500, newPos), L"");
  Frags f = doc->GetAudioFragments();
  // A paste at 500 splits the one fragment into head, clip and tail.
  ASSERT_EQ(f.size(), 3u);
  IFormatController* first = f[1].FragCtrlr;
  // The pasted length is whatever the copy holds, within 60 ms of the 1000 asked for, so later
  // checks use clip rather than 1000.
  const int clip = f[1].FragLength;
  EXPECT_NEAR(clip, 1000, 60);
  // Each fragment is {controller, start, length}: the tail resumes at 500 in the source, and the
  // clip is read from 0 in its own file.
  EXPECT_EQ(f, (Frags{{source, 0, 500}, {first, 0, clip}, {source, 500, length - 500}}));
  // newPos is the end of the inserted clip, 500 + clip.
  EXPECT_EQ(newPos, 500 + clip);
  EXPECT_EQ(Length(doc), length + clip);
  EXPECT_EQ(doc->GetUndoManager()->GetUndoDescription(), L"Paste");
  // The pasted fragment reads a temporary copy, so the clip itself stays in the slot for the next
  // paste.
  EXPECT_TRUE(first->GetFileInfo()->IsTemp);
  EXPECT_TRUE(app.CanPaste());

  // At the end, and past it: the clip is appended and newPos is the new end.
  for (int pos : {Length(doc), -1, Length(doc) + 5000}) {
    // Measured on every pass, because each paste lengthens the document.
    const int end = Length(doc);
    ASSERT_EQ(app.PasteFragment(doc, pos, newPos), L"") << pos;
    EXPECT_EQ(newPos, end + clip) << pos;
    EXPECT_EQ(Length(doc), newPos) << pos;
    EXPECT_EQ(doc->GetAudioFragments().back().FragLength, clip) << pos;
  }
  std::set<std::wstring> copies;
  for (const AudioFragment& fragment : doc->GetAudioFragments())
    if (fragment.FragCtrlr != source) copies.insert(fragment.FragCtrlr->GetFileInfo()->FilePath);
  // One copy from the first paste plus three from the loop, each a different file.
  EXPECT_EQ(copies.size(), 4u);
  EXPECT_EQ(NewTempFiles().size(), 5u);  // the clip and four copies

  app.CloseFile(doc);
  // Closing removes the pasted copies but keeps the clip, which belongs to the slot.
  EXPECT_EQ(NewTempFiles().size(), 1u);  // closing the document removed the copies
  for (const std::wstring& copy : copies) EXPECT_FALSE(IsRegularFile(copy));
}

// A clip of a different MPEG version or container is refused with a message naming both kinds. The
// fresh copy made for the attempt is removed, and the document stays untouched.
TEST_F(Editing, MisfitsCloseTheClipAndChangeNothing) {
  struct Case {
    const char* clip;
    const char* document;
    std::wstring text;
  } cases[] = {
      {"editing/mpeg2.mp3", "editing/mpeg1.mp3", L"Unable to paste MPEG 2 Layer 3 data to MPEG 1 Layer 3 file."},
      {"editing/mpeg1.mp3", "editing/mpeg2.mp3", L"Unable to paste MPEG 1 Layer 3 data to MPEG 2 Layer 3 file."},
      {"editing/mpeg1.mp3", "editing/wave-inside.mp3", L"Unable to paste MP3 data to WAV file."},
      {"editing/wave-inside.mp3", "editing/mpeg1.mp3", L"Unable to paste WAV data to MP3 file."},
  };
  for (const Case& c : cases) {
    AudioFile* from = Open(c.clip);
    ASSERT_NE(from, nullptr);
    ASSERT_TRUE(app.CopyFragment(from, 0, 500)) << c.clip;
    // The source document is closed before the paste, so the clip must outlive the document it
    // came from.
    app.CloseFile(from);
    AudioFile* doc = Open(c.document);
    ASSERT_NE(doc, nullptr);
    const Frags fragments = doc->GetAudioFragments();
    // At this point the only new temporary file is the clip; the refused paste must leave exactly
    // this set.
    const Names clipOnly = NewTempFiles();
    // A sentinel that shows whether a refused paste wrote to newPos.
    int newPos = -7;
    EXPECT_EQ(app.PasteFragment(doc, 100, newPos), c.text) << c.clip;
    EXPECT_EQ(newPos, -7);
    EXPECT_EQ(doc->GetAudioFragments(), fragments) << c.clip;
    // A refusal adds no undo step and does not mark the document modified.
    EXPECT_FALSE(doc->GetUndoManager()->HasUndo()) << c.clip;
    EXPECT_FALSE(doc->IsModified()) << c.clip;
    EXPECT_EQ(NewTempFiles(), clipOnly) << "the fresh copy is removed: " << c.clip;
    app.CloseFile(doc);
  }
}

TEST_F(Editing, PasteNeedsAClipAndADocument) {
  AudioFile* doc = Open("editing/mpeg1.mp3");
  ASSERT_NE(doc, nullptr);
  int newPos = -1;
  // Nothing has been copied yet, so there is no clip to paste.
  EXPECT_EQ(app.PasteFragment(doc, 0, newPos), kCannotPaste);
  ASSERT_TRUE(app.CopyFragment(doc, 0, 500));
  // A null document is refused even when a clip is available.
  EXPECT_EQ(app.PasteFragment(nullptr, 0, newPos), kCannotPaste);
  // A clip file that has gone: no copy, nothing left.
  RemoveFile(TempDirectory() + L"/" + UTF82WSTR(*NewTempFiles().begin()));
  // With its file deleted, the slot still holds the clip's name, yet the paste fails like an empty
  // slot.
  EXPECT_EQ(app.PasteFragment(doc, 0, newPos), kCannotPaste);
  // Empty because the test deleted the clip, and the failed paste left no copy behind.
  EXPECT_TRUE(NewTempFiles().empty());
  EXPECT_EQ(doc->GetFragmentsCount(), 1);
}

TEST_F(Editing, InsertFragmentChecksItsArguments) {
  AudioFile* doc = Open("editing/mpeg1.mp3");
  // mpeg1b has the same kind as mpeg1, so its fragments are valid to insert; mpeg2 provides a
  // mismatched kind.
  AudioFile* other = Open("editing/mpeg1b.mp3");
  AudioFile* mpeg2 = Open("editing/mpeg2.mp3");
  ASSERT_TRUE(doc && other && mpeg2);
  IFormatController* b = other->GetAudioFragments().at(0).FragCtrlr;
  IFormatController* m2 = mpeg2->GetAudioFragments().at(0).FragCtrlr;
  const Frags fragments = doc->GetAudioFragments();
  struct Case {
    AudioFile* doc;
    int pos;
    AudioFragment fragment;
  } invalid[] = {
      {nullptr, 0, {b, 0, 100}}, {doc, -1, {b, 0, 100}}, {doc, 0, {nullptr, 0, 100}},
      {doc, 0, {b, -1, 100}},    {doc, 0, {b, 0, 0}},    {doc, 0, {b, 0, -5}},
  };
  // Each malformed case gets the same text, and none of them changes the document (checked below).
  for (const Case& c : invalid) EXPECT_EQ(app.InsertFragment(c.doc, c.pos, c.fragment), kInvalidInsert);
  // A well-formed fragment of another kind gets the paste-misfit text instead of kInvalidInsert.
  EXPECT_EQ(app.InsertFragment(doc, 0, {m2, 0, 100}), L"Unable to paste MPEG 2 Layer 3 data to MPEG 1 Layer 3 file.");
  EXPECT_EQ(doc->GetAudioFragments(), fragments);
  // The refused fragment's controller stays registered under its path, because it belongs to the
  // mpeg2 document.
  EXPECT_EQ(app.GetFileCtrlrManager()->GetCtrlrByPath(m2->GetFileInfo()->FilePath), m2);  // not this one's to close

  const int length = Length(doc);
  // Inserting b's 200..900 at 1000 splits a: a 0..1000, then b from 200 for 700, then a from 1000
  // to the end.
  EXPECT_EQ(app.InsertFragment(doc, 1000, {b, 200, 700}), L"");
  IFormatController* a = fragments[0].FragCtrlr;
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{a, 0, 1000}, {b, 200, 700}, {a, 1000, length - 1000}}));
  // InsertFragment records its undo step under the same label as a paste.
  EXPECT_EQ(doc->GetUndoManager()->GetUndoDescription(), L"Paste");
}

TEST_F(Editing, RangeBecomesANewFileWithTheDocumentsTags) {
  AudioFile* doc = Open("editing/mpeg1.mp3");
  ASSERT_NE(doc, nullptr);
  const int documents = app.GetAudioFileManager()->GetFilesCount();
  const std::wstring out = dir.WFile("part.mp3");
  // Start 1000 and length 1500 give a file of about 1.5 s at the fixture's 44.1 kHz rate.
  ASSERT_TRUE(app.CreateAudioFileFromFragment(doc, 1000, 1500, out, nullptr));
  Probe p = FfProbe(out);
  EXPECT_EQ(p.rate, 44100);
  EXPECT_NEAR(p.duration, 1.5, 0.08);
  EXPECT_EQ(p.title, "Edit Tone");
  // The new file is written but not opened as a document, and the source document keeps its one
  // fragment.
  EXPECT_EQ(app.GetAudioFileManager()->GetFilesCount(), documents);
  EXPECT_EQ(doc->GetFragmentsCount(), 1);
  // A new file gets a new file's permissions, not a temporary file's.
  struct stat st;
  ASSERT_EQ(::stat(WSTR2UTF8(out).c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and then restored. With a mask of 022,
  // for example, the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // An unrelated file at the path is replaced.
  testsupport::WriteBytes(dir.File("other.mp3"), {1, 2, 3});
  ASSERT_TRUE(app.CreateAudioFileFromFragment(doc, 0, 500, dir.WFile("other.mp3"), nullptr));
  EXPECT_NEAR(FfProbe(dir.WFile("other.mp3")).duration, 0.5, 0.08);
}

TEST_F(Editing, NewFilesNeverGoOverDocumentsOrSources) {
  AudioFile* doc = Open("editing/mpeg1.mp3");
  AudioFile* other = Open("editing/mpeg1b.mp3");
  ASSERT_TRUE(doc && other);
  const std::string own = WSTR2UTF8(doc->GetFileInfo()->FilePath);
  const std::string source = WSTR2UTF8(other->GetFileInfo()->FilePath);
  // The document now also reads other's file, so that file counts as one of its sources.
  doc->InsertFragment(0, other->GetAudioFragments().at(0).FragCtrlr, 0, 500, false);
  boost::filesystem::create_hard_link(own, dir.File("link.mp3"));
  // The other document now claims users.mp3 as its user-facing path, distinct from the file it
  // reads.
  other->SetRealFilePath(dir.WFile("users.mp3"));
  testsupport::WriteBytes(dir.File("users.mp3"), {9, 9});

  const std::set<std::string> files = ScratchFiles();
  const auto ownBytes = ReadBytes(own), sourceBytes = ReadBytes(source);
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"empty", ""},
      {"the document's file", own},
      {"the same file by another name", dir.File("./mpeg1.mp3")},
      {"a hard link to it", dir.File("link.mp3")},
      {"a source of the document", source},
      {"an open document's user's path", dir.File("users.mp3")},
      {"a folder that does not exist", dir.File("none/part.mp3")},
  };
  for (const Case& c : cases) {
    // Both a range export and a join refuse every one of these destinations.
    EXPECT_FALSE(app.CreateAudioFileFromFragment(doc, 0, 1000, UTF82WSTR(c.path), nullptr)) << c.what;
    EXPECT_FALSE(app.JoinAudioFiles({doc, other}, UTF82WSTR(c.path), nullptr)) << c.what;
  }
  // No file was created or deleted, and the byte checks below show nothing was overwritten.
  EXPECT_EQ(ScratchFiles(), files);
  EXPECT_EQ(ReadBytes(own), ownBytes);
  EXPECT_EQ(ReadBytes(source), sourceBytes);
  EXPECT_EQ(ReadBytes(dir.File("users.mp3")), (std::vector<unsigned char>{9, 9}));
  // A range with nothing in it writes nothing either.
  EXPECT_FALSE(app.CreateAudioFileFromFragment(doc, Length(doc) + 10, 100, dir.WFile("empty.mp3"), nullptr));
  EXPECT_FALSE(app.CreateAudioFileFromFragment(nullptr, 0, 100, dir.WFile("empty.mp3"), nullptr));
  EXPECT_EQ(ScratchFiles(), files);
}

TEST_F(Editing, JoinWritesTheDocumentsOneAfterTheOther) {
  AudioFile* a = Open("editing/mpeg1.mp3");
  AudioFile* b = Open("editing/mpeg1b.mp3");
  AudioFile* wave = Open("editing/wave-inside.mp3");
  ASSERT_TRUE(a && b && wave);
  const std::set<std::string> files = ScratchFiles();
  // An empty list, a list of only nulls, and documents of two kinds are all refused before
  // anything is written.
  EXPECT_FALSE(app.JoinAudioFiles({}, dir.WFile("joined.mp3"), nullptr));
  EXPECT_FALSE(app.JoinAudioFiles({nullptr}, dir.WFile("joined.mp3"), nullptr));
  EXPECT_FALSE(app.JoinAudioFiles({a, wave}, dir.WFile("joined.mp3"), nullptr));  // two kinds
  EXPECT_EQ(ScratchFiles(), files);

  // Null entries are skipped; a is written first, then b.
  ASSERT_TRUE(app.JoinAudioFiles({a, nullptr, b}, dir.WFile("joined.mp3"), nullptr));
  const Probe p = FfProbe(dir.WFile("joined.mp3"));
  // Lengths are in milliseconds, so their sum divided by 1000 is the expected duration in seconds.
  EXPECT_NEAR(p.duration, (Length(a) + Length(b)) / 1000.0, 0.08);
  EXPECT_EQ(p.title, "Edit Tone");  // the first source's tags
  EXPECT_EQ(a->GetFragmentsCount(), 1);
  EXPECT_EQ(b->GetFragmentsCount(), 1);
}

TEST_F(Editing, SaveFileWritesTheDocumentInPlace) {
  AudioFile* doc = Open("editing/mpeg1.mp3");
  ASSERT_NE(doc, nullptr);
  const int length = Length(doc);
  // Cutting the first 1000 ms leaves two fragment bounds to be written out by the save.
  doc->RemoveFragment(0, 1000, false);
  ASSERT_TRUE(app.SaveFile(doc, nullptr));
  EXPECT_FALSE(doc->IsModified());
  // After the save the document is back to one fragment, now over the rewritten file.
  EXPECT_EQ(doc->GetFragmentsCount(), 1);
  EXPECT_NEAR(FfProbe(doc->GetFileInfo()->FilePath).duration, (length - 1000) / 1000.0, 0.08);
}

// Matching ignores case and accepts ".Wave"; a ".cue" in a folder name, a missing extension or an
// empty path is unknown.
TEST(EditingKinds, ByExtensionWithCueSheets) {
  struct Case {
    const wchar_t* path;
    ZQFileType kind;
  } cases[] = {{L"/a/b.MP3", FT_MP3},     {L"b.mp3", FT_MP3},    {L"/a/b.Wave", FT_WAV}, {L"b.wav", FT_WAV},
               {L"b.cue", FT_CUE},        {L"/a/B.CUE", FT_CUE}, {L"song", FT_UNKNOWN},  {L"b.m4a", FT_UNKNOWN},
               {L"/a.cue/b", FT_UNKNOWN}, {L"", FT_UNKNOWN}};
  for (const Case& c : cases) EXPECT_EQ(VrellApp::DetectFileTypeByExt(c.path), c.kind) << WSTR2UTF8(c.path);
  // The registry knows no cue sheets.
  EXPECT_EQ(FileCtrlrManager::DetectFileTypeByExt(L"b.cue"), FT_UNKNOWN);
  // Cutting from a null document is refused.
  EXPECT_FALSE(wxGetApp()->CutFragment(nullptr, 0, 10));
}

TEST(ClipSlot, OwnsItsClipAndHandsOutCopies) {
  ScratchDir dir;
  testsupport::WriteBytes(dir.File("one"), {1, 2, 3});
  testsupport::WriteBytes(dir.File("two"), {4, 5});
  const Names before = TempFileNames();
  {
    // An empty slot cannot pop, and Pop then returns an empty string.
    ClipBoard slot;
    EXPECT_FALSE(slot.CanPop());
    EXPECT_EQ(slot.Pop(), L"");
    // The slot takes ownership of the file itself rather than a copy: it deletes that file on the
    // next Push and when the slot is destroyed.
    slot.Push(dir.WFile("one"));
    EXPECT_TRUE(slot.CanPop());
    // Each Pop copies the clip into the temporary folder under the "ZQC" prefix, with the same
    // bytes.
    const std::wstring copy = slot.Pop();
    EXPECT_EQ(PathDirectory(copy), TempDirectory());
    EXPECT_EQ(PathFileName(copy).substr(0, 3), L"ZQC");
    EXPECT_EQ(ReadBytes(WSTR2UTF8(copy)), (std::vector<unsigned char>{1, 2, 3}));
    const std::wstring again = slot.Pop();
    EXPECT_NE(again, copy);  // a fresh copy each time
    EXPECT_TRUE(IsRegularFile(dir.WFile("one")));
    // Popped copies belong to the caller, so the test deletes them itself.
    RemoveFile(copy);
    RemoveFile(again);

    slot.Push(dir.WFile("two"));  // the previous clip goes
    EXPECT_FALSE(IsRegularFile(dir.WFile("one")));
    // The clip vanishes while the slot still holds its name.
    RemoveFile(dir.WFile("two"));
    EXPECT_EQ(slot.Pop(), L"");  // the clip has vanished: no copy is left
    slot.Push(dir.WFile("two"));
  }
  // The copies were deleted and the last clip was the scratch file "two", so the temporary folder
  // is as it was.
  EXPECT_EQ(TempFileNames(), before);
  testsupport::WriteBytes(dir.File("three"), {7});
  {
    ClipBoard slot;
    slot.Push(dir.WFile("three"));
  }
  EXPECT_FALSE(IsRegularFile(dir.WFile("three")));  // the slot's end removes its clip
}
