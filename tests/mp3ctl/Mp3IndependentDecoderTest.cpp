// The pre-decoded waveform against mpg123's own decode of the same file
// (left channel, unsigned 8-bit, no gapless trimming).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "Kernel/mp3/Mp3Controller.h"
#include "Kernel/mp3/PreDecoderMP3.h"
#include "tests/support/TestSupport.h"

using testsupport::Fixture;
using testsupport::ReadBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using testsupport::WFixture;

TEST(Mp3IndependentDecoder, SamplesMatchMpg123) {
  const std::string fixture = "mp3/joint_cbr128_notag.mp3";
  ScratchDir dir;
  ASSERT_EQ(RunCommand("mpg123 -q --no-gapless -0 -e u8 -s " + ShellQuote(Fixture(fixture)) + " > " +
                       ShellQuote(dir.File("left.u8"))),
            0);
  std::vector<unsigned char> pcm = ReadBytes(dir.File("left.u8"));
  Mp3Controller c;
  ASSERT_TRUE(c.OpenFile(WFixture(fixture), true, nullptr));
  const std::vector<GraphSample>& samples = c.GetPreDecoder()->GetPredecodedData();
  int n = c.GetInformer()->GetFramesCount();
  ASSERT_EQ(static_cast<int>(samples.size()), n - 1);
  ASSERT_GE(pcm.size(), samples.size() * 1152);

  // Every frame, those at the start of a thread's range or of a batch too:
  // the frames decoded ahead of each give them what a decode of the whole
  // file gives them.
  int compared = 0;
  for (int i = 0; i < n - 1; ++i) {
    unsigned char lo = 255;
    unsigned char hi = 0;
    for (int p = 0; p < 1152; ++p) {
      if (p % 32 >= 16 || p % 2) continue;
      unsigned char b = pcm[static_cast<size_t>(i) * 1152 + static_cast<size_t>(p)];
      lo = std::min(lo, b);
      hi = std::max(hi, b);
    }
    // Decoding kernels may differ by a step.
    EXPECT_LE(std::abs(samples[static_cast<size_t>(i)].Min - lo), 1) << i;
    EXPECT_LE(std::abs(samples[static_cast<size_t>(i)].Max - hi), 1) << i;
    ++compared;
  }
  EXPECT_GT(compared, 40);
}
