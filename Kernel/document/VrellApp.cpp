#include "Kernel/document/VrellApp.h"

#include <algorithm>
#include <climits>

#include "Kernel/document/AudioFile.h"
#include "Kernel/format/IFormatController.h"
#include "base/Paths.h"

VrellApp::VrellApp()
    : m_FileCtrlrManager(&m_AudioFileManager),
      m_AudioFileManager(&m_FileCtrlrManager),
      m_SilenceCreator(&m_FileCtrlrManager) {}

AudioFile* VrellApp::OpenFile(const std::wstring& path, IProgress* progress, Failure* why) {
  // A file already open stays as it is: a second fragment over it, or a
  // failed reopen closing it, would change the user's document.
  if (AudioFile* open = m_AudioFileManager.GetAudioFileByPath(path)) return open;
  AudioFile* doc = m_AudioFileManager.CreateAudioFile(path);
  if (path.empty()) return doc;
  IFormatController* ctrlr = m_FileCtrlrManager.CreateFileCtrlr(path, progress, true, why);
  if (!ctrlr) {
    m_AudioFileManager.CloseAudioFile(doc);
    return nullptr;
  }
  int length = static_cast<int>(std::min<uint32_t>(ctrlr->GetFileInfo()->Length, INT_MAX));
  doc->InsertFragment(0, ctrlr, 0, length, false);
  std::wstring name = PathFileName(path);
  if (!name.empty()) doc->SetFileName(name);
  return doc;
}

void VrellApp::CloseFile(AudioFile* doc) {
  if (doc) m_AudioFileManager.CloseAudioFile(doc);
}

VrellApp* wxGetApp() {
  static VrellApp app;
  return &app;
}
