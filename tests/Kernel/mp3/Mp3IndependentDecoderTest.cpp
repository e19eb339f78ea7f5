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
  struct Case {
    const char* Fixture;
    // The frame of the table that mpg123's output begins with: a mono
    // file's Info frame stays in the table (its tag is not where the
    // scanner looks), and mpg123 gives it no output.
    int FirstDecoded;
  };
  for (const Case& k : {Case{"mp3/joint_cbr128_notag.mp3", 0}, Case{"mp3ctl/steady_tone_cbr.mp3", 1},
                        Case{"mp3ctl/steady_tone_vbr.mp3", 1}}) {
    SCOPED_TRACE(k.Fixture);
    ScratchDir dir;
    ASSERT_EQ(RunCommand("mpg123 -q --no-gapless -0 -e u8 -s " + ShellQuote(Fixture(k.Fixture)) + " > " +
                         ShellQuote(dir.File("left.u8"))),
              0);
    std::vector<unsigned char> pcm = ReadBytes(dir.File("left.u8"));
    Mp3Controller c;
    ASSERT_TRUE(c.OpenFile(WFixture(k.Fixture), true, nullptr));
    const std::vector<GraphSample>& samples = c.GetPreDecoder()->GetPredecodedData();
    int n = c.GetInformer()->GetFramesCount();
    ASSERT_EQ(static_cast<int>(samples.size()), n - 1);
    ASSERT_GE(pcm.size(), (samples.size() - static_cast<size_t>(k.FirstDecoded)) * 1152);

    // Every frame, those at the start of a thread's range or of a batch too:
    // the frames decoded ahead of each give them what a decode of the whole
    // file gives them.
    int compared = 0;
    for (int i = k.FirstDecoded; i < n - 1; ++i) {
      const size_t decoded = static_cast<size_t>(i - k.FirstDecoded);
      unsigned char lo = 255;
      unsigned char hi = 0;
      for (int p = 0; p < 1152; ++p) {
        if (p % 32 >= 16 || p % 2) continue;
        unsigned char b = pcm[decoded * 1152 + static_cast<size_t>(p)];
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
}
