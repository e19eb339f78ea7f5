#include "Kernel/document/FileCtrlrManager.h"

#include <algorithm>
#include <array>
#include <boost/filesystem/fstream.hpp>
#include <utility>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/AudioFileManager.h"
#include "Kernel/format/ControllerFactory.h"
#include "Kernel/format/IFormatController.h"
#include "base/Paths.h"
#include "base/TempFiles.h"
#include "Kernel/document/UndoManager.h"
#include "platform/TextUtils.h"

namespace {

constexpr size_t kSniffBytes = 15;

ZQFileType KindOfContent(const std::array<unsigned char, kSniffBytes>& b) {
  if (b[0] == 'R' && b[1] == 'I' && b[2] == 'F' && b[3] == 'F')
    // Whatever chunk comes first: recorders put JUNK or bext ahead of "fmt ".
    return std::equal(b.begin() + 8, b.begin() + 12, "WAVE") ? FT_WAV : FT_UNKNOWN;
  if (b[0] == 0xFF && (b[1] & 0xE0) == 0xE0) return FT_MP3;  // MPEG frame sync
  if (b[0] == 'I' && b[1] == 'D' && b[2] == '3') return FT_MP3;
  // An MP4 file begins with its 'ftyp' box: AAC whatever the file's name.
  if (b[4] == 'f' && b[5] == 't' && b[6] == 'y' && b[7] == 'p') return FT_AAC;
  return FT_UNKNOWN;
}

// Why DetectFileType found no kind for `path`.
Failure WhyNoKind(const std::wstring& path) {
  if (path.empty() || !IsRegularFile(path)) return Failure(Failure::Kind::ReadWrite, "not a readable file");
  boost::filesystem::ifstream in(ToFsPath(path), std::ios::binary);
  if (!in.is_open()) return Failure(Failure::Kind::ReadWrite, "cannot open the file");
  std::array<char, kSniffBytes> bytes{};
  in.read(bytes.data(), kSniffBytes);
  if (in.gcount() == 0) return Failure(Failure::Kind::Damaged, "empty file");
  if (in.gcount() < static_cast<std::streamsize>(kSniffBytes)) return Failure(Failure::Kind::Damaged, "file too short");
  return Failure(Failure::Kind::NotThisFormat, "not an MP3, AAC or WAV file");
}

}  // namespace

FileCtrlrManager::FileCtrlrManager(const AudioFileManager* documents)
    : m_pDocuments(documents), m_MakeCtrlr(NewFormatController) {}

void FileCtrlrManager::SetControllerMaker(ControllerMaker maker) {
  m_MakeCtrlr = maker ? std::move(maker) : ControllerMaker(NewFormatController);
}

IFormatController* FileCtrlrManager::GetCtrlrByPath(const std::wstring& path) const {
  for (IFormatController* c : m_Ctrlrs)
    if (c->GetFileInfo()->FilePath == path) return c;
  return nullptr;
}

IFormatController* FileCtrlrManager::GetCtrlrOfFile(const std::wstring& path) const {
  for (IFormatController* c : m_Ctrlrs)
    if (SameFile(c->GetFileInfo()->FilePath, path)) return c;
  return nullptr;
}

ZQFileType FileCtrlrManager::DetectFileType(const std::wstring& path) {
  // Only a regular file is read: a FIFO or a device would block or never end.
  if (path.empty() || !IsRegularFile(path)) return FT_UNKNOWN;
  boost::filesystem::ifstream in(ToFsPath(path), std::ios::binary);
  if (!in.is_open()) return FT_UNKNOWN;
  std::array<unsigned char, kSniffBytes> bytes{};
  in.read(reinterpret_cast<char*>(bytes.data()), kSniffBytes);
  bool complete = in.gcount() == static_cast<std::streamsize>(kSniffBytes);
  in.close();
  if (!complete) return FT_UNKNOWN;
  ZQFileType kind = KindOfContent(bytes);

  // These extensions make a file AAC whatever it holds.
  std::wstring ext = PathExtension(path);
  for (const wchar_t* aac : {L"m4a", L"m4b", L"m4r", L"aac"})
    if (WStrIEquals(ext, aac)) return FT_AAC;
  return kind == FT_UNKNOWN ? DetectFileTypeByExt(path) : kind;
}

ZQFileType FileCtrlrManager::DetectFileTypeByExt(const std::wstring& path) {
  std::wstring ext = FromFsPath(ToFsPath(path).extension());
  if (WStrIEquals(ext, L".mp3")) return FT_MP3;
  if (WStrIEquals(ext, L".wav") || WStrIEquals(ext, L".wave")) return FT_WAV;
  return FT_UNKNOWN;
}

IFormatController* FileCtrlrManager::CreateFileCtrlr(const std::wstring& path, IProgress* progress, bool waveform,
                                                     Failure* why) {
  if (why) *why = Failure();
  if (IFormatController* open = GetCtrlrByPath(path)) return open;
  return OpenFileCtrlr(path, progress, waveform, why, nullptr);
}

IFormatController* FileCtrlrManager::OpenFileCtrlr(const std::wstring& path, IProgress* progress, bool waveform,
                                                   Failure* why, const FileIdentity* placed) {
  ZQFileType kind = DetectFileType(path);
  if (kind != FT_WAV && kind != FT_MP3 && kind != FT_AAC) {
    if (why) *why = WhyNoKind(path);
    return nullptr;
  }
  IFormatController* ctrlr = m_MakeCtrlr(kind);
  if (!ctrlr) return nullptr;
  // Taken before the file is read: a file changed while it opens is not the
  // one opened. The file a save put there is the one its rename put there.
  FileIdentity identity = placed ? *placed : FileIdentity{};
  const bool identified = placed || IdentityOf(path, identity);
  if (!ctrlr->OpenFile(path, waveform, progress)) {
    if (why) *why = ctrlr->OpenFailure();
    delete ctrlr;
    return nullptr;
  }
  m_Ctrlrs.push_back(ctrlr);
  if (identified) m_Opened[ctrlr] = identity;
  return ctrlr;
}

IFormatController* FileCtrlrManager::ReopenFileCtrlr(const std::wstring& path, IProgress* progress,
                                                     const FileIdentity* placed, Failure* changed) {
  if (changed) *changed = Failure();
  IFormatController* old = GetCtrlrByPath(path);
  auto at = old ? m_Ctrlrs.erase(std::find(m_Ctrlrs.begin(), m_Ctrlrs.end(), old)) : m_Ctrlrs.end();
  IFormatController* fresh = OpenFileCtrlr(path, progress, true, nullptr, placed);
  // Asked once the path has been read, whether it opened or not: another
  // program's file put there since the rename is not taken for the caller's.
  // The caller had its bytes in hand: they are not read back for this.
  if (placed) {
    FileIdentity unopened = *placed;
    if (const Failure why = ReplacedOnDisk(path, fresh ? m_Opened[fresh] : unopened)) {
      CloseFileCtrlr(fresh);
      fresh = nullptr;
      if (changed) *changed = why;
    }
  }
  if (!fresh) {
    if (old) m_Ctrlrs.insert(at, old);
    return nullptr;
  }
  if (old) m_Replaced.push_back(old);
  return fresh;
}

IFormatController* FileCtrlrManager::CreateEmptyFileCtrlr(ZQFileType kind) {
  if (kind != FT_MP3 && kind != FT_WAV) return nullptr;
  IFormatController* ctrlr = m_MakeCtrlr(kind);
  if (ctrlr) m_Ctrlrs.push_back(ctrlr);
  return ctrlr;
}

bool FileCtrlrManager::IsReferenced(const IFormatController* ctrlr) const {
  if (!m_pDocuments) return false;
  for (int i = 0, n = m_pDocuments->GetFilesCount(); i < n; ++i) {
    const AudioFile* doc = m_pDocuments->GetAudioFileByIndex(static_cast<unsigned>(i));
    for (IFormatController* used : doc->GetUsedCtrlrs())
      if (used == ctrlr) return true;
    if (const UndoManager* undo = doc->GetUndoManager(); undo && undo->RefersTo(ctrlr)) return true;
  }
  return false;
}

Failure FileCtrlrManager::ChangedSource(const AudioFile& doc, const std::wstring& destination,
                                        IFormatController** changed) {
  std::vector<IFormatController*> ctrlrs;
  for (IFormatController* ctrlr : doc.GetUsedCtrlrs()) ctrlrs.push_back(ctrlr);
  // A save in place writes over the document's file, whether or not a fragment still reads it.
  const std::wstring& own = doc.GetFileInfo()->FilePath;
  if (destination == own || SameFile(destination, own))
    if (IFormatController* ownCtrlr = GetCtrlrByPath(own))
      if (std::find(ctrlrs.begin(), ctrlrs.end(), ownCtrlr) == ctrlrs.end()) ctrlrs.push_back(ownCtrlr);
  return ChangedSource(ctrlrs, changed);
}

Failure FileCtrlrManager::ChangedSource(const std::vector<IFormatController*>& ctrlrs, IFormatController** changed) {
  for (IFormatController* ctrlr : ctrlrs) {
    // Its path holds a file of ours now; it reads what it opened.
    if (std::find(m_Replaced.begin(), m_Replaced.end(), ctrlr) != m_Replaced.end()) continue;
    auto opened = m_Opened.find(ctrlr);
    if (opened == m_Opened.end()) continue;  // not opened from a file here
    const Failure why = ChangeOnDisk(ctrlr->GetFileInfo()->FilePath, opened->second);
    if (!why) continue;
    if (changed) *changed = ctrlr;
    return why;
  }
  return Failure();
}

bool FileCtrlrManager::ReadsFileAt(const IFormatController* ctrlr, const std::wstring& path) {
  if (std::find(m_Ctrlrs.begin(), m_Ctrlrs.end(), ctrlr) == m_Ctrlrs.end()) return false;
  auto opened = m_Opened.find(const_cast<IFormatController*>(ctrlr));
  return opened != m_Opened.end() && !ChangeOnDisk(path, opened->second);
}

void FileCtrlrManager::CloseFileCtrlr(IFormatController* ctrlr) {
  if (!ctrlr) return;
  auto it = std::find(m_Ctrlrs.begin(), m_Ctrlrs.end(), ctrlr);
  auto replaced = std::find(m_Replaced.begin(), m_Replaced.end(), ctrlr);
  if (it == m_Ctrlrs.end() && replaced == m_Replaced.end()) return;
  if (IsReferenced(ctrlr)) return;
  std::wstring tempSource;
  if (it != m_Ctrlrs.end()) {
    m_Ctrlrs.erase(it);
    if (const FileInfoStruct* info = ctrlr->GetFileInfo(); info && info->IsTemp) tempSource = info->FilePath;
  } else {
    m_Replaced.erase(replaced);  // its path holds another controller's file now
  }
  m_Opened.erase(ctrlr);
  delete ctrlr;
  if (!tempSource.empty()) RemoveFile(tempSource);  // a failure leaves the file, silently
}
