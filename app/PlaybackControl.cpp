/*
 * Drives an AudioPlayer from the play button and the volume slider, starting from the graph view's
 * cursor. When the document is modified, it plays a temporary copy with the gains applied. The
 * load and the seek run as the window's long work, between showPropgress(true) and
 * showPropgress(false). After that, a repeating timer copies the player's position into the
 * cursor. stopPlay, the timer's end check and the destructor all remove the playback copy, so a
 * copy lasts only as long as its playback.
 */
#include "app/PlaybackControl.h"

#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "Kernel/document/AudioFile.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/document/VrellApp.h"
#include "app/BrimmelAppDelegate.h"
#include "app/GraphView.h"
#include "app/ToolbarItems.h"
#include "base/TempFiles.h"

namespace {

constexpr int kCursorTimerMs = 100;

}  // namespace

PlaybackControl::PlaybackControl(BrimmelAppDelegate& window, GraphView* graph, QToolButton* playButton, QSlider* volume)
    : m_Window(window), graphView(graph), m_pPlayButton(playButton), m_pVolume(volume) {
  connect(m_pPlayButton, &QToolButton::clicked, this, &PlaybackControl::play);
  connect(m_pVolume, &QSlider::valueChanged, this, &PlaybackControl::volumeChanged);
}

PlaybackControl::~PlaybackControl() { removePlaybackCopy(); }

void PlaybackControl::cursorPosChanged() {
  // A cursor of -1 (none) seeks to 0. While stopped nothing happens, since play reads the cursor
  // itself when it starts.
  if (m_AudioPlayer.IsPlaying()) m_AudioPlayer.Seek(std::max(graphView->cursorPos(), 0));
}

void PlaybackControl::cursorTimerFire() {
  // If the document is gone or the player is no longer playing, the tick stops playback. That
  // restores the blinking cursor and drops this timer.
  if (m_Window.currentAudioFile() && m_AudioPlayer.IsPlaying())
    graphView->setCursorPos(m_AudioPlayer.Tell());
  else
    stopPlay();
}

double PlaybackControl::volume() const {
  const int range = m_pVolume->maximum() - m_pVolume->minimum();
  // Maps the slider onto 0 to 1: a range of 0 to 100 at value 25 gives 0.25. An empty range plays
  // at full volume.
  return range > 0 ? double(m_pVolume->value() - m_pVolume->minimum()) / range : 1.0;
}

void PlaybackControl::dropCursorTimer() {
  if (!cursorTimer) return;
  // The timer may be the one whose tick is running now.
  cursorTimer->stop();
  cursorTimer->deleteLater();
  // Cleared at once, so pause and resume no longer reach the old timer.
  cursorTimer = nullptr;
}

void PlaybackControl::removePlaybackCopy() {
  if (m_sTempPlayerFile.empty()) return;
  RemoveFile(m_sTempPlayerFile);
  m_sTempPlayerFile.clear();
}

void PlaybackControl::play() {
  AudioFile* doc = m_Window.currentAudioFile();
  if (!doc) return;
  // A press while playing acts as stop.
  if (m_AudioPlayer.IsPlaying()) {
    stopPlay();
    return;
  }
  // A copy left from an earlier run is removed first, so at most one exists.
  removePlaybackCopy();
  const std::wstring path = doc->GetFileInfo()->FilePath;
  // The gains are heard from a copy that has them; the document stays as it is.
  if (doc->IsModified()) m_sTempPlayerFile = CreateTempFile(TempPatternLike(L"ZQG%%%%%%%%", path));
  const std::wstring copy = m_sTempPlayerFile;
  // Read before the work starts; -1 plays from the beginning.
  const int from = std::max(graphView->cursorPos(), 0);
  bool copied = false;
  bool loaded = false;
  // Loading and seeking wait until GStreamer has prerolled, which takes a
  // while on a long file, so they are long work too: the window paints and
  // drops input until playback starts, and nothing else reaches the player
  // meanwhile.
  m_Window.showPropgress(true);
  m_Window.runLongWork([&] {
    // With no copy or a non-empty error from the gain service, copied stays false and the user's
    // path is loaded instead, without the gains.
    copied = !copy.empty() && wxGetApp()->GetGainModifier()->ApplyTheGain(doc, copy, true, nullptr).empty();
    loaded = m_AudioPlayer.Load(copied ? copy : path);
    if (loaded) m_AudioPlayer.Seek(from);
  });
  // A copy that went unused or failed is removed now rather than at stop.
  if (!copied || !loaded) removePlaybackCopy();
  if (!loaded) {
    m_Window.showPropgress(false);
    return;
  }
  m_AudioPlayer.SetVolume(volume());
  m_AudioPlayer.Play();
  m_Window.showPropgress(false);
  graphView->setCursorBlink(false);
  m_pPlayButton->setIcon(ShellIcon("stop.png"));
  // A timer from an earlier run is dropped so only one ticks.
  dropCursorTimer();
  cursorTimer = new QTimer(this);
  cursorTimer->setInterval(kCursorTimerMs);
  connect(cursorTimer, &QTimer::timeout, this, &PlaybackControl::cursorTimerFire);
  cursorTimer->start();
}

void PlaybackControl::stopPlay() {
  m_AudioPlayer.Stop();
  graphView->setCursorBlink(true);
  dropCursorTimer();
  m_pPlayButton->setIcon(ShellIcon("play.png"));
  removePlaybackCopy();
}

void PlaybackControl::pauseCursorTimer() {
  // stop keeps the interval, and start then waits a full interval again.
  if (cursorTimer) cursorTimer->stop();
}

void PlaybackControl::resumeCursorTimer() {
  if (cursorTimer) cursorTimer->start();
}

void PlaybackControl::volumeChanged() { m_AudioPlayer.SetVolume(volume()); }
