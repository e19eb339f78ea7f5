// The gain service's range operations on an MP3 document: the range is
// written to a range file, processed, and put in place in one undo step;
// the range file goes once nothing refers to it.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Kernel/AudioFile.h"
#include "Kernel/GainModifier.h"
#include "Kernel/IFormatController.h"
#include "Kernel/UndoManager.h"
#include "Kernel/VrellApp.h"
#include "Kernel/platform/TextUtils.h"
#include "base/TempFiles.h"
#include "tests/mp3gain/GainTestUtil.h"
#include "tests/support/DocumentsTest.h"
#include "tests/support/TestSupport.h"

namespace {

// RMS in dBFS of a share [from, to) of what ffmpeg decodes of the left channel.
double ShareRmsDb(const std::string& path, double from, double to) {
  std::string pcm;
  if (testsupport::RunCommand("ffmpeg -nostdin -v error -i " + testsupport::ShellQuote(path) +
                                  " -af 'pan=mono|c0=c0' -f s16le -c:a pcm_s16le -",
                              &pcm) != 0)
    return 0.0;
  const size_t n = pcm.size() / 2;
  const auto a = static_cast<size_t>(n * from), b = static_cast<size_t>(n * to);
  double sum = 0;
  for (size_t i = a; i < b; ++i) {
    const auto v = static_cast<int16_t>(static_cast<unsigned char>(pcm[2 * i]) | pcm[2 * i + 1] << 8);
    sum += static_cast<double>(v) * v;
  }
  return b > a ? 10.0 * std::log10(sum / static_cast<double>(b - a) / (32768.0 * 32768.0) + 1e-20) : 0.0;
}

enum class Op { Normalize, FadeIn, FadeOut };

class GainServiceRange : public testsupport::DocumentsTest, public ::testing::WithParamInterface<Op> {
 protected:
  testsupport::ScratchDir dir;
  GainModifier& service = *wxGetApp()->GetGainModifier();
};

}  // namespace

TEST_P(GainServiceRange, ReplacesTheRangeInOneUndoStep) {
  const std::string user = dir.CopyFixture("mp3gain/mpeg1_stereo_plain.mp3", "song.mp3");
  const auto original = testsupport::ReadBytes(user);
  AudioFile* doc = wxGetApp()->OpenFile(UTF82WSTR(user), nullptr);
  ASSERT_NE(doc, nullptr);
  const uint32_t length = doc->GetFileInfo()->Length;
  std::wstring text;
  switch (GetParam()) {
    case Op::Normalize: text = service.Normalize(doc, 500, 500, 6, false, nullptr); break;
    case Op::FadeIn: text = service.FadeIn(doc, 500, 500, nullptr); break;
    case Op::FadeOut: text = service.FadeOut(doc, 500, 500, nullptr); break;
  }
  ASSERT_EQ(text, L"");
  const std::vector<AudioFragment> fragments = doc->GetAudioFragments();
  ASSERT_EQ(fragments.size(), 3u);
  EXPECT_EQ(fragments[0].FragLength, 500);
  const std::string range = WSTR2UTF8(fragments[1].FragCtrlr->GetFileInfo()->FilePath);
  EXPECT_EQ(range.rfind(WSTR2UTF8(TempDirectory()), 0), 0u) << range;
  EXPECT_EQ(doc->GetFileInfo()->Length, length - 500 + fragments[1].FragLength);
  EXPECT_EQ(testsupport::ReadBytes(user), original);

  // ffmpeg hears the change in the range file: the steps of the global gains.
  const double head = ShareRmsDb(range, 0.25, 0.4), tail = ShareRmsDb(range, 0.75, 0.9);
  const double was = ShareRmsDb(user, 0.4, 0.5);
  switch (GetParam()) {
    case Op::Normalize:
      EXPECT_NEAR(head - was, 6.0, 0.5);
      EXPECT_NEAR(tail - was, 6.0, 0.5);
      break;
    case Op::FadeIn:
      EXPECT_NEAR(head, was, 6.0);
      EXPECT_GT(head - tail, 6.0);
      break;
    case Op::FadeOut:
      EXPECT_NEAR(tail, was, 6.0);
      EXPECT_GT(tail - head, 6.0);
      break;
  }

  // One undo step brings the whole file back.
  UndoManager* undo = doc->GetUndoManager();
  ASSERT_TRUE(undo->HasUndo());
  undo->Undo();
  EXPECT_FALSE(undo->HasUndo());
  ASSERT_EQ(doc->GetFragmentsCount(), 1);
  EXPECT_EQ(doc->GetAudioFragments()[0].FragLength, static_cast<int>(length));
}

INSTANTIATE_TEST_SUITE_P(Operations, GainServiceRange, ::testing::Values(Op::Normalize, Op::FadeIn, Op::FadeOut),
                         [](const ::testing::TestParamInfo<Op>& info) {
                           return std::string(info.param == Op::Normalize ? "Normalize"
                                              : info.param == Op::FadeIn  ? "FadeIn"
                                                                          : "FadeOut");
                         });
