/*
 * Tests for AudioFileManager, the list of open documents, and for the application's open and close
 * flow, using the KernelTest fixture's app and its opens switch. They check id and "Untitled N"
 * naming, lookup by index, id, name and path, and that one file maps to one document under any of
 * its names. FakeController's static counters track made, opened and alive controllers. These show
 * that a controller shared by several documents, or kept by an undo snapshot, stays alive until
 * its last holder goes.
 */
#include <gtest/gtest.h>

#include <QUndoCommand>
#include <QUndoStack>
#include <boost/filesystem/operations.hpp>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/GraphController.h"
#include "Kernel/document/UndoManager.h"
#include "platform/TextUtils.h"
#include "tests/Kernel/document/FragmentCompare.h"
#include "tests/Kernel/document/KernelFixture.h"

using testsupport::ScratchDir;
using testsupport::WFixture;
using Frags = std::vector<AudioFragment>;

namespace {

class Documents : public KernelTest {
 protected:
  // Reference into the fixture's app, valid for the test's whole run.
  AudioFileManager& docs = *app.GetAudioFileManager();
};

}  // namespace

// Ids only grow, but a closed document's name is free again. Names are compared without case, so
// renaming to "untitled 1" makes the next new document "Untitled 2", and "UNTITLED 2" finds it.
TEST_F(Documents, IdsAreNeverReusedNamesAre) {
  AudioFile* first = docs.CreateAudioFile(L"");
  EXPECT_EQ(first->GetID(), 1);
  EXPECT_EQ(first->GetFileInfo()->FileName, L"Untitled 1");
  docs.CloseAudioFile(first);
  AudioFile* second = docs.CreateAudioFile(L"");
  EXPECT_EQ(second->GetID(), 2);
  EXPECT_EQ(second->GetFileInfo()->FileName, L"Untitled 1");
  second->SetFileName(L"untitled 1");
  EXPECT_EQ(docs.CreateAudioFile(L"")->GetFileInfo()->FileName, L"Untitled 2");
  EXPECT_EQ(docs.GetAudioFileByName(L"UNTITLED 2")->GetID(), 3);
  EXPECT_EQ(docs.GetAudioFileByName(L"Untitled 3"), nullptr);
}

// Lookup matches the path or the real path as exact strings, and an empty path matches nothing.
// Creating with an open document's path returns that document, while a path differing only in case
// makes a new one.
TEST_F(Documents, LookupByPathIsExact) {
  AudioFile* empty = docs.CreateAudioFile(L"");
  EXPECT_EQ(docs.GetAudioFileByPath(L""), nullptr);
  AudioFile* a = docs.CreateAudioFile(L"/work/ZQVN-1.mp3");
  a->SetRealFilePath(L"/Music/A.mp3");
  EXPECT_EQ(docs.GetAudioFileByPath(L"/work/ZQVN-1.mp3"), a);
  EXPECT_EQ(docs.GetAudioFileByPath(L"/Music/A.mp3"), a);
  EXPECT_EQ(docs.GetAudioFileByPath(L"/music/a.MP3"), nullptr);  // another file here
  EXPECT_EQ(docs.GetAudioFileByPath(L"/Music/A.mp3 "), nullptr);
  EXPECT_EQ(docs.CreateAudioFile(L"/work/ZQVN-1.mp3"), a);
  EXPECT_EQ(docs.CreateAudioFile(L"/Music/A.mp3"), a);
  AudioFile* other = docs.CreateAudioFile(L"/music/a.mp3");
  EXPECT_NE(other, a);
  EXPECT_EQ(docs.GetFilesCount(), 3);
  (void)empty;
}

// A file is open in one document, whichever of its names it is opened or
// looked up by; another file is another document.
TEST_F(Documents, OneDocumentPerFileUnderAnyName) {
  ScratchDir dir;
  const std::wstring song = UTF82WSTR(dir.CopyFixture("documents/tone.mp3", "Song.mp3"));
  dir.CopyFixture("documents/tone.mp3", "song.mp3");  // same bytes, another file
  boost::filesystem::create_directory(dir.File("sub"));
  boost::filesystem::create_hard_link(dir.File("Song.mp3"), dir.File("hard.mp3"));
  boost::filesystem::create_symlink("Song.mp3", dir.File("link.mp3"));
  AudioFile* doc = app.OpenFile(dir.WFile("link.mp3"), nullptr);
  ASSERT_NE(doc, nullptr);
  // Symlink, relative segments and hard link all resolve to the one file. Passing doc as the
  // second argument excludes it from the search, so nothing else matches.
  for (const char* name : {"link.mp3", "Song.mp3", "./Song.mp3", "sub/../Song.mp3", "hard.mp3"}) {
    EXPECT_EQ(docs.GetAudioFileByPath(dir.WFile(name)), doc) << name;
    EXPECT_EQ(app.OpenFile(dir.WFile(name), nullptr), doc) << name;
    EXPECT_EQ(docs.GetAudioFileByPath(dir.WFile(name), doc), nullptr) << name;  // none but itself
  }
  EXPECT_EQ(docs.GetFilesCount(), 1);
  // Reopening under other names reuses the document, so only one controller is made.
  EXPECT_EQ(FakeController::s_nMade, 1);
  AudioFile* other = app.OpenFile(dir.WFile("song.mp3"), nullptr);
  EXPECT_NE(other, doc);
  EXPECT_EQ(docs.GetAudioFileByPath(dir.WFile("song.mp3")), other);
  EXPECT_EQ(docs.GetAudioFileByPath(dir.WFile("none.mp3")), nullptr);
  (void)song;
}

// Indices close up after b is closed but ids stay, so c is index 1 and id 3.
TEST_F(Documents, IndexAndIdLookups) {
  AudioFile* a = docs.CreateAudioFile(L"/a");
  AudioFile* b = docs.CreateAudioFile(L"/b");
  AudioFile* c = docs.CreateAudioFile(L"/c");
  docs.CloseAudioFile(b);
  EXPECT_EQ(docs.GetFilesCount(), 2);
  EXPECT_EQ(docs.GetAudioFileByIndex(0), a);
  EXPECT_EQ(docs.GetAudioFileByIndex(1), c);
  EXPECT_EQ(docs.GetAudioFileByIndex(2), nullptr);
  EXPECT_EQ(docs.GetAudioFileIndex(c), 1);
  EXPECT_EQ(docs.GetAudioFileIndex(b), -1);  // compared, never followed
  EXPECT_EQ(docs.GetAudioFileByID(1), a);
  EXPECT_EQ(docs.GetAudioFileByID(2), nullptr);
  EXPECT_EQ(docs.GetAudioFileByID(3), c);
  EXPECT_EQ(c->GetID(), 3);
  // Closing a null document is accepted.
  docs.CloseAudioFile(nullptr);
}

// A new graph controller starts with -1 markers and no gain. Setters store values as given,
// including a negative selection length.
TEST_F(Documents, FreshGraphController) {
  AudioFile* doc = docs.CreateAudioFile(L"");
  GraphController* gc = doc->GetGraphCtrlr();
  ASSERT_NE(gc, nullptr);
  EXPECT_EQ(gc->GetLastCursorPos(), -1);
  EXPECT_EQ(gc->GetSelection(), (std::pair<int, int>{-1, 0}));
  EXPECT_EQ(gc->GetScrollPos(), -1.0);
  EXPECT_EQ(gc->GetFrameWidth(), -1);
  EXPECT_EQ(gc->GetMultiplicator()->GetFileDuration(), -1);
  EXPECT_FALSE(gc->GetMultiplicator()->HasGain());
  gc->Init(nullptr);
  gc->SetZoom(400);
  gc->SetScrollPos(12.5);
  gc->SetLastCursorPos(700);
  gc->SetSelection({100, -50});
  gc->SetFrameWidth(640);
  EXPECT_EQ(gc->GetScrollPos(), 12.5);
  EXPECT_EQ(gc->GetLastCursorPos(), 700);
  EXPECT_EQ(gc->GetSelection(), (std::pair<int, int>{100, -50}));
  EXPECT_EQ(gc->GetFrameWidth(), 640);
}

// The shell registers its gain steps on the document's own undo stack.
TEST_F(Documents, EachDocumentHasItsOwnPlatformUndoStack) {
  GraphController* one = docs.CreateAudioFile(L"")->GetGraphCtrlr();
  GraphController* two = docs.CreateAudioFile(L"")->GetGraphCtrlr();
  ASSERT_NE(one->GetUndoManager(), nullptr);
  EXPECT_NE(one->GetUndoManager(), two->GetUndoManager());

  struct SetGain : QUndoCommand {
    Multiplicator* m;
    double before, after;
    SetGain(Multiplicator* env, double from, double to) : m(env), before(from), after(to) {}
    void redo() override { m->SetGainForFragment(0, 1000, after); }
    void undo() override { m->SetGainForFragment(0, 1000, before); }
  };
  Multiplicator* env = one->GetMultiplicator();
  // QUndoStack::push runs redo at once, so the gain of 3.0 is applied before the first check.
  one->GetUndoManager()->push(new SetGain(env, 0.0, 3.0));
  double g = 0;
  env->GetGainForFragment(0, 1000, g);
  EXPECT_EQ(g, 3.0);
  EXPECT_TRUE(one->GetUndoManager()->canUndo());
  EXPECT_FALSE(two->GetUndoManager()->canUndo());
  one->GetUndoManager()->undo();
  env->GetGainForFragment(0, 1000, g);
  EXPECT_EQ(g, 0.0);
  EXPECT_TRUE(one->GetUndoManager()->canRedo());
}

// Opening a file gives one fragment over the whole source with the file's own name, path and size,
// and an empty real path. The controller is registered under the path.
TEST_F(Documents, OpeningAFile) {
  std::wstring path = WFixture("documents/tone.mp3");
  AudioFile* doc = app.OpenFile(path, nullptr);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->GetFragmentsCount(), 1);
  IFormatController* c = doc->GetAudioFragments()[0].FragCtrlr;
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{c, 0, 5000}}));
  const FileInfoStruct& info = *doc->GetFileInfo();
  EXPECT_EQ(info.Length, 5000u);
  EXPECT_EQ(info.FileType, FT_MP3);
  EXPECT_EQ(info.FileName, L"tone.mp3");
  EXPECT_EQ(info.FilePath, path);
  EXPECT_TRUE(info.RealFilePath.empty());
  EXPECT_EQ(info.FileSize, c->GetFileInfo()->FileSize);
  EXPECT_FALSE(doc->IsModified());
  EXPECT_EQ(app.GetFileCtrlrManager()->GetCtrlrByPath(path), c);

  // The same path again gives the open document, untouched.
  EXPECT_EQ(app.OpenFile(path, nullptr), doc);
  EXPECT_EQ(doc->GetFragmentsCount(), 1);
  EXPECT_EQ(docs.GetFilesCount(), 1);
  // The controller was opened once, so the second OpenFile only looked the document up.
  EXPECT_EQ(FakeController::s_nOpened, 1);

  // And so does the user's path of a working copy.
  doc->SetRealFilePath(L"/Music/tone.mp3");
  EXPECT_EQ(app.OpenFile(L"/Music/tone.mp3", nullptr), doc);
  EXPECT_EQ(docs.GetFilesCount(), 1);
}

// Type comes from content, not name. Two files whose names differ only in case are distinct
// documents with distinct controllers.
TEST_F(Documents, OpeningWithDifferentKindsAndNames) {
  struct Case {
    const char* fixture;
    ZQFileType kind;
  } cases[] = {
      {"documents/wave-inside.mp3", FT_WAV}, {"documents/tone.m4a", FT_AAC}, {"documents/tag-inside.txt", FT_MP3}};
  for (const Case& k : cases) {
    AudioFile* doc = app.OpenFile(WFixture(k.fixture), nullptr);
    ASSERT_NE(doc, nullptr) << k.fixture;
    EXPECT_EQ(doc->GetFileInfo()->FileType, k.kind);
  }
  ScratchDir dir;
  std::wstring lower = UTF82WSTR(dir.CopyFixture("documents/tone.mp3", "a.mp3"));
  std::wstring upper = UTF82WSTR(dir.CopyFixture("documents/tone.mp3", "A.mp3"));
  AudioFile* a = app.OpenFile(lower, nullptr);
  AudioFile* b = app.OpenFile(upper, nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_NE(a->GetAudioFragments()[0].FragCtrlr, b->GetAudioFragments()[0].FragCtrlr);
  EXPECT_EQ(b->GetFileInfo()->FileName, L"A.mp3");
}

TEST_F(Documents, RefusedFilesLeaveNothing) {
  for (const char* f : {"documents/missing.mp3", "documents/short.mp3", "documents/empty.mp3", "documents/clip.avi"})
    EXPECT_EQ(app.OpenFile(WFixture(f), nullptr), nullptr) << f;
  // With opens cleared even a good file is refused.
  opens = false;
  EXPECT_EQ(app.OpenFile(WFixture("documents/tone.mp3"), nullptr), nullptr);
  EXPECT_EQ(docs.GetFilesCount(), 0);
  EXPECT_EQ(FakeController::s_nAlive, 0);
  opens = true;
  AudioFile* doc = app.OpenFile(WFixture("documents/tone.mp3"), nullptr);
  ASSERT_NE(doc, nullptr);
  // Four refused fixtures and one refused good file used ids 1 to 5.
  EXPECT_EQ(doc->GetID(), 6);  // every refused open used up an id
  EXPECT_EQ(doc->GetFileInfo()->FileName, L"tone.mp3");
}

// An empty path gives an empty document with the lowest free untitled name, since the other one
// was renamed "x", and makes no controller.
TEST_F(Documents, EmptyPathGivesAnEmptyDocument) {
  docs.CreateAudioFile(L"")->SetFileName(L"x");
  AudioFile* doc = app.OpenFile(L"", nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->GetFragmentsCount(), 0);
  EXPECT_EQ(doc->GetFileInfo()->FileName, L"Untitled 1");
  EXPECT_EQ(FakeController::s_nMade, 0);
  app.CloseFile(nullptr);
}

// b holds a's controller through its own fragment, so closing a keeps it alive until b closes.
TEST_F(Documents, SharedControllerStaysOpenUntilTheLastDocumentCloses) {
  AudioFile* a = app.OpenFile(WFixture("documents/tone.mp3"), nullptr);
  IFormatController* c = a->GetAudioFragments()[0].FragCtrlr;
  AudioFile* b = app.OpenFile(L"", nullptr);
  b->AddFragment(c, 1000, 2000, false);
  app.CloseFile(a);
  EXPECT_EQ(FakeController::s_nAlive, 1);
  EXPECT_EQ(b->GetAudioFragments(), (Frags{{c, 1000, 2000}}));
  app.CloseFile(b);
  EXPECT_EQ(FakeController::s_nAlive, 0);
  EXPECT_EQ(docs.GetFilesCount(), 0);
}

// An undo snapshot of one document keeps a controller that another document
// gives up.
TEST_F(Documents, UndoSnapshotsKeepControllersAcrossDocuments) {
  AudioFile* a = app.OpenFile(WFixture("documents/tone.mp3"), nullptr);
  AudioFile* b = app.OpenFile(WFixture("documents/tagged.mp3"), nullptr);
  IFormatController* e = b->GetAudioFragments()[0].FragCtrlr;
  a->InsertFragment(0, e, 0, 100, false);
  a->RemoveFragment(0, 100, true);
  app.CloseFile(b);
  // e stays alive because a's undo snapshot still holds it, alongside a's own controller.
  EXPECT_EQ(FakeController::s_nAlive, 2);
  EXPECT_EQ(a->GetUndoManager()->Undo(), 100);
  EXPECT_EQ(a->GetAudioFragments().at(0).FragCtrlr, e);
  app.CloseFile(a);
  EXPECT_EQ(FakeController::s_nAlive, 0);
}

TEST_F(Documents, ClosingGivesEveryControllerBack) {
  std::vector<AudioFile*> opened;
  for (const char* f :
       {"documents/tone.mp3", "documents/tagged.mp3", "documents/tone.wav", "documents/tone.m4a", "documents/text.mp3"})
    opened.push_back(app.OpenFile(WFixture(f), nullptr));
  IFormatController* wave = opened[2]->GetAudioFragments()[0].FragCtrlr;
  IFormatController* text = opened[4]->GetAudioFragments()[0].FragCtrlr;
  opened[0]->AddFragment(wave, 0, 1000, true);
  opened[1]->InsertFragment(500, text, 0, 1000, false);
  opened[1]->RemoveFragment(0, 2000, true);
  // This removal has no undo, so the m4a document drops its only reference: 5 made, 4 alive.
  opened[3]->RemoveFragment(0, 5000, false);  // its controller goes at once
  EXPECT_EQ(FakeController::s_nMade, 5);
  EXPECT_EQ(FakeController::s_nAlive, 4);
  for (int i : {4, 2, 0, 3, 1}) {
    app.CloseFile(opened[static_cast<size_t>(i)]);
    // While documents remain, at least one controller is still alive.
    EXPECT_GE(FakeController::s_nAlive, docs.GetFilesCount() > 0 ? 1 : 0);
  }
  EXPECT_EQ(FakeController::s_nAlive, 0);
  EXPECT_EQ(docs.GetFilesCount(), 0);
}

TEST_F(Documents, TemporarySourceGoesWithItsLastDocument) {
  ScratchDir dir;
  std::wstring path = UTF82WSTR(dir.CopyFixture("documents/tone.mp3", "clip.mp3"));
  AudioFile* doc = app.OpenFile(path, nullptr);
  doc->GetAudioFragments()[0].FragCtrlr->SetTemp(true);
  app.CloseFile(doc);
  // A controller marked temporary deletes its source file when its last document closes.
  EXPECT_FALSE(IsRegularFile(path));
}

// A plain VrellApp without the fixture refuses text and AVI content, and OnInit succeeds.
TEST(Application, FilesWithoutAControllerAreRefused) {
  VrellApp app;
  for (const char* f : {"documents/text.mp3", "documents/text.wave", "documents/clip.avi"})
    EXPECT_EQ(app.OpenFile(WFixture(f), nullptr), nullptr) << f;
  EXPECT_EQ(app.GetAudioFileManager()->GetFilesCount(), 0);
  EXPECT_TRUE(app.OnInit());
}

TEST(Application, OpensAnMp3FileAsADocument) {
  VrellApp app;
  AudioFile* doc = app.OpenFile(WFixture("documents/tone.mp3"), nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(app.GetAudioFileManager()->GetFilesCount(), 1);
  EXPECT_GT(doc->GetFileInfo()->Length, 0u);
  app.GetAudioFileManager()->CloseAudioFile(doc);
}

TEST(Application, OneInstance) {
  // wxGetApp returns the same instance on every call, with default preferences and no open
  // documents.
  VrellApp* app = wxGetApp();
  EXPECT_EQ(app, wxGetApp());
  EXPECT_EQ(app->GetPreferences()->GetVolumeValue(), 0.75);
  EXPECT_EQ(app->GetAudioFileManager()->GetFilesCount(), 0);
}

// Preferences are kept in memory only: saving, loading and the named double accessors all report
// failure. LoadPreferences resets volume, tray, help text and open-result settings to their
// defaults but keeps run-at-startup and the split folder. SetPreferences copies them into the app.
TEST(Preferences, InMemoryOnly) {
  Preferences p;
  EXPECT_EQ(p.GetVolumeValue(), 0.75);
  EXPECT_TRUE(p.GetHelpTextEnabled());
  EXPECT_TRUE(p.IsFirstStart());
  EXPECT_TRUE(p.GetOpenResult());
  EXPECT_FALSE(p.GetNeverShowOpenResultDlg() || p.GetRunAtStartUp() || p.GetCloseToTray());
  EXPECT_TRUE(p.GetSplitFolder().empty());
  p.SetVolumeValue(0.5);
  EXPECT_EQ(p.GetVolumeValue(), 0.5);
  EXPECT_FALSE(p.SavePreferences());
  double d = 1;
  EXPECT_FALSE(p.GetDoubleValue(L"Volume", d));
  EXPECT_FALSE(p.SetDoubleValue(L"Volume", 1.0));

  p.SetRunAtStartUp(true);
  p.SetSplitFolder(L"/music/parts");
  p.SetCloseToTray(true);
  p.SetHelpTextEnabled(false);
  p.SetOpenResult(false);
  p.SetNeverShowOpenResultDlg(true);
  EXPECT_FALSE(p.LoadPreferences());
  EXPECT_TRUE(p.GetRunAtStartUp());
  EXPECT_EQ(p.GetSplitFolder(), L"/music/parts");
  EXPECT_EQ(p.GetVolumeValue(), 0.75);
  EXPECT_FALSE(p.GetCloseToTray());
  EXPECT_TRUE(p.GetHelpTextEnabled());
  EXPECT_TRUE(p.GetOpenResult());
  EXPECT_FALSE(p.GetNeverShowOpenResultDlg());

  VrellApp app;
  app.SetPreferences(p);
  EXPECT_EQ(app.GetPreferences()->GetSplitFolder(), L"/music/parts");
}

// Documents still open when the application object goes are closed then,
// and give every controller back before the registry goes: also one that
// only an undo snapshot still holds.
TEST(DocumentListEnd, ClosesWhatIsStillOpen) {
  // The counters are static, so they are reset before counting within this test.
  FakeController::ResetCounts();
  {
    VrellApp app;
    app.GetFileCtrlrManager()->SetControllerMaker(
        [](ZQFileType kind) { return new FakeController(kind, 5000, true); });
    AudioFile* a = app.OpenFile(WFixture("documents/tone.mp3"), nullptr);
    AudioFile* b = app.OpenFile(WFixture("documents/tagged.mp3"), nullptr);
    ASSERT_TRUE(a && b);
    // After this removal with undo, b's controller is held only by its undo snapshot.
    b->RemoveFragment(0, 5000, true);
    EXPECT_EQ(b->GetFragmentsCount(), 0);
    EXPECT_EQ(FakeController::s_nAlive, 2);
  }
  // Destroying the app closed both documents and released both controllers, including the one held
  // only by the snapshot.
  EXPECT_EQ(FakeController::s_nAlive, 0);
}
