// A main window for tests: shown on the offscreen platform, its kernel
// messages and save prompts recorded, every document it leaves open closed
// afterwards together with its working copy.
#pragma once

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QToolButton>
#include <boost/filesystem/operations.hpp>
#include <functional>
#include <string>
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
#include "app/GraphView.h"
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
  const std::string folder = dir.Path() + "/" + std::string(length - dir.Path().size() - 2 - name.size(), 'p');
  boost::filesystem::create_directories(folder);
  const std::string path = folder + "/" + name;
  boost::filesystem::copy_file(testsupport::Fixture(fixture), path);
  return path;
}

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

  // Gives the document a gain of `dB` over [start, start + length) and marks
  // it changed; the waveform, when it shows the document, scales its columns again.
  void ChangeGain(AudioFile* doc, double dB, int start, int length) {
    doc->GetGraphCtrlr()->GetMultiplicator()->SetGainForFragment(start, length, dB);
    m_Window.setFileModified(doc, true);
    if (doc == m_Window.currentAudioFile()) Access::Graph(m_Window)->gainsChanged();
  }

  testsupport::ScratchDir m_Dir;
  testsupport::MessageRecorder m_Messages;
  PromptRecorder m_Prompts;
  BrimmelAppDelegate m_Window;
};

}  // namespace windowtest
