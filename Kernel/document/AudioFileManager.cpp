#include "Kernel/document/AudioFileManager.h"

#include <string>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/GraphController.h"
#include "Kernel/document/UndoManager.h"
#include "platform/TextUtils.h"
#include "base/Paths.h"

AudioFileManager::AudioFileManager(FileCtrlrManager* registry) : m_pRegistry(registry) {}

AudioFileManager::~AudioFileManager() {
  while (!m_Files.empty()) CloseAudioFile(m_Files.back().first.get());
}

AudioFile* AudioFileManager::GetAudioFileByIndex(unsigned index) const {
  return index < m_Files.size() ? m_Files[index].first.get() : nullptr;
}

int AudioFileManager::GetAudioFileIndex(const AudioFile* doc) const {
  for (size_t i = 0; i < m_Files.size(); ++i)
    if (m_Files[i].first.get() == doc) return static_cast<int>(i);
  return -1;
}

AudioFile* AudioFileManager::GetAudioFileByID(int id) const {
  for (const auto& entry : m_Files)
    if (entry.first->GetID() == id) return entry.first.get();
  return nullptr;
}

AudioFile* AudioFileManager::GetAudioFileByName(const std::wstring& name) const {
  for (const auto& entry : m_Files)
    if (WStrIEquals(entry.first->GetFileInfo()->FileName, name)) return entry.first.get();
  return nullptr;
}

AudioFile* AudioFileManager::GetAudioFileByPath(const std::wstring& path, const AudioFile* except) const {
  if (path.empty()) return nullptr;
  // By the file, not by the text: on a case-sensitive file system /x/a.mp3
  // and /x/A.mp3 are two files, /x/./a.mp3 and a link to it are one.
  for (const auto& entry : m_Files) {
    if (entry.first.get() == except) continue;
    const FileInfoStruct* info = entry.first->GetFileInfo();
    if (SameFile(info->FilePath, path) || SameFile(info->RealFilePath, path)) return entry.first.get();
  }
  return nullptr;
}

AudioFile* AudioFileManager::CreateAudioFile(const std::wstring& path) {
  if (AudioFile* open = GetAudioFileByPath(path)) return open;
  std::wstring name;
  for (int n = 1;; ++n) {
    name = L"Untitled " + std::to_wstring(n);
    if (!GetAudioFileByName(name)) break;
  }
  int id = m_nNextID++;
  auto doc = std::make_unique<AudioFile>(id, path, name, m_pRegistry);
  auto graph = std::make_unique<GraphController>(doc.get());
  doc->Init(graph.get());
  m_Files.emplace_back(std::move(doc), std::move(graph));
  return m_Files.back().first.get();
}

void AudioFileManager::CloseAudioFile(AudioFile* doc) {
  if (!doc) return;
  // Undo snapshots first, then the fragments: a controller is closed by the
  // last of them to let it go.
  if (UndoManager* undo = doc->GetUndoManager()) {
    undo->ClearUndoStack();
    undo->ClearRedoStack();
  }
  doc->RemoveAllFragments(true);
  for (auto it = m_Files.begin(); it != m_Files.end(); ++it) {
    if (it->first.get() != doc) continue;
    auto closing = std::move(*it);
    m_Files.erase(it);  // out of the list before it goes, so no search meets it
    closing.second.reset();
    closing.first.reset();
    return;
  }
}
