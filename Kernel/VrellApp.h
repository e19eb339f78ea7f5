// The kernel's application object: it holds the kernel's services for the
// life of the process and opens and closes documents.
#pragma once

#include <string>

#include "Kernel/AudioFileManager.h"
#include "Kernel/AudioSaver.h"
#include "Kernel/AudioTypes.h"
#include "Kernel/FileCtrlrManager.h"
#include "Kernel/GainModifier.h"
#include "Kernel/Preferences.h"

class AudioFile;

class VrellApp {
 public:
  // Parts are built in member order and destroyed in reverse; destroying
  // them closes no document and deletes no controller.
  VrellApp();
  ~VrellApp() = default;
  VrellApp(const VrellApp&) = delete;
  VrellApp& operator=(const VrellApp&) = delete;

  virtual bool OnInit() { return true; }
  virtual Preferences* GetPreferences() { return &m_Preferences; }

  AudioFileManager* GetAudioFileManager() { return &m_AudioFileManager; }
  FileCtrlrManager* GetFileCtrlrManager() { return &m_FileCtrlrManager; }
  AudioSaver* GetAudioSaver() { return &m_AudioSaver; }
  GainModifier* GetGainModifier() { return &m_GainModifier; }
  void SetPreferences(const Preferences& preferences) { m_Preferences = preferences; }

  // A new document holding the whole file, or the open document of `path`;
  // none when no controller can be made for the file. An empty path gives
  // an empty document.
  AudioFile* OpenFile(const std::wstring& path, IProgress* progress);
  void CloseFile(AudioFile* doc);

 private:
  Preferences m_Preferences;
  AudioFileManager m_AudioFileManager;
  FileCtrlrManager m_FileCtrlrManager;
  AudioSaver m_AudioSaver;
  GainModifier m_GainModifier;
};

// The process's one application object, built on first use.
VrellApp* wxGetApp();
