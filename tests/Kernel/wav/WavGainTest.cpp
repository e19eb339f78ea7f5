// WAV gain: a document's envelope saved through the gain service scales the
// data chunk's samples with clipping and leaves every other byte; the ramps
// and the peak gain; auto detect through a range file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "Kernel/document/AudioFile.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/document/GraphController.h"
#include "Kernel/document/VrellApp.h"
#include "platform/TextUtils.h"
#include "Kernel/wav/WAVGain.h"
#include "base/Multiplicator.h"
#include "tests/support/DocumentsTest.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WavTestUtil.h"

using wavtest::Bytes;
using wavtest::Format;

namespace {

// Reads sample `i` of ffmpeg's raw output, little-endian: one byte as unsigned, two as signed
// 16-bit, and any other width as a signed 32-bit word. 24-bit files are decoded as s32le, so they
// come through the four-byte branch.
int64_t Sample(const Bytes& raw, size_t i, int width) {
  const unsigned char* p = &raw[i * width];
  switch (width) {
    case 1: return p[0];
    case 2: return static_cast<int16_t>(p[0] | p[1] << 8);
    default:
      return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
  }
}

// A sample of `bits` (as ffmpeg gives it: 24 bits in the top of 32) scaled
// by `factor` as the WAV gain does, with clipping.
int64_t Scaled(int64_t v, double factor, int bits) {
  // 8-bit samples are scaled about 127, truncated toward zero and clamped to 0..255. For example,
  // 200 at a factor of 2 gives (73 * 2) + 127 = 273, which clips to 255.
  if (bits == 8) return static_cast<int64_t>(std::clamp(std::trunc((v - 127) * factor + 127), 0.0, 255.0));
  // The clamp is symmetric at ±32767, so -32768 can never come out of a scaling: at 1.5 it gives
  // -49152, which clamps to -32767.
  if (bits == 16) return static_cast<int64_t>(std::clamp(std::trunc(v * factor), -32767.0, 32767.0));
  const auto r = static_cast<int64_t>(std::clamp(std::trunc(v * factor), -2147483647.0, 2147483647.0));
  // Clamping comes before masking, so a clipped 24-bit top is 2147483647 & ~0xFF = 0x7FFFFF00,
  // which is what ffmpeg gives for a stored 0x7FFFFF.
  return bits == 24 ? r & ~int64_t{0xFF} : r;  // only the upper three bytes are stored
}

// Each test works on a copy of a fixture in a scratch directory, opened as a document whose
// envelope the test then shapes.
class WavGainService : public testsupport::DocumentsTest {
 protected:
  // The copy is always named song.mp3, and `path` keeps its name, because the gain is saved over
  // that same path.
  AudioFile* Open(const std::string& fixture, double dB) {
    path = dir.CopyFixture(fixture, "song.mp3");
    return OpenPath(dB);
  }
  // Opens whatever file is at `path`. The envelope is given the document's length before any gain
  // is set over it, and the whole length gets `dB` unless that is zero. The document is then
  // marked modified; the layout test checks that saving through the service clears the mark.
  AudioFile* OpenPath(double dB) {
    AudioFile* doc = wxGetApp()->OpenFile(UTF82WSTR(path), nullptr);
    if (doc == nullptr) return nullptr;
    Multiplicator* envelope = doc->GetGraphCtrlr()->GetMultiplicator();
    const int length = static_cast<int>(doc->GetFileInfo()->Length);
    envelope->SetFileDuration(length);
    if (dB != 0.0) envelope->SetGainForFragment(0, length, dB);
    doc->SetModified(true);
    return doc;
  }
  testsupport::ScratchDir dir;
  std::string path;
  GainModifier& service = *wxGetApp()->GetGainModifier();
};

// 24-bit files are decoded as s32le, so their Width is 4 while their Bits is 24; Scaled uses Bits
// to choose its clamp and mask.
struct Layout {
  const char* Fixture;
  const char* Decoded;
  int Width;  // bytes of ffmpeg's samples
  int Bits;   // of the file's samples
};

class WavGainEveryLayout : public WavGainService, public ::testing::WithParamInterface<Layout> {};

}  // namespace

// Applies +6 dB over the whole document in place, then compares the file, byte for byte and sample
// by sample, with what it held before.
TEST_P(WavGainEveryLayout, SixDecibelsScaleEverySampleAndNothingElse) {
  const Layout& l = GetParam();
  AudioFile* doc = Open(l.Fixture, 6.0);
  ASSERT_NE(doc, nullptr);
  const Bytes original = testsupport::ReadBytes(path);
  const Bytes decodedBefore = wavtest::Decode(path, l.Decoded);
  // The service writes over the document's own file, and an empty string is its success.
  ASSERT_EQ(service.ApplyTheGain(doc, UTF82WSTR(path), false, nullptr), L"");
  EXPECT_FALSE(doc->IsModified());
  const Bytes result = testsupport::ReadBytes(path);
  const Bytes decodedAfter = wavtest::Decode(path, l.Decoded);

  // Every byte outside the data chunk is as it was.
  ASSERT_EQ(result.size(), original.size());
  // The data chunk is located in the original bytes. Since the size is unchanged, everything
  // before Begin and from End onward must match exactly.
  const wavtest::DataSpan span = wavtest::FindData(original);
  ASSERT_GT(span.Begin, 0);
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + span.Begin, result.begin()));
  EXPECT_TRUE(std::equal(original.begin() + span.End, original.end(), result.begin() + span.End));

  // About 1.995: a 16-bit 20000 becomes 39905, well past full scale.
  const double factor = std::pow(10.0, 6.0 / 20.0);
  ASSERT_EQ(decodedAfter.size(), decodedBefore.size());
  const size_t n = decodedBefore.size() / l.Width;
  ASSERT_GT(n, 1000u);
  size_t clipped = 0;
  for (size_t i = 0; i < n; ++i) {
    const int64_t v = Sample(decodedBefore, i, l.Width);
    // Float samples are scaled in double, clamped to ±1 and cast back to float with no truncation,
    // so the comparison is exact.
    if (std::string(l.Decoded) == "f32le") {
      float x, y;
      std::memcpy(&x, &decodedBefore[i * 4], 4);
      std::memcpy(&y, &decodedAfter[i * 4], 4);
      ASSERT_EQ(y, static_cast<float>(std::clamp(x * factor, -1.0, 1.0))) << i;
      clipped += std::fabs(x * factor) > 1.0;
      continue;
    }
    ASSERT_EQ(Sample(decodedAfter, i, l.Width), Scaled(v, factor, l.Bits)) << "sample " << i;
    // The unclamped value decides whether a sample clipped; the 8-bit floor is 0, and the other
    // widths use the negated limit.
    const double scaled = l.Bits == 8 ? (v - 127) * factor + 127 : v * factor;
    const double limit = l.Bits == 8 ? 255.0 : l.Bits == 16 ? 32767.0 : 2147483647.0;
    clipped += scaled > limit || scaled < (l.Bits == 8 ? 0.0 : -limit);
  }
  EXPECT_GT(clipped, 0u);  // the chirp goes near full scale, so +6 dB clips
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, WavGainEveryLayout,
    ::testing::Values(Layout{"wav/u8_mono_22k.mp3", "u8", 1, 8}, Layout{"wav/s16_list_id3.mp3", "s16le", 2, 16},
                      Layout{"wav/s24_ext.mp3", "s32le", 4, 24}, Layout{"wav/s32_ext.mp3", "s32le", 4, 32},
                      Layout{"wav/f32_ext.mp3", "f32le", 4, 32}, Layout{"wav/s24_6ch.mp3", "s32le", 4, 24},
                      // Chunks ahead of "fmt ": the samples are found where they are.
                      Layout{"wav/s16_junk.mp3", "s16le", 2, 16}, Layout{"wav/s24_junk_odd.mp3", "s32le", 4, 24}),
    [](const ::testing::TestParamInfo<Layout>& info) { return testsupport::TestNameOf(info.param.Fixture); });

TEST(WavGain, ProcessSample) {
  auto run = [](Bytes s, bool isFloat, double factor) {
    WAVGain::ProcessSample(s.data(), static_cast<int>(s.size()), isFloat, factor);
    return s;
  };
  auto f32 = [](float x) {
    Bytes b(4);
    std::memcpy(b.data(), &x, 4);
    return b;
  };
  // Traced through the clamps: 137 at 0.5 gives 10 * 0.5 + 127 = 132; 0 at 2 gives -127, clamped
  // to 0. The 16-bit -32768 at 1.5 clamps to -32767 (0x8001). The 24-bit 0x400000 * 3 passes
  // 0x7FFFFF. The 32-bit 0xC0000000 * 4 clamps to 0x80000001. A five-byte sample is left as it
  // came.
  const struct {
    Bytes In;
    bool Float;
    double Factor;
    Bytes Out;
  } cases[] = {
      {{127}, false, 2.0, {127}},
      {{255}, false, 2.0, {255}},
      {{0}, false, 2.0, {0}},
      {{137}, false, 0.5, {132}},
      {{0x20, 0x4E}, false, std::pow(10.0, 0.3), {0xFF, 0x7F}},          // 20000 clips
      {{0x00, 0x80}, false, 1.5, {0x01, 0x80}},                          // -32767
      {{0x00, 0x00, 0x40}, false, 3.0, {0xFF, 0xFF, 0x7F}},              // 24-bit top
      {{0x00, 0x00, 0x00, 0xC0}, false, 4.0, {0x01, 0x00, 0x00, 0x80}},  // 32-bit bottom
      {f32(0.8f), true, 2.0, f32(1.0f)},
      {f32(-0.25f), true, 2.0, f32(-0.5f)},
      {{1, 2, 3, 4, 5}, false, 2.0, {1, 2, 3, 4, 5}},  // not served
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.In, c.Float, c.Factor), c.Out);
}

// The data holds 1000 mono 16-bit samples of 20000 and one stray byte, followed by a ten-byte junk
// chunk. That makes the last 11 bytes ones that no gain may touch.
TEST(WavGain, RampsAndPeakGainOfAFile) {
  testsupport::ScratchDir dir;
  const std::string path = dir.File("ramp.mp3");
  Bytes data;
  for (int k = 0; k < 1000; ++k) wavtest::PutLe(data, 20000, 2);
  data.push_back(0x11);  // a last frame cut short
  Format mono16;
  mono16.Channels = 1;
  const Bytes file = wavtest::MakeWav(mono16, data, {}, {'j', 'u', 'n', 'k', 2, 0, 0, 0, 0x22, 0x33});
  testsupport::WriteBytes(path, file);
  WAVGain gain;
  // At 0 dB the normalisation leaves the file identical, byte for byte.
  EXPECT_EQ(gain.Normalize(UTF82WSTR(path), 0, false, nullptr), L"");
  EXPECT_EQ(testsupport::ReadBytes(path), file);
  EXPECT_EQ(gain.FadeIn(UTF82WSTR(path), nullptr), L"");
  const Bytes faded = testsupport::ReadBytes(path);
  // Reads 16-bit sample `k`, which sits behind the 44-byte header that MakeWav writes here.
  auto at = [&](const Bytes& b, int k) { return static_cast<int16_t>(b[44 + 2 * k] | b[45 + 2 * k] << 8); };
  EXPECT_EQ(at(faded, 0), 20000);
  // The factor falls linearly from 1 toward 0.01 across the samples. Halfway it is 0.505, so 20000
  // becomes trunc(10100) = 10100.
  EXPECT_EQ(at(faded, 500), static_cast<int16_t>(std::trunc(20000 * (1 + (0.01 - 1) * 0.5))));
  EXPECT_NEAR(at(faded, 999), 200, 20);
  EXPECT_TRUE(std::equal(file.end() - 11, file.end(), faded.end() - 11));

  testsupport::WriteBytes(path, file);
  EXPECT_EQ(gain.Normalize(UTF82WSTR(path), 6, false, nullptr), L"");
  // 20000 at +6 dB would be 39905, so the sample clips to 32767.
  EXPECT_EQ(at(testsupport::ReadBytes(path), 10), 32767);

  Format mono8;
  mono8.Channels = 1;
  mono8.Bits = 8;
  Bytes bytes8(3000, 128);
  bytes8[100] = 64, bytes8[2000] = 200;
  testsupport::WriteBytes(path, wavtest::MakeWav(mono8, bytes8));
  int dB = -1;
  EXPECT_TRUE(gain.CalculateFileGain(UTF82WSTR(path), dB));
  EXPECT_EQ(dB, 5);
  // The estimate on a file path leaves no file controller registered for it.
  EXPECT_EQ(wxGetApp()->GetFileCtrlrManager()->GetCtrlrByPath(UTF82WSTR(path)), nullptr);

  // A call without its parameters is refused with this text before any file is read.
  EXPECT_EQ(gain.ApplyTheGain(UTF82WSTR(dir.File("none.mp3")), nullptr, nullptr), L"Invalid gain parameters.");
  const std::string mp3 = dir.CopyFixture("mp3/stereo_cbr128.mp3");
  const Bytes mp3Bytes = testsupport::ReadBytes(mp3);
  // An MP3 is refused by the WAV gain, and its bytes stay as they were.
  EXPECT_EQ(gain.Normalize(UTF82WSTR(mp3), 6, false, nullptr), L"Unable to apply gain.");
  EXPECT_EQ(testsupport::ReadBytes(mp3), mp3Bytes);
}

TEST_F(WavGainService, AutoDetectMeasuresTheRangeFile) {
  // Its peak, 4126, leaves 17.998 dB: 18 dB would clip.
  AudioFile* doc = Open("wav/quiet18.mp3", 0.0);
  ASSERT_NE(doc, nullptr);
  double dB = -1.0;
  ASSERT_TRUE(service.CalculateGain(doc, 0, static_cast<int>(doc->GetFileInfo()->Length), dB));
  // 16.5 dB is eleven steps of 1.5 dB, the last step below 17.998 dB.
  EXPECT_EQ(dB, 16.5);
  // The estimate is the further gain on top of the envelope's.
  doc->GetGraphCtrlr()->GetMultiplicator()->SetGainForFragment(100, 200, 6.0);
  // The envelope's 6 dB already lies over [100, 300), so the estimate there is 16.5 - 6 = 10.5.
  ASSERT_TRUE(service.CalculateGain(doc, 100, 200, dB));
  EXPECT_EQ(dB, 10.5);
  // The range [300, 400) lies past the envelope's gain, so the full estimate holds.
  ASSERT_TRUE(service.CalculateGain(doc, 300, 100, dB));
  EXPECT_EQ(dB, 16.5);
  // The range files the estimate measures never open as documents; only the fixture is counted.
  EXPECT_EQ(wxGetApp()->GetAudioFileManager()->GetFilesCount(), 1);
  // The range files are gone (checked at tear-down) and the file is as it was.
  EXPECT_EQ(testsupport::ReadBytes(path), testsupport::ReadBytes(testsupport::Fixture("wav/quiet18.mp3")));
}

namespace {

struct PeakCase {
  const char* Fixture;
  int Bits;
  double Expected;
};

class WavAutoDetect : public WavGainService, public ::testing::WithParamInterface<PeakCase> {};

}  // namespace

// The estimate is the largest 1.5 dB step at which no sample of any channel
// passes full scale: saved with it, every sample is its scaled value, and
// one step more would clip the loudest.
TEST_P(WavAutoDetect, TheLargestStepThatClipsNoSampleOfAnyChannel) {
  const PeakCase& c = GetParam();
  AudioFile* doc = Open(c.Fixture, 0.0);
  ASSERT_NE(doc, nullptr);
  const int length = static_cast<int>(doc->GetFileInfo()->Length);
  double dB = -1.0;
  ASSERT_TRUE(service.CalculateGain(doc, 0, length, dB));
  EXPECT_EQ(dB, c.Expected);

  const int width = c.Bits == 16 ? 2 : 4;
  const char* format = c.Bits == 16 ? "s16le" : "s32le";
  // Full scale is 2^15 for 16-bit files and 2^31 otherwise, because 24-bit samples arrive in the
  // top of 32 bits.
  const double full = c.Bits == 16 ? 32768.0 : 2147483648.0;
  const Bytes before = wavtest::Decode(path, format);
  const size_t n = before.size() / width;
  ASSERT_GT(n, 1000u);
  double peak = 0.0;
  // The peak is taken over every channel's samples, since any channel may be the loudest.
  for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(static_cast<double>(Sample(before, i, width))));
  const double factor = std::pow(10.0, dB / 20.0);
  EXPECT_LT(peak * factor, full);
  EXPECT_GE(peak * std::pow(10.0, (dB + 1.5) / 20.0), full);

  doc->GetGraphCtrlr()->GetMultiplicator()->SetGainForFragment(0, length, dB);
  ASSERT_EQ(service.ApplyTheGain(doc, UTF82WSTR(path), false, nullptr), L"");
  const Bytes after = wavtest::Decode(path, format);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < n; ++i) {
    const int64_t v = Sample(before, i, width);
    const double scaled = std::trunc(static_cast<double>(v) * factor);
    ASSERT_EQ(Sample(after, i, width), Scaled(v, factor, c.Bits)) << "sample " << i;
    // No truncated, scaled sample reaches full scale, so saving at the estimate never engages
    // Scaled's clamp.
    ASSERT_LE(std::fabs(scaled), full - 1.0) << "sample " << i << " clipped";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, WavAutoDetect,
    ::testing::Values(PeakCase{"wav/peak_left.mp3", 16, 6.0},      // 7.3 dB in the left channel
                      PeakCase{"wav/peak_right.mp3", 16, 6.0},     // and in the right
                      PeakCase{"wav/peak_both.mp3", 16, 6.0},      // and in both
                      PeakCase{"wav/peak_18_71.mp3", 16, 18.0},    // not 19.5
                      PeakCase{"wav/peak_negative.mp3", 16, 1.5},  // 2.5 dB below, 16.6 dB above
                      PeakCase{"wav/peak_6ch_4.mp3", 24, 3.0},     // 3.2 dB in channel 4, 30 in the others
                      PeakCase{"wav/loud_6ch_back.mp3", 16, 0.0},  // 0.9 dB in channels 3 to 6
                      PeakCase{"wav/quiet18.mp3", 16, 16.5}),      // 17.998 dB
    [](const ::testing::TestParamInfo<PeakCase>& info) { return testsupport::TestNameOf(info.param.Fixture); });

namespace {

// With no fixture, the test writes its own four-channel 8000 Hz file.
struct RangeCase {
  const char* Fixture;  // none: full-scale frames made here
  const char* Decoded;
  int Width, Bits;
};

class WavRangeGain : public WavGainService, public ::testing::WithParamInterface<RangeCase> {};

// -6 dB over [100, 150) ms and +4 dB over [150, 160): the gain of a frame.
double RangeGain(int64_t ms) { return ms >= 100 && ms < 150 ? -6.0 : ms >= 150 && ms < 160 ? 4.0 : 0.0; }

}  // namespace

// A gain over a range of a multichannel document changes exactly the frames
// whose time lies in it, every channel of them, and leaves every other byte:
// a frame at 0 dB stays as it is even where its samples sit at -32768.
TEST_P(WavRangeGain, ExactlyTheFramesOfTheRangeChange) {
  const RangeCase& c = GetParam();
  // These defaults serve only the file built here. Both values are replaced below by what the
  // document reports.
  int channels = 4, rate = 8000;
  AudioFile* doc = nullptr;
  if (c.Fixture) {
    doc = Open(c.Fixture, 0.0);
  } else {
    Bytes data;
    // There are 2000 frames, a quarter of a second. Their channels hold -32768, 32767, an
    // alternation of the two, and -16384, so frames outside the ranges show that 0 dB leaves
    // full-scale samples untouched.
    for (int k = 0; k < rate / 4; ++k)
      for (uint32_t v : {0x8000u, 0x7FFFu, k % 2 ? 0x8000u : 0x7FFFu, 0xC000u}) wavtest::PutLe(data, v, 2);
    Format four;
    four.Channels = static_cast<uint16_t>(channels);
    four.Rate = static_cast<uint32_t>(rate);
    path = dir.File("song.mp3");
    testsupport::WriteBytes(path, wavtest::MakeWav(four, data));
    doc = OpenPath(0.0);
  }
  ASSERT_NE(doc, nullptr);
  channels = doc->GetFileInfo()->ChannelCount;
  rate = doc->GetFileInfo()->SampleRate;
  ASSERT_GE(channels, 2);
  Multiplicator* envelope = doc->GetGraphCtrlr()->GetMultiplicator();
  // Gain is set by start and length, giving [100, 150) at -6 dB and [150, 160) at +4 dB, which
  // RangeGain mirrors.
  envelope->SetGainForFragment(100, 50, -6.0);
  envelope->SetGainForFragment(150, 10, 4.0);
  const Bytes original = testsupport::ReadBytes(path);
  const Bytes before = wavtest::Decode(path, c.Decoded);
  ASSERT_EQ(service.ApplyTheGain(doc, UTF82WSTR(path), false, nullptr), L"");
  const Bytes result = testsupport::ReadBytes(path);
  const Bytes after = wavtest::Decode(path, c.Decoded);

  ASSERT_EQ(result.size(), original.size());
  const wavtest::DataSpan span = wavtest::FindData(original);
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + span.Begin, result.begin()));
  EXPECT_TRUE(std::equal(original.begin() + span.End, original.end(), result.begin() + span.End));
  ASSERT_EQ(after.size(), before.size());
  const size_t frames = before.size() / (c.Width * channels);
  int64_t firstChanged = -1, lastChanged = -1;
  for (size_t k = 0; k < frames; ++k) {
    // A frame's time is its truncated millisecond: at 8000 Hz frame 799 is at 99 ms and frame 800
    // at 100 ms.
    const double gain = RangeGain(static_cast<int64_t>(k) * 1000 / rate);
    const double factor = std::pow(10.0, gain / 20.0);
    for (int ch = 0; ch < channels; ++ch) {
      const size_t i = k * channels + ch;
      if (std::string(c.Decoded) == "f32le") {
        float x, y;
        std::memcpy(&x, &before[i * 4], 4);
        std::memcpy(&y, &after[i * 4], 4);
        // A frame at 0 dB must keep its exact value, not a value rescaled by a factor of 1.
        ASSERT_EQ(y, gain == 0.0 ? x : static_cast<float>(std::clamp(x * factor, -1.0, 1.0))) << k << " " << ch;
      } else {
        const int64_t v = Sample(before, i, c.Width);
        ASSERT_EQ(Sample(after, i, c.Width), gain == 0.0 ? v : Scaled(v, factor, c.Bits)) << k << " " << ch;
      }
      // The first and last frames with any byte changed, in any channel, are recorded.
      if (!std::equal(&before[i * c.Width], &before[i * c.Width] + c.Width, &after[i * c.Width])) {
        if (firstChanged < 0) firstChanged = static_cast<int64_t>(k);
        lastChanged = static_cast<int64_t>(k);
      }
    }
  }
  // The first frame at 100 ms and the last before 160 ms.
  EXPECT_EQ(firstChanged, (int64_t{100} * rate + 999) / 1000);
  // This is the last frame before 160 ms: 1279 at 8000 Hz and 7055 at 44100 Hz.
  EXPECT_EQ(lastChanged, (int64_t{160} * rate + 999) / 1000 - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WavRangeGain,
    ::testing::Values(RangeCase{"wav/s16_stereo.mp3", "s16le", 2, 16}, RangeCase{"wav/s24_6ch.mp3", "s32le", 4, 24},
                      RangeCase{"wav/s32_ext.mp3", "s32le", 4, 32}, RangeCase{"wav/f32_ext.mp3", "f32le", 4, 32},
                      RangeCase{"wav/s24_junk_odd.mp3", "s32le", 4, 24}, RangeCase{nullptr, "s16le", 2, 16}),
    [](const ::testing::TestParamInfo<RangeCase>& info) {
      // The built file has no fixture to take its name from, so it gets a fixed one.
      return info.param.Fixture ? testsupport::TestNameOf(info.param.Fixture) : std::string("full_scale_4ch");
    });
