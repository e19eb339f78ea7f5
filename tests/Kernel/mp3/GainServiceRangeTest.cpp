// The gain service's range operations on an MP3 document: the range is
// written to a range file, processed, and put in place in one undo step;
// the range file goes once nothing refers to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/document/GraphController.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/document/UndoManager.h"
#include "Kernel/document/VrellApp.h"
#include "platform/TextUtils.h"
#include "base/Multiplicator.h"
#include "base/Paths.h"
#include "base/TempFiles.h"
#include "tests/Kernel/mp3/GainTestUtil.h"
#include "tests/support/Mp3TestUtil.h"
#include "tests/support/DocumentsTest.h"
#include "tests/support/TestSupport.h"

namespace {

// What ffmpeg decodes of the left channel, as 16-bit samples; empty when it decodes nothing.
std::string DecodeLeft(const std::string& path) {
  std::string pcm;
  if (testsupport::RunCommand("ffmpeg -nostdin -v error -i " + testsupport::ShellQuote(path) +
                                  " -af 'pan=mono|c0=c0' -f s16le -c:a pcm_s16le -",
                              &pcm) != 0)
    return std::string();
  return pcm;
}

// RMS in dBFS of the samples [a, b) of decoded 16-bit data.
double RmsDb(const std::string& pcm, size_t a, size_t b) {
  b = std::min(b, pcm.size() / 2);
  double sum = 0;
  for (size_t i = a; i < b; ++i) {
    const auto v = static_cast<int16_t>(static_cast<unsigned char>(pcm[2 * i]) | pcm[2 * i + 1] << 8);
    sum += static_cast<double>(v) * v;
  }
  return b > a ? 10.0 * std::log10(sum / static_cast<double>(b - a) / (32768.0 * 32768.0) + 1e-20) : 0.0;
}

// RMS in dBFS of a share [from, to) of what ffmpeg decodes of the left channel.
double ShareRmsDb(const std::string& path, double from, double to) {
  const std::string pcm = DecodeLeft(path);
  const size_t n = pcm.size() / 2;
  return RmsDb(pcm, static_cast<size_t>(n * from), static_cast<size_t>(n * to));
}

// The same over [fromMs, toMs) of a 44100 Hz file.
double MsRmsDb(const std::string& path, int fromMs, int toMs) {
  return RmsDb(DecodeLeft(path), static_cast<size_t>(fromMs * 44.1), static_cast<size_t>(toMs * 44.1));
}

enum class Op { Normalize, FadeIn, FadeOut };

// Documents on scratch copies of fixtures, and the gain service.
class GainServiceEdited : public testsupport::DocumentsTest {
 protected:
  testsupport::ScratchDir dir;
  GainModifier& service = *wxGetApp()->GetGainModifier();
};

class GainServiceRange : public GainServiceEdited, public ::testing::WithParamInterface<Op> {};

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

// A range normalised and then the document saved: the document writer puts
// every fragment into the file, the envelope goes on top, and the document
// continues on the saved file. The playback copy holds the same audio.
TEST_F(GainServiceEdited, ASavedRangeNormalizeReachesTheFile) {
  const std::string user = dir.CopyFixture("mp3gain/mpeg1_stereo_plain.mp3", "song.mp3");
  AudioFile* doc = wxGetApp()->OpenFile(UTF82WSTR(user), nullptr);
  ASSERT_NE(doc, nullptr);
  const double was = MsRmsDb(user, 100, 1400);
  ASSERT_EQ(service.Normalize(doc, 600, 400, 6, false, nullptr), L"");
  ASSERT_EQ(doc->GetFragmentsCount(), 3);
  const int length = static_cast<int>(doc->GetFileInfo()->Length);
  Multiplicator* envelope = doc->GetGraphCtrlr()->GetMultiplicator();
  envelope->SetFileDuration(length);
  envelope->SetGainForFragment(1150, length - 1150, 3.0);
  doc->SetModified(true);

  TempFile copy(CreateTempFile(L"ZQG%%%%%%%%.mp3"));
  ASSERT_EQ(service.ApplyTheGain(doc, copy.Path(), true, nullptr), L"");
  ASSERT_EQ(service.ApplyTheGain(doc, UTF82WSTR(user), false, nullptr), L"");
  for (const std::string& file : {WSTR2UTF8(copy.Path()), user}) {
    EXPECT_NEAR(MsRmsDb(file, 100, 450), was, 0.5) << file;
    EXPECT_NEAR(MsRmsDb(file, 700, 900), was + 6.0, 0.5) << file;
    EXPECT_NEAR(MsRmsDb(file, 1250, 1450), was + 3.0, 0.5) << file;
    std::vector<long> packets;
    double ms = 0;
    ASSERT_TRUE(mp3test::ProbePackets(file, &packets, &ms));
    EXPECT_NEAR(ms, length, 2 * 26.2) << file;
  }
  copy.Remove();

  EXPECT_FALSE(doc->IsModified());
  EXPECT_FALSE(envelope->HasGain());
  ASSERT_EQ(doc->GetFragmentsCount(), 1);
  const AudioFragment now = doc->GetAudioFragments()[0];
  EXPECT_EQ(wxGetApp()->GetFileCtrlrManager()->GetCtrlrByPath(UTF82WSTR(user)), now.FragCtrlr);
  EXPECT_NEAR(now.FragLength, length, 2 * 26.2);
}

// Fragments that the document writer cannot put into one file: the save
// fails with its message and changes neither the file nor the document.
TEST_F(GainServiceEdited, AnEditThatCannotBeWrittenChangesNothing) {
  const struct {
    const char *document, *name, *second;
  } cases[] = {
      {"mp3gain/mpeg1_stereo_plain.mp3", "song.mp3", "wav/s16_stereo.mp3"},  // MP3 and WAV data
      {"mp4/long44.m4a", "song.m4a", "mp4/mono22.m4a"},  // AAC sources of another coding
  };
  for (const auto& c : cases) {
    const std::string user = dir.CopyFixture(c.document, c.name);
    const auto bytes = testsupport::ReadBytes(user);
    AudioFile* doc = wxGetApp()->OpenFile(UTF82WSTR(user), nullptr);
    ASSERT_NE(doc, nullptr) << c.document;
    const std::string copy = dir.CopyFixture(c.second, "second." + WSTR2UTF8(PathExtension(UTF82WSTR(c.second))));
    IFormatController* second = wxGetApp()->GetFileCtrlrManager()->CreateFileCtrlr(UTF82WSTR(copy), nullptr);
    ASSERT_NE(second, nullptr) << c.second;
    doc->AddFragment(second, 0, 300, false);
    const int length = static_cast<int>(doc->GetFileInfo()->Length);
    Multiplicator* envelope = doc->GetGraphCtrlr()->GetMultiplicator();
    envelope->SetFileDuration(length);
    envelope->SetGainForFragment(0, length, 3.0);
    const std::string destination = dir.File("saved");
    EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(user), false, nullptr), L"Unable to save fragment.") << c.document;
    EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(destination), false, nullptr), L"Unable to save fragment.");
    EXPECT_EQ(testsupport::ReadBytes(user), bytes) << c.document;
    EXPECT_FALSE(IsRegularFile(UTF82WSTR(destination)));
    EXPECT_EQ(doc->GetFragmentsCount(), 2);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(envelope->HasGain());
    wxGetApp()->CloseFile(doc);
  }
}

// A cut AAC document is saved as what it holds: the AAC path of the writer
// leaves out what the cut removed.
TEST_F(GainServiceEdited, ACutAacDocumentSavesWhatItHolds) {
  const std::string user = dir.CopyFixture("mp4/long44.m4a", "song.m4a");
  AudioFile* doc = wxGetApp()->OpenFile(UTF82WSTR(user), nullptr);
  ASSERT_NE(doc, nullptr);
  doc->RemoveFragment(1000, 1500, false);
  ASSERT_EQ(doc->GetFragmentsCount(), 2);
  const int length = static_cast<int>(doc->GetFileInfo()->Length);
  doc->SetModified(true);
  ASSERT_EQ(service.ApplyTheGain(doc, UTF82WSTR(user), false, nullptr), L"");
  std::string out;
  ASSERT_EQ(testsupport::RunCommand(
                "ffprobe -v error -show_entries format=duration -of csv=p=0 " + testsupport::ShellQuote(user), &out),
            0);
  EXPECT_NEAR(std::stod(out) * 1000.0, length, 50);
  ASSERT_EQ(doc->GetFragmentsCount(), 1);
  EXPECT_NEAR(doc->GetAudioFragments()[0].FragLength, length, 50);
}
