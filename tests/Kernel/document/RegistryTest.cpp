/*
 * Tests FileCtrlrManager, which maps paths to opened format controllers. The fixture installs a
 * maker that logs each requested kind and returns fake controllers whose open succeeds or fails by
 * `opens`; TearDown checks that every controller made was given back. Cases cover one open per
 * exact path, choosing the kind from content, refusal and cleanup on a failed open, deleting
 * temporary files on close, and reopening a path whose file was replaced, where an identity taken
 * earlier decides whether the new controller is kept. The last two tests use the registry's own
 * controllers instead of the maker.
 */
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <memory>
#include <vector>

#include "Kernel/format/ControllerFactory.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "platform/TextUtils.h"
#include "base/Paths.h"
#include "tests/support/FakeController.h"
#include "tests/support/TestSupport.h"

using testsupport::ScratchDir;
using testsupport::WFixture;

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeController::ResetCounts();
    // The maker runs only after the kind has been detected, so `kinds` shows which controller was
    // asked for and stays empty when the file is refused.
    reg.SetControllerMaker([this](ZQFileType kind) {
      kinds.push_back(kind);
      return new FakeController(kind, 5000, opens);
    });
  }
  void TearDown() override { EXPECT_EQ(FakeController::s_nAlive, 0) << "a controller was not given back"; }

  FileCtrlrManager reg;
  std::vector<ZQFileType> kinds;
  bool opens = true;
};

}  // namespace

TEST_F(Registry, OnePathOpensOnce) {
  std::wstring path = WFixture("documents/tone.mp3");
  IFormatController* a = reg.CreateFileCtrlr(path, nullptr);
  ASSERT_NE(a, nullptr);
  // A second create for the same path returns the registered controller without opening again.
  EXPECT_EQ(reg.CreateFileCtrlr(path, nullptr), a);
  EXPECT_EQ(FakeController::s_nOpened, 1);
  EXPECT_EQ(reg.GetCtrlrByPath(path), a);
  EXPECT_EQ(kinds, std::vector<ZQFileType>{FT_MP3});
  reg.CloseFileCtrlr(a);
  // Closing removes the path from the registry.
  EXPECT_EQ(reg.GetCtrlrByPath(path), nullptr);
}

TEST_F(Registry, PathsCompareExactly) {
  ScratchDir dir;
  std::wstring lower = UTF82WSTR(dir.CopyFixture("documents/tone.mp3", "a.mp3"));
  std::wstring upper = UTF82WSTR(dir.CopyFixture("documents/tone.mp3", "A.mp3"));
  IFormatController* a = reg.CreateFileCtrlr(lower, nullptr);
  IFormatController* b = reg.CreateFileCtrlr(upper, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // a.mp3 and A.mp3 each get their own controller.
  EXPECT_NE(a, b);
  // Lookup matches the exact string only, so A.MP3 is not found.
  EXPECT_EQ(reg.GetCtrlrByPath(UTF82WSTR(dir.File("A.MP3"))), nullptr);
  EXPECT_EQ(reg.GetCtrlrByPath(UTF82WSTR(dir.Path() + "/./a.mp3")), nullptr);  // no normalisation
  reg.CloseFileCtrlr(a);
  reg.CloseFileCtrlr(b);
}

TEST_F(Registry, DetectedKindChoosesTheController) {
  struct Case {
    const char* fixture;
    ZQFileType kind;  // FT_UNKNOWN: refused before any controller is made
  } cases[] = {
      {"documents/tone.mp3", FT_MP3},      {"documents/wave-inside.mp3", FT_WAV}, {"documents/tone.m4a", FT_AAC},
      {"documents/text.mp3", FT_MP3},      {"documents/clip.avi", FT_UNKNOWN},    {"documents/short.mp3", FT_UNKNOWN},
      {"documents/empty.mp3", FT_UNKNOWN}, {"documents/missing.mp3", FT_UNKNOWN},
  };
  // The kind comes from the content, not the extension: WAV data under an .mp3 name makes a WAV
  // controller, and text named .mp3 still gets an MP3 one. An AVI, a short or empty file, or a
  // missing one is refused before any controller is made.
  for (const Case& c : cases) {
    kinds.clear();
    IFormatController* ctrlr = reg.CreateFileCtrlr(WFixture(c.fixture), nullptr);
    if (c.kind == FT_UNKNOWN) {
      EXPECT_EQ(ctrlr, nullptr) << c.fixture;
      EXPECT_TRUE(kinds.empty()) << c.fixture;
    } else {
      ASSERT_NE(ctrlr, nullptr) << c.fixture;
      EXPECT_EQ(kinds, std::vector<ZQFileType>{c.kind}) << c.fixture;
      reg.CloseFileCtrlr(ctrlr);
    }
  }
}

TEST_F(Registry, FailedOpenRegistersNothing) {
  opens = false;
  std::wstring path = WFixture("documents/tone.mp3");
  EXPECT_EQ(reg.CreateFileCtrlr(path, nullptr), nullptr);
  // The controller that failed to open was made once and destroyed, leaving none alive and no
  // entry for the path.
  EXPECT_EQ(FakeController::s_nMade, 1);
  EXPECT_EQ(FakeController::s_nAlive, 0);
  EXPECT_EQ(reg.GetCtrlrByPath(path), nullptr);
}

TEST_F(Registry, ClosingUnknownOrTwiceDoesNothing) {
  FakeController stranger;
  // A controller the registry never made, and null, are both ignored; the stranger stays alive
  // until its scope ends.
  reg.CloseFileCtrlr(&stranger);
  reg.CloseFileCtrlr(nullptr);
  EXPECT_EQ(FakeController::s_nAlive, 1);
  IFormatController* a = reg.CreateFileCtrlr(WFixture("documents/tone.mp3"), nullptr);
  reg.CloseFileCtrlr(a);
  // Closing a registered controller destroys it, leaving only the stranger.
  EXPECT_EQ(FakeController::s_nAlive, 1);
  reg.CloseFileCtrlr(a);  // no longer registered: not touched again
  EXPECT_EQ(FakeController::s_nAlive, 1);
}

TEST_F(Registry, TemporarySourcesAreRemovedOnClose) {
  ScratchDir dir;
  std::string kept = dir.CopyFixture("documents/tone.mp3", "kept.mp3");
  std::string temp = dir.CopyFixture("documents/tone.mp3", "temp.mp3");
  std::string gone = dir.CopyFixture("documents/tone.mp3", "gone.mp3");
  IFormatController* k = reg.CreateFileCtrlr(UTF82WSTR(kept), nullptr);
  IFormatController* t = reg.CreateFileCtrlr(UTF82WSTR(temp), nullptr);
  IFormatController* g = reg.CreateFileCtrlr(UTF82WSTR(gone), nullptr);
  t->SetTemp(true);
  g->SetTemp(true);
  boost::filesystem::remove(gone);  // already deleted: closes without complaint
  reg.CloseFileCtrlr(k);
  reg.CloseFileCtrlr(t);
  reg.CloseFileCtrlr(g);
  // Closing a temporary controller deletes its file; the kept file stays.
  EXPECT_TRUE(boost::filesystem::exists(kept));
  EXPECT_FALSE(boost::filesystem::exists(temp));
}

// A new file put where an open controller's file was: the holder keeps the
// old controller, the path gets a new one, and the old one's close leaves the
// new file alone even when the old was temporary.
TEST_F(Registry, ReopeningAReplacedFile) {
  ScratchDir dir;
  const std::wstring path = UTF82WSTR(dir.CopyFixture("documents/tone.mp3", "a.mp3"));
  IFormatController* old = reg.CreateFileCtrlr(path, nullptr);
  ASSERT_NE(old, nullptr);
  old->SetTemp(true);
  // Reopen makes a second controller even though one is registered, and the path now maps to it.
  IFormatController* fresh = reg.ReopenFileCtrlr(path, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(FakeController::s_nOpened, 2);
  EXPECT_EQ(reg.GetCtrlrByPath(path), fresh);
  EXPECT_EQ(reg.CreateFileCtrlr(path, nullptr), fresh);
  // GetCtrlrOfFile finds the fresh controller even through a ./ spelling of the path.
  EXPECT_EQ(reg.GetCtrlrOfFile(dir.WFile("./a.mp3")), fresh);
  reg.CloseFileCtrlr(old);
  // The old controller was temporary, yet the file at the path survives its close.
  EXPECT_TRUE(IsRegularFile(path));
  // Only the fresh controller is left alive.
  EXPECT_EQ(FakeController::s_nAlive, 1);

  // A new file that does not open: the open controller stays as it was.
  opens = false;
  EXPECT_EQ(reg.ReopenFileCtrlr(path, nullptr), nullptr);
  EXPECT_EQ(reg.GetCtrlrByPath(path), fresh);
  reg.CloseFileCtrlr(fresh);
  // Nothing open for the path: an ordinary open.
  opens = true;
  IFormatController* first = reg.ReopenFileCtrlr(path, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reg.GetCtrlrByPath(path), first);
  reg.CloseFileCtrlr(first);
}

// A caller that has put a file at a path opens it again with that file's
// identity: the new controller is kept only when that file still stands
// there once the path has been read, whether it opened or not. Another file
// put there, or the file removed, gives none with the reason, and the path
// keeps the controller it had.
TEST_F(Registry, AReopenKeepsOnlyTheFileItWasGiven) {
  enum class Then { LeftAlone, Replaced, Removed };
  const struct {
    const char* what;
    Then then;
    bool opens;
    const char* why;
  } cases[] = {
      {"left alone", Then::LeftAlone, true, ""},
      {"another file put in its place", Then::Replaced, true, kChangedOnDisk},
      {"another file that does not open put in its place", Then::Replaced, false, kChangedOnDisk},
      {"removed", Then::Removed, true, "no longer exists"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.CopyFixture("documents/tone.mp3", "a.mp3");
    const std::wstring path = UTF82WSTR(file);
    IFormatController* old = reg.CreateFileCtrlr(path, nullptr);
    ASSERT_NE(old, nullptr);
    FileIdentity placed;
    // The identity of the file as placed, taken before the maker runs.
    ASSERT_TRUE(IdentityOf(path, placed));
    // As the new controller is made, right before it reads the path.
    ::testing::AssertionResult done = ::testing::AssertionSuccess();
    reg.SetControllerMaker([&](ZQFileType kind) {
      // The same bytes are written back as another file, so the content matches but the identity
      // does not.
      if (c.then == Then::Replaced) done = testsupport::PutInPlace(file, testsupport::ReadBytes(file));
      if (c.then == Then::Removed) boost::filesystem::remove(file);
      return new FakeController(kind, 5000, c.opens);
    });
    // Starts with placeholder text. The left-alone row expects it empty afterwards, so a kept
    // reopen resets it.
    Failure changed(Failure::Kind::ReadWrite, "not asked");
    IFormatController* fresh = reg.ReopenFileCtrlr(path, nullptr, &placed, &changed);
    // Restored before the asserts can return early, since the replaced maker holds references to
    // this row's locals.
    reg.SetControllerMaker([](ZQFileType kind) { return new FakeController(kind); });
    ASSERT_TRUE(done);
    EXPECT_EQ(changed.Text(), c.why);
    EXPECT_EQ(fresh != nullptr, c.then == Then::LeftAlone);
    EXPECT_EQ(reg.GetCtrlrByPath(path), fresh ? fresh : old);
    // When the fresh controller is kept, both it and the old one are alive; a refused one has
    // already been destroyed.
    EXPECT_EQ(FakeController::s_nAlive, fresh ? 2 : 1);
    reg.CloseFileCtrlr(old);
    // When none was kept this closes null, which is ignored.
    reg.CloseFileCtrlr(fresh);
  }
}

TEST_F(Registry, EmptyControllersOnlyForMp3AndWav) {
  IFormatController* mp3 = reg.CreateEmptyFileCtrlr(FT_MP3);
  IFormatController* wav = reg.CreateEmptyFileCtrlr(FT_WAV);
  EXPECT_NE(mp3, nullptr);
  EXPECT_NE(wav, nullptr);
  // AAC, CUE and unknown kinds get no empty controller and never reach the maker.
  EXPECT_EQ(reg.CreateEmptyFileCtrlr(FT_AAC), nullptr);
  EXPECT_EQ(reg.CreateEmptyFileCtrlr(FT_CUE), nullptr);
  EXPECT_EQ(reg.CreateEmptyFileCtrlr(FT_UNKNOWN), nullptr);
  EXPECT_EQ(kinds, (std::vector<ZQFileType>{FT_MP3, FT_WAV}));
  // Empty controllers are made without opening any file.
  EXPECT_EQ(FakeController::s_nOpened, 0);
  reg.CloseFileCtrlr(mp3);
  reg.CloseFileCtrlr(wav);
}

// Content that no format controller reads is refused as unsupported.
TEST(RegistryWithoutControllers, RefusesEveryFile) {
  FileCtrlrManager reg;
  // text.mp3 is detected as MP3, but no controller reads it, so both files are refused.
  for (const char* f : {"documents/text.wave", "documents/text.mp3"})
    EXPECT_EQ(reg.CreateFileCtrlr(WFixture(f), nullptr), nullptr) << f;
  // The factory makes nothing for CUE or unknown kinds.
  for (ZQFileType k : {FT_CUE, FT_UNKNOWN}) EXPECT_EQ(NewFormatController(k), nullptr);
}

TEST(RegistryWithMp3Controller, OpensMp3AndSharesItsFrameTable) {
  FileCtrlrManager reg;
  IFormatController* c = reg.CreateFileCtrlr(WFixture("documents/tone.mp3"), nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetFileInfo()->FileType, FT_MP3);
  EXPECT_GT(Mp3FramesCount(c), 1);
  // The first frame starts where the audio data begins.
  EXPECT_EQ(Mp3FramePointer(c, 0), static_cast<int>(c->GetFileInfo()->BeginData));
  EXPECT_EQ(reg.CreateFileCtrlr(WFixture("documents/tone.mp3"), nullptr), c);
  reg.CloseFileCtrlr(c);
  // A second close of the same controller is ignored.
  reg.CloseFileCtrlr(c);
}
