// An application object whose registry makes fake controllers, for tests
// of documents that hold registered controllers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Kernel/document/VrellApp.h"
#include "tests/support/FakeController.h"
#include "tests/support/TestSupport.h"

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeController::ResetCounts();
    app.GetFileCtrlrManager()->SetControllerMaker(
        [this](ZQFileType kind) { return new FakeController(kind, length, opens); });
  }
  void TearDown() override {
    for (AudioFileManager* docs = app.GetAudioFileManager(); docs->GetFilesCount() > 0;)
      app.CloseFile(docs->GetAudioFileByIndex(0));
    EXPECT_EQ(FakeController::s_nAlive, 0) << "a controller was not given back";
  }

  // A registered controller of a committed fixture.
  IFormatController* Ctrlr(const std::string& fixture) {
    return app.GetFileCtrlrManager()->CreateFileCtrlr(testsupport::WFixture(fixture), nullptr);
  }

  VrellApp app;
  int length = 5000;
  bool opens = true;
};
