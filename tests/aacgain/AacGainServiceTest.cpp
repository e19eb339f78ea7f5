// The gain service's AAC branch: a document of kind AAC gets its envelope
// written through the AAC gain writer.
#include <gtest/gtest.h>

#include <cmath>

#include "AacTestUtil.h"
#include "Kernel/AudioFile.h"
#include "Kernel/GainModifier.h"
#include "Kernel/GraphController.h"
#include "Kernel/Multiplicator.h"
#include "Kernel/platform/TextUtils.h"
#include "aacgain/AACGain.h"
#include "tests/support/TestSupport.h"

namespace {

struct AacDocument {
  explicit AacDocument(const std::string& path) : file(1, UTF82WSTR(path), L"doc.m4a"), graph(&file) {
    file.Init(&graph);
    file.GetFileInfo()->FileType = FT_AAC;
    graph.GetMultiplicator()->SetFileDuration(1000);
  }
  AudioFile file;
  GraphController graph;
};

TEST(AacGainService, AacDocumentsGetTheAacGain) {
  testsupport::ScratchDir dir;
  AacDocument doc(dir.CopyFixture("aac/stereo_lc_44k.m4a", "doc.m4a"));
  GainModifier service;
  IGain* gain = service.CreateGain(&doc.file);
  EXPECT_NE(dynamic_cast<AACGain*>(gain), nullptr);
  delete gain;
}

// A playback copy: the destination holds the changed audio, the document
// and its file stay as they were.
TEST(AacGainService, PlaybackCopyCarriesTheGains) {
  testsupport::ScratchDir dir;
  const std::string source = dir.CopyFixture("aac/stereo_lc_44k.m4a", "doc.m4a");
  AacDocument doc(source);
  doc.graph.GetMultiplicator()->SetGainForFragment(0, 1000, 3.0);
  const std::string copy = dir.File("ZQG00000000.m4a");
  GainModifier service;
  ASSERT_EQ(service.ApplyTheGain(&doc.file, UTF82WSTR(copy), true, nullptr), L"");
  EXPECT_TRUE(testsupport::ReadBytes(source) == testsupport::ReadBytes(testsupport::Fixture("aac/stereo_lc_44k.m4a")));
  EXPECT_TRUE(doc.graph.GetMultiplicator()->HasGain());
  EXPECT_LT(aactest::ScaledDifference(aactest::DecodeWithFfmpeg(source), aactest::DecodeWithFfmpeg(copy), std::sqrt(2.0)), 1e-4);
}

TEST(AacGainService, FailedChangeLeavesTheDestinationAlone) {
  testsupport::ScratchDir dir;
  const std::string source = dir.CopyFixture("mp4/alac.m4a", "doc.m4a");
  AacDocument doc(source);
  doc.graph.GetMultiplicator()->SetGainForFragment(0, 1000, 3.0);
  const std::string destination = dir.File("dest.m4a");
  testsupport::WriteBytes(destination, {1, 2, 3});
  GainModifier service;
  EXPECT_EQ(service.ApplyTheGain(&doc.file, UTF82WSTR(destination), false, nullptr),
            L"Could not open file to apply changes.");
  EXPECT_TRUE(testsupport::ReadBytes(destination) == (aactest::Bytes{1, 2, 3}));
}

}  // namespace
