// New temporary audio files of silence, opened through the controller
// registry and flagged temporary, so that closing the controller removes
// the file. MP3 silence is made of copies of a one-second file of the
// program's "Silence" folder, WAV silence of 8-bit samples after its
// "hdr.wav".
#pragma once

#include <string>

#include "Kernel/document/AudioTypes.h"

class FileCtrlrManager;

class SilenceCreator {
 public:
  explicit SilenceCreator(FileCtrlrManager* registry) : m_pRegistry(registry) {}

  // `seconds` of silence of a kind (MP3 or WAV), or none.
  IFormatController* CreateSilense(ZQFileType type, int sampleRate, bool mono, int seconds);
  // `count` copies of the one-second file for the rate and channel mode.
  IFormatController* CreateMp3Silence(int sampleRate, bool mono, int count);
  // An 8000-byte-a-second WAV file of `seconds` of silence.
  IFormatController* CreateWaveSilence(int seconds);
  // Writes the whole of `source` `count` times into `destination`.
  static bool FileByMultiplying(const std::wstring& source, const std::wstring& destination, int count);
  // The name of the one-second file in the "Silence" folder.
  static std::wstring Mp3SilenceName(int sampleRate, bool mono);

 private:
  // A controller for a finished temporary file, which it then owns; none
  // (and the file removed) when the registry cannot open it.
  IFormatController* OpenSilence(std::wstring path);

  FileCtrlrManager* m_pRegistry;
};
