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
#include "base/Paths.h"
#include "base/TempFiles.h"

namespace {

constexpr int kCursorTimerMs = 100;

// A new empty file "ZQG" and eight random hexadecimal digits, followed by
// the extension of `path`, in the private temporary directory.
std::wstring NewPlaybackCopyPath(const std::wstring& path) {
  const std::wstring extension = PathExtension(path);
  return CreateTempFile(L"ZQG%%%%%%%%" + (extension.empty() ? std::wstring() : L"." + extension));
}

}  // namespace

PlaybackControl::PlaybackControl(BrimmelAppDelegate& window, GraphView* graph, QToolButton* playButton, QSlider* volume)
    : m_Window(window), graphView(graph), m_pPlayButton(playButton), m_pVolume(volume) {
  connect(m_pPlayButton, &QToolButton::clicked, this, &PlaybackControl::play);
  connect(m_pVolume, &QSlider::valueChanged, this, &PlaybackControl::volumeChanged);
}

PlaybackControl::~PlaybackControl() { removePlaybackCopy(); }

void PlaybackControl::cursorPosChanged() {
  if (m_AudioPlayer.IsPlaying()) m_AudioPlayer.Seek(std::max(graphView->cursorPos(), 0));
}

void PlaybackControl::cursorTimerFire() {
  if (m_Window.currentAudioFile() && m_AudioPlayer.IsPlaying())
    graphView->setCursorPos(m_AudioPlayer.Tell());
  else
    stopPlay();
}

double PlaybackControl::volume() const {
  const int range = m_pVolume->maximum() - m_pVolume->minimum();
  return range > 0 ? double(m_pVolume->value() - m_pVolume->minimum()) / range : 1.0;
}

void PlaybackControl::dropCursorTimer() {
  if (!cursorTimer) return;
  // The timer may be the one whose tick is running now.
  cursorTimer->stop();
  cursorTimer->deleteLater();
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
  if (m_AudioPlayer.IsPlaying()) {
    stopPlay();
    return;
  }
  removePlaybackCopy();
  std::wstring path = doc->GetFileInfo()->FilePath;
  if (doc->IsModified()) {
    // The gains are heard from a copy that has them; the document stays as it is.
    const std::wstring copy = NewPlaybackCopyPath(path);
    if (!copy.empty()) {
      m_Window.showPropgress(true);
      std::wstring error;
      m_Window.runLongWork(
          [&error, doc, &copy] { error = wxGetApp()->GetGainModifier()->ApplyTheGain(doc, copy, true, nullptr); });
      m_Window.showPropgress(false);
      m_sTempPlayerFile = copy;
      if (error.empty())
        path = copy;
      else
        removePlaybackCopy();
    }
  }
  if (!m_AudioPlayer.Load(path)) {
    removePlaybackCopy();
    return;
  }
  m_AudioPlayer.Seek(std::max(graphView->cursorPos(), 0));
  m_AudioPlayer.SetVolume(volume());
  m_AudioPlayer.Play();
  graphView->setCursorBlink(false);
  m_pPlayButton->setIcon(ShellIcon("stop.png"));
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
  if (cursorTimer) cursorTimer->stop();
}

void PlaybackControl::resumeCursorTimer() {
  if (cursorTimer) cursorTimer->start();
}

void PlaybackControl::volumeChanged() { m_AudioPlayer.SetVolume(volume()); }
