// The main window's editing side: gain steps from the slider with undo and
// redo, the modified marks, auto detect over a range and over every open
// file, zoom limits and scrolling, playback into a fake sink, and the
// enabling of menu and toolbar items.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/AudioFileManager.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/document/GraphController.h"
#include "base/Multiplicator.h"
#include "base/Paths.h"
#include "base/TempFiles.h"
#include "Kernel/document/VrellApp.h"
#include "platform/TextUtils.h"
#include "app/BrimmelAppDelegate.h"
#include "app/GainStep.h"
#include "app/PlaybackControl.h"
#include "app/GraphScrollView.h"
#include "app/GraphView.h"
#include "app/ToolbarItems.h"
#include "app/WindowActions.h"
#include "tests/support/FakeController.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/TestSupport.h"

// Static accessors that hand the tests the window's widgets, player, cursor timer and playback
// path directly, so each test reads state that the window's own calls don't return.
struct EditingToolsTestAccess {
  static GraphView* Graph(BrimmelAppDelegate& d) { return d.graphView; }
  static GraphScrollView* Scroll(BrimmelAppDelegate& d) { return d.m_pGraphScrollView; }
  static QSlider* GainSlider(BrimmelAppDelegate& d) { return d.gainEditing().gainSlider(); }
  static QLabel* GainLabel(BrimmelAppDelegate& d) { return d.gainEditing().gainLabel(); }
  static QWidget* Zoom(BrimmelAppDelegate& d) { return d.m_pZoom; }
  static QToolBar* Toolbar(BrimmelAppDelegate& d) { return d.m_pToolbar; }
  static QToolButton* Play(BrimmelAppDelegate& d) { return d.m_pPlayButton; }
  static AudioPlayer& Player(BrimmelAppDelegate& d) { return d.playback().m_AudioPlayer; }
  // A non-null cursor timer is how the tests tell that the playback cursor loop is running; the
  // playback tests wait for it to become null as the sign that playback stopped itself.
  static bool HasCursorTimer(BrimmelAppDelegate& d) { return d.playback().cursorTimer != nullptr; }
  static QTimer* CursorTimer(BrimmelAppDelegate& d) { return d.playback().cursorTimer; }
  // Returned by value; it is empty while the working file itself is played and holds a temporary
  // path only while a gain-carrying copy is playing.
  static std::wstring PlaybackCopy(BrimmelAppDelegate& d) { return d.playback().m_sTempPlayerFile; }
};

namespace {

using Access = EditingToolsTestAccess;
using testsupport::Fixture;
using windowtest::Q;

// The dB starts at 0 and the call's return value is ignored, so a fragment the multiplicator does
// not fill in reads as 0 dB.
double RangeGain(AudioFile* doc, int start, int length) {
  double dB = 0;
  doc->GetGraphCtrlr()->GetMultiplicator()->GetGainForFragment(start, length, dB);
  return dB;
}

class EditingToolsTest : public windowtest::WindowTest {
 protected:
  void SetUp() override {
    // Counts are reset before the window is built, so the alive check in TearDown counts only
    // controllers made during this test.
    FakeController::ResetCounts();
    if (m_bFakeControllers) {
      // The lambda captures this and reads m_nLength only when a document is opened, so a test
      // that sets m_nLength before Open (640000 in the zoom test) gets fakes of that length.
      wxGetApp()->GetFileCtrlrManager()->SetControllerMaker(
          [this](ZQFileType kind) { return new FakeController(kind, m_nLength, true); });
    }
    WindowTest::SetUp();
  }

  void TearDown() override {
    // Playback is stopped before the base class tears the window down, and the maker is cleared
    // afterwards, so later tests get the real controllers and no fake outlives its document.
    m_Window.stopPlay();
    WindowTest::TearDown();
    wxGetApp()->GetFileCtrlrManager()->SetControllerMaker({});
    EXPECT_EQ(FakeController::s_nAlive, 0);
  }

  AudioFile* Open(const std::string& fixture) {
    // EXPECT rather than ASSERT lets a failed open still return; currentAudioFile may then be
    // null, which callers guard with ASSERT_NE.
    EXPECT_TRUE(m_Window.openFile(Q(Fixture(fixture)), nullptr));
    return m_Window.currentAudioFile();
  }

  // The user drags the slider's knob from where it is to `dB`, one mark at a time.
  void DragSliderTo(double dB) {
    QSlider* slider = Access::GainSlider(m_Window);
    // Holding the slider down while the value moves makes the whole walk one drag, which the tests
    // expect to end as a single undo step on release.
    slider->setSliderDown(true);
    const int target = gainslider::TickOfGain(dB);
    while (slider->value() != target) slider->setValue(slider->value() + (target > slider->value() ? 1 : -1));
    slider->setSliderDown(false);
  }

  void Select(double start, double length) {
    // The selection is a QPointF of (start, length). selectionChanged is called by hand so the
    // window updates its label and target range as if the view had reported the change.
    Access::Graph(m_Window)->setSelection(QPointF(start, length));
    m_Window.selectionChanged();
  }

  QUndoStack* Stack(AudioFile* doc) { return doc->GetGraphCtrlr()->GetUndoManager(); }
  QString Label() { return Access::GainLabel(m_Window)->text(); }
  // The knob's tick converted back to dB can differ from the envelope's gain. In the auto detect
  // test the envelope is at 24 dB while this reads 19.5.
  double SliderGain() { return gainslider::GainOfTick(Access::GainSlider(m_Window)->value()); }

  QAction* Action(const char* name) { return m_Window.findChild<QAction*>(name); }
  QAction* ToolbarAction(const QString& identifier) {
    // Only the toolbar's own actions are searched, so this finds the toolbar item apart from a
    // menu action of the same command, and returns nullptr once the item is removed.
    for (QAction* action : Access::Toolbar(m_Window)->actions())
      if (action->objectName() == identifier) return action;
    return nullptr;
  }

  // Read in SetUp, so a subclass must set it in its constructor, as EditingToolsRealFilesTest
  // does, before SetUp runs.
  bool m_bFakeControllers = true;
  // The length every fake controller reports, in the units that RangeGain's start and length use.
  int m_nLength = 5000;
};

TEST_F(EditingToolsTest, ASliderDragIsOneUndoStep) {
  AudioFile* doc = Open("documents/tone.mp3");
  ASSERT_NE(doc, nullptr);
  Select(1000, 2000);
  DragSliderTo(6.0);

  EXPECT_DOUBLE_EQ(RangeGain(doc, 1000, 2000), 6.0);
  EXPECT_EQ(Label(), "+6.0 dB");
  // A drag over many ticks leaves exactly one entry on the document's own undo stack.
  EXPECT_EQ(Stack(doc)->count(), 1);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_TRUE(m_Window.isWindowModified());
  EXPECT_TRUE(Action("actionUndo")->isEnabled());
  EXPECT_FALSE(Action("actionRedo")->isEnabled());

  Action("actionUndo")->trigger();
  EXPECT_DOUBLE_EQ(RangeGain(doc, 1000, 2000), 0.0);
  EXPECT_EQ(Label(), "0 dB");
  EXPECT_DOUBLE_EQ(SliderGain(), 0.0);
  EXPECT_FALSE(doc->IsModified()) << "an envelope that is all zero again leaves nothing to save";
  EXPECT_FALSE(m_Window.isWindowModified());
  EXPECT_FALSE(Action("actionUndo")->isEnabled());
  EXPECT_TRUE(Action("actionRedo")->isEnabled());
  // Undo restores the selection that the step was made with, not only the gain.
  EXPECT_EQ(Access::Graph(m_Window)->selection(), QPointF(1000, 2000));

  Action("actionRedo")->trigger();
  EXPECT_DOUBLE_EQ(RangeGain(doc, 1000, 2000), 6.0);
  EXPECT_DOUBLE_EQ(SliderGain(), 6.0);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_TRUE(m_Window.isWindowModified());
}

TEST_F(EditingToolsTest, KeysStepByOneAndAHalfDecibelsEachAnUndoStep) {
  AudioFile* doc = Open("documents/tone.mp3");
  QSlider* slider = Access::GainSlider(m_Window);
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Right);
  QTest::keyClick(slider, Qt::Key_Right);
  QTest::keyClick(slider, Qt::Key_Left);
  QTest::keyClick(slider, Qt::Key_Left);
  QTest::keyClick(slider, Qt::Key_Left);
  // The steps trace 0, +1.5, +3.0, +1.5, 0, -1.5 dB, one undo entry each, so five entries. Two
  // undos go back through 0 to +1.5.
  EXPECT_DOUBLE_EQ(RangeGain(doc, 0, m_nLength), -1.5);
  EXPECT_EQ(Label(), "-1.5 dB");
  EXPECT_EQ(Stack(doc)->count(), 5);
  m_Window.undo();
  EXPECT_DOUBLE_EQ(RangeGain(doc, 0, m_nLength), 0.0);
  m_Window.undo();
  EXPECT_DOUBLE_EQ(RangeGain(doc, 0, m_nLength), 1.5);
  EXPECT_EQ(Label(), "+1.5 dB");
}

TEST_F(EditingToolsTest, APressWithoutAMoveRecordsNothing) {
  AudioFile* doc = Open("documents/tone.mp3");
  QSlider* slider = Access::GainSlider(m_Window);
  slider->setSliderDown(true);
  slider->setSliderDown(false);
  // A press and release with no value change pushes nothing and leaves the document unmodified.
  EXPECT_EQ(Stack(doc)->count(), 0);
  EXPECT_FALSE(doc->IsModified());
}

TEST_F(EditingToolsTest, UndoingAWholeDocumentStepShowsNoSelection) {
  AudioFile* doc = Open("documents/tone.mp3");
  DragSliderTo(3.0);  // no selection: the whole document
  EXPECT_DOUBLE_EQ(RangeGain(doc, 0, m_nLength), 3.0);
  // A range inside the document also reads 3 dB, because the step without a selection covered the
  // whole length.
  EXPECT_DOUBLE_EQ(RangeGain(doc, 1000, 1000), 3.0);
  Select(2000, -1000);
  EXPECT_EQ(Label(), "+3.0 dB");
  m_Window.undo();
  // A step made without a selection undoes to (0, 0), the value that stands for no selection.
  EXPECT_EQ(Access::Graph(m_Window)->selection(), QPointF(0, 0));
  EXPECT_DOUBLE_EQ(RangeGain(doc, 0, m_nLength), 0.0);
}

TEST_F(EditingToolsTest, EachDocumentKeepsItsOwnUndoHistory) {
  AudioFile* first = Open("documents/tone.mp3");
  DragSliderTo(4.5);
  AudioFile* second = Open("documents/tone.m4a");
  ASSERT_NE(first, second);
  EXPECT_EQ(Label(), "0 dB") << "the slider shows the new document's gain";
  EXPECT_FALSE(Action("actionUndo")->isEnabled());
  EXPECT_FALSE(Action("actionSave")->isEnabled());
  // Apply Changes stays enabled with the unchanged second document current, because the first
  // still has changes. Once those are undone it turns off.
  EXPECT_TRUE(Action("actionApplyChanges")->isEnabled());
  EXPECT_TRUE(ToolbarAction(toolbarid::kApplyChanges)->isEnabled());
  m_Window.undo();
  EXPECT_DOUBLE_EQ(RangeGain(first, 0, m_nLength), 4.5) << "undo acts on the current document";

  // Opening the first path again makes the existing document current rather than adding one: the
  // label shows its +4.5 dB and the undo below changes `first`.
  ASSERT_TRUE(m_Window.openFile(Q(Fixture("documents/tone.mp3")), nullptr));
  EXPECT_EQ(Label(), "+4.5 dB");
  EXPECT_TRUE(Action("actionUndo")->isEnabled());
  EXPECT_TRUE(Action("actionSave")->isEnabled());
  m_Window.undo();
  EXPECT_DOUBLE_EQ(RangeGain(first, 0, m_nLength), 0.0);
  EXPECT_FALSE(Action("actionApplyChanges")->isEnabled());
  EXPECT_FALSE(ToolbarAction(toolbarid::kApplyChanges)->isEnabled());
}

TEST_F(EditingToolsTest, WithoutADocumentTheCommandsDoNothing) {
  EXPECT_FALSE(Action("actionUndo")->isEnabled());
  EXPECT_FALSE(Action("actionPlay")->isEnabled());
  EXPECT_FALSE(Action("actionAutoDetect")->isEnabled());
  EXPECT_FALSE(Action("actionZoomIn")->isEnabled());
  EXPECT_FALSE(ToolbarAction(toolbarid::kAutoDetect)->isEnabled());
  EXPECT_FALSE(Access::GainSlider(m_Window)->isEnabled());
  m_Window.play();
  m_Window.autoDetect();
  m_Window.zoomIn();
  m_Window.undo();
  m_Window.gainChanged();
  EXPECT_FALSE(Access::Player(m_Window).IsPlaying());
  // With no document the zoom reads -1, the selection (0, 0) and the multiplier 1.0, and the calls
  // above leave all three unchanged.
  EXPECT_EQ(m_Window.currentZoom(), -1.0);
  EXPECT_EQ(m_Window.selectedFragment(), QPointF(0, 0));
  EXPECT_EQ(m_Window.multiplierForPosition(100), 1.0);
}

TEST_F(EditingToolsTest, EachCommandIsEnabledByItsOwnRule) {
  struct Case {
    WindowAction command;
    const char* action;
    bool withoutDocument, unchanged, changed;
  };
  const Case cases[] = {
      {WindowAction::Open, "actionOpen", true, true, true},
      {WindowAction::Quit, "actionQuit", true, true, true},
      {WindowAction::Play, "actionPlay", false, true, true},
      {WindowAction::CloseAll, "actionCloseAll", false, true, true},
      {WindowAction::ZoomOut, "actionZoomOut", false, true, true},
      {WindowAction::Save, "actionSave", false, false, true},
      {WindowAction::SaveAs, "actionSaveAs", false, false, true},
      {WindowAction::ApplyChanges, "actionApplyChanges", false, false, true},
      {WindowAction::Redo, "actionRedo", false, false, false},
  };
  // The states are 0 with no document, 1 with an unchanged document and 2 after setFileModified
  // marks it changed. The same table drives validateMenuItem and each action's enabled flag.
  auto check = [&](int state) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.action);
      const bool expected = state == 0 ? c.withoutDocument : state == 1 ? c.unchanged : c.changed;
      // This checks that action() and the object name reach the same QAction, so the two checks
      // below test one item.
      ASSERT_EQ(m_Window.action(c.command), Action(c.action));
      EXPECT_EQ(m_Window.validateMenuItem(Action(c.action)), expected) << state;
      EXPECT_EQ(Action(c.action)->isEnabled(), expected) << state;
    }
  };
  check(0);
  AudioFile* doc = Open("documents/tone.mp3");
  check(1);
  m_Window.setFileModified(doc, true);
  check(2);
  m_Window.setFileModified(doc, false);
  // An item that is none of the window's commands is always enabled.
  QAction other;
  EXPECT_TRUE(m_Window.validateMenuItem(&other));
  // A null item is also reported as enabled.
  EXPECT_TRUE(m_Window.validateMenuItem(nullptr));
}

TEST_F(EditingToolsTest, AutoDetectAddsTheEstimateToTheRangesGain) {
  std::vector<int> asked;
  // The injected estimator records which documents were asked, in order, and always answers 4.5
  // dB.
  m_Window.setGainEstimator([&asked](AudioFile* doc, int start, int length, double& dB) {
    asked.push_back(doc->GetID());
    EXPECT_GE(start, 0);
    EXPECT_GT(length, 0);
    dB = 4.5;
    return true;
  });
  AudioFile* other = Open("documents/tone.m4a");
  // The gain is set on the multiplicator directly, not through the undo stack, so `other` starts
  // with an empty history and +3 dB.
  other->GetGraphCtrlr()->GetMultiplicator()->SetGainForFragment(0, m_nLength, 3.0);
  AudioFile* current = Open("documents/tone.mp3");
  Select(1000, 2000);
  DragSliderTo(3.0);

  // With a selection only that range of the current document.
  m_Window.autoDetect();
  // The estimate is added to the range's existing gain: 3.0 + 4.5 gives 7.5. The drag and the
  // detection make two undo entries.
  EXPECT_DOUBLE_EQ(RangeGain(current, 1000, 2000), 7.5);
  EXPECT_EQ(Label(), "+7.5 dB");
  EXPECT_EQ(asked, std::vector<int>{current->GetID()});
  EXPECT_EQ(Stack(current)->count(), 2);
  m_Window.undo();
  EXPECT_DOUBLE_EQ(RangeGain(current, 1000, 2000), 3.0);

  // Without a selection every open document over its whole length, each
  // with its own step.
  Select(0, 0);
  // With the selection cleared, the documents are asked in the order they were opened, each gets
  // its own undo step, and `other`'s 3 dB becomes 7.5.
  asked.clear();
  m_Window.autoDetect();
  EXPECT_EQ(asked, (std::vector<int>{other->GetID(), current->GetID()}));
  EXPECT_DOUBLE_EQ(RangeGain(other, 0, m_nLength), 7.5);
  EXPECT_DOUBLE_EQ(RangeGain(current, 0, m_nLength), 4.5);
  EXPECT_EQ(Stack(other)->count(), 1);
  EXPECT_TRUE(other->IsModified());
  // Undoing on `other`'s own stack removes only the detection, back to the 3 dB set directly
  // above.
  Stack(other)->undo();
  EXPECT_DOUBLE_EQ(RangeGain(other, 0, m_nLength), 3.0);
}

TEST_F(EditingToolsTest, AutoDetectGoesBeyondTheSlidersEnd) {
  m_Window.setGainEstimator([](AudioFile*, int, int, double& dB) {
    dB = 12.0;
    return true;
  });
  AudioFile* doc = Open("documents/tone.mp3");
  m_Window.autoDetect();
  m_Window.autoDetect();
  // Two estimates of 12 dB add to 24 on the envelope. The label follows the envelope while the
  // knob stays at 19.5 dB.
  EXPECT_DOUBLE_EQ(RangeGain(doc, 0, m_nLength), 24.0)
      << "the second estimate adds to the envelope's 12 dB, not to a pinned slider";
  EXPECT_EQ(Label(), "+24.0 dB");
  EXPECT_DOUBLE_EQ(SliderGain(), 19.5);
}

TEST_F(EditingToolsTest, AFailedEstimateChangesNothing) {
  m_Window.setGainEstimator([](AudioFile*, int, int, double&) { return false; });
  AudioFile* doc = Open("documents/tone.mp3");
  m_Window.autoDetect();
  // A failed estimate pushes no step, leaves the document unmodified and reports no message.
  EXPECT_EQ(Stack(doc)->count(), 0);
  EXPECT_FALSE(doc->IsModified());
  EXPECT_TRUE(m_Messages.Messages().empty());
}

TEST_F(EditingToolsTest, WithoutTheSliderAutoDetectStillWorks) {
  m_Window.setGainEstimator([](AudioFile*, int, int, double& dB) {
    dB = 1.5;
    return true;
  });
  AudioFile* doc = Open("documents/tone.mp3");
  Select(500, 1000);
  DragSliderTo(-3.0);
  // Removing the gain level item from the toolbar takes the slider away, as the next check shows.
  // gainChanged and autoDetect must then work without it: -3.0 + 1.5 gives -1.5, and the label is
  // still updated.
  Access::Toolbar(m_Window)->removeAction(ToolbarAction(toolbarid::kGainLevel));
  EXPECT_EQ(Access::GainSlider(m_Window), nullptr);
  m_Window.gainChanged();
  m_Window.autoDetect();
  EXPECT_DOUBLE_EQ(RangeGain(doc, 500, 1000), -1.5);
  EXPECT_EQ(Label(), "-1.5 dB");
}

TEST_F(EditingToolsTest, ZoomStopsAtItsLimitsAndKeepsTheCentre) {
  GraphView* graph = Access::Graph(m_Window);
  GraphScrollView* scroll = Access::Scroll(m_Window);
  m_nLength = 640000;
  Open("documents/tone.mp3");

  struct Case {
    double width;
    double msPerPixel;
    bool in;
    double widthAfter;
  };
  const Case cases[] = {
      {10491, 61, true, 10491}, {10322, 62, true, 20644}, {200, 3200, false, 100}, {199, 3216, false, 199}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msPerPixel);
    graph->setDocumentWidth(c.width);
    // The zoom is recomputed only here, so every width change must be followed by this before
    // currentZoom is read.
    m_Window.prepareDataForDrawing();
    ASSERT_EQ(m_Window.currentZoom(), c.msPerPixel);
    if (c.in)
      m_Window.zoomIn();
    else
      m_Window.zoomOut();
    EXPECT_DOUBLE_EQ(graph->documentWidth(), c.widthAfter);
  }

  // From the middle of a wide view, zooming in keeps the visible centre.
  graph->setDocumentWidth(4000);
  // Scrolling to 1000 on a 4000-wide document puts the visible centre somewhere inside. Doubling
  // the width to 8000 should double that centre's coordinate.
  m_Window.prepareDataForDrawing();
  scroll->scrollToPoint(1000);
  const double centre = scroll->documentVisibleRect().center().x();
  m_Window.zoomIn();
  EXPECT_NEAR(scroll->documentVisibleRect().center().x(), 2 * centre, 1.0);
  // After zooming in there is one drawing column for each of the 8000 pixels of the new width.
  EXPECT_EQ(graph->drawData().size(), 8000u);
  // At the end, zooming out never scrolls past it.
  scroll->scrollToPoint(1e9);
  // Scrolled past the end, zoom out back to 4000 keeps the view's right edge on the document's end
  // rather than beyond it.
  m_Window.zoomOut();
  EXPECT_DOUBLE_EQ(scroll->documentVisibleRect().right(), 4000.0);

  // The toolbar's control sends its segment.
  auto* zoom = qobject_cast<ZoomControl*>(Access::Zoom(m_Window));
  ASSERT_NE(zoom, nullptr);
  // Segment 0 zooms in (4000 to 8000) and segment 1 zooms out again.
  zoom->segmentButton(0)->click();
  EXPECT_DOUBLE_EQ(graph->documentWidth(), 8000.0);
  zoom->segmentButton(1)->click();
  EXPECT_DOUBLE_EQ(graph->documentWidth(), 4000.0);
}

TEST_F(EditingToolsTest, ZoomingOutAndInAgainKeepsAnOddWidth) {
  GraphView* graph = Access::Graph(m_Window);
  m_nLength = 200000;
  Open("documents/tone.mp3");
  graph->setDocumentWidth(1001);
  m_Window.prepareDataForDrawing();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    m_Window.zoomOut();
    // Half a pixel stays in the frame; the columns fill the whole pixels.
    EXPECT_DOUBLE_EQ(graph->documentWidth(), 500.5);
    EXPECT_DOUBLE_EQ(graph->boundsWidth(), 500.0);
    EXPECT_EQ(graph->drawData().size(), 500u);
    m_Window.zoomIn();
    EXPECT_DOUBLE_EQ(graph->documentWidth(), 1001.0);
    EXPECT_EQ(graph->drawData().size(), 1001u);
  }
}

// Playback runs into GStreamer's fakesink in real time; a loaded machine
// may take long, so the limits are generous.
constexpr int kGenerousMs = 60000;
// Polls `done` every 20 ms through qWait, which processes events in the meantime, until it holds
// or the limit passes. It returns quietly on timeout, so the caller checks the condition again.
void WaitFor(const std::function<bool()>& done, int limitMs) {
  for (auto start = std::chrono::steady_clock::now();
       !done() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(limitMs);)
    QTest::qWait(20);
}

TEST_F(EditingToolsTest, PlayingMovesTheCursorAndThePlayButtonStops) {
  Open("player/tone.mp3");
  GraphView* graph = Access::Graph(m_Window);
  graph->setCursorPos(500);
  Access::Play(m_Window)->click();
  ASSERT_TRUE(Access::Player(m_Window).IsPlaying());
  EXPECT_TRUE(Access::HasCursorTimer(m_Window));
  // Starting from 500, the cursor must pass 700, which shows the timer ticks move it while the
  // player runs.
  WaitFor([graph] { return graph->cursorPos() > 700; }, kGenerousMs);
  EXPECT_GT(graph->cursorPos(), 700);

  // A QPointer nulls itself when the timer is deleted, which lets the test tell a
  // stopped-but-alive timer from one already gone.
  const QPointer<QTimer> timer = Access::CursorTimer(m_Window);
  int ticks = 0;
  QObject::connect(timer, &QTimer::timeout, [&ticks] { ++ticks; });
  Access::Play(m_Window)->click();
  EXPECT_FALSE(Access::Player(m_Window).IsPlaying());
  EXPECT_FALSE(Access::HasCursorTimer(m_Window));
  const int stoppedAt = graph->cursorPos();
  // The stopped timer is deleted later (a tick may be running it); until
  // then a tick of its that fell due would be delivered, and must not come.
  ASSERT_FALSE(timer.isNull());
  ticks = 0;
  // Sleeping without processing events lets three intervals fall due. processEvents then delivers
  // any tick that was still queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * timer->interval()));
  QCoreApplication::processEvents();
  ASSERT_FALSE(timer.isNull()) << "the check above ran after the timer had gone";
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(graph->cursorPos(), stoppedAt);
  WaitFor([&timer] { return timer.isNull(); }, kGenerousMs);
  EXPECT_TRUE(timer.isNull());

  // A gain change stops playback.
  Access::Play(m_Window)->click();
  // Play is started again so that the key press below can be seen to stop it.
  ASSERT_TRUE(Access::Player(m_Window).IsPlaying());
  QTest::keyClick(Access::GainSlider(m_Window), Qt::Key_Right);
  EXPECT_FALSE(Access::Player(m_Window).IsPlaying());
}

TEST_F(EditingToolsTest, APlaybackCopyThatCannotBeMadeLeavesNoFileBehind) {
  // The fake controllers have no gain writer: the working file is played.
  AudioFile* doc = Open("player/tone.mp3");
  // Names in the temporary directory before playing. Equal names afterwards mean playing left no
  // file behind.
  const std::set<std::string> before = testsupport::TempFileNames();
  DragSliderTo(6.0);
  m_Window.play();
  EXPECT_TRUE(Access::Player(m_Window).IsPlaying());
  EXPECT_TRUE(Access::PlaybackCopy(m_Window).empty());
  EXPECT_EQ(testsupport::TempFileNames(), before);
  EXPECT_TRUE(doc->IsModified());
  m_Window.stopPlay();
}

// Documents on the real MP3 controller and gain engine.
class EditingToolsRealFilesTest : public EditingToolsTest {
 protected:
  // Set in the constructor so SetUp, which reads the flag, keeps the real controllers.
  EditingToolsRealFilesTest() { m_bFakeControllers = false; }
};

TEST_F(EditingToolsRealFilesTest, PlayingAModifiedDocumentPlaysACopyWithItsGains) {
  for (const std::string fixture : {"player/tone.mp3", "player/tone.m4a"}) {
    SCOPED_TRACE(fixture);
    AudioFile* doc = Open(fixture);
    ASSERT_NE(doc, nullptr);
    DragSliderTo(6.0);
    m_Window.play();
    ASSERT_TRUE(Access::Player(m_Window).IsPlaying());

    const std::wstring copy = Access::PlaybackCopy(m_Window);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(PathDirectory(copy), TempDirectory());
    const std::wstring name = PathFileName(copy);
    const std::wstring extension = PathExtension(UTF82WSTR(fixture));
    // The name's length equals the length of that literal plus the extension's, and the name
    // starts with the same three letters as the literal.
    EXPECT_EQ(name.size(), std::wstring(L"ZQG12345678.").size() + extension.size());
    EXPECT_EQ(name.substr(0, 3), L"ZQG");
    EXPECT_EQ(PathExtension(copy), extension);
    const auto original = testsupport::ReadBytes(Fixture(fixture));
    // The copy differs from the fixture while the working file still matches it, so the gains
    // reach only the copy and the document stays modified with its single undo entry.
    EXPECT_NE(testsupport::ReadBytes(WSTR2UTF8(copy)), original) << "the copy carries the gains";
    EXPECT_EQ(testsupport::ReadBytes(WSTR2UTF8(doc->GetFileInfo()->FilePath)), original);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_DOUBLE_EQ(RangeGain(doc, 0, int(doc->GetFileInfo()->Length)), 6.0);
    EXPECT_EQ(Stack(doc)->count(), 1);

    // A second play call stops playback, and stopping deletes the copy and clears its path.
    m_Window.play();
    EXPECT_FALSE(Access::Player(m_Window).IsPlaying());
    EXPECT_FALSE(IsRegularFile(copy)) << "stopping removes the copy";
    EXPECT_TRUE(Access::PlaybackCopy(m_Window).empty());
  }
}

TEST_F(EditingToolsRealFilesTest, AutoDetectGivesEveryFileTheEnginesEstimate) {
  AudioFile* first = Open("player/tone.mp3");
  AudioFile* second = Open("mp3gain/mpeg1_stereo_plain.mp3");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  GainModifier* engine = wxGetApp()->GetGainModifier();
  const int firstLength = int(first->GetFileInfo()->Length);
  const int secondLength = int(second->GetFileInfo()->Length);
  double firstEstimate = -1, secondEstimate = -1;
  // The engine's estimates are taken directly first, so the window's results can be compared with
  // them.
  ASSERT_TRUE(engine->CalculateGain(first, 0, firstLength, firstEstimate));
  ASSERT_TRUE(engine->CalculateGain(second, 0, secondLength, secondEstimate));
  // A positive sum keeps the window-modified check below meaningful, since that mark must be set
  // when any gain was given.
  ASSERT_GT(firstEstimate + secondEstimate, 0.0) << "the fixtures leave room to full scale";

  m_Window.autoDetect();
  EXPECT_DOUBLE_EQ(RangeGain(first, 0, firstLength), firstEstimate);
  EXPECT_DOUBLE_EQ(RangeGain(second, 0, secondLength), secondEstimate);
  // The label shows the current document's gain, that of the file opened last.
  EXPECT_EQ(Label(), GainLabelText(secondEstimate));
  EXPECT_EQ(Stack(first)->count(), 1);
  EXPECT_EQ(Stack(second)->count(), 1);
  EXPECT_EQ(m_Window.isWindowModified(), firstEstimate + secondEstimate > 0);

  // The estimate is taken on the gains already given, so detecting again
  // adds nothing more.
  double again = -1;
  // Measured on the gains already given, the second file's estimate is now 0, so the next
  // autoDetect must leave its gain unchanged.
  ASSERT_TRUE(engine->CalculateGain(second, 0, secondLength, again));
  EXPECT_DOUBLE_EQ(again, 0.0);
  m_Window.autoDetect();
  EXPECT_DOUBLE_EQ(RangeGain(second, 0, secondLength), secondEstimate);
}

TEST_F(EditingToolsRealFilesTest, SavingEmptiesTheHistoryAndTheItemsFollow) {
  // The fixture is copied into the test directory so saving writes to the copy; the last check
  // compares that copy's bytes with the untouched fixture.
  const std::string path = m_Dir.CopyFixture("player/tone.mp3", "song.mp3");
  ASSERT_TRUE(m_Window.openFile(Q(path), nullptr));
  AudioFile* doc = m_Window.currentAudioFile();
  DragSliderTo(3.0);
  ASSERT_TRUE(Action("actionUndo")->isEnabled());
  ASSERT_TRUE(Action("actionSave")->isEnabled());
  ASSERT_TRUE(ToolbarAction(toolbarid::kApplyChanges)->isEnabled());

  Action("actionSave")->trigger();
  ASSERT_TRUE(m_Messages.Messages().empty());
  EXPECT_FALSE(doc->IsModified());
  // Saving writes the gains into the file and empties the undo stack. Undo, Save and Apply Changes
  // then turn off, and the label goes back to 0 dB.
  EXPECT_EQ(Stack(doc)->count(), 0);
  EXPECT_FALSE(Action("actionUndo")->isEnabled());
  EXPECT_FALSE(Action("actionSave")->isEnabled());
  EXPECT_FALSE(Action("actionApplyChanges")->isEnabled());
  EXPECT_FALSE(ToolbarAction(toolbarid::kApplyChanges)->isEnabled());
  EXPECT_EQ(Label(), "0 dB");
  EXPECT_NE(testsupport::ReadBytes(path), testsupport::ReadBytes(Fixture("player/tone.mp3")));
}

TEST_F(EditingToolsRealFilesTest, MovingTheCursorSeeksAndTheEndStopsPlayback) {
  AudioFile* doc = Open("player/tone.mp3");
  ASSERT_NE(doc, nullptr);
  GraphView* graph = Access::Graph(m_Window);
  graph->setCursorPos(0);
  m_Window.play();
  ASSERT_TRUE(Access::Player(m_Window).IsPlaying());
  graph->setCursorPos(1500);
  // The cursor is moved during playback and the window is told by hand, which makes the player
  // seek there.
  m_Window.cursorPosChanged();
  // The wait also ends if the cursor becomes negative, and the check below then fails instead of
  // waiting out the whole limit.
  WaitFor([graph] { return graph->cursorPos() >= 1500 || graph->cursorPos() < 0; }, kGenerousMs);
  EXPECT_GE(graph->cursorPos(), 1500);
  // The file is about two seconds long: the first tick after its end stops.
  WaitFor([this] { return !Access::HasCursorTimer(m_Window); }, kGenerousMs);
  // The timer is cleared by itself when the file ends, and the player is no longer playing.
  EXPECT_FALSE(Access::HasCursorTimer(m_Window));
  EXPECT_FALSE(Access::Player(m_Window).IsPlaying());
}

}  // namespace
