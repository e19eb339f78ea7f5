// The player plays real files into the sink of TEVARO_AUDIO_SINK (a fakesink
// that keeps time), so positions move in real time without a sound card.
// A loaded machine (sanitizers, parallel builds) may run any step slowly, so
// no check assumes how long a step takes: positions are bounded by the time
// that really passed, and states are waited for with a generous timeout.
#include "AudioPlayer/AudioPlayer.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "platform/TextUtils.h"
#include "tests/support/TestSupport.h"

struct AudioPlayerTestAccess {
  static double Volume(const AudioPlayer& player) {
    gdouble dVolume = -1.0;
    g_object_get(player.m_pAudioPlayer, "volume", &dVolume, nullptr);
    return dVolume;
  }
  // Whether the element named `name` is inside the audio sink.
  static bool SinkHasElement(const AudioPlayer& player, const char* name) {
    GstElement* pSink = nullptr;
    g_object_get(player.m_pAudioPlayer, "audio-sink", &pSink, nullptr);
    if (pSink == nullptr) return false;
    GstElement* pFound = GST_IS_BIN(pSink) ? gst_bin_get_by_name(GST_BIN(pSink), name) : nullptr;
    const bool bFound = pFound != nullptr;
    if (pFound != nullptr) gst_object_unref(pFound);
    gst_object_unref(pSink);
    return bFound;
  }
};

namespace {

using testsupport::Fixture;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WFixture;
using Clock = std::chrono::steady_clock;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Time that really passed since a point.
class Stopwatch {
 public:
  int Ms() const {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count());
  }

 private:
  Clock::time_point m_start = Clock::now();
};

// A position may run ahead of the time that passed by the granularity of
// the position query and of the preroll.
constexpr int kSlackMs = 100;
// Waits for a state this long: long enough for any loaded machine.
constexpr int kGenerousMs = 60000;
// The shorter of the two files (the M4A file), in ms.
constexpr int kShortestLengthMs = 2000;

// Milliseconds until IsPlaying turns false; -1 when it is still playing
// after `limit` ms.
int MillisecondsUntilStopped(AudioPlayer& player, int limit) {
  Clock::time_point start = Clock::now();
  for (;;) {
    int elapsed = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (!player.IsPlaying()) return elapsed;
    if (elapsed > limit) return -1;
    Sleep(10);
  }
}

// The first position reported beyond `after`; -1 when none comes within
// `limit` ms.
int PositionAfter(AudioPlayer& player, int after, int limit) {
  Stopwatch waiting;
  for (;;) {
    int position = player.Tell();
    if (position > after) return position;
    if (waiting.Ms() > limit) return -1;
    Sleep(10);
  }
}

const char* const kMp3 = "player/tone.mp3";  // 2.04 s
const char* const kM4a = "player/tone.m4a";  // 2.00 s

TEST(AudioPlayer, WithoutAFileNothingHappens) {
  AudioPlayer player;
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.Tell(), -1);
  EXPECT_EQ(player.Play(), -1);
  player.Seek(500);
  player.SetVolume(0.5);
  player.Stop();
  player.Stop();
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.Tell(), -1);

  EXPECT_FALSE(player.Load(L""));
  EXPECT_FALSE(player.Load(WFixture("player/no-such-file.mp3")));
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.Play(), -1);
}

class PlayerFormats : public ::testing::TestWithParam<const char*> {};

TEST_P(PlayerFormats, PlaysSeeksWhilePlayingAndStopsAtTheEnd) {
  AudioPlayer player;
  ASSERT_TRUE(player.Load(WFixture(GetParam())));
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.Tell(), -1) << "no position while stopped";

  Stopwatch sincePlay;
  int start = player.Play();
  EXPECT_GE(start, 0);
  EXPECT_LE(start, sincePlay.Ms() + kSlackMs);
  EXPECT_TRUE(player.IsPlaying());
  // The position moves forward, however slowly the machine runs, and never
  // ahead of the time that passed.
  int later = PositionAfter(player, start, kGenerousMs);
  EXPECT_GT(later, start) << "the position follows the clock";
  EXPECT_LE(later, sincePlay.Ms() + kSlackMs);

  // Already playing: left alone, reports where it is.
  int again = player.Play();
  EXPECT_GE(again, later);
  EXPECT_LE(again, sincePlay.Ms() + kSlackMs);
  EXPECT_TRUE(player.IsPlaying());

  Stopwatch sinceSeek;
  player.Seek(1500);
  EXPECT_TRUE(player.IsPlaying());
  int moved = player.Tell();
  EXPECT_GE(moved, 1480);
  EXPECT_LE(moved, 1500 + sinceSeek.Ms() + kSlackMs);

  // What is left of the file is played in real time.
  int waited = MillisecondsUntilStopped(player, kGenerousMs);
  EXPECT_NE(waited, -1) << "the end of the file ends playing";
  EXPECT_GE(waited, kShortestLengthMs - moved - kSlackMs);
  EXPECT_EQ(player.Tell(), -1);

  // At the end it stays loaded and does not start again by itself.
  EXPECT_EQ(player.Play(), -1);
  EXPECT_FALSE(player.IsPlaying());
  player.Seek(1700);
  EXPECT_FALSE(player.IsPlaying()) << "a seek does not start playback";
  Stopwatch sinceRestart;
  int restarted = player.Play();
  EXPECT_GE(restarted, 1680);
  EXPECT_LE(restarted, 1700 + sinceRestart.Ms() + kSlackMs);
  EXPECT_TRUE(player.IsPlaying());

  player.Stop();
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.Tell(), -1);
  EXPECT_EQ(player.Play(), -1) << "Stop releases the file";
}

TEST_P(PlayerFormats, SeeksWhileStoppedThenPlaysFromThere) {
  AudioPlayer player;
  ASSERT_TRUE(player.Load(WFixture(GetParam())));
  player.Seek(1200);
  EXPECT_FALSE(player.IsPlaying());
  Stopwatch sincePlay;
  int start = player.Play();
  EXPECT_GE(start, 1180);
  EXPECT_LE(start, 1200 + sincePlay.Ms() + kSlackMs);

  Stopwatch sinceSeek;
  player.Seek(0);
  int back = player.Tell();
  EXPECT_GE(back, 0);
  EXPECT_LE(back, sinceSeek.Ms() + kSlackMs);
  EXPECT_TRUE(player.IsPlaying());
}

INSTANTIATE_TEST_SUITE_P(Mp3AndM4a, PlayerFormats, ::testing::Values(kMp3, kM4a),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).find(".mp3") != std::string::npos ? "mp3" : "m4a";
                         });

TEST(AudioPlayer, PlaysWaveDataUnderAnMp3Name) {
  AudioPlayer player;
  ASSERT_TRUE(player.Load(WFixture("wav/s16_stereo.mp3")));  // 0.4 s
  EXPECT_GE(player.Play(), 0);
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_NE(MillisecondsUntilStopped(player, kGenerousMs), -1) << "the end of the data ends playing";
}

TEST(AudioPlayer, LoadReplacesTheLoadedFile) {
  AudioPlayer player;
  ASSERT_TRUE(player.Load(WFixture(kMp3)));
  player.Play();
  Sleep(100);
  ASSERT_TRUE(player.Load(WFixture(kM4a)));
  EXPECT_FALSE(player.IsPlaying()) << "a new file waits for Play";
  EXPECT_EQ(player.Tell(), -1);
  Stopwatch sincePlay;
  int start = player.Play();
  EXPECT_GE(start, 0);
  EXPECT_LE(start, sincePlay.Ms() + kSlackMs);
}

TEST(AudioPlayer, FailedLoadKeepsTheFileLoadedBefore) {
  ScratchDir scratch;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "this is not audio\n";
  testsupport::WriteBytes(scratch.File("text.mp3"), std::vector<unsigned char>(text.begin(), text.end()));
  testsupport::WriteBytes(scratch.File("empty.m4a"), {});
  boost::filesystem::create_directory(scratch.File("folder.mp3"));
  const std::wstring bad[] = {WFixture("player/no-such-file.mp3"), scratch.WFile("text.mp3"),
                              scratch.WFile("empty.m4a"), scratch.WFile("folder.mp3")};

  AudioPlayer player;
  ASSERT_TRUE(player.Load(WFixture(kMp3)));
  player.Play();
  for (const std::wstring& path : bad) {
    SCOPED_TRACE(WSTR2UTF8(path));
    Stopwatch sinceLoad;
    EXPECT_FALSE(player.Load(path));
    // Refused for what it is, not because the wait for its preroll (15 s) ran out.
    EXPECT_LT(sinceLoad.Ms(), 15000) << "a bad file fails at once";
    EXPECT_TRUE(player.IsPlaying()) << "the playing file goes on";
  }
  EXPECT_GT(player.Tell(), 0);

  // A loaded file that is not playing stays ready to play.
  player.Stop();
  ASSERT_TRUE(player.Load(WFixture(kM4a)));
  EXPECT_FALSE(player.Load(bad[0]));
  EXPECT_FALSE(player.Load(bad[1]));
  player.Seek(800);
  Stopwatch sincePlay;
  int start = player.Play();
  EXPECT_GE(start, 780);
  EXPECT_LE(start, 800 + sincePlay.Ms() + kSlackMs);
}

TEST(AudioPlayer, VolumeIsClampedAndBelongsToTheLoadedFile) {
  AudioPlayer player;
  player.SetVolume(0.3);
  ASSERT_TRUE(player.Load(WFixture(kMp3)));
  EXPECT_DOUBLE_EQ(AudioPlayerTestAccess::Volume(player), 1.0) << "a volume set before Load is not kept";

  const struct {
    double set, expected;
  } cases[] = {{0.25, 0.25}, {1.7, 1.0}, {-0.2, 0.0}, {1.0, 1.0}, {0.0, 0.0}, {0.5, 0.5}, {NAN, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    player.SetVolume(c.set);
    EXPECT_NEAR(AudioPlayerTestAccess::Volume(player), c.expected, 1e-6);
  }
  player.Play();
  player.SetVolume(0.75);
  EXPECT_NEAR(AudioPlayerTestAccess::Volume(player), 0.75, 1e-6);

  ASSERT_TRUE(player.Load(WFixture(kM4a)));
  EXPECT_DOUBLE_EQ(AudioPlayerTestAccess::Volume(player), 1.0) << "the caller sets the volume after each Load";
}

TEST(AudioPlayer, NamesThatAreNotValidInAUriPlay) {
  ScratchDir scratch;
  for (const char* name : {"Ünïcødé #1 ?.mp3", "100%25 [mix] & more.m4a"}) {
    SCOPED_TRACE(name);
    std::string copy = scratch.CopyFixture(std::string(name).ends_with(".mp3") ? kMp3 : kM4a, name);
    AudioPlayer player;
    ASSERT_TRUE(player.Load(UTF82WSTR(copy)));
    player.Seek(500);
    Stopwatch sincePlay;
    int start = player.Play();
    EXPECT_GE(start, 480);
    EXPECT_LE(start, 500 + sincePlay.Ms() + kSlackMs);
  }
}

TEST(AudioPlayer, TheAudioSinkIsASetting) {
  {
    ScopedEnv sink("TEVARO_AUDIO_SINK", "no-such-element-here");
    AudioPlayer player;
    EXPECT_FALSE(player.Load(WFixture(kMp3)));
  }
  {
    // The pipeline plays into the sink the setting describes.
    ScopedEnv sink("TEVARO_AUDIO_SINK", "audioconvert ! fakesink name=tevaro-test-sink sync=false");
    AudioPlayer player;
    ASSERT_TRUE(player.Load(WFixture(kMp3)));
    EXPECT_TRUE(AudioPlayerTestAccess::SinkHasElement(player, "tevaro-test-sink"));
    player.Play();
    EXPECT_NE(MillisecondsUntilStopped(player, kGenerousMs), -1);
  }
}

}  // namespace
