// A main window for tests: shown on the offscreen platform, its kernel
// messages and save prompts recorded, every document it leaves open closed
// afterwards together with its working copy; input as the window system
// gives it, also while the window is busy.
#pragma once

#include <gtest/gtest.h>

#include <QMetaObject>
#include <QProgressBar>
#include <QSlider>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>
#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/AudioFileManager.h"
#include "Kernel/document/GraphController.h"
#include "base/Multiplicator.h"
#include "base/TempFiles.h"
#include "Kernel/document/VrellApp.h"
#include "app/BackView.h"
#include "app/BrimmelAppDelegate.h"
#include "app/FileListControl.h"
#include "app/GainEditing.h"
#include "app/GraphScrollView.h"
#include "app/GraphView.h"
#include "app/ImagePreviewCell.h"
#include "app/RateController.h"
#include "tests/support/TestSupport.h"

struct BrimmelAppDelegateTestAccess {
  static GraphView* Graph(BrimmelAppDelegate& d) { return d.graphView; }
  static GraphScrollView* Scroll(BrimmelAppDelegate& d) { return d.m_pGraphScrollView; }
  static FileListControl* List(BrimmelAppDelegate& d) { return d.m_pFileList; }
  static TimeRulerView* Ruler(BrimmelAppDelegate& d) { return d.m_pTimeRuler; }
  static QProgressBar* Progress(BrimmelAppDelegate& d) { return d.m_pProgress; }
  static QToolButton* Play(BrimmelAppDelegate& d) { return d.m_pPlayButton; }
  static RateController* Rate(BrimmelAppDelegate& d) { return d.rateController; }
  static BackView* Back(BrimmelAppDelegate& d) { return qobject_cast<BackView*>(d.centralWidget()); }
};

namespace windowtest {

using Access = BrimmelAppDelegateTestAccess;
using Answer = BrimmelAppDelegate::SaveAnswer;

inline QString Q(const std::string& text) { return QString::fromStdString(text); }

// Records the save prompts: modal ones are answered from a queue at once
// (an empty queue cancels), sheets are kept until the test answers them.
struct PromptRecorder {
  void Install(BrimmelAppDelegate& window) {
    window.setSavePrompt([this](const QString& name, bool modal, std::function<void(Answer)> done) {
      Asked.push_back({name, modal});
      if (!modal) {
        Sheets.push_back(std::move(done));
        return;
      }
      if (Answers.empty()) return;
      const Answer answer = Answers.front();
      Answers.erase(Answers.begin());
      done(answer);
    });
  }
  std::vector<std::pair<QString, bool>> Asked;
  std::vector<Answer> Answers;
  std::vector<std::function<void(Answer)>> Sheets;
};

// A copy of `fixture` at a path of `length` characters ending in
// "/<name>", inside one folder of `dir`.
inline std::string LongPathCopy(const testsupport::ScratchDir& dir, size_t length, const std::string& name,
                                const std::string& fixture) {
  // The folder's own name takes at least one character.
  const size_t fixed = dir.Path().size() + 1 + 1 + name.size();
  if (length <= fixed)
    throw std::length_error("no path of " + std::to_string(length) + " characters ends in /" + name + " under " +
                            dir.Path());
  const std::string folder = dir.Path() + "/" + std::string(length - fixed, 'p');
  boost::filesystem::create_directories(folder);
  const std::string path = folder + "/" + name;
  boost::filesystem::copy_file(testsupport::Fixture(fixture), path);
  return path;
}

// Input as the window system hands it over: put in the application's queue
// of window-system events (the default delivery), as a display's input
// arrives. QTest's events would reach the widgets directly.
struct SystemInput {
  QWidget* top;

  QPointF At(QWidget* widget, QPointF pos) const { return widget->mapTo(top, pos.toPoint()); }
  void Mouse(QWidget* widget, QPointF pos, QEvent::Type type, Qt::MouseButtons held, Qt::MouseButton button) const {
    const QPointF at = At(widget, pos);
    QWindowSystemInterface::handleMouseEvent(top->windowHandle(), at, top->windowHandle()->mapToGlobal(at), held,
                                             button, type);
  }
  void Click(QWidget* widget, QPointF pos) const {
    Mouse(widget, pos, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    Mouse(widget, pos, QEvent::MouseButtonRelease, Qt::NoButton, Qt::LeftButton);
  }
  void Drag(QWidget* widget, QPointF from, QPointF to) const {
    Mouse(widget, from, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    Mouse(widget, (from + to) / 2, QEvent::MouseMove, Qt::LeftButton, Qt::NoButton);
    Mouse(widget, to, QEvent::MouseMove, Qt::LeftButton, Qt::NoButton);
    Mouse(widget, to, QEvent::MouseButtonRelease, Qt::NoButton, Qt::LeftButton);
  }
  void Wheel(QWidget* widget, QPointF pos) const {
    const QPointF at = At(widget, pos);
    QWindowSystemInterface::handleWheelEvent(top->windowHandle(), at, top->windowHandle()->mapToGlobal(at), QPoint(),
                                             QPoint(0, -360));
  }
  void Key(int key) const {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
      QWindowSystemInterface::handleKeyEvent(top->windowHandle(), type, key, Qt::NoModifier);
  }
};

// Called on a thread other than the window's while the window is busy:
// hands `give` to the window's thread and waits until it has run there and
// the window system's events it gave have been delivered. That happens only
// while the window's thread runs an event loop; false when it did not
// happen within a generous limit (the window's thread was blocked).
inline bool GiveWhileBusy(QObject* window, std::function<void()> give) {
  const auto given = std::make_shared<std::atomic<bool>>(false);
  QMetaObject::invokeMethod(
      window,
      [given, give] {
        give();
        *given = true;
      },
      Qt::QueuedConnection);
  for (int i = 0; i < 1000; ++i) {
    if (*given && QWindowSystemInterface::windowSystemEventsQueued() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The centre of the close button of the file list's row.
inline QPointF CloseButtonOf(FileListControl* list, int row) {
  const QModelIndex index = list->model()->index(row, list->columnOfIdentifier(filelist::kFileName));
  return ImagePreviewCell::infoButtonRectForBounds(list->visualRect(index), index.data().toString(), list->font())
      .center();
}

// Input that acts on the window once it is taken: a click on the second
// row's close button, a drag across the start of the waveform and the wheel
// over the gain slider (which gives the dragged range a gain). The window
// shows two rows or more.
struct ActingInput {
  explicit ActingInput(BrimmelAppDelegate& window)
      : input{&window},
        slider(window.gainEditing().gainSlider()),
        list(Access::List(window)),
        waveform(Access::Scroll(window)->viewport()),
        closeSecond(CloseButtonOf(list, 1)) {}
  void Give() const {
    input.Click(list->viewport(), closeSecond);
    // Near the start: a file of a few seconds is drawn in some 50 pixels.
    input.Drag(waveform, QPointF(5, 40), QPointF(40, 40));
    input.Wheel(slider, slider->rect().center());
  }

  SystemInput input;
  QSlider* slider;
  FileListControl* list;
  QWidget* waveform;
  QPointF closeSecond;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Prompts.Install(m_Window);
    m_Window.resize(900, 600);
    m_Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_Window));
  }

  void TearDown() override {
    for (AudioFileManager* docs = wxGetApp()->GetAudioFileManager(); docs->GetFilesCount() > 0;) {
      AudioFile* doc = docs->GetAudioFileByIndex(0);
      const FileInfoStruct info = *doc->GetFileInfo();
      wxGetApp()->CloseFile(doc);
      if (!info.RealFilePath.empty() && info.RealFilePath != info.FilePath) RemoveFile(info.FilePath);
    }
  }

  // Opens `paths` as the open dialog would have returned them.
  void OpenWithPanel(const QStringList& paths) {
    m_Window.setOpenPanel([paths](QWidget*, const QString&) { return paths; });
    m_Window.onOpenFiles();
  }

  QString Cell(int row, const QString& column) {
    FileListControl* list = Access::List(m_Window);
    return list->model()->index(row, list->columnOfIdentifier(column)).data().toString();
  }

  int Rows() { return Access::List(m_Window)->model()->rowCount(); }

  QStringList Names() {
    QStringList names;
    for (int row = 0; row < Rows(); ++row) names << Cell(row, filelist::kFileName);
    return names;
  }

  AudioFile* Current() { return m_Window.currentAudioFile(); }

  // The window active, as the window system's input needs it, and the first
  // second of the current document selected.
  void ReadyForInput() {
    ASSERT_NE(m_Window.gainEditing().gainSlider(), nullptr);
    m_Window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_Window));
    Access::Graph(m_Window)->setSelection(QPointF(0, 1000));
    m_Window.selectionChanged();
  }

  // Gives the document a gain of `dB` over [start, start + length) and marks
  // it changed; the waveform, when it shows the document, scales its columns again.
  void ChangeGain(AudioFile* doc, double dB, int start, int length) {
    doc->GetGraphCtrlr()->GetMultiplicator()->SetGainForFragment(start, length, dB);
    m_Window.setFileModified(doc, true);
    if (doc == m_Window.currentAudioFile()) Access::Graph(m_Window)->gainsChanged();
  }

  // Short paths however deep the checkout lies: from kLongPathLength
  // characters on, a document works on a working copy.
  testsupport::ScratchDir m_Dir{testsupport::ScratchDir::Where::TempDirectory};
  testsupport::MessageRecorder m_Messages;
  PromptRecorder m_Prompts;
  BrimmelAppDelegate m_Window;
};

}  // namespace windowtest
