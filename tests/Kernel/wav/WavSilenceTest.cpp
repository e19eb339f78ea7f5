// Silence intervals of real WAV documents: time that no waveform sample
// covers (a fragment passed over, time past the samples' end) is quiet
// like quiet samples, and a document longer than INT_MAX ms keeps its
// intervals where they are.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/service/SilenceProcessor.h"
#include "Kernel/document/VrellApp.h"
#include "platform/TextUtils.h"
#include "tests/support/DocumentsTest.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WavTestUtil.h"

using wavtest::Bytes;

namespace {

// 8-bit mono at 1000 Hz: a byte a millisecond, a waveform sample per 10 ms.
Bytes Tone(int ms) {
  Bytes b;
  for (int i = 0; i < ms; ++i) b.push_back(i % 2 ? 28 : 228);
  return b;
}
Bytes Quiet(int ms) { return Bytes(static_cast<size_t>(ms), 0x80); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Piece {
  int Start, Length;
};

class WavSilence : public testsupport::DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    settings.Threshold = -40;
    settings.MinSilence = 500;
    settings.MinSound = 100;
  }
  // A document of `pieces` of one WAV file holding `data`, whose data chunk
  // declares `declaredMs` (more than the file holds leaves the rest of its
  // time without samples).
  AudioFile* Document(const Bytes& data, int64_t declaredMs, const std::vector<Piece>& pieces) {
    wavtest::Format mono8;
    mono8.Channels = 1;
    mono8.Rate = 1000;
    mono8.Bits = 8;
    const std::string path = dir.File("w" + std::to_string(n++) + ".mp3");
    testsupport::WriteBytes(path, wavtest::MakeWav(mono8, data, {}, {}, declaredMs));
    IFormatController* wav = wxGetApp()->GetFileCtrlrManager()->CreateFileCtrlr(UTF82WSTR(path), nullptr);
    AudioFile* doc = wxGetApp()->OpenFile(L"", nullptr);
    if (wav == nullptr || doc == nullptr) return nullptr;
    for (const Piece& p : pieces) doc->AddFragment(wav, p.Start, p.Length, false);
    return doc;
  }

  testsupport::ScratchDir dir;
  int n = 0;
  SilenceSettings settings;
  SilenceProcessor processor;
};

}  // namespace

TEST_F(WavSilence, QuietTimeWithoutSamplesIsQuiet) {
  const struct {
    const char* Name;
    Bytes Data;
    int64_t DeclaredMs;
    std::vector<Piece> Pieces;
    SilenceProcessor::Intervals Expected;
  } cases[] = {
      // 400 ms of quiet samples are no silence alone; with the 1000 ms of a
      // fragment that starts past the samples they are.
      {"quiet samples, then a fragment passed over",
       Tone(1000) + Quiet(400),
       6000,
       {{0, 1400}, {5000, 1000}},
       {{1000, 1400}}},
      {"silent to the end after a fragment passed over", Tone(1000), 3000, {{0, 1000}, {2000, 1000}}, {{1000, 1000}}},
      {"silent to the end past the samples", Tone(1000), 3000, {{0, 3000}}, {{1000, 2000}}},
      {"time past the samples, then sound", Tone(1000), 3000, {{0, 3000}, {0, 1000}}, {{1000, 2000}}},
      {"too short to be silence", Tone(1000), 3000, {{0, 1000}, {2000, 300}, {0, 1000}}, {}},
  };
  for (const auto& c : cases) {
    AudioFile* doc = Document(c.Data, c.DeclaredMs, c.Pieces);
    ASSERT_NE(doc, nullptr) << c.Name;
    SilenceProcessor::Intervals found;
    ASSERT_TRUE(processor.GetSilenceIntervals(doc, settings, found)) << c.Name;
    EXPECT_EQ(found, c.Expected) << c.Name;
    wxGetApp()->CloseFile(doc);
  }
}

// A data chunk that declares 0xFFFFFFF0 bytes at 1000 bytes a second is
// INT_MAX ms long; twice over, the document reaches past INT_MAX ms.
TEST_F(WavSilence, IntervalsOfADocumentLongerThanIntMax) {
  AudioFile* doc = Document(Tone(1000), 0xFFFFFFF0, {{0, INT_MAX}, {0, INT_MAX}});
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->GetAudioFragments()[0].FragCtrlr->GetFileInfo()->Length, static_cast<uint32_t>(INT_MAX));
  SilenceProcessor::Intervals found;
  ASSERT_TRUE(processor.GetSilenceIntervals(doc, settings, found));
  ASSERT_EQ(found.size(), 2u);
  // Each silence runs from the end of a tone (within a sample) to the end
  // of its fragment.
  const int64_t end[] = {INT_MAX, int64_t{INT_MAX} * 2};
  for (int i = 0; i < 2; ++i) {
    const int64_t toneEnd = int64_t{INT_MAX} * i + 1000;
    EXPECT_GE(found[i].first, toneEnd) << i;
    EXPECT_LT(found[i].first, toneEnd + 10) << i;
    EXPECT_EQ(found[i].first + found[i].second, end[i]) << i;
  }
}
