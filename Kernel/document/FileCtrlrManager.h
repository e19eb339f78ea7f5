// The registry of open format controllers: one controller per exact source
// path, shared by every fragment that uses the path, closed when the last
// document fragment or undo snapshot referring to it is given back.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Kernel/document/AudioTypes.h"
#include "base/Failure.h"
#include "base/Paths.h"

class AudioFile;
class AudioFileManager;

class FileCtrlrManager {
 public:
  // Makes an unopened controller of a kind, or none.
  using ControllerMaker = std::function<IFormatController*(ZQFileType)>;

  // `documents` is the document list whose fragments and undo stacks keep
  // controllers open; none means nothing else refers to them.
  explicit FileCtrlrManager(const AudioFileManager* documents = nullptr);
  // Controllers still registered are neither closed nor deleted: every
  // document is closed before the process ends.
  ~FileCtrlrManager() = default;
  FileCtrlrManager(const FileCtrlrManager&) = delete;
  FileCtrlrManager& operator=(const FileCtrlrManager&) = delete;

  // The controller opened with exactly this path (case-sensitive), or none.
  IFormatController* GetCtrlrByPath(const std::wstring& path) const;
  // The first controller whose source is the file at `path` under any of
  // its names, or none.
  IFormatController* GetCtrlrOfFile(const std::wstring& path) const;
  // The kind of a file from its first 15 bytes and its extension.
  static ZQFileType DetectFileType(const std::wstring& path);
  // The kind from the extension alone: .mp3, .wav and .wave, in any case.
  static ZQFileType DetectFileTypeByExt(const std::wstring& path);

  // The open controller of `path`, or a new one that has opened it, or none
  // with `why` (when given) saying why the file did not open.
  // With `waveform` false a new controller skips pre-computing its waveform:
  // for a caller that needs only the file's frames and gives it back at once.
  IFormatController* CreateFileCtrlr(const std::wstring& path, IProgress* progress, bool waveform = true,
                                     Failure* why = nullptr);
  // A new controller on the file now at `path`, for a caller that has just
  // put a new file there. A controller still open on the old file stays with
  // those who hold it (it reads the bytes it opened) but is no longer handed
  // out for the path, and closing it removes nothing. None when the new file
  // does not open; the old controller is then kept as it was. `placed`, when
  // given, is the identity of the file the caller put there, which the new
  // controller counts as the one it opened. None as well when, once the new
  // controller has read the path, the file there is not `placed` (another
  // program put its own there, or removed it): `changed`, when given, then
  // says why (ReplacedOnDisk), and is none otherwise.
  IFormatController* ReopenFileCtrlr(const std::wstring& path, IProgress* progress,
                                     const FileIdentity* placed = nullptr, Failure* changed = nullptr);
  // A new, unopened, registered controller of kind MP3 or WAV, or none.
  IFormatController* CreateEmptyFileCtrlr(ZQFileType kind);
  // Gives a controller back; it is closed (and a temporary source removed)
  // once no document fragment or undo snapshot refers to it any more.
  void CloseFileCtrlr(IFormatController* ctrlr);

  // Why `doc` must not be written to `destination`: a file its fragments
  // read is not the one its controller opened (another file in its place,
  // other bytes, or removed), nor, when `destination` is the document's own
  // file, the file at its own path, which such a save writes over whether or
  // not a fragment still reads it. Gives the first such controller (in
  // `changed` when given) and none when every file is as it was opened. A
  // controller whose path a save of ours has given a new file reads the bytes
  // it opened and does not count. A check may find a recorded identity sure
  // from then on (ChangeOnDisk).
  Failure ChangedSource(const AudioFile& doc, const std::wstring& destination, IFormatController** changed = nullptr);
  // The same for any controllers.
  Failure ChangedSource(const std::vector<IFormatController*>& ctrlrs, IFormatController** changed = nullptr);
  // Whether `ctrlr` reads the bytes now at `path`: it is a registered
  // controller (not one retired by a save of ours) and the file at `path` is
  // the one it opened, not merely one of the same name.
  bool ReadsFileAt(const IFormatController* ctrlr, const std::wstring& path);

  // Replaces the construction of controllers (NewFormatController).
  void SetControllerMaker(ControllerMaker maker);

 private:
  bool IsReferenced(const IFormatController* ctrlr) const;
  // A new registered controller on the file at `path`, recorded as `placed`
  // when given, else as the file stands there when it opens.
  IFormatController* OpenFileCtrlr(const std::wstring& path, IProgress* progress, bool waveform, Failure* why,
                                   const FileIdentity* placed);

  std::list<IFormatController*> m_Ctrlrs;
  // Controllers whose path a save of ours gave a new file, until they are
  // given back.
  std::list<IFormatController*> m_Replaced;
  // The file each controller opened, as it was when it was opened.
  std::map<IFormatController*, FileIdentity> m_Opened;
  const AudioFileManager* m_pDocuments;
  ControllerMaker m_MakeCtrlr;
};

// A controller taken from the registry, given back when the lease ends:
//   ControllerLease ctrlr(registry, registry->CreateFileCtrlr(path, progress));
//   if (!ctrlr) return error;  // nothing to give back
class ControllerLease {
 public:
  ControllerLease(FileCtrlrManager* registry, IFormatController* ctrlr) : m_pRegistry(registry), m_pCtrlr(ctrlr) {}
  ~ControllerLease() { Reset(); }
  ControllerLease(const ControllerLease&) = delete;
  ControllerLease& operator=(const ControllerLease&) = delete;

  IFormatController* get() const { return m_pCtrlr; }
  IFormatController* operator->() const { return m_pCtrlr; }
  explicit operator bool() const { return m_pCtrlr != nullptr; }
  // Gives the controller back now.
  void Reset() {
    if (m_pCtrlr && m_pRegistry) m_pRegistry->CloseFileCtrlr(m_pCtrlr);
    m_pCtrlr = nullptr;
  }
  // Ends the lease without giving the controller back (a document keeps it).
  IFormatController* Release() { return std::exchange(m_pCtrlr, nullptr); }

 private:
  FileCtrlrManager* m_pRegistry;
  IFormatController* m_pCtrlr;
};
