// A real AAC file through the window: the registry's own AAC controller
// opens it, lists it with its duration and draws its waveform.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <cstdlib>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/AudioFileManager.h"
#include "Kernel/document/VrellApp.h"
#include "app/BrimmelAppDelegate.h"
#include "app/FileListControl.h"
#include "tests/support/TestSupport.h"

// The open panel hook returns the fixture path in place of a real dialog, so onOpenFiles goes
// ahead without user input.
TEST(AacDocument, OpensListsAndDrawsARealFile) {
  testsupport::MessageRecorder messages;
  BrimmelAppDelegate window;
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QStringList paths = {QString::fromStdString(testsupport::Fixture("mp4/long44.m4a"))};
  window.setOpenPanel([paths](QWidget*, const QString&) { return paths; });
  window.onOpenFiles();

  AudioFile* doc = window.currentAudioFile();
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_EQ(doc->GetFileInfo()->FileType, FT_AAC);
  // The fixture lasts about 4000 ms; 30 ms of slack is allowed.
  EXPECT_NEAR(doc->GetFileInfo()->Length, 4000, 30);
  std::list<GraphSample> columns;
  ASSERT_TRUE(doc->GetDrawData(0, static_cast<int>(doc->GetFileInfo()->Length), columns, 100, 40.0));
  int loud = 0;
  // A column is counted as loud when its maximum is more than 40 above the 128 midline, which
  // shows the waveform is not flat.
  for (const GraphSample& c : columns) loud += c.Max > 128 + 40;
  EXPECT_GT(loud, 20);

  QTest::qWait(50);
  // Setting the environment variable saves a picture of the window to the path it names.
  if (const char* shot = std::getenv("TEVARO_SCREENSHOT")) window.grab().save(shot);
  // The document is closed so that it does not carry over into later tests.
  wxGetApp()->CloseFile(doc);
}
