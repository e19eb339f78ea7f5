// The open documents in creation order, each with its GraphController.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

class AudioFile;
class FileCtrlrManager;
class GraphController;

class AudioFileManager {
 public:
  // `registry` receives the controllers that closing documents give back.
  explicit AudioFileManager(FileCtrlrManager* registry = nullptr);
  // The shell closes every document first; any still open is closed here,
  // the newest first, so the registry must outlive the list.
  ~AudioFileManager();
  AudioFileManager(const AudioFileManager&) = delete;
  AudioFileManager& operator=(const AudioFileManager&) = delete;

  int GetFilesCount() const { return static_cast<int>(m_Files.size()); }
  AudioFile* GetAudioFileByIndex(unsigned index) const;
  int GetAudioFileIndex(const AudioFile* doc) const;
  AudioFile* GetAudioFileByID(int id) const;
  // Names compare case-insensitively.
  AudioFile* GetAudioFileByName(const std::wstring& name) const;
  // The first document, `except` aside, whose working path or user's path
  // is `path` or names the same file: a file is open in one document only,
  // whichever of its names (a hard or a symbolic link) it was opened by.
  AudioFile* GetAudioFileByPath(const std::wstring& path, const AudioFile* except = nullptr) const;
  // A new empty document named "Untitled %d", or the open one of `path`.
  AudioFile* CreateAudioFile(const std::wstring& path);
  // Empties the document's undo stacks, gives its controllers back and
  // deletes it with its GraphController.
  void CloseAudioFile(AudioFile* doc);

 private:
  FileCtrlrManager* m_pRegistry;
  int m_nNextID = 1;
  // A pair goes as a whole: its GraphController first, then its document.
  std::vector<std::pair<std::unique_ptr<AudioFile>, std::unique_ptr<GraphController>>> m_Files;
};
