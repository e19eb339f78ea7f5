// The gain service's AAC branch: a document of kind AAC gets its envelope
// written through the AAC gain writer.
#include <gtest/gtest.h>

#include <cmath>

#include "AacTestUtil.h"
#include "Kernel/document/AudioFile.h"
#include "Kernel/document/AudioFileManager.h"
#include "Kernel/document/VrellApp.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/document/GraphController.h"
#include "base/Multiplicator.h"
#include "platform/TextUtils.h"
#include "Kernel/aac/AACGain.h"
#include "tests/support/TestSupport.h"

namespace {

// Builds a document of kind AAC directly, without the application's open path, so the gain service
// can be driven on a bare AudioFile and its graph.
struct AacDocument {
  // graph is handed &file, which works only because file is declared before graph and is therefore
  // constructed first; reordering the members would pass an unconstructed file.
  explicit AacDocument(const std::string& path) : file(1, UTF82WSTR(path), L"doc.m4a"), graph(&file) {
    file.Init(&graph);
    // The type is set by hand rather than probed, so CreateGain and ApplyTheGain take their AAC
    // branch.
    file.GetFileInfo()->FileType = FT_AAC;
    // An envelope 1000 ms long, so the gain spans of 0 to 1000 below cover all of it.
    graph.GetMultiplicator()->SetFileDuration(1000);
  }
  AudioFile file;
  GraphController graph;
};

TEST(AacGainService, AacDocumentsGetTheAacGain) {
  testsupport::ScratchDir dir;
  AacDocument doc(dir.CopyFixture("aac/stereo_lc_44k.m4a", "doc.m4a"));
  GainModifier service;
  // The dynamic_cast yields null unless the writer chosen for the document is an AACGain.
  std::unique_ptr<IGain> gain = service.CreateGain(&doc.file);
  EXPECT_NE(dynamic_cast<AACGain*>(gain.get()), nullptr);
}

// A playback copy: the destination holds the changed audio, the document
// and its file stay as they were.
TEST(AacGainService, PlaybackCopyCarriesTheGains) {
  testsupport::ScratchDir dir;
  const std::string source = dir.CopyFixture("aac/stereo_lc_44k.m4a", "doc.m4a");
  AacDocument doc(source);
  // 3 dB counted in 1.5 dB steps is two steps, each a factor of 2^(1/4), so the copy is expected
  // at 2^(2/4) = sqrt(2) times the source.
  doc.graph.GetMultiplicator()->SetGainForFragment(0, 1000, 3.0);
  const std::string copy = dir.File("ZQG00000000.m4a");
  GainModifier service;
  // The true argument asks for a playback copy; an empty string is the success result.
  ASSERT_EQ(service.ApplyTheGain(&doc.file, UTF82WSTR(copy), true, nullptr), L"");
  EXPECT_TRUE(testsupport::ReadBytes(source) == testsupport::ReadBytes(testsupport::Fixture("aac/stereo_lc_44k.m4a")));
  // Writing only a copy leaves the envelope in place.
  EXPECT_TRUE(doc.graph.GetMultiplicator()->HasGain());
  EXPECT_LT(
      aactest::ScaledDifference(aactest::DecodeWithFfmpeg(source), aactest::DecodeWithFfmpeg(copy), std::sqrt(2.0)),
      1e-4);
}

TEST(AacGainService, FailedChangeLeavesTheDestinationAlone) {
  testsupport::ScratchDir dir;
  const std::string source = dir.CopyFixture("mp4/alac.m4a", "doc.m4a");
  AacDocument doc(source);
  doc.graph.GetMultiplicator()->SetGainForFragment(0, 1000, 3.0);
  const std::string destination = dir.File("dest.m4a");
  // Three known bytes make any write to the destination detectable.
  testsupport::WriteBytes(destination, {1, 2, 3});
  GainModifier service;
  EXPECT_EQ(service.ApplyTheGain(&doc.file, UTF82WSTR(destination), false, nullptr),
            L"Could not open file to apply changes. (Apple Lossless is not supported)");
  EXPECT_TRUE(testsupport::ReadBytes(destination) == (aactest::Bytes{1, 2, 3}));
}

// Opened as the application opens files: a document over a copy of a fixture.
class AacDocuments : public ::testing::Test {
 protected:
  // The loop always closes the document at index 0 and rechecks the count, so it ends once closing
  // has removed every document.
  void TearDown() override {
    for (AudioFileManager* docs = wxGetApp()->GetAudioFileManager(); docs->GetFilesCount() > 0;)
      wxGetApp()->CloseFile(docs->GetAudioFileByIndex(0));
  }
  // Copies the fixture under `name`, opens it as a user would, then spreads `dB` over the whole
  // length and marks the document modified so a save has work to do.
  AudioFile* Open(const std::string& fixture, double dB, const std::string& name = "song.m4a") {
    userFile = dir.CopyFixture(fixture, name);
    AudioFile* doc = wxGetApp()->OpenFile(UTF82WSTR(userFile), nullptr);
    EXPECT_NE(doc, nullptr);
    if (!doc) return nullptr;
    EXPECT_EQ(doc->GetFileInfo()->FileType, FT_AAC);
    Multiplicator* envelope = doc->GetGraphCtrlr()->GetMultiplicator();
    envelope->SetFileDuration(static_cast<int>(doc->GetFileInfo()->Length));
    envelope->SetGainForFragment(0, static_cast<int>(doc->GetFileInfo()->Length), dB);
    doc->SetModified(true);
    return doc;
  }
  testsupport::ScratchDir dir;
  std::string userFile;
  // Bound once, at construction, to the application's own gain modifier.
  GainModifier& service = *wxGetApp()->GetGainModifier();
};

TEST_F(AacDocuments, SaveInPlaceReopensTheDocumentOnTheChangedFile) {
  AudioFile* doc = Open("aac/stereo_lc_44k.m4a", -4.5);
  ASSERT_NE(doc, nullptr);
  // false saves over the user's file, after which the document reads as freshly opened:
  // unmodified, with a flat envelope and a single fragment.
  ASSERT_EQ(service.ApplyTheGain(doc, UTF82WSTR(userFile), false, nullptr), L"");
  EXPECT_FALSE(doc->IsModified());
  EXPECT_FALSE(doc->GetGraphCtrlr()->GetMultiplicator()->HasGain());
  ASSERT_EQ(doc->GetFragmentsCount(), 1);
  EXPECT_EQ(doc->GetFileInfo()->FileType, FT_AAC);
  const std::string original = testsupport::Fixture("aac/stereo_lc_44k.m4a");
  // -4.5 dB is three 1.5 dB steps down, a factor of 2^(-3/4).
  EXPECT_LT(aactest::ScaledDifference(aactest::DecodeWithFfmpeg(original), aactest::DecodeWithFfmpeg(userFile),
                                      std::pow(2.0, -3 / 4.0)),
            1e-4);
}

// An M4A file under an MP3 name opens, draws and saves as the M4A it is.
TEST_F(AacDocuments, AnMp4FileNamedMp3IsAac) {
  const std::string original = testsupport::Fixture("aac/stereo_lc_44k.m4a");
  AudioFile* doc = Open("aac/stereo_lc_44k.m4a", -4.5, "song.mp3");
  ASSERT_NE(doc, nullptr);
  std::string probed;
  // ffprobe prints seconds; the check below converts them to ms and allows 23.3 ms, as one
  // 1024-frame sample at 44.1 kHz is about 23.2 ms.
  ASSERT_EQ(
      testsupport::RunCommand(
          "ffprobe -v error -show_entries format=duration -of csv=p=0 " + testsupport::ShellQuote(userFile), &probed),
      0);
  // The waveform's length goes by whole samples of 1024 frames.
  EXPECT_NEAR(doc->GetFileInfo()->Length, std::stod(probed) * 1000.0, 23.3);
  ASSERT_EQ(service.ApplyTheGain(doc, UTF82WSTR(userFile), false, nullptr), L"");
  EXPECT_EQ(doc->GetFileInfo()->FileType, FT_AAC);
  EXPECT_LT(aactest::ScaledDifference(aactest::DecodeWithFfmpeg(original), aactest::DecodeWithFfmpeg(userFile),
                                      std::pow(2.0, -3 / 4.0)),
            1e-4);
}

// Auto detect on AAC documents against ffmpeg's peak of the decoded audio,
// mixed to mono as the waveform is; the encoder's overshoot at the abrupt
// start and end of the tones is trimmed off, as the sliding window ignores it.
TEST_F(AacDocuments, AutoDetectAgreesWithFfmpeg) {
  struct Case {
    const char* fixture;
    const char* mix;
  } const cases[] = {{"aac/mono_lc_44k.m4a", "anull"}, {"aac/stereo_lc_44k.m4a", "pan=mono|c0=0.5*c0+0.5*c1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    AudioFile* doc = Open(c.fixture, 0.0);
    ASSERT_NE(doc, nullptr);
    std::string out;
    // ffmpeg's report goes to stderr, merged here into `out`.
    testsupport::RunCommand("ffmpeg -hide_banner -nostdin -i " + testsupport::ShellQuote(userFile) + " -af " +
                                testsupport::ShellQuote(std::string("atrim=0.15:0.85,") + c.mix + ",volumedetect") +
                                " -f null - 2>&1",
                            &out);
    const size_t at = out.find("max_volume:");
    ASSERT_NE(at, std::string::npos) << out;
    // 11 is the length of "max_volume:"; negating the peak in dBFS gives the headroom, clamped at
    // 0 for peaks above full scale.
    const double toFullScale = std::max(0.0, -std::stod(out.substr(at + 11)));
    double dB = -1;
    ASSERT_TRUE(service.CalculateGain(doc, 0, static_cast<int>(doc->GetFileInfo()->Length), dB));
    // The detected gain must fall on a 1.5 dB step and lie within one step of ffmpeg's headroom.
    EXPECT_EQ(std::fmod(dB, 1.5), 0.0) << dB;
    EXPECT_NEAR(dB, toFullScale, 1.5);
    wxGetApp()->CloseFile(doc);
  }
}

}  // namespace
