// Saving and closing the open documents: saving the current one, every
// changed one or the current one under another name; closing a document
// with its save prompt; closing them all when the window closes.
// Prompts and dialogs that complete later name their document by id, so a
// document closed meanwhile is never acted on.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <string>

#include "base/Paths.h"
#include "base/TempFiles.h"

class AudioFile;
class BrimmelAppDelegate;
class FileListControl;

class SavingAndClosing : public QObject {
  Q_OBJECT

 public:
  SavingAndClosing(BrimmelAppDelegate& window, FileListControl* fileList);

  enum class SaveAnswer { Save = 1000, Cancel = 1001, DontSave = 1002 };
  // Asks whether to save a changed document before it closes and hands the
  // answer to `done`: before returning when `modal`, later for a
  // window-modal sheet. Tests put their own in place of the message box.
  using SavePrompt = std::function<void(const QString& fileName, bool modal, std::function<void(SaveAnswer)> done)>;
  void setSavePrompt(SavePrompt prompt) { m_SavePrompt = std::move(prompt); }
  // The save dialog, proposing `proposedPath`; `done` gets the chosen path
  // (empty when cancelled): before returning when `modal`, later otherwise.
  using SavePanel =
      std::function<void(const QString& proposedPath, bool modal, std::function<void(const QString&)> done)>;
  void setSavePanel(SavePanel panel) { m_SavePanel = std::move(panel); }
  // Puts a working copy's content in place of the user's file at a long
  // path, asking `mayReplace` right before the rename, and gives the
  // identity of the file it put there in `placed`; tests put their own in
  // place of ReplaceFileWithCopy.
  using CopyBack = std::function<bool(const std::wstring& copy, const std::wstring& path, const MayReplace& mayReplace,
                                      FileIdentity* placed)>;
  void setCopyBack(CopyBack copyBack) { m_CopyBack = std::move(copyBack); }

  // The user's file of a document that works on a copy, as it was when the
  // copy was made: a save through the copy is refused, and its copy back
  // not renamed into place, once the file at that path is another or holds
  // other bytes.
  void setUserFile(int docID, const FileIdentity& identity) { m_UserFiles[docID] = identity; }

  // `shownPath`, when given, is the file the user chose, which `path` stands for.
  bool saveFile(AudioFile* doc, const std::wstring& path, const std::wstring& shownPath = std::wstring());
  void onSave();
  void onSaveAll();
  void onSaveAs();
  void applyChanges(AudioFile* doc, bool modal);
  void didEndSaveSheet(const QString& chosenPath, int docID);
  void setFileModified(AudioFile* doc, bool modified);
  bool hasModifiedFiles() const;
  // False when the user cancelled the close or a save it asked for failed.
  bool closeFile(AudioFile* doc, bool checkModification, bool modal);
  void closeAlertDidEnd(SaveAnswer answer, int docID);
  bool closeAllFiles();
  void onCloseAll();
  void closeButtonAction(int row);

 private:
  // The document is now the file at `workPath`, the user's `userPath`:
  // `placed` when the copy back put that file there, else as it stands.
  void becomeFile(AudioFile* doc, const std::wstring& workPath, const std::wstring& userPath,
                  const FileIdentity* placed = nullptr);
  // The copy back of a save through a working copy, as long work: a long
  // file takes a while to copy. `placed` gets the identity of the file put
  // in place.
  bool copyBack(const std::wstring& copy, const std::wstring& path, const MayReplace& mayReplace, FileIdentity& placed);
  // The message refusing a save through the document's working copy when
  // its user's file changed on disk since it was recorded; empty otherwise.
  std::wstring userFileChange(const AudioFile& doc);
  // Records the document's user's file: `placed` when given, else the file
  // at its path as it stands.
  void takeUserFile(const AudioFile& doc, const FileIdentity* placed = nullptr);

  BrimmelAppDelegate& m_Window;
  FileListControl* m_pFileList;
  SavePrompt m_SavePrompt;
  SavePanel m_SavePanel;
  CopyBack m_CopyBack;
  // By document id, for the documents that work on a copy.
  std::map<int, FileIdentity> m_UserFiles;
};
