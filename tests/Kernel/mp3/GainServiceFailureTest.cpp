// The gain service's refusals, with documents whose controllers are fakes:
// each failure has its message, leaves the destination and the document as
// they were and leaves no temporary file behind.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <set>

#include "Kernel/document/AudioFile.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/document/GraphController.h"
#include "base/Multiplicator.h"
#include "base/TempFiles.h"
#include "Kernel/document/VrellApp.h"
#include "platform/TextUtils.h"
#include "tests/support/FakeController.h"
#include "tests/support/TestSupport.h"

namespace fs = boost::filesystem;

namespace {

// Every controller the registry creates here is a FakeController of the current kind with length
// 5000. TearDown checks that no controller is still alive, no temporary file was added and the
// destination still holds its three bytes.
class GainServiceFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeController::ResetCounts();
    // The lambda reads kind when each controller is made, so a test can change kind before the
    // next file is opened.
    wxGetApp()->GetFileCtrlrManager()->SetControllerMaker(
        [this](ZQFileType) { return new FakeController(kind, 5000); });
    // A snapshot of the temporary file names, compared in TearDown to catch leftovers.
    before = testsupport::TempFileNames();
    destination = dir.File("destination.mp3");
    testsupport::WriteBytes(destination, {1, 2, 3});
  }
  void TearDown() override {
    // Always closes index 0, because closing a document removes it from the manager and the next
    // one moves up.
    for (AudioFileManager* docs = wxGetApp()->GetAudioFileManager(); docs->GetFilesCount() > 0;)
      wxGetApp()->CloseFile(docs->GetAudioFileByIndex(0));
    wxGetApp()->GetFileCtrlrManager()->SetControllerMaker(nullptr);
    EXPECT_EQ(FakeController::s_nAlive, 0) << "a controller was not given back";
    EXPECT_EQ(testsupport::TempFileNames(), before) << "a temporary file was left behind";
    EXPECT_EQ(testsupport::ReadBytes(destination), (std::vector<unsigned char>{1, 2, 3}));
  }

  // A document over a copy of an MP3 fixture, with a +3 dB envelope.
  AudioFile* Open(ZQFileType documentKind) {
    AudioFile* doc = wxGetApp()->OpenFile(UTF82WSTR(dir.CopyFixture("mp3gain/mpeg1_stereo_plain.mp3")), nullptr);
    EXPECT_NE(doc, nullptr);
    // The file type is overridden after opening, so each test can choose the kind the service
    // sees.
    doc->GetFileInfo()->FileType = documentKind;
    // A pending +3 dB envelope over the whole file, plus the modified flag, give ApplyTheGain work
    // to do and state that a failure must leave intact.
    doc->GetGraphCtrlr()->GetMultiplicator()->SetGainForFragment(0, 5000, 3.0);
    doc->SetModified(true);
    return doc;
  }

  ZQFileType kind = FT_MP3;
  testsupport::ScratchDir dir;
  std::set<std::string> before;
  std::string destination;
  GainModifier service;
};

}  // namespace

TEST_F(GainServiceFailures, NoDocument) {
  EXPECT_EQ(service.ApplyTheGain(nullptr, UTF82WSTR(destination), false, nullptr), L"Invalid file.");
}

TEST_F(GainServiceFailures, KindsWithoutGainAreUnsupported) {
  for (ZQFileType k : {FT_CUE, FT_UNKNOWN}) {
    AudioFile* doc = Open(k);
    EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(destination), false, nullptr), L"Unsupported file format.") << k;
    // A refusal must leave the modified flag, the envelope and the single fragment unchanged.
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->GetGraphCtrlr()->GetMultiplicator()->HasGain());
    EXPECT_EQ(doc->GetFragmentsCount(), 1);
    wxGetApp()->CloseFile(doc);
  }
}

TEST_F(GainServiceFailures, DocumentWithoutGraphController) {
  const std::string path = dir.CopyFixture("mp3gain/mpeg1_stereo_plain.mp3");
  // A document built directly rather than through OpenFile has no graph controller.
  AudioFile doc(1000, UTF82WSTR(path), L"bare");
  doc.GetFileInfo()->FileType = FT_MP3;
  EXPECT_EQ(service.ApplyTheGain(&doc, UTF82WSTR(destination), false, nullptr), L"Invalid file content.");
}

TEST_F(GainServiceFailures, WorkingFileVanished) {
  AudioFile* doc = Open(FT_MP3);
  fs::remove(WSTR2UTF8(doc->GetFileInfo()->FilePath));
  EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(destination), false, nullptr),
            L"The file mpeg1_stereo_plain.mp3 no longer exists.");
  EXPECT_TRUE(doc->IsModified());
}

TEST_F(GainServiceFailures, NotAnMp3Controller) {
  // The registry's controller for the work copy is a fake, not an MP3 controller.
  AudioFile* doc = Open(FT_MP3);
  const auto original = testsupport::ReadBytes(WSTR2UTF8(doc->GetFileInfo()->FilePath));
  EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(destination), false, nullptr), L"Unable to apply gain.");
  // Both values of the third argument fail the same way and leave the work copy unchanged.
  EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(destination), true, nullptr), L"Unable to apply gain.");
  EXPECT_EQ(testsupport::ReadBytes(WSTR2UTF8(doc->GetFileInfo()->FilePath)), original);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(doc->GetFragmentsCount(), 1);
}

TEST_F(GainServiceFailures, AutoDetectWithoutEstimate) {
  AudioFile* doc = Open(FT_MP3);
  struct Case {
    AudioFile* file;
    int start, length;
  } const cases[] = {{nullptr, 0, 1000}, {doc, -1, 1000}, {doc, 0, 0}, {doc, 0, -5}, {doc, 0, 1000}};
  for (const Case& c : cases) {
    double dB = 7.25;
    EXPECT_FALSE(service.CalculateGain(c.file, c.start, c.length, dB)) << c.start << " " << c.length;
    // On failure the output argument keeps the caller's value.
    EXPECT_EQ(dB, 7.25);  // a fake controller has no pre-decoded MP3 samples
  }
  for (ZQFileType k : {FT_WAV, FT_AAC, FT_CUE}) {
    doc->GetFileInfo()->FileType = k;
    double dB = 7.25;
    EXPECT_FALSE(service.CalculateGain(doc, 0, 1000, dB)) << k;
    EXPECT_EQ(dB, 7.25);
  }
}

TEST_F(GainServiceFailures, RangeOperations) {
  AudioFile* doc = Open(FT_MP3);
  // Each range operation rejects a bad range or a null document with its own message.
  EXPECT_EQ(service.Normalize(doc, -1, 100, 3, false, nullptr), L"Invalid fragment for normalize.");
  EXPECT_EQ(service.FadeIn(nullptr, 0, 100, nullptr), L"Invalid fragment for fade in.");
  EXPECT_EQ(service.FadeOut(doc, 0, 0, nullptr), L"Invalid fragment for fade out.");
  // The fake controller writes no part, so the writer writes no range.
  EXPECT_EQ(service.Normalize(doc, 0, 1000, 3, false, nullptr), L"Unable to save fragment.");
  // SaveFragment returns an empty message, yet the document still has its single fragment.
  EXPECT_EQ(service.SaveFragment(doc, 0, 1000, nullptr), L"");
  EXPECT_EQ(doc->GetFragmentsCount(), 1);
}

TEST_F(GainServiceFailures, FadesOfAFile) {
  // With both lengths 0 the call succeeds without touching the path, even though it does not
  // exist.
  EXPECT_TRUE(service.ApplyFade(L"/nonexistent/file.mp3", 0, 0));  // nothing to do
  EXPECT_FALSE(service.ApplyFade(L"/nonexistent/file.mp3", 100, 0));
  const std::string path = dir.CopyFixture("mp3gain/mpeg1_stereo_plain.mp3");
  const auto original = testsupport::ReadBytes(path);
  // Switching kind makes the controller for the next file a fake of the CUE kind, which has no
  // gain support.
  kind = FT_CUE;
  EXPECT_FALSE(service.ApplyFade(UTF82WSTR(path), 100, 100));  // no gain for the kind
  kind = FT_MP3;
  EXPECT_FALSE(service.ApplyFade(UTF82WSTR(path), 100, 100));  // not an MP3 controller
  EXPECT_EQ(testsupport::ReadBytes(path), original);
}
