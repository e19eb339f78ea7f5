// A test over the application's documents: it closes every document it
// opened and fails when it leaves a file in the private temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Kernel/document/AudioFileManager.h"
#include "Kernel/document/VrellApp.h"
#include "Kernel/service/ClipBoard.h"
#include "Kernel/service/AudioSaver.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override { m_TempBefore = TempFileNames(); }
  void TearDown() override {
    for (AudioFileManager* docs = wxGetApp()->GetAudioFileManager(); docs->GetFilesCount() > 0;)
      wxGetApp()->CloseFile(docs->GetAudioFileByIndex(0));
    EXPECT_EQ(TempFileNames(), m_TempBefore) << "a temporary file was left behind";
  }

  std::set<std::string> m_TempBefore;
};

// The same, with the clip slot empty before and after each test.
class ClipboardDocumentsTest : public DocumentsTest {
 protected:
  void SetUp() override {
    wxGetApp()->GetClipBoard()->Clear();
    DocumentsTest::SetUp();
  }
  void TearDown() override {
    wxGetApp()->GetClipBoard()->Clear();
    DocumentsTest::TearDown();
  }
};

// Settings for writing the range [start, start + length) ms of a document to
// `target` directly: no temporary file, no tags, no reopening.
inline SaveSettings RangeSave(int start, int length, const std::wstring& target) {
  SaveSettings s;
  s.UseTempFile = s.WriteTags = s.ReopenAfterSave = s.CloseCtrlrsOnReopen = false;
  s.SelStart = start;
  s.SelLength = length;
  s.TargetPath = target;
  return s;
}

}  // namespace testsupport
