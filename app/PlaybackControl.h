// Playback of the current document from the waveform's cursor: a changed
// document is heard from a copy that has its gains; a 0.1 s timer moves the
// cursor with the player and notices the end.
#pragma once

#include <QObject>
#include <string>

#include "AudioPlayer/AudioPlayer.h"

class BrimmelAppDelegate;
class GraphView;
class QSlider;
class QTimer;
class QToolButton;

class PlaybackControl : public QObject {
  Q_OBJECT

 public:
  PlaybackControl(BrimmelAppDelegate& window, GraphView* graph, QToolButton* playButton, QSlider* volume);
  ~PlaybackControl() override;

  bool isPlaying() { return m_AudioPlayer.IsPlaying(); }
  // Starts playback, or stops it when playing.
  void play();
  void stopPlay();
  void volumeChanged();
  // The user moved the cursor: playback goes on from there.
  void cursorPosChanged();
  // The cursor timer stands still during a long kernel call.
  void pauseCursorTimer();
  void resumeCursorTimer();

 private:
  friend struct EditingToolsTestAccess;

  void cursorTimerFire();
  double volume() const;
  void removePlaybackCopy();
  void dropCursorTimer();

  BrimmelAppDelegate& m_Window;
  GraphView* graphView;
  QToolButton* m_pPlayButton;
  QSlider* m_pVolume;
  AudioPlayer m_AudioPlayer;
  QTimer* cursorTimer = nullptr;
  std::wstring m_sTempPlayerFile;
};
