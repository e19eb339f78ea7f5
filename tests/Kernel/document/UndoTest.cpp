/*
 * Exercises the document's undo manager on an MP3 document: removals and insertions push records,
 * and Undo and Redo restore the fragment list and return a cursor position. Commands between
 * StartGlueUndo and EndGlueUndo undo as one group, a new command empties the redo stack, and the
 * undo stack keeps at most twenty records. FakeController::s_nAlive counts live controllers, so
 * the tests also check that a controller stays open only while a fragment or an undo record refers
 * to it. The last test calls the static cursor calculation directly on pairs of fragment lists.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/UndoManager.h"
#include "tests/Kernel/document/FragmentCompare.h"
#include "tests/Kernel/document/KernelFixture.h"

using testsupport::WFixture;
using Frags = std::vector<AudioFragment>;

namespace {

// Each test starts with one open document whose only fragment is c covering 0 to 5000; fragment
// lists are compared as {controller, start, length}.
class Undo : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    doc = app.OpenFile(WFixture("documents/tone.mp3"), nullptr);
    // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs with a
    // null document.
    ASSERT_NE(doc, nullptr);
    // c is the controller behind the whole opened file, and every expected fragment list is built
    // from it.
    c = doc->GetAudioFragments().at(0).FragCtrlr;
    undo = doc->GetUndoManager();
  }

  AudioFile* doc = nullptr;
  IFormatController* c = nullptr;
  UndoManager* undo = nullptr;
};

}  // namespace

TEST_F(Undo, CutUndoneAndRedone) {
  // Passing true records the removal as an undo step; the document becomes
  // {c,0,1000},{c,3000,2000}.
  doc->RemoveFragment(1000, 2000, true);
  EXPECT_EQ(undo->GetUndoDescription(), L"Remove");
  // Undo returns 3000, the end of the restored audio, matching the "undo a cut" case of
  // CalculateCursorPos.
  EXPECT_EQ(undo->Undo(), 3000);
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{c, 0, 5000}}));
  EXPECT_FALSE(undo->HasUndo());
  EXPECT_EQ(undo->GetRedoDescription(), L"Remove");
  // Redo returns 1000, the point where the cut closes up.
  EXPECT_EQ(undo->Redo(), 1000);
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{c, 0, 1000}, {c, 3000, 2000}}));
  EXPECT_EQ(doc->GetFileInfo()->Length, 3000u);
  EXPECT_TRUE(undo->HasUndo());
  EXPECT_FALSE(undo->HasRedo());
}

TEST_F(Undo, PasteUndone) {
  IFormatController* d = Ctrlr("documents/tagged.mp3");
  doc->InsertFragment(1000, d, 0, 300, true);
  EXPECT_EQ(undo->GetUndoDescription(), L"Paste");
  EXPECT_EQ(undo->Undo(), 1000);
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{c, 0, 5000}}));
  // The redo record still holds d.
  EXPECT_EQ(FakeController::s_nAlive, 2);
}

TEST_F(Undo, EmptyStackChangesNothing) {
  // On an empty stack both directions return -1 and leave the fragment list alone.
  EXPECT_EQ(undo->Undo(), -1);
  EXPECT_EQ(undo->Redo(), -1);
  EXPECT_EQ(undo->GetUndoDescription(), L"");
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{c, 0, 5000}}));
}

TEST_F(Undo, GluedCommandsUndoTogether) {
  undo->StartGlueUndo();
  // Three removals of 1000 from the front leave {c,3000,2000}, then the ungrouped 500 leaves
  // {c,3500,1500}.
  doc->RemoveFragment(0, 1000, true);
  doc->RemoveFragment(0, 1000, true);
  doc->RemoveFragment(0, 1000, true);
  undo->EndGlueUndo();
  doc->RemoveFragment(0, 500, true);  // a group of its own
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{c, 3500, 1500}}));
  undo->Undo();
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{c, 3000, 2000}}));
  // The second Undo reverts all three glued removals at once.
  undo->Undo();
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{c, 0, 5000}}));
  EXPECT_FALSE(undo->HasUndo());
  undo->Redo();
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{c, 3000, 2000}}));
  undo->Redo();
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{c, 3500, 1500}}));
}

TEST_F(Undo, NewCommandEmptiesTheRedoStack) {
  IFormatController* d = Ctrlr("documents/tagged.mp3");
  doc->InsertFragment(1000, d, 0, 300, true);
  undo->Undo();
  EXPECT_TRUE(undo->HasRedo());
  // Any recorded command discards the redo stack, and with it the only reference to d.
  doc->RemoveFragment(0, 100, true);
  EXPECT_FALSE(undo->HasRedo());
  // d was held only by the redo record.
  EXPECT_EQ(FakeController::s_nAlive, 1);
  // Once d is closed, the registry no longer finds a controller by its path.
  EXPECT_EQ(app.GetFileCtrlrManager()->GetCtrlrByPath(WFixture("documents/tagged.mp3")), nullptr);
}

TEST_F(Undo, AtMostTwentyCommands) {
  IFormatController* e = Ctrlr("documents/tagged.mp3");
  // Without a record, the insertion itself leaves nothing holding e except the fragment, which the
  // next removal takes out.
  doc->InsertFragment(0, e, 0, 300, false);
  doc->RemoveFragment(0, 300, true);  // the first command is the only holder of e
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{c, 0, 5000}}));
  for (int i = 0; i < 19; ++i) doc->AddRemovePasteFragmentUndo(L"Paste");
  EXPECT_EQ(FakeController::s_nAlive, 2);
  // The twenty-first record pushes out the oldest one, which releases e.
  doc->AddRemovePasteFragmentUndo(L"Paste");
  EXPECT_EQ(FakeController::s_nAlive, 1);
  int steps = 0;
  while (undo->HasUndo()) {
    undo->Undo();
    ++steps;
  }
  // Exactly twenty records remain after the oldest was dropped.
  EXPECT_EQ(steps, 20);
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{c, 0, 5000}}));
}

TEST_F(Undo, ClearingClosesOnlyUnusedControllers) {
  doc->RemoveFragment(1000, 1000, true);
  doc->RemoveFragment(0, 500, true);
  undo->ClearUndoStack();
  undo->ClearRedoStack();
  EXPECT_FALSE(undo->HasUndo());
  EXPECT_EQ(FakeController::s_nAlive, 1);  // the document still uses c

  IFormatController* d = Ctrlr("documents/tagged.mp3");
  // The insertion has no record, so after the recorded removal only the undo record holds d.
  doc->InsertFragment(0, d, 0, 100, false);
  doc->RemoveFragment(0, 100, true);
  undo->ClearUndoStack();
  EXPECT_EQ(FakeController::s_nAlive, 1);
}

// Expected positions: undoing a cut lands at the end of the restored range (1000+2000=3000),
// undoing a paste or redoing a cut at 1000, identical lists at 0, an empty target at 0 and an
// empty current list at the target's length 5000.
TEST(UndoCursor, Positions) {
  FakeController c, d;
  struct Case {
    Frags current, target;
    int pos;
  } cases[] = {
      {{{&c, 0, 1000}, {&c, 3000, 2000}}, {{&c, 0, 5000}}, 3000},                // undo a cut
      {{{&c, 0, 1000}, {&d, 0, 300}, {&c, 1000, 4000}}, {{&c, 0, 5000}}, 1000},  // undo a paste
      {{{&c, 0, 5000}}, {{&c, 0, 1000}, {&c, 3000, 2000}}, 1000},                // redo a cut
      {{{&c, 0, 5000}}, {{&c, 0, 5000}}, 0},
      {{{&c, 0, 5000}}, {{&d, 0, 300}}, 300},
      {{{&c, 0, 5000}}, {}, 0},
      {{}, {{&c, 0, 5000}}, 5000},
  };
  for (const Case& k : cases) EXPECT_EQ(UndoManager::CalculateCursorPos(k.current, k.target), k.pos);
}
