// The kernel's application object: it holds the kernel's services for the
// life of the process and opens and closes documents.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "Kernel/document/AudioFileManager.h"
#include "Kernel/service/AudioSaver.h"
#include "Kernel/document/AudioTypes.h"
#include "Kernel/service/ClipBoard.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/document/Preferences.h"
#include "Kernel/service/SilenceCreator.h"
#include "Kernel/service/SilenceProcessor.h"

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
  SilenceProcessor* GetSilenceProcessor() { return &m_SilenceProcessor; }
  SilenceCreator* GetSilenceCreator() { return &m_SilenceCreator; }
  ClipBoard* GetClipBoard() { return &m_ClipBoard; }
  void SetPreferences(const Preferences& preferences) { m_Preferences = preferences; }

  // A new document holding the whole file, or the open document of `path`;
  // none when no controller can be made for the file, with `why` (when
  // given) saying why it did not open. An empty path gives an empty document.
  AudioFile* OpenFile(const std::wstring& path, IProgress* progress, Failure* why = nullptr);
  void CloseFile(AudioFile* doc);

  // Fragment editing with the kernel's clip slot; the window has no command
  // that calls these. Texts are "" on success, else what went wrong.
  // The range [start, start + length) becomes the clip.
  bool CopyFragment(AudioFile* doc, int start, int length);
  // Inserts a fresh copy of the clip at `pos` (at the end when `pos` is
  // outside the document); `newPos` is where the clip ends.
  std::wstring PasteFragment(AudioFile* doc, int pos, int& newPos);
  bool CanPaste() const { return m_ClipBoard.CanPop(); }
  std::wstring InsertFragment(AudioFile* doc, int pos, const AudioFragment& fragment);
  // Write a range of a document, or documents one after the other, as a new
  // file at `outPath`: never over an open document's file or a source, and
  // only a complete file takes the path's place.
  bool CreateAudioFileFromFragment(AudioFile* doc, int start, int length, const std::wstring& outPath,
                                   IProgress* progress);
  // A join of streams that do not fit together (kind, MPEG version and
  // layer, rate, channel count) is refused, with the reason in `refusal`.
  bool JoinAudioFiles(const std::list<AudioFile*>& documents, const std::wstring& outPath, IProgress* progress,
                      std::wstring* refusal = nullptr);
  // Writes the document to its own file and continues it there.
  bool SaveFile(AudioFile* doc, IProgress* progress);
  // The kind from the extension: .mp3, .wav, .wave and, unlike the
  // registry's, .cue.
  static ZQFileType DetectFileTypeByExt(const std::wstring& path);
  bool CutFragment(AudioFile*, int, int) { return false; }

  // Writing `path` changes no file that an open document or an open
  // controller uses, under any of its names (another spelling, a hard or a
  // symbolic link). `writer`, the document written there, does not count
  // itself; its sources do.
  bool OutputPathFree(const std::wstring& path, const AudioFile* writer = nullptr) const;

 private:
  // The pieces, and the tag texts when given, written as a new file.
  bool WriteNewFile(const std::vector<AudioFragment>& pieces, const FileInfoStruct* tags, const std::wstring& outPath,
                    IProgress* progress);

  Preferences m_Preferences;
  // The registry outlives the documents, which give their controllers back to it.
  FileCtrlrManager m_FileCtrlrManager;
  AudioFileManager m_AudioFileManager;
  AudioSaver m_AudioSaver;
  GainModifier m_GainModifier;
  SilenceProcessor m_SilenceProcessor;
  SilenceCreator m_SilenceCreator;
  ClipBoard m_ClipBoard;
};

// The process's one application object, built on first use.
VrellApp* wxGetApp();
