// Plays one audio file from a position at a volume and reports where it is.
// A thin layer over GStreamer's playbin: it loads, starts, stops, moves and
// asks; playback runs inside GStreamer. It is driven from one thread at a
// time, not necessarily the same one: the GStreamer calls it makes are safe
// from any thread, and it waits on the pipeline's bus without a main loop.
#pragma once

#include <string>

struct _GstElement;
class AudioFile;

class AudioPlayer {
 public:
  AudioPlayer();
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Loads `path`, ready to play from its start. False for an empty or missing
  // path and for a file that cannot be played; the file loaded before, if
  // any, then stays loaded as it was.
  bool Load(const std::wstring& path);
  // Starts a loaded file that is not playing; returns Tell().
  int Play();
  // Stops and releases the loaded file.
  void Stop();
  // From Play until the end of the file, an error or Stop.
  bool IsPlaying();
  // The position in milliseconds while playing; -1 otherwise.
  int Tell();
  // Moves to `ms` from the start, playing or not.
  void Seek(int ms);
  // Linear volume, kept within 0 to 1; only for the file loaded now.
  void SetVolume(double v);
  bool HasPlayableFragments(AudioFile* file, int position);

 private:
  friend struct AudioPlayerTestAccess;

  // Reads what the bus has gathered: the end of the stream or an error
  // ends playing.
  void PollBus();
  // Waits, at most the preroll time, until `pipeline` has settled after a
  // state change or a seek; false on an error or when the time runs out.
  bool WaitForPreroll(_GstElement* pipeline);
  void StreamEnded();

  _GstElement* m_pAudioPlayer;
  bool m_bPlaying;
  // The end of the stream was reached and no seek has moved away from it.
  bool m_bAtEnd;
};
