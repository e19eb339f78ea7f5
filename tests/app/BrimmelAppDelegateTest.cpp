// The main window's document side: opening through the open dialog and
// drops, the rows of the file list, switching documents with their view
// state, the errors of opening, and long paths through working copies.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QSlider>
#include <QUndoStack>
#include <QUrl>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>
#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <thread>
#include <set>
#include <utility>
#include <vector>
#include <string>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/AudioFileManager.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/document/GraphController.h"
#include "base/Multiplicator.h"
#include "base/Paths.h"
#include "base/TempFiles.h"
#include "Kernel/document/VrellApp.h"
#include "platform/QtStrings.h"
#include "platform/TextUtils.h"
#include "app/BackView.h"
#include "app/BrimmelAppDelegate.h"
#include "app/FileListControl.h"
#include "app/GraphScrollView.h"
#include "app/GraphView.h"
#include "app/ImagePreviewCell.h"
#include "app/TimeRulerView.h"
#include "tests/support/FakeController.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace windowtest;
using testsupport::Fixture;

// Documents over fake controllers: any file opens with a set length.
class AppDelegateTest : public WindowTest {
 protected:
  // The maker must be in place before WindowTest::SetUp. It captures `this`, so a test can change
  // m_nLength or m_bOpens before it opens a file. The counts are reset so that TearDown checks
  // only this test's controllers.
  void SetUp() override {
    FakeController::ResetCounts();
    wxGetApp()->GetFileCtrlrManager()->SetControllerMaker(
        [this](ZQFileType kind) { return new FakeController(kind, m_nLength, m_bOpens); });
    WindowTest::SetUp();
  }

  // The window is torn down first so that its documents close and free their controllers. Then the
  // default maker comes back for later tests, and s_nAlive must be back at zero.
  void TearDown() override {
    WindowTest::TearDown();
    wxGetApp()->GetFileCtrlrManager()->SetControllerMaker({});
    EXPECT_EQ(FakeController::s_nAlive, 0);
  }

  // The length each fake document reports, in ms. Tests change it before opening a file.
  int m_nLength = 5000;
  // When false, every fake controller fails to open.
  bool m_bOpens = true;
};

TEST_F(AppDelegateTest, StartsWithTheDropHintAndNoDocument) {
  GraphView* graph = Access::Graph(m_Window);
  EXPECT_FALSE(graph->isViewEnabled());
  EXPECT_FALSE(Access::Scroll(m_Window)->rulersVisible());
  EXPECT_FALSE(Access::Play(m_Window)->isEnabled());
  EXPECT_FALSE(Access::Progress(m_Window)->isVisible());
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(Rows(), 0);
  EXPECT_GE(m_Window.centralWidget()->minimumWidth(), 300);
  EXPECT_GE(m_Window.centralWidget()->minimumHeight(), 200);
}

TEST_F(AppDelegateTest, OwnsTheRateOfferWithoutShowingIt) {
  RateController* rate = Access::Rate(m_Window);
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(rate->parent(), &m_Window);
  QDialog* panel = rate->ratePanel();
  ASSERT_NE(panel, nullptr);
  // Lets any queued show run before visibility is checked.
  QCoreApplication::processEvents();
  EXPECT_FALSE(panel->isVisible());
  // Neither shown nor dismissed since it was made.
  EXPECT_FALSE(panel->testAttribute(Qt::WA_WState_ExplicitShowHide));
}

TEST_F(AppDelegateTest, OpensTheChosenAudioFilesInOrderAndListsThem) {
  OpenWithPanel({Q(Fixture("documents/tone.mp3")), Q(Fixture("documents/tone.wav")), Q(Fixture("documents/tone.m4a"))});

  ASSERT_EQ(Rows(), 2);  // the WAV file's name is not offered
  EXPECT_EQ(Cell(0, filelist::kFileName), "tone.mp3");
  EXPECT_EQ(Cell(1, filelist::kFileName), "tone.m4a");
  // The fake's 5000 ms shows as whole seconds. The tiny fixture rounds to 0.0 Mb.
  EXPECT_EQ(Cell(0, filelist::kDuration), "00:00:05");
  EXPECT_EQ(Cell(0, filelist::kSize), "0.0 Mb");
  ASSERT_NE(Current(), nullptr);
  // The last file opened becomes current and its row, 1, is selected.
  EXPECT_EQ(Current()->GetFileInfo()->FileName, L"tone.m4a");
  EXPECT_EQ(Current()->GetFileInfo()->RealFilePath, testsupport::WFixture("documents/tone.m4a"));
  EXPECT_EQ(Access::List(m_Window)->selectedRow(), 1);
  EXPECT_TRUE(Access::Graph(m_Window)->isViewEnabled());
  EXPECT_TRUE(Access::Scroll(m_Window)->rulersVisible());
  EXPECT_TRUE(Access::Play(m_Window)->isEnabled());
  EXPECT_FALSE(Access::Graph(m_Window)->drawData().empty());
  EXPECT_GT(Access::Ruler(m_Window)->zoom(), 0.0);
  EXPECT_TRUE(m_Messages.Messages().empty());
  EXPECT_FALSE(Access::Progress(m_Window)->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(AppDelegateTest, OpeningShowsTheBusyIndicatorAndAWaitCursor) {
  std::vector<std::pair<bool, bool>> seen;  // indicator shown, wait cursor, while opening
  // The maker runs during each open, so it samples the indicator and cursor at that moment.
  wxGetApp()->GetFileCtrlrManager()->SetControllerMaker([&](ZQFileType kind) {
    const QCursor* cursor = QApplication::overrideCursor();
    seen.emplace_back(Access::Progress(m_Window)->isVisible(), cursor && cursor->shape() == Qt::WaitCursor);
    return new FakeController(kind);
  });
  OpenWithPanel({Q(Fixture("documents/tone.mp3")), Q(Fixture("documents/tone.m4a"))});
  EXPECT_TRUE(m_Window.openDroppedFiles({Q(Fixture("documents/tagged.mp3"))}));
  // Three opens, two from the panel and one dropped: every one of them saw both the indicator and
  // the wait cursor.
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>(3, {true, true})));
  EXPECT_FALSE(Access::Progress(m_Window)->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(AppDelegateTest, TheBusyIndicatorMovesInItsIndeterminateFormWhileAFileOpens) {
  QProgressBar* bar = Access::Progress(m_Window);
  bool shown = false;
  bool indeterminate = false;
  bool moved = false;
  wxGetApp()->GetFileCtrlrManager()->SetControllerMaker([&](ZQFileType kind) {
    // The bar as the window paints it, taken on the window's thread.
    auto look = [&] {
      QImage image;
      // BlockingQueuedConnection runs the lambda on the window's thread and waits for it. This
      // only works because the maker runs on another thread; on the same thread it would deadlock.
      QMetaObject::invokeMethod(
          &m_Window,
          [&] {
            shown = bar->isVisible();
            // A range of 0 to 0 is QProgressBar's busy form.
            indeterminate = bar->minimum() == 0 && bar->maximum() == 0;
            image = bar->grab().toImage();
          },
          Qt::BlockingQueuedConnection);
      return image;
    };
    // A bar that stands still reads as finished; this one keeps moving.
    const QImage first = look();
    // Waits up to 500 × 10 ms for an image that differs from the first.
    for (int i = 0; i < 500 && !moved; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      moved = look() != first;
    }
    return new FakeController(kind);
  });
  OpenWithPanel({Q(Fixture("documents/tone.mp3"))});
  ASSERT_EQ(Rows(), 1);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(indeterminate);
  EXPECT_TRUE(moved);
  EXPECT_FALSE(bar->isVisible());
}

TEST_F(AppDelegateTest, PressesBeyondAShortDocumentsEndChangeNothing) {
  m_nLength = 1500;  // 37 pixels wide, about 40.5 ms per pixel
  ASSERT_TRUE(m_Window.openFile(Q(Fixture("documents/tone.mp3")), nullptr));
  GraphView* graph = Access::Graph(m_Window);
  ASSERT_EQ(graph->documentWidth(), 37.0);
  const double z = graph->zoom();
  // A selection holds its start and length in ms, and z is ms per pixel (1500 / 37 ≈ 40.5). A drag
  // from pixel 5 to 20 gives (5z, 15z).
  const QPointF selected(z * 5, z * 20 - z * 5);
  QWidget* port = Access::Scroll(m_Window)->viewport();
  QSignalSpy cursorMoves(graph, &GraphView::cursorPosChanged);
  QSignalSpy selections(graph, &GraphView::selectionChanged);

  // A drag that starts on the waveform may end past it.
  apptest::Press(port, QPointF(5, 40));
  apptest::Drag(port, QPointF(20, 40));
  apptest::Release(port, QPointF(20, 40));
  ASSERT_EQ(graph->selection(), selected);
  apptest::Press(port, QPointF(10, 40));
  apptest::Drag(port, QPointF(100, 40));
  apptest::Release(port, QPointF(100, 40));
  // A drag that ends at pixel 100, past the 37-pixel end, still selects up to 100z.
  ASSERT_EQ(graph->selection(), QPointF(z * 10, z * 100 - z * 10));
  apptest::Press(port, QPointF(5, 40));
  apptest::Drag(port, QPointF(20, 40));
  apptest::Release(port, QPointF(20, 40));
  const int cursor = graph->cursorPos();
  ASSERT_EQ(cursor, int(z * 20));
  // The signal counts are taken now, so that later presses can be shown to emit nothing.
  const int moves = int(cursorMoves.count());
  const int changes = int(selections.count());

  // In the grey beyond the end neither a press nor a drag from there acts.
  for (double x : {37.0, 38.0, 200.0, double(port->width() - 1)}) {
    SCOPED_TRACE(x);
    apptest::Press(port, QPointF(x, 40));
    apptest::Drag(port, QPointF(x > 100 ? x - 90 : 2, 40));
    apptest::Release(port, QPointF(x, 40));
    EXPECT_EQ(graph->selection(), selected);
    EXPECT_EQ(graph->cursorPos(), cursor);
    EXPECT_EQ(m_Window.selectedFragment(), selected);
  }
  EXPECT_EQ(cursorMoves.count(), moves);
  EXPECT_EQ(selections.count(), changes);

  // The last pixel column is still the waveform's.
  apptest::Press(port, QPointF(36, 40));
  apptest::Release(port, QPointF(36, 40));
  // A press without a drag leaves a zero-length selection at the pressed pixel.
  EXPECT_EQ(graph->selection(), QPointF(z * 36, 0));
}

TEST_F(AppDelegateTest, TheHoveredCloseButtonKeepsTheMarkItWasCopiedWith) {
  testsupport::ScratchDir dir;
  ASSERT_TRUE(m_Window.openFile(Q(dir.CopyFixture("documents/tone.mp3", "a.mp3")), nullptr));
  ASSERT_TRUE(m_Window.openFile(Q(dir.CopyFixture("documents/tone.mp3", "b.mp3")), nullptr));
  AudioFile* a = wxGetApp()->GetAudioFileManager()->GetAudioFileByIndex(0);
  FileListControl* list = Access::List(m_Window);
  auto* cell = static_cast<ImagePreviewCell*>(list->itemDelegateForColumn(0));
  auto buttonOf = [list](int row) { return CloseButtonOf(list, row).toPoint(); };
  // A point 60 pixels left of the first row's close button, off it, ends the hover.
  const QPoint away = buttonOf(0) - QPoint(60, 0);

  struct Case {
    // The first row's modified flag before the hover starts and while it lasts.
    bool before, after;
    const char* hovered;  // while the same hover lasts
    const char* again;    // after leaving and coming back
  };
  // While a hover lasts, the image keeps the mark from when the hover began; only leaving and
  // coming back picks up the change.
  const Case cases[] = {
      {true, false, "close_normal_unsaved_hovered", "close_normal_hovered"},
      {false, true, "close_normal_hovered", "close_normal_unsaved_hovered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hovered);
    m_Window.setFileModified(a, c.before);
    apptest::Hover(list->viewport(), buttonOf(0));
    m_Window.setFileModified(a, c.after);
    EXPECT_EQ(cell->infoButtonImage(0), c.hovered);
    // The second row is not hovered, so its image stays plain.
    EXPECT_EQ(cell->infoButtonImage(1), "close_normal");
    apptest::Hover(list->viewport(), away);
    EXPECT_EQ(cell->infoButtonImage(0), c.after ? "close_normal_unsaved" : "close_normal");
    apptest::Hover(list->viewport(), buttonOf(0));
    EXPECT_EQ(cell->infoButtonImage(0), c.again);
    apptest::Hover(list->viewport(), away);
  }
  // Cleared so that closing at teardown asks nothing.
  m_Window.setFileModified(a, false);
}

TEST_F(AppDelegateTest, OpeningRunsOffTheMainThreadWhileTheWindowPaints) {
  // Counts the busy indicator's paints, on the main thread.
  std::atomic<int> paints{0};
  // Counts paints and returns false, so every paint still reaches the bar.
  struct PaintCounter : QObject {
    std::atomic<int>& count;
    explicit PaintCounter(std::atomic<int>& c) : count(c) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++count;
      return false;
    }
  } counter(paints);
  Access::Progress(m_Window)->installEventFilter(&counter);

  const std::thread::id main = std::this_thread::get_id();
  std::vector<std::pair<std::wstring, std::thread::id>> shown;
  // The hook records each message with the thread it was shown on. The hook it replaced is put
  // back after the open.
  MessageBoxHook recorder =
      SetMessageBoxHook([&shown](const std::wstring& text) { shown.emplace_back(text, std::this_thread::get_id()); });
  bool offMain = false;
  int paintsWhileOpening = 0;
  bool closed = true;
  bool dropped = true;
  wxGetApp()->GetFileCtrlrManager()->SetControllerMaker([&](ZQFileType kind) {
    // True when the maker runs on a thread other than the test's.
    offMain = std::this_thread::get_id() != main;
    // A close request and a drop that arrive meanwhile are refused.
    QMetaObject::invokeMethod(
        &m_Window, [&] { closed = m_Window.close(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        &m_Window, [&] { dropped = m_Window.openDroppedFiles({Q(Fixture("documents/tone.m4a"))}); },
        Qt::QueuedConnection);
    // The indicator moves while this waits.
    const int before = paints;
    // Waits up to 6000 × 10 ms for three more paints, which only come if the main thread keeps
    // running its event loop meanwhile.
    for (int i = 0; i < 6000 && paints < before + 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    paintsWhileOpening = paints - before;
    ZQMessageBox(L"said while opening");
    // A message raised on the worker is not shown there; it appears later on the main thread.
    EXPECT_TRUE(shown.empty()) << "shown from the worker";
    return new FakeController(kind);
  });

  OpenWithPanel({Q(Fixture("documents/tone.mp3"))});
  SetMessageBoxHook(std::move(recorder));
  Access::Progress(m_Window)->removeEventFilter(&counter);

  EXPECT_TRUE(offMain);
  EXPECT_GE(paintsWhileOpening, 3);
  EXPECT_FALSE(closed);
  EXPECT_FALSE(dropped);
  EXPECT_TRUE(m_Window.isVisible());
  ASSERT_EQ(Rows(), 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, L"said while opening");
  EXPECT_EQ(shown[0].second, main);
  // The document's undo stack serves the window's thread.
  EXPECT_EQ(Current()->GetGraphCtrlr()->GetUndoManager()->thread(), QThread::currentThread());
}

TEST_F(AppDelegateTest, InputGivenWhileAFileOpensIsDroppedNotReplayedAfterwards) {
  m_nLength = 600000;  // wider than the view, so that the wheel could scroll it
  testsupport::ScratchDir dir;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
    ASSERT_TRUE(m_Window.openFile(Q(dir.CopyFixture("documents/tone.mp3", name)), nullptr));
  const QString last = Q(dir.CopyFixture("documents/tone.mp3", "d.mp3"));
  FileListControl* list = Access::List(m_Window);
  GraphView* graph = Access::Graph(m_Window);
  GraphScrollView* scroll = Access::Scroll(m_Window);
  QSlider* slider = m_Window.gainEditing().gainSlider();
  ASSERT_NE(slider, nullptr);
  m_Window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&m_Window));
  slider->setFocus();
  const int level = slider->value();
  const QPointF closeSecond = CloseButtonOf(list, 1);
  const SystemInput input{&m_Window};

  // While the file opens: the slider's key, the second row's close button,
  // a drag over the waveform, the wheel over it, and a drag of files.
  bool dragTaken = true;
  // The input that could change the window: a key to the focused slider, a click on the second
  // row's close button, a drag and a wheel over the waveform, and a drag of files.
  auto giveInput = [&] {
    input.Key(Qt::Key_Right);
    input.Click(list->viewport(), closeSecond);
    input.Drag(scroll->viewport(), QPointF(50, 40), QPointF(200, 40));
    input.Wheel(scroll->viewport(), QPointF(100, 40));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(Q(Fixture("documents/tone.m4a")))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Access::Back(m_Window), &enter);
    dragTaken = enter.isAccepted();
  };
  bool handledMeanwhile = false;
  wxGetApp()->GetFileCtrlrManager()->SetControllerMaker([&](ZQFileType kind) {
    // The test expects true: the input was handled while the open ran, not queued until after it.
    handledMeanwhile = GiveWhileBusy(&m_Window, giveInput);
    return new FakeController(kind, m_nLength, true);
  });
  OpenWithPanel({last});
  // Whatever the window system still holds arrives now.
  QCoreApplication::processEvents();

  EXPECT_TRUE(handledMeanwhile) << "the window system's events waited for the open";
  EXPECT_FALSE(dragTaken);
  // The click on b.mp3's close button closed nothing.
  EXPECT_EQ(Names().join(' ').toStdString(), "a.mp3 b.mp3 c.mp3 d.mp3");
  EXPECT_TRUE(m_Prompts.Asked.empty());
  ASSERT_NE(Current(), nullptr);
  EXPECT_EQ(Current()->GetFileInfo()->FileName, L"d.mp3");
  // Selection, cursor, scroll, slider and modified state are all as they were before the input.
  EXPECT_EQ(graph->selection(), QPointF(0, 0));
  EXPECT_EQ(graph->cursorPos(), -1);
  EXPECT_EQ(scroll->documentVisibleRect().x(), 0.0);
  EXPECT_EQ(slider->value(), level);
  EXPECT_FALSE(m_Window.hasModifiedFiles());
  EXPECT_TRUE(m_Messages.Messages().empty());

  // Afterwards the window takes input again.
  input.Drag(scroll->viewport(), QPointF(50, 40), QPointF(200, 40));
  QCoreApplication::processEvents();
  slider->setFocus();
  input.Key(Qt::Key_Right);
  input.Click(list->viewport(), closeSecond);
  QCoreApplication::processEvents();
  // The same kinds of input, given now, each take effect.
  EXPECT_NE(graph->selection().y(), 0.0);
  EXPECT_NE(slider->value(), level);
  EXPECT_TRUE(Current()->IsModified());
  EXPECT_EQ(Names().join(' ').toStdString(), "a.mp3 c.mp3 d.mp3");
}

TEST_F(AppDelegateTest, TheOpenDialogStartsInTheFolderOfTheFileOpenedLast) {
  testsupport::ScratchDir first, second;
  const QString a = Q(first.CopyFixture("documents/tone.mp3", "a.mp3"));
  const QString b = Q(second.CopyFixture("documents/tone.mp3", "b.mp3"));
  QStringList folders;
  QStringList next;
  m_Window.setOpenPanel([&](QWidget*, const QString& folder) {
    folders << folder;
    return next;
  });
  next = {a};
  m_Window.onOpenFiles();
  next = {b};
  m_Window.onOpenFiles();
  next = {};
  m_Window.onOpenFiles();
  // A file that does not open leaves the folder as it was.
  next = {Q(first.File("missing.mp3"))};
  m_Window.onOpenFiles();
  m_Window.onOpenFiles();
  // The first dialog starts in the home folder, and each later one in the folder of the last file
  // that opened. A cancelled dialog and a missing file leave the folder unchanged.
  EXPECT_EQ(folders, (QStringList{QDir::homePath(), QFileInfo(a).absolutePath(), QFileInfo(b).absolutePath(),
                                  QFileInfo(b).absolutePath(), QFileInfo(b).absolutePath()}));
}

TEST_F(AppDelegateTest, ACancelledOpenDialogOpensNothing) {
  OpenWithPanel({});
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(Access::Graph(m_Window)->isViewEnabled());
}

TEST_F(AppDelegateTest, RefusesOtherNamesAndMissingFilesSilently) {
  testsupport::ScratchDir dir;
  // A .wav name, a name with the odd extension .wave, and a missing file: each is refused, and no
  // message is shown.
  for (const std::string& path :
       {Fixture("documents/tone.wav"), Fixture("documents/text.wave"), dir.File("missing.mp3")}) {
    EXPECT_FALSE(m_Window.openFile(Q(path), nullptr)) << path;
  }
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(Access::Graph(m_Window)->isViewEnabled());
  EXPECT_TRUE(m_Messages.Messages().empty());
}

TEST_F(AppDelegateTest, AcceptsExtensionsInAnyCase) {
  testsupport::ScratchDir dir;
  const std::string upper = dir.CopyFixture("documents/tone.mp3", "LOUD.MP3");
  EXPECT_TRUE(m_Window.openFile(Q(upper), nullptr));
  EXPECT_EQ(Cell(0, filelist::kFileName), "LOUD.MP3");
  EXPECT_TRUE(BrimmelAppDelegate::IsAudioFileName("x.M4r"));
  EXPECT_TRUE(BrimmelAppDelegate::IsAudioFileName("x.Aac"));
  EXPECT_TRUE(BrimmelAppDelegate::IsAudioFileName("x.m4B"));
  // .m4p is not one of the accepted extensions, and a bare "mp3" has no extension at all.
  EXPECT_FALSE(BrimmelAppDelegate::IsAudioFileName("x.m4p"));
  EXPECT_FALSE(BrimmelAppDelegate::IsAudioFileName("mp3"));
}

TEST_F(AppDelegateTest, AFileThatCannotBeOpenedSaysSoByName) {
  m_bOpens = false;
  EXPECT_FALSE(m_Window.openFile(Q(Fixture("documents/tone.mp3")), nullptr));
  ASSERT_EQ(m_Messages.Messages().size(), 1u);
  EXPECT_EQ(m_Messages.Messages()[0], L"Unable to open file: tone.mp3");
  EXPECT_EQ(Rows(), 0);
  // The area stays enabled with no document until one opens.
  EXPECT_TRUE(Access::Graph(m_Window)->isViewEnabled());
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(wxGetApp()->GetAudioFileManager()->GetFilesCount(), 0);
}

TEST_F(AppDelegateTest, DurationAndSizeColumns) {
  struct Case {
    int LengthMs;
    const char* Duration;
  };
  testsupport::ScratchDir dir;
  const Case cases[] = {
      {3599999, "00:59:59"}, {3600000, "01:00:00"}, {25 * 3600000 + 61500, "25:01:01"}, {59900, "00:00:59"}};
  int n = 0;
  for (const Case& c : cases) {
    m_nLength = c.LengthMs;
    const std::string path = dir.CopyFixture("documents/tone.mp3", "d" + std::to_string(n) + ".mp3");
    ASSERT_TRUE(m_Window.openFile(Q(path), nullptr));
    EXPECT_EQ(Cell(n, filelist::kDuration), c.Duration) << c.LengthMs;
    ++n;
  }
  // Sizes come from the document's file information.
  for (auto [bytes, text] : {std::pair{1048576, "1.0 Mb"}, std::pair{5767168, "5.5 Mb"}}) {
    // Adding the current document again refreshes its row from FileSize. 5767168 bytes is 5.5 ×
    // 1048576, so it shows as 5.5 Mb.
    Current()->GetFileInfo()->FileSize = bytes;
    m_Window.addToOpenList(Current());
    EXPECT_EQ(Cell(Rows() - 1, filelist::kSize), text);
  }
}

TEST_F(AppDelegateTest, ANewDocumentGetsAWidthBetween40And400MsPerPixel) {
  const double visible = Access::Scroll(m_Window)->documentVisibleRect().width();
  ASSERT_GT(visible, 100);
  struct Case {
    int LengthMs;
    double Width;
  };
  // Milliseconds per pixel are kept between 40 and 400, with integer division. 600000 ms at 400
  // gives 1500 pixels. 25 ms per pixel is too fine, so 40 is used. 39 ms is shorter than one
  // column and gives none.
  const Case cases[] = {
      {int(visible * 100), visible},                        // 100 ms per pixel keeps the visible width
      {600000, double(600000 / 400)},                       // ten minutes: 400 ms per pixel
      {int(visible * 25), double(int(visible * 25) / 40)},  // 25 ms per pixel: 40
      {39, 0.0},                                            // shorter than 40 ms: no columns
  };
  testsupport::ScratchDir dir;
  int n = 0;
  for (const Case& c : cases) {
    m_nLength = c.LengthMs;
    const std::string path = dir.CopyFixture("documents/tone.mp3", "w" + std::to_string(n++) + ".mp3");
    ASSERT_TRUE(m_Window.openFile(Q(path), nullptr));
    EXPECT_EQ(Access::Graph(m_Window)->documentWidth(), c.Width) << c.LengthMs;
    if (c.Width > 0) {
      // Each pixel column has one entry of draw data.
      EXPECT_EQ(Access::Graph(m_Window)->drawData().size(), size_t(c.Width)) << c.LengthMs;
    }
  }
}

TEST_F(AppDelegateTest, SwitchingKeepsEachDocumentsViewState) {
  testsupport::ScratchDir dir;
  m_nLength = 600000;
  const QString first = Q(dir.CopyFixture("documents/tone.mp3", "first.mp3"));
  const QString second = Q(dir.CopyFixture("documents/tone.mp3", "second.mp3"));
  ASSERT_TRUE(m_Window.openFile(first, nullptr));
  AudioFile* firstDoc = Current();
  GraphView* graph = Access::Graph(m_Window);
  GraphScrollView* scroll = Access::Scroll(m_Window);
  // Start 12000 ms, length 30000 ms. This state should be saved when another document becomes
  // current.
  graph->setSelection(QPointF(12000, 30000));
  graph->setCursorPos(12000);
  scroll->scrollToPoint(200);
  ASSERT_EQ(scroll->scrollOffset(), 200);

  ASSERT_TRUE(m_Window.openFile(second, nullptr));
  // A newly opened document starts with no selection, no cursor and no scroll.
  EXPECT_EQ(graph->selection(), QPointF(0, 0));
  EXPECT_EQ(graph->cursorPos(), -1);
  EXPECT_EQ(scroll->scrollOffset(), 0);
  GraphController* saved = firstDoc->GetGraphCtrlr();
  EXPECT_EQ(saved->GetSelection(), std::make_pair(12000, 30000));
  EXPECT_EQ(saved->GetLastCursorPos(), 12000);
  EXPECT_EQ(saved->GetScrollPos(), 200.0);
  // The saved width is 600000 / 400 = 1500 pixels.
  EXPECT_EQ(saved->GetFrameWidth(), 1500);

  // Opening the first again switches back to it, as choosing its row does.
  graph->setSelection(QPointF(500, -400));
  ASSERT_TRUE(m_Window.openFile(first, nullptr));
  EXPECT_EQ(Current(), firstDoc);
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(graph->selection(), QPointF(12000, 30000));
  EXPECT_EQ(graph->cursorPos(), 12000);
  EXPECT_EQ(scroll->scrollOffset(), 200);
  EXPECT_EQ(Access::List(m_Window)->selectedRow(), 0);

  Access::List(m_Window)->selectRowByID(Access::List(m_Window)->IDByRow(1));
  EXPECT_EQ(Current()->GetFileInfo()->FileName, L"second.mp3");
  // The selection set just before switching away belongs to the second document, and returns with
  // it.
  EXPECT_EQ(graph->selection(), QPointF(500, -400));
}

TEST_F(AppDelegateTest, OpeningTheCurrentDocumentAgainChangesNothing) {
  const QString path = Q(Fixture("documents/tone.mp3"));
  ASSERT_TRUE(m_Window.openFile(path, nullptr));
  GraphView* graph = Access::Graph(m_Window);
  graph->setSelection(QPointF(100, 200));
  // The position starts at 230, so the test can see how far reopening the current document moves
  // it.
  struct Sink : IProgress {
    int GetPosition() override { return m_n; }
    void SetPosition(int position, bool) override { m_n = position; }
    int m_n = 230;
  } sink;
  EXPECT_TRUE(m_Window.openFile(path, &sink));
  // Reopening the current document moves the position from 230 to 330.
  EXPECT_EQ(sink.m_n, 330);
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(graph->selection(), QPointF(100, 200));
  EXPECT_EQ(Current()->GetGraphCtrlr()->GetFrameWidth(), -1);  // no state was saved
}

TEST_F(AppDelegateTest, DroppedFilesOpenAfterTheDropEventReturns) {
  QMimeData data;
  // A local mp3, a remote URL, a WAV and an m4a: only the mp3 and the m4a open, in that order.
  data.setUrls(
      {QUrl::fromLocalFile(Q(Fixture("documents/tone.mp3"))), QUrl(QStringLiteral("https://example.org/a.mp3")),
       QUrl::fromLocalFile(Q(Fixture("documents/tone.wav"))), QUrl::fromLocalFile(Q(Fixture("documents/tone.m4a")))});
  BackView* back = Access::Back(m_Window);
  ASSERT_NE(back, nullptr);
  const QPointF at(20, 20);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(back, &enter);
  EXPECT_TRUE(enter.isAccepted());
  // Copy is chosen even though move is also offered.
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);

  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(back, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(Rows(), 0);  // not yet
  // The files open only after the drop event has returned; this waits up to 2000 ms for both rows.
  QTRY_COMPARE_WITH_TIMEOUT(Rows(), 2, 2000);
  EXPECT_EQ(Cell(0, filelist::kFileName), "tone.mp3");
  EXPECT_EQ(Cell(1, filelist::kFileName), "tone.m4a");

  QMimeData text;
  text.setText(QStringLiteral("hello"));
  QDragEnterEvent refused(at.toPoint(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(back, &refused);
  // Data without file URLs is refused when the drag enters.
  EXPECT_FALSE(refused.isAccepted());
}

TEST_F(AppDelegateTest, ADropReportsWhetherEveryAudioFileOpened) {
  testsupport::ScratchDir dir;
  // The skipped WAV does not count as a failure. The missing mp3 makes the drop report false, yet
  // tone.m4a still opens.
  EXPECT_TRUE(m_Window.openDroppedFiles({Q(Fixture("documents/tone.mp3")), Q(Fixture("documents/tone.wav"))}));
  EXPECT_FALSE(m_Window.openDroppedFiles({Q(dir.File("gone.mp3")), Q(Fixture("documents/tone.m4a"))}));
  EXPECT_EQ(Rows(), 2);
}

// Full paths of the entries in the temp directory whose names start with "ZQVN-".
std::set<std::string> WorkingCopies() {
  std::set<std::string> names;
  for (auto& entry : boost::filesystem::directory_iterator(ToFsPath(TempDirectory())))
    if (entry.path().filename().string().rfind("ZQVN-", 0) == 0) names.insert(entry.path().string());
  return names;
}

TEST_F(AppDelegateTest, LongPathsOpenThroughAWorkingCopy) {
  // A 165-character path opens in place; from 166 characters on, the file opens through a working
  // copy.
  const std::string shortPath = LongPathCopy(m_Dir, 165, "short.mp3", "documents/tone.mp3");
  const std::string longPath = LongPathCopy(m_Dir, 166, "long.mp3", "documents/tone.mp3");
  ASSERT_EQ(Q(shortPath).length(), 165);
  ASSERT_EQ(Q(longPath).length(), 166);

  ASSERT_TRUE(m_Window.openFile(Q(shortPath), nullptr));
  EXPECT_EQ(Current()->GetFileInfo()->FilePath, UTF82WSTR(shortPath));

  // The first free number is taken: here 2, as a file holds the name of 1.
  const std::wstring taken = TempDirectory() + L"/ZQVN-1.mp3";
  ASSERT_FALSE(IsRegularFile(taken));
  // An empty file takes the name ZQVN-1, so the copy must move on to 2.
  testsupport::WriteBytes(WSTR2UTF8(taken), {});
  ASSERT_TRUE(m_Window.openFile(Q(longPath), nullptr));
  RemoveFile(taken);
  const FileInfoStruct* info = Current()->GetFileInfo();
  // The row and RealFilePath keep the user's path, while FilePath names the copy, whose bytes
  // match the original's.
  EXPECT_EQ(info->RealFilePath, UTF82WSTR(longPath));
  EXPECT_EQ(info->FilePath, TempDirectory() + L"/ZQVN-2.mp3");
  EXPECT_EQ(testsupport::ReadBytes(WSTR2UTF8(info->FilePath)), testsupport::ReadBytes(longPath));
  EXPECT_EQ(Cell(1, filelist::kFileName), "long.mp3");
  // Found again by the user's path.
  EXPECT_TRUE(m_Window.openFile(Q(longPath), nullptr));
  EXPECT_EQ(Rows(), 2);

  // A working copy made for a file that then fails to open is removed.
  const std::set<std::string> before = WorkingCopies();
  m_bOpens = false;
  EXPECT_FALSE(m_Window.openFile(Q(LongPathCopy(m_Dir, 170, "bad.mp3", "documents/tone.mp3")), nullptr));
  ASSERT_FALSE(m_Messages.Messages().empty());
  EXPECT_EQ(m_Messages.Messages().back(), L"Unable to open file: bad.mp3");
  EXPECT_EQ(WorkingCopies(), before);
}

class ClosingTest : public AppDelegateTest {
 protected:
  // Opens copies named a.mp3, b.mp3 ... and returns their documents.
  std::vector<AudioFile*> OpenCopies(int count) {
    std::vector<AudioFile*> docs;
    for (int i = 0; i < count; ++i) {
      const std::string name = std::string(1, char('a' + i)) + ".mp3";
      // m_Dir comes from WindowTest, so the copies live as long as the test.
      EXPECT_TRUE(m_Window.openFile(Q(m_Dir.CopyFixture("documents/tone.mp3", name)), nullptr));
      docs.push_back(Current());
    }
    return docs;
  }
};

TEST_F(ClosingTest, TheClosingCurrentDocumentHandsOverToItsNeighbour) {
  std::vector<AudioFile*> docs = OpenCopies(3);
  // Closing the current first row hands over to the next row; closing the last row (1227) hands
  // over to the one before it.
  m_Window.switchToOpenFile(docs[0]);
  EXPECT_TRUE(m_Window.closeFile(docs[0], true, true));
  EXPECT_EQ(Current(), docs[1]);
  EXPECT_EQ(Access::List(m_Window)->selectedRow(), 0);
  EXPECT_EQ(Names(), QStringList({"b.mp3", "c.mp3"}));

  m_Window.switchToOpenFile(docs[2]);
  EXPECT_TRUE(m_Window.closeFile(docs[2], true, true));
  EXPECT_EQ(Current(), docs[1]);

  EXPECT_TRUE(m_Window.closeFile(docs[1], true, true));
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(Access::Graph(m_Window)->isViewEnabled());
  EXPECT_FALSE(Access::Scroll(m_Window)->rulersVisible());
  // With no document left the ruler's zoom goes back to 0.
  EXPECT_EQ(Access::Ruler(m_Window)->zoom(), 0.0);
  EXPECT_TRUE(m_Prompts.Asked.empty());  // nothing was changed
}

TEST_F(ClosingTest, ACloseButtonClosesItsOwnRow) {
  std::vector<AudioFile*> docs = OpenCopies(3);  // c.mp3 is current and selected
  m_Window.closeButtonAction(0);
  EXPECT_EQ(Names(), QStringList({"b.mp3", "c.mp3"}));
  EXPECT_EQ(Current(), docs[2]);
  EXPECT_EQ(Access::List(m_Window)->selectedRow(), 1);
  m_Window.closeButtonAction(5);  // no such row
  EXPECT_EQ(Rows(), 2);
}

TEST_F(ClosingTest, AChangedDocumentAsksInASheetThatNamesItsDocument) {
  std::vector<AudioFile*> docs = OpenCopies(2);
  m_Window.setFileModified(docs[0], true);
  EXPECT_TRUE(m_Window.isWindowModified());
  m_Window.closeButtonAction(0);
  ASSERT_EQ(m_Prompts.Asked.size(), 1u);
  // The name and a flag that is false for this sheet, unlike the true of the quit prompts.
  EXPECT_EQ(m_Prompts.Asked[0], std::make_pair(QString("a.mp3"), false));
  EXPECT_EQ(Rows(), 2);  // waits for the answer

  // Sheets keeps the callbacks that answer each prompt later, so the close waits until one is
  // called.
  m_Prompts.Sheets[0](Answer::Cancel);
  EXPECT_EQ(Rows(), 2);
  m_Window.closeButtonAction(0);
  m_Prompts.Sheets[1](Answer::DontSave);
  EXPECT_EQ(Names(), QStringList({"b.mp3"}));
  EXPECT_FALSE(m_Window.isWindowModified());

  // A sheet whose document has gone meanwhile does nothing.
  m_Window.setFileModified(docs[1], true);
  m_Window.closeButtonAction(0);
  // The third sheet is left unanswered, while closeAllFiles takes its answer from the Answers
  // queue.
  ASSERT_EQ(m_Prompts.Sheets.size(), 3u);
  m_Prompts.Answers = {Answer::DontSave};
  EXPECT_TRUE(m_Window.closeAllFiles());
  EXPECT_EQ(Rows(), 0);
  std::vector<AudioFile*> later = OpenCopies(1);
  m_Window.setFileModified(later[0], true);
  // Answering the stale sheet once its document is gone leaves the newly opened one alone.
  m_Prompts.Sheets[2](Answer::DontSave);
  EXPECT_EQ(Rows(), 1);
}

TEST_F(ClosingTest, CancelInTheQuitPromptsKeepsTheRestOpen) {
  std::vector<AudioFile*> docs = OpenCopies(3);
  m_Window.setFileModified(docs[0], true);
  m_Window.setFileModified(docs[2], true);
  // Answers are used in order: Don't Save closes a.mp3, and the unchanged b.mp3 closes without a
  // prompt. Cancel at c.mp3 stops the quit.
  m_Prompts.Answers = {Answer::DontSave, Answer::Cancel};
  EXPECT_FALSE(m_Window.close());
  EXPECT_TRUE(m_Window.isVisible());
  EXPECT_EQ(Names(), QStringList({"c.mp3"}));
  EXPECT_EQ(m_Prompts.Asked, (std::vector<std::pair<QString, bool>>{{"a.mp3", true}, {"c.mp3", true}}));

  m_Prompts.Answers = {Answer::DontSave};
  EXPECT_TRUE(m_Window.close());
  EXPECT_EQ(Rows(), 0);
}

TEST_F(ClosingTest, ClosingAWorkingCopyDocumentRemovesTheCopy) {
  const std::string path = LongPathCopy(m_Dir, 170, "long.mp3", "documents/tone.mp3");
  ASSERT_TRUE(m_Window.openFile(Q(path), nullptr));
  const std::wstring copy = Current()->GetFileInfo()->FilePath;
  ASSERT_NE(copy, UTF82WSTR(path));
  ASSERT_TRUE(IsRegularFile(copy));
  EXPECT_TRUE(m_Window.closeFile(Current(), true, true));
  EXPECT_FALSE(IsRegularFile(copy));
  EXPECT_TRUE(boost::filesystem::exists(path));
}

TEST_F(ClosingTest, AFailedSaveKeepsTheDocumentChangedAndStopsItsClose) {
  // Fake controllers carry no frame table, so the gain service refuses.
  std::vector<AudioFile*> docs = OpenCopies(2);
  // A 6 dB change over 0 ... 1000 marks the second document as changed, so saving it tries to
  // apply the gain.
  ChangeGain(docs[1], 6.0, 0, 1000);
  const auto original = testsupport::ReadBytes(WSTR2UTF8(docs[1]->GetFileInfo()->FilePath));
  m_Window.onSave();
  ASSERT_EQ(m_Messages.Messages().size(), 1u);
  // Without a reason the message keeps the service's own words.
  EXPECT_EQ(m_Messages.Messages()[0], L"Unable to apply the gain. Unable to apply gain. (b.mp3)");
  EXPECT_TRUE(docs[1]->IsModified());
  EXPECT_TRUE(m_Window.isWindowModified());
  EXPECT_EQ(testsupport::ReadBytes(WSTR2UTF8(docs[1]->GetFileInfo()->FilePath)), original);

  // "Save" in a close prompt whose save fails keeps the document open.
  m_Prompts.Answers = {Answer::Save};
  EXPECT_FALSE(m_Window.closeAllFiles());
  // The unchanged a.mp3 closes without a prompt; the failed save keeps b.mp3 open.
  EXPECT_EQ(Names(), QStringList({"b.mp3"}));  // a.mp3 had no changes
  m_Window.closeButtonAction(0);
  ASSERT_EQ(m_Prompts.Sheets.size(), 1u);
  m_Prompts.Sheets[0](Answer::Save);
  EXPECT_EQ(Names(), QStringList({"b.mp3"}));
  // One message each from onSave, the close-all prompt and the sheet.
  EXPECT_EQ(m_Messages.Messages().size(), 3u);
}

TEST_F(AppDelegateTest, KernelMessagesShowAsAlertsOverTheWindow) {
  m_Window.installMessageAlerts();
  QString shown;
  // A zero timer fires inside the modal box's own event loop. It reads the text and accepts the
  // box, so ZQMessageBox can return.
  QTimer::singleShot(0, [&shown] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    shown = box->text();
    box->accept();
  });
  ZQMessageBox(L"Unable to open file: x.mp3");
  EXPECT_EQ(shown, "Unable to open file: x.mp3");
}

}  // namespace

namespace {

// The prompt as the user sees it: its texts, its buttons, and the answer
// taken from the button that was clicked.
class SavePromptTest : public ClosingTest {
 protected:
  void SetUp() override {
    ClosingTest::SetUp();
    // An empty prompt replaces WindowTest's recorder, so the window shows its own QMessageBox.
    m_Window.setSavePrompt({});
  }

  // Returns the first QMessageBox child of the window, which is where the sheet is parented.
  QMessageBox* Prompt() { return m_Window.findChild<QMessageBox*>(); }

  static QAbstractButton* Button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons())
      if (button->text() == text) return button;
    return nullptr;
  }
};

TEST_F(SavePromptTest, ASheetNamesTheFileAndOffersThreeButtons) {
  std::vector<AudioFile*> docs = OpenCopies(2);
  m_Window.setFileModified(docs[0], true);
  m_Window.closeButtonAction(0);
  QMessageBox* box = Prompt();
  ASSERT_NE(box, nullptr);
  // Window-modal is how a sheet over the window shows.
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->text(), "Do you want to save the changes you made in the file \"a.mp3\"?");
  EXPECT_EQ(box->informativeText(), "Your changes will be lost if you don't save them.");
  ASSERT_EQ(box->buttons().size(), 3);
  for (const char* text : {"Save", "Cancel", "Don't Save"}) EXPECT_NE(Button(box, text), nullptr) << text;
  Button(box, "Don't Save")->click();
  EXPECT_EQ(Names(), QStringList({"b.mp3"}));
}

TEST_F(SavePromptTest, CancelInTheModalPromptStopsClosingAll) {
  std::vector<AudioFile*> docs = OpenCopies(2);
  m_Window.setFileModified(docs[1], true);
  QString asked;
  // The timer fires inside the modal prompt's loop and clicks Cancel, so closeAllFiles returns.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    asked = box->text();
    Button(box, "Cancel")->click();
  });
  EXPECT_FALSE(m_Window.closeAllFiles());
  EXPECT_EQ(asked, "Do you want to save the changes you made in the file \"b.mp3\"?");
  // The unchanged a.mp3 closed before b.mp3's prompt; Cancel keeps b.mp3.
  EXPECT_EQ(Names(), QStringList({"b.mp3"}));
}

}  // namespace
