// The player plays real files into the sink of TEVARO_AUDIO_SINK (a fakesink
// that keeps time), so positions move in real time without a sound card.
#include "AudioPlayer/AudioPlayer.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "Kernel/platform/TextUtils.h"
#include "tests/support/TestSupport.h"

// Reads the "volume" property of the player's element through GObject. -1 stays in place if the
// property is not written.
struct AudioPlayerTestAccess {
  static double Volume(const AudioPlayer& player) {
    gdouble dVolume = -1.0;
    g_object_get(player.m_pAudioPlayer, "volume", &dVolume, nullptr);
    return dVolume;
  }
};

namespace {

using testsupport::Fixture;
using testsupport::ScratchDir;
using testsupport::WFixture;
using Clock = std::chrono::steady_clock;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Milliseconds until IsPlaying turns false; -1 when it is still playing
// after `limit` ms.
int MillisecondsUntilStopped(AudioPlayer& player, int limit) {
  // Uses the steady clock, so changes to the wall clock do not affect it, and polls every 10 ms.
  Clock::time_point start = Clock::now();
  for (;;) {
    int elapsed = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (!player.IsPlaying()) return elapsed;
    if (elapsed > limit) return -1;
    Sleep(10);
  }
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Remembers whether the variable existed and its old value, so the destructor can restore it or
  // remove it. Only the name pointer is kept, so the name must outlive the object; string literals
  // do here.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = std::getenv(name);
    m_hadOld = old != nullptr;
    if (m_hadOld) m_old = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (m_hadOld)
      ::setenv(m_name, m_old.c_str(), 1);
    else
      ::unsetenv(m_name);
  }

 private:
  const char* m_name;
  bool m_hadOld = false;
  std::string m_old;
};

// The fixture lengths bound the seek targets used below: 1500 and 1700 ms lie inside both files.
const char* const kMp3 = "player/tone.mp3";  // 2.04 s
const char* const kM4a = "player/tone.m4a";  // 2.00 s

// With nothing loaded every call is harmless. Tell and Play return -1, Stop may be repeated, and
// HasPlayableFragments(nullptr, 0) reports true.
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
  EXPECT_TRUE(player.HasPlayableFragments(nullptr, 0));

  // An empty path and a missing file both fail, and the player stays unloaded.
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

  // Play returns the position it starts from, in milliseconds, which is near 0 for a freshly
  // loaded file.
  int start = player.Play();
  EXPECT_GE(start, 0);
  EXPECT_LT(start, 100);
  EXPECT_TRUE(player.IsPlaying());
  Sleep(300);
  int later = player.Tell();
  // After a 300 ms sleep at least 200 ms must have played, allowing for start-up, and under 1500
  // ms shows the position did not jump.
  EXPECT_GE(later, start + 200) << "the position follows the clock";
  EXPECT_LT(later, 1500);

  // Already playing: left alone, reports where it is.
  int again = player.Play();
  // A second Play does not restart the file; it reports the current position, which moved only
  // slightly since the last reading.
  EXPECT_GE(again, later);
  EXPECT_LT(again, later + 300);
  EXPECT_TRUE(player.IsPlaying());

  // A seek while playing keeps playing and moves the position to within a small margin of the
  // target.
  player.Seek(1500);
  EXPECT_TRUE(player.IsPlaying());
  int moved = player.Tell();
  EXPECT_GE(moved, 1480);
  EXPECT_LT(moved, 1700);

  // About half a second is left, played in real time.
  int waited = MillisecondsUntilStopped(player, 3000);
  // From 1500 ms about half a second remains, so reaching the end must take at least 250 ms. The
  // 3000 ms limit turns a file that never ends into -1.
  EXPECT_GE(waited, 250);
  EXPECT_NE(waited, -1) << "the end of the file ends playing";
  EXPECT_EQ(player.Tell(), -1);

  // At the end it stays loaded and does not start again by itself.
  EXPECT_EQ(player.Play(), -1);
  EXPECT_FALSE(player.IsPlaying());
  // At the end Play returns -1 until a seek moves the position back into the file, and the seek
  // alone does not start playback.
  player.Seek(1700);
  EXPECT_FALSE(player.IsPlaying()) << "a seek does not start playback";
  // Play then starts from the position the seek set.
  int restarted = player.Play();
  EXPECT_GE(restarted, 1680);
  EXPECT_LT(restarted, 1800);
  EXPECT_TRUE(player.IsPlaying());

  player.Stop();
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.Tell(), -1);
  // After Stop nothing is loaded, so Play fails the same way as with no file.
  EXPECT_EQ(player.Play(), -1) << "Stop releases the file";
}

// A seek made while stopped is kept and used as the starting point of the next Play.
TEST_P(PlayerFormats, SeeksWhileStoppedThenPlaysFromThere) {
  AudioPlayer player;
  ASSERT_TRUE(player.Load(WFixture(GetParam())));
  player.Seek(1200);
  EXPECT_FALSE(player.IsPlaying());
  int start = player.Play();
  EXPECT_GE(start, 1180);
  EXPECT_LT(start, 1300);

  // A seek back to the start while playing takes effect at once and keeps playing.
  player.Seek(0);
  int back = player.Tell();
  EXPECT_GE(back, 0);
  EXPECT_LT(back, 150);
  EXPECT_TRUE(player.IsPlaying());
}

// Instances are named "mp3" or "m4a" from the fixture's extension.
INSTANTIATE_TEST_SUITE_P(Mp3AndM4a, PlayerFormats, ::testing::Values(kMp3, kM4a),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).find(".mp3") != std::string::npos ? "mp3" : "m4a";
                         });

// The data is WAVE under an .mp3 name, so the player must go by the content, and it still stops at
// the end of the data.
TEST(AudioPlayer, PlaysWaveDataUnderAnMp3Name) {
  AudioPlayer player;
  ASSERT_TRUE(player.Load(WFixture("wav/s16_stereo.mp3")));  // 0.4 s
  EXPECT_GE(player.Play(), 0);
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_NE(MillisecondsUntilStopped(player, 3000), -1) << "the end of the data ends playing";
}

// Loading while playing replaces the old file. The new file waits stopped with no position, then
// starts near 0.
TEST(AudioPlayer, LoadReplacesTheLoadedFile) {
  AudioPlayer player;
  ASSERT_TRUE(player.Load(WFixture(kMp3)));
  player.Play();
  Sleep(100);
  ASSERT_TRUE(player.Load(WFixture(kM4a)));
  EXPECT_FALSE(player.IsPlaying()) << "a new file waits for Play";
  EXPECT_EQ(player.Tell(), -1);
  int start = player.Play();
  EXPECT_GE(start, 0);
  EXPECT_LT(start, 100);
}

TEST(AudioPlayer, FailedLoadKeepsTheFileLoadedBefore) {
  ScratchDir scratch;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "this is not audio\n";
  testsupport::WriteBytes(scratch.File("text.mp3"), std::vector<unsigned char>(text.begin(), text.end()));
  testsupport::WriteBytes(scratch.File("empty.m4a"), {});
  boost::filesystem::create_directory(scratch.File("folder.mp3"));
  // Four kinds of bad path: a missing file, text with an .mp3 name, an empty file and a directory.
  // Each must fail within 2 s while the current file keeps playing.
  const std::wstring bad[] = {WFixture("player/no-such-file.mp3"), scratch.WFile("text.mp3"),
                              scratch.WFile("empty.m4a"), scratch.WFile("folder.mp3")};

  AudioPlayer player;
  ASSERT_TRUE(player.Load(WFixture(kMp3)));
  player.Play();
  for (const std::wstring& path : bad) {
    SCOPED_TRACE(WSTR2UTF8(path));
    Clock::time_point begun = Clock::now();
    EXPECT_FALSE(player.Load(path));
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(2)) << "a bad file fails at once";
    EXPECT_TRUE(player.IsPlaying()) << "the playing file goes on";
  }
  // A position above 0 after the failed loads shows playback went on through them.
  EXPECT_GT(player.Tell(), 0);

  // A loaded file that is not playing stays ready to play.
  player.Stop();
  // A file loaded but not playing also survives failed loads and then seeks and plays from 800 ms.
  ASSERT_TRUE(player.Load(WFixture(kM4a)));
  EXPECT_FALSE(player.Load(bad[0]));
  EXPECT_FALSE(player.Load(bad[1]));
  player.Seek(800);
  int start = player.Play();
  EXPECT_GE(start, 780);
  EXPECT_LT(start, 900);
}

TEST(AudioPlayer, VolumeIsClampedAndBelongsToTheLoadedFile) {
  AudioPlayer player;
  // This volume is set before any file is loaded, and the Load below does not keep it: each Load
  // starts again at 1.0.
  player.SetVolume(0.3);
  ASSERT_TRUE(player.Load(WFixture(kMp3)));
  EXPECT_DOUBLE_EQ(AudioPlayerTestAccess::Volume(player), 1.0) << "a volume set before Load is not kept";

  // Values are clamped to [0, 1], and NaN becomes 0.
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

// The names hold characters that have a meaning in URIs (#, ?, %, spaces and non-ASCII letters),
// and each copy must still load, seek and play.
TEST(AudioPlayer, NamesThatAreNotValidInAUriPlay) {
  ScratchDir scratch;
  for (const char* name : {"Ünïcødé #1 ?.mp3", "100%25 [mix] & more.m4a"}) {
    SCOPED_TRACE(name);
    // The copy keeps its name's extension and takes the fixture of the same format.
    std::string copy = scratch.CopyFixture(std::string(name).ends_with(".mp3") ? kMp3 : kM4a, name);
    AudioPlayer player;
    ASSERT_TRUE(player.Load(UTF82WSTR(copy)));
    player.Seek(500);
    int start = player.Play();
    EXPECT_GE(start, 480);
    EXPECT_LT(start, 600);
  }
}

// TEVARO_AUDIO_SINK names the sink description the player plays into.
TEST(AudioPlayer, TheAudioSinkIsASetting) {
  {
    // A sink element that does not exist makes Load fail.
    ScopedEnv sink("TEVARO_AUDIO_SINK", "no-such-element-here");
    AudioPlayer player;
    EXPECT_FALSE(player.Load(WFixture(kMp3)));
  }
  {
    // A sink that does not keep time reaches the end at once, so this shows
    // that the setting was used.
    ScopedEnv sink("TEVARO_AUDIO_SINK", "audioconvert ! fakesink sync=false");
    // With sync=false the sink takes data as fast as it comes, so the 2.04 s file ends well under
    // 1.5 s.
    AudioPlayer player;
    ASSERT_TRUE(player.Load(WFixture(kMp3)));
    player.Play();
    int waited = MillisecondsUntilStopped(player, 3000);
    EXPECT_NE(waited, -1);
    EXPECT_LT(waited, 1500);
  }
}

}  // namespace
