/*
 * Checks the defaults of FileInfoStruct, the widths of some of its fields, that a copy holds its
 * own strings, and how ProgressStage moves a progress sink.
 */
#include <gtest/gtest.h>

#include "Kernel/document/AudioTypes.h"
#include "Kernel/format/IFormatController.h"

TEST(Records, FileInfoDefaultsAndCopies) {
  FileInfoStruct info;
  EXPECT_EQ(info.FileType, FT_UNKNOWN);
  EXPECT_EQ(info.Length, 0u);
  EXPECT_TRUE(info.FilePath.empty());
  EXPECT_FALSE(info.IsTemp || info.IsOpen || info.IsVBR || info.HasCRC || info.IsLSF);
  // Checked at compile time, so changing these fields' types fails the build.
  static_assert(sizeof(info.FileSize) == 4 && sizeof(info.BeginData) == 4 && sizeof(info.WaveType) == 2);

  info.Title = L"one";
  info.FrameDuration = 26.0;
  FileInfoStruct copy = info;
  copy.Title = L"two";
  EXPECT_EQ(info.Title, L"one");
  EXPECT_EQ(copy.FrameDuration, 26.0);
}

TEST(Records, ProgressStagesAdvanceByHundreds) {
  struct Sink : IProgress {
    int pos = 250;
    std::vector<int> seen;
    int GetPosition() override { return pos; }
    void SetPosition(int p, bool) override {
      pos = p;
      seen.push_back(p);
    }
  } sink;
  ProgressStage stage(&sink);
  stage.Report(40);
  stage.Finish();
  // From 250, a report of 40 gives 200 + 40 = 240, and Finish moves on to the next hundred, 300.
  EXPECT_EQ(sink.seen, (std::vector<int>{240, 300}));
  // A stage with no sink must accept both calls.
  ProgressStage none(nullptr);
  none.Report(50);
  none.Finish();
}
