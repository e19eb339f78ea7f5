// Editing cases on small real files that once lost or misstated audio: AAC
// clips that paste, range saves too short to hold audio, a part within one
// MP3 frame, a one-fragment document over part of its source, and AAC range
// operations. After each
// case the private temporary directory holds nothing of ours once the
// documents are closed (checked by the fixture).
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/service/AudioSaver.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/document/GraphController.h"
#include "Kernel/format/ControllerFactory.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/document/UndoManager.h"
#include "Kernel/document/VrellApp.h"
#include "base/Paths.h"
#include "base/TempFiles.h"
#include "base/Multiplicator.h"
#include "base/Utf8.h"
#include "tests/Kernel/document/FragmentCompare.h"
#include "tests/Kernel/service/Probe.h"
#include "tests/support/DocumentsTest.h"
#include "tests/support/Mp3TestUtil.h"
#include "tests/support/TestSupport.h"

using Frags = std::vector<AudioFragment>;
using Names = std::set<std::string>;

namespace {

const std::wstring kCannotPaste = L"Unable to paste data from the clipboard.";

class EditingCases : public testsupport::ClipboardDocumentsTest {
 protected:
  AudioFile* Open(const std::string& fixture, const std::string& name = "") {
    AudioFile* doc = app.OpenFile(UTF82WSTR(dir.CopyFixture(fixture, name)), nullptr);
    EXPECT_NE(doc, nullptr) << fixture;
    return doc;
  }
  Names NewTempFiles() const {
    Names now = testsupport::TempFileNames(), made;
    std::set_difference(now.begin(), now.end(), m_TempBefore.begin(), m_TempBefore.end(),
                        std::inserter(made, made.end()));
    return made;
  }
  Names ScratchFiles() const {
    Names names;
    for (const auto& e : boost::filesystem::directory_iterator(dir.Path())) names.insert(e.path().filename().string());
    return names;
  }
  static int Length(AudioFile* doc) { return static_cast<int>(doc->GetFileInfo()->Length); }

  VrellApp& app = *wxGetApp();
  GainModifier& service = *app.GetGainModifier();
  testsupport::ScratchDir dir;
};

}  // namespace

TEST_F(EditingCases, AacClipsPasteAsMp4) {
  AudioFile* doc = Open("mp4/long44.m4a", "long.m4a");
  ASSERT_NE(doc, nullptr);
  const int length = Length(doc);
  ASSERT_TRUE(app.CopyFragment(doc, 500, 1000));
  const Names clip = NewTempFiles();
  ASSERT_EQ(clip.size(), 1u);
  EXPECT_EQ(PathExtension(UTF82WSTR(*clip.begin())), L"m4a");

  int newPos = -1;
  ASSERT_EQ(app.PasteFragment(doc, 2000, newPos), L"");
  const Frags f = doc->GetAudioFragments();
  ASSERT_EQ(f.size(), 3u);
  IFormatController* pasted = f[1].FragCtrlr;
  EXPECT_EQ(pasted->GetFileInfo()->FileType, FT_AAC);
  EXPECT_EQ(PathExtension(pasted->GetFileInfo()->FilePath), L"m4a");
  // Cut by whole access units: about the range asked for.
  EXPECT_NEAR(f[1].FragLength, 1000, 50);
  EXPECT_EQ(newPos, 2000 + f[1].FragLength);
  EXPECT_EQ(Length(doc), length + f[1].FragLength);
  // The pasted copy is a real MP4 file of that length.
  EXPECT_NEAR(FfProbe(pasted->GetFileInfo()->FilePath).duration * 1000.0, f[1].FragLength, 50);
  EXPECT_EQ(NewTempFiles().size(), 2u);  // the clip and the pasted copy
  // 10 ms in which no unit starts would be a clip of no length: refused,
  // and the slot keeps its clip.
  const Names withCopy = NewTempFiles();
  EXPECT_FALSE(app.CopyFragment(doc, 5, 10));
  EXPECT_EQ(NewTempFiles(), withCopy);
  ASSERT_TRUE(app.CanPaste());

  // The pasted document is written as one MP4 file that decodes to its length.
  ASSERT_TRUE(app.CreateAudioFileFromFragment(doc, 0, Length(doc), dir.WFile("pasted.m4a"), nullptr));
  EXPECT_NEAR(FfProbe(dir.WFile("pasted.m4a")).duration * 1000.0, Length(doc), 50);
  std::string decoded;
  ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -i " + testsupport::ShellQuote(dir.File("pasted.m4a")) +
                                        " -f s16le -ac 1 -ar 1000 - | wc -c",
                                    &decoded),
            0);
  EXPECT_NEAR(std::atof(decoded.c_str()) / 2, Length(doc), 50);
  app.CloseFile(doc);
  EXPECT_EQ(NewTempFiles(), clip);
}

TEST_F(EditingCases, RangesTooShortForAudioWriteNothing) {
  // 64 kbit/s mono, 26 ms frames: 15 ms lies inside one frame.
  AudioFile* mp3 = Open("mp3/mono_cbr64.mp3", "mono.mp3");
  // 1 s of 16-bit mono WAV data at 22050 Hz: the last millisecond holds 22 frames.
  AudioFile* wav = Open("editing/wave-inside.mp3", "wave.mp3");
  // VBR: a range inside one frame would be a header frame alone.
  AudioFile* vbr = Open("writer/vbr44.mp3", "vbr.mp3");
  ASSERT_TRUE(mp3 && wav && vbr);
  AudioSaver& saver = *app.GetAudioSaver();
  struct Case {
    const char* what;
    AudioFile* doc;
    int start, length;
  } cases[] = {
      {"15 ms of MP3 inside a frame", mp3, 30, 15},
      {"MP3 at the start of a frame, shorter than it", mp3, 0, 20},
      {"15 ms of VBR MP3", vbr, 530, 15},
      {"WAV under a millisecond at the end", wav, Length(wav) - 1, 1},
      {"WAV of one millisecond", wav, 500, 1},
  };
  const Names files = ScratchFiles();
  for (const Case& c : cases) {
    // Straight to a new path: nothing is left there.
    EXPECT_FALSE(saver.Save(c.doc, testsupport::RangeSave(c.start, c.length, dir.WFile("range.mp3")), nullptr)) << c.what;
    EXPECT_EQ(ScratchFiles(), files) << c.what;
    // Through the gain service and the clip slot: no file, no clip.
    EXPECT_EQ(service.SaveFragment(c.doc, c.start, c.length, nullptr), L"") << c.what;
    EXPECT_FALSE(app.CopyFragment(c.doc, c.start, c.length)) << c.what;
    EXPECT_FALSE(app.CanPaste()) << c.what;
    EXPECT_TRUE(NewTempFiles().empty()) << c.what;
  }
  // Auto detect of such a WAV selection has no estimate and leaves nothing.
  double dB = 7;
  EXPECT_FALSE(service.CalculateGain(wav, Length(wav) - 1, 1, dB));
  EXPECT_EQ(dB, 7);
  EXPECT_TRUE(NewTempFiles().empty());

  // A range that holds a frame, or a few milliseconds, opens again.
  for (AudioFile* doc : {mp3, wav, vbr}) {
    TempFile range(service.SaveFragment(doc, 100, 60, nullptr));
    ASSERT_TRUE(range);
    EXPECT_GT(FfProbe(range.Path()).duration, 0.0);
    AudioFragment reopened;
    ASSERT_TRUE(service.CreateNormalizedFragment(range.Path(), reopened, nullptr));
    EXPECT_GT(reopened.FragLength, 0);
    app.GetFileCtrlrManager()->CloseFileCtrlr(reopened.FragCtrlr);
  }
}

TEST_F(EditingCases, PartOfASourceHasThatPartsLength) {
  AudioFile* doc = Open("mp3/mono_cbr64.mp3", "mono.mp3");
  ASSERT_NE(doc, nullptr);
  const int whole = Length(doc);
  ASSERT_GT(whole, 1000);
  IFormatController* source = doc->GetAudioFragments().at(0).FragCtrlr;
  doc->RemoveFragment(500, 2000, true);  // cut: the rest of the file
  EXPECT_EQ(Length(doc), 500);
  ASSERT_TRUE(app.CopyFragment(doc, 0, 200));
  int newPos = -1;
  ASSERT_EQ(app.PasteFragment(doc, Length(doc), newPos), L"");
  EXPECT_GT(Length(doc), 500);
  ASSERT_GE(doc->GetUndoManager()->Undo(), 0);
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{source, 0, 500}}));
  EXPECT_EQ(Length(doc), 500);  // not the source's whole length

  // A paste beyond those 500 ms lands at the end.
  ASSERT_EQ(app.PasteFragment(doc, 1000, newPos), L"");
  ASSERT_EQ(doc->GetFragmentsCount(), 2);
  EXPECT_EQ(newPos, Length(doc));
  ASSERT_GE(doc->GetUndoManager()->Undo(), 0);
  EXPECT_EQ(Length(doc), 500);

  // A document whose length claims more than its fragments hold takes
  // nothing at such a position: the paste fails and its copy goes.
  doc->GetFileInfo()->Length = 5000;
  const Names clipOnly = NewTempFiles();
  EXPECT_EQ(app.PasteFragment(doc, 1000, newPos), kCannotPaste);
  EXPECT_EQ(doc->GetAudioFragments(), (Frags{{source, 0, 500}}));
  EXPECT_EQ(NewTempFiles(), clipOnly);
  doc->GetFileInfo()->Length = 500;
  app.CloseFile(doc);
  EXPECT_EQ(NewTempFiles().size(), 1u);  // only the clip, until the slot lets it go
}

namespace {

// The level in dB of [fromMs, toMs) of what ffmpeg decodes, as mono.
double RmsDb(const std::string& path, int fromMs, int toMs) {
  std::string pcm;
  testsupport::RunCommand("ffmpeg -v error -i " + testsupport::ShellQuote(path) + " -f s16le -ac 1 -ar 44100 -",
                          &pcm);
  const size_t from = static_cast<size_t>(fromMs) * 441 / 10, to = static_cast<size_t>(toMs) * 441 / 10;
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < to && 2 * i + 1 < pcm.size(); ++i, ++n) {
    const auto v = static_cast<int16_t>(static_cast<unsigned char>(pcm[2 * i]) | pcm[2 * i + 1] << 8);
    sum += static_cast<double>(v) * v;
  }
  return n == 0 ? 0.0 : 10.0 * std::log10(sum / static_cast<double>(n) / (32768.0 * 32768.0));
}

}  // namespace

// A paste at 10 ms leaves a part within the first frame ahead of the clip:
// it writes no frame, and the document saves with every frame of its other
// parts, the gain on top.
TEST_F(EditingCases, APartWithinOneFrameSavesAsNothing) {
  AudioFile* doc = Open("mp3/stereo_cbr128.mp3", "song.mp3");
  ASSERT_NE(doc, nullptr);
  const std::string user = dir.File("song.mp3");
  const std::string source = testsupport::Fixture("mp3/stereo_cbr128.mp3");
  const double fd = doc->GetFileInfo()->FrameDuration;
  ASSERT_TRUE(app.CopyFragment(doc, 1000, 500));
  int newPos = -1;
  ASSERT_EQ(app.PasteFragment(doc, 10, newPos), L"");
  const Frags f = doc->GetAudioFragments();
  ASSERT_EQ(f.size(), 3u);
  ASSERT_EQ(f[0].FragStart, 0);
  ASSERT_EQ(f[0].FragLength, 10);
  std::vector<long> sourceFrames, clipFrames, savedFrames;
  double ms = 0;
  ASSERT_TRUE(mp3test::ProbePackets(source, &sourceFrames, &ms));
  ASSERT_TRUE(mp3test::ProbePackets(WSTR2UTF8(f[1].FragCtrlr->GetFileInfo()->FilePath), &clipFrames, &ms));
  const int length = Length(doc);
  Multiplicator* envelope = doc->GetGraphCtrlr()->GetMultiplicator();
  envelope->SetFileDuration(length);
  envelope->SetGainForFragment(0, length, 3.0);
  doc->SetModified(true);

  ASSERT_EQ(service.ApplyTheGain(doc, UTF82WSTR(user), false, nullptr), L"");
  // The clip's frames, then every frame of the source: those of the first
  // 10 ms once, from the part behind the clip.
  ASSERT_TRUE(mp3test::ProbePackets(user, &savedFrames, &ms));
  EXPECT_EQ(savedFrames.size(), clipFrames.size() + sourceFrames.size());
  EXPECT_NEAR(ms, length, fd);
  ASSERT_EQ(doc->GetFragmentsCount(), 1);
  EXPECT_EQ(Mp3FramesCount(doc->GetAudioFragments()[0].FragCtrlr), static_cast<int>(savedFrames.size()));
  EXPECT_NEAR(Length(doc), length, fd);
  EXPECT_FALSE(doc->IsModified());
  // The source's tone behind the clip, 3 dB up.
  const int clipMs = static_cast<int>(static_cast<double>(clipFrames.size()) * fd);
  EXPECT_NEAR(RmsDb(user, clipMs + 600, clipMs + 1400), RmsDb(source, 600, 1400) + 3.0, 0.3);
}

TEST_F(EditingCases, AacRangeOperationsLeaveTheDocumentAsItWas) {
  AudioFile* doc = Open("mp4/long44.m4a", "long.m4a");
  ASSERT_NE(doc, nullptr);
  const Frags fragments = doc->GetAudioFragments();
  const int length = Length(doc);
  const auto bytes = testsupport::ReadBytes(WSTR2UTF8(doc->GetFileInfo()->FilePath));
  struct Case {
    const char* what;
    std::wstring (*run)(GainModifier&, AudioFile*);
    std::wstring text;
  } cases[] = {
      // No access unit starts in [100, 110): the range has no copy to process.
      {"fade in over 10 ms", [](GainModifier& g, AudioFile* d) { return g.FadeIn(d, 100, 10, nullptr); },
       L"Unable to save fragment."},
      {"fade in over 10 ms holding a unit", [](GainModifier& g, AudioFile* d) { return g.FadeIn(d, 110, 10, nullptr); },
       L""},
      {"fade in over 200 ms", [](GainModifier& g, AudioFile* d) { return g.FadeIn(d, 100, 200, nullptr); }, L""},
      {"fade out", [](GainModifier& g, AudioFile* d) { return g.FadeOut(d, 1000, 500, nullptr); }, L""},
      {"normalize", [](GainModifier& g, AudioFile* d) { return g.Normalize(d, 0, 800, 6, false, nullptr); }, L""},
      {"normalize with auto detect", [](GainModifier& g, AudioFile* d) { return g.Normalize(d, 300, 800, 0, true, nullptr); },
       L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(service, doc), c.text) << c.what;
    EXPECT_EQ(doc->GetAudioFragments(), fragments) << c.what;
    EXPECT_EQ(Length(doc), length) << c.what;
    EXPECT_FALSE(doc->GetUndoManager()->HasUndo()) << c.what;
    EXPECT_TRUE(NewTempFiles().empty()) << c.what;
  }
  EXPECT_EQ(testsupport::ReadBytes(WSTR2UTF8(doc->GetFileInfo()->FilePath)), bytes);
  // Their refusals stay as they were.
  EXPECT_EQ(service.FadeIn(doc, -1, 10, nullptr), L"Invalid fragment for fade in.");
  EXPECT_EQ(service.FadeOut(doc, 0, 0, nullptr), L"Invalid fragment for fade out.");
  EXPECT_EQ(service.Normalize(doc, 0, -5, 3, false, nullptr), L"Invalid fragment for normalize.");
}
