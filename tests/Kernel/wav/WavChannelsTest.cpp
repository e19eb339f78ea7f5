// Six channels through the document writer: a range file (what auto detect
// measures) and a clip pasted back keep every channel's samples, as ffmpeg
// decodes them, under a header that says six channels.
#include <gtest/gtest.h>

#include <string>

#include "Kernel/document/AudioFile.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/document/VrellApp.h"
#include "platform/TextUtils.h"
#include "base/TempFiles.h"
#include "tests/support/DocumentsTest.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WavTestUtil.h"

using wavtest::Bytes;

namespace {

// The s24_6ch fixture: 22050 Hz, as ffmpeg gives it 6 channels of 4 bytes.
constexpr size_t kFrame = 6 * 4;

uint32_t Le(const Bytes& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint32_t{b[at + i]} << (8 * i);
  return v;
}

Bytes Frames(const Bytes& decoded, size_t first, size_t count) {
  return Bytes(decoded.begin() + static_cast<long>(first * kFrame),
               decoded.begin() + static_cast<long>((first + count) * kFrame));
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SixChannels : public testsupport::DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    path = dir.CopyFixture("wav/s24_6ch.mp3", "six.mp3");
    doc = wxGetApp()->OpenFile(UTF82WSTR(path), nullptr);
    source = wavtest::Decode(path, "s32le");
  }
  // The header of a written file: six channels of 24 bits at 22050 Hz.
  static void ExpectSixChannelHeader(const Bytes& w) {
    ASSERT_GE(w.size(), 44u);
    EXPECT_EQ(Le(w, 22, 2), 6u);
    EXPECT_EQ(Le(w, 24, 4), 22050u);
    EXPECT_EQ(Le(w, 28, 4), 22050u * 18);
    EXPECT_EQ(Le(w, 32, 2), 18u);
    EXPECT_EQ(Le(w, 34, 2), 24u);
    EXPECT_EQ(Le(w, 40, 4), w.size() - 44);
  }

  testsupport::ScratchDir dir;
  std::string path;
  AudioFile* doc = nullptr;
  Bytes source;
  GainModifier& service = *wxGetApp()->GetGainModifier();
};

}  // namespace

TEST_F(SixChannels, ARangeFileKeepsEveryChannel) {
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(source.size(), 4410 * kFrame);
  // [30, 140) ms: frames 661 to 3086.
  TempFile range(service.SaveFragment(doc, 30, 110, nullptr));
  ASSERT_TRUE(range);
  const std::string out = WSTR2UTF8(range.Path());
  ExpectSixChannelHeader(testsupport::ReadBytes(out));
  EXPECT_EQ(wavtest::Decode(out, "s32le"), Frames(source, 661, 2425));
}

TEST_F(SixChannels, AClipPastedBackKeepsEveryChannel) {
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(wxGetApp()->CopyFragment(doc, 30, 110));
  int newPos = 0;
  ASSERT_EQ(wxGetApp()->PasteFragment(doc, 0, newPos), L"");
  ASSERT_EQ(doc->GetFragmentsCount(), 2);
  // The clip holds 2425 frames, 109 whole ms: the document takes 2403 of them.
  EXPECT_EQ(doc->GetAudioFragments()[0].FragLength, 109);
  const std::string out = dir.File("joined.mp3");
  ASSERT_TRUE(wxGetApp()->CreateAudioFileFromFragment(doc, 0, 109 + 200, UTF82WSTR(out), nullptr));
  ExpectSixChannelHeader(testsupport::ReadBytes(out));
  EXPECT_EQ(wavtest::Decode(out, "s32le"), Frames(source, 661, 2403) + Frames(source, 0, 4410));
  wxGetApp()->GetClipBoard()->Clear();
}
