/*
 * Saves documents by having the gain service write their gains to a file as long work. It also
 * closes documents, asking first about unsaved changes. A document at a long path works on a
 * temporary FilePath while RealFilePath names the user's file. Saving over such a document writes
 * the working copy and then copies it back, checking against an identity recorded per document id
 * in m_UserFiles that the user's file has not changed meanwhile. Dialogs run either modally or as
 * window-modal sheets whose answer arrives later by document id. m_SavePrompt, m_SavePanel and
 * m_CopyBack can replace the prompt, the panel and the copy-back step.
 */
#include "app/SavingAndClosing.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QUndoStack>
#include <boost/filesystem/operations.hpp>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/AudioFileManager.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/document/GraphController.h"
#include "base/Failure.h"
#include "base/Paths.h"
#include "base/TempFiles.h"
#include "base/Utf8.h"
#include "Kernel/document/VrellApp.h"
#include "platform/QtStrings.h"
#include "platform/TextUtils.h"
#include "app/BrimmelAppDelegate.h"
#include "app/LongPaths.h"
#include "app/PlaybackControl.h"
#include "app/FileListControl.h"
#include "app/ShellText.h"

namespace {

using SaveAnswer = SavingAndClosing::SaveAnswer;

const wchar_t kUnableToApply[] = L"Unable to apply the gain. %s";
const wchar_t kUnableToReplace[] = L"Unable to write the file %s.";
const wchar_t kOpenElsewhere[] = L"Unable to save as %s: the file is open in another document.";

AudioFileManager* Documents() { return wxGetApp()->GetAudioFileManager(); }

// The gain service's text without the words the message begins with: its
// "Unable to apply gain." would say them twice.
std::wstring WithoutOwnWords(const std::wstring& text) {
  // Both spellings are tried. For example, "Unable to apply gain. Unable to save result." gives
  // "Unable to save result.", and a text that is only the prefix gives an empty string.
  for (const std::wstring own : {L"Unable to apply the gain.", L"Unable to apply gain."}) {
    if (text.rfind(own, 0) != 0) continue;
    const size_t rest = text.find_first_not_of(L' ', own.size());
    return rest == std::wstring::npos ? std::wstring() : text.substr(rest);
  }
  return text;
}

// "Unable to apply the gain. Unable to save result. (song.mp3: read-only folder)":
// with several files saved at once, each message says which file it is about
// (unless `text` names it) and, where the file system shows it, why `target`
// could not be written with the size of `source`. Without any reason the
// service's own words stay.
std::wstring ApplyFailure(const std::wstring& text, const std::wstring& name, const std::wstring& target,
                          const std::wstring& source) {
  boost::system::error_code ec;
  // A source size that cannot be read is passed as 0.
  const uintmax_t size = boost::filesystem::file_size(ToFsPath(source), ec);
  const Failure why = WhyNotWritable(target, ec ? 0 : size);
  std::wstring detail = WithoutOwnWords(text);
  // With neither a remaining detail nor a reason, the whole text is kept, so the message never
  // ends up empty.
  if (detail.empty() && !why) detail = text;
  // The name is left out when none is given or the text already mentions it. With no name and no
  // reason, there are no parentheses.
  std::wstring about = name.empty() || text.find(name) != std::wstring::npos ? std::wstring() : name;
  if (why) about += (about.empty() ? L"" : L": ") + UTF82WSTR(why.Text());
  if (!about.empty()) about = L"(" + about + L")";
  if (!detail.empty() && !about.empty()) detail += L" ";
  return FormatMessage(kUnableToApply, detail + about);
}

bool HasWorkingCopy(const FileInfoStruct& info) {
  // An empty RealFilePath, or one equal to FilePath, means the document works on the user's file
  // itself.
  return !info.RealFilePath.empty() && info.RealFilePath != info.FilePath;
}

// `path` ending in `extension`, which is added when the name has another.
QString WithExtension(const QString& path, const QString& extension) {
  if (path.isEmpty() || extension.isEmpty()) return path;
  // Compared without regard to case. "a.wav" with the extension of "b.mp3" gains it and becomes
  // "a.wav.mp3".
  if (WStrIEquals(PathExtension(NSSTR2WSTR(path)), NSSTR2WSTR(extension))) return path;
  return path + '.' + extension;
}

// Runs `dialog` modally, calling `done` before returning, or as a
// window-modal sheet whose `done` comes when it ends; `result` reads the
// answer before the dialog goes.
template <typename Result>
void RunDialog(QDialog* dialog, bool modal, std::function<Result()> result, std::function<void(Result)> done) {
  if (modal) {
    dialog->exec();
    // The answer is read before delete because result() reads the dialog. done runs after the
    // delete and gets only the answer.
    const Result answer = result();
    delete dialog;
    done(answer);
    return;
  }
  dialog->setWindowModality(Qt::WindowModal);
  // The dialog is the context, so the connection goes with it. deleteLater is used because
  // finished is emitted from inside the dialog.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, result, done] {
    const Result answer = result();
    dialog->deleteLater();
    done(answer);
  });
  dialog->open();
}

void RunSavePrompt(QWidget* window, const QString& name, bool modal, std::function<void(SaveAnswer)> done) {
  auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(),
                              QObject::tr("Do you want to save the changes you made in the file \"%1\"?").arg(name),
                              QMessageBox::NoButton, window);
  box->setInformativeText(QObject::tr("Your changes will be lost if you don't save them."));
  QPushButton* save = box->addButton(QObject::tr("Save"), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
  QPushButton* dontSave = box->addButton(QObject::tr("Don't Save"), QMessageBox::DestructiveRole);
  box->setDefaultButton(save);
  box->setEscapeButton(cancel);
  RunDialog<SaveAnswer>(
      box, modal,
      [box, save, dontSave] {
        const QAbstractButton* clicked = box->clickedButton();
        if (clicked == save) return SaveAnswer::Save;
        if (clicked == dontSave) return SaveAnswer::DontSave;
        // Escape, closing the box or any other button counts as Cancel.
        return SaveAnswer::Cancel;
      },
      std::move(done));
}

void RunSavePanel(QWidget* window, const QString& proposed, bool modal, std::function<void(const QString&)> done) {
  const QFileInfo place(proposed);
  auto* dialog = new QFileDialog(window, QObject::tr("Save As"), place.path());
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(place.suffix());
  dialog->selectFile(place.fileName());
  RunDialog<QString>(
      dialog, modal,
      [dialog] {
        // A rejected panel gives an empty path, which the caller ignores.
        if (dialog->result() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return QString();
        return dialog->selectedFiles().first();
      },
      std::move(done));
}

}  // namespace

SavingAndClosing::SavingAndClosing(BrimmelAppDelegate& window, FileListControl* fileList)
    : m_Window(window), m_pFileList(fileList) {
  connect(m_pFileList, &FileListControl::closeButtonClicked, this, &SavingAndClosing::closeButtonAction);
}

bool SavingAndClosing::saveFile(AudioFile* doc, const std::wstring& path, const std::wstring& shownPath) {
  if (!doc) return false;
  // An unmodified document counts as saved without writing anything.
  if (!doc->IsModified()) return true;
  const FileInfoStruct& info = *doc->GetFileInfo();
  // Such a save ends by writing the working copy over the user's file.
  const bool throughCopy = path == info.FilePath && HasWorkingCopy(info);
  if (throughCopy) {
    // Checked before writing, so the gains are not written for a user file that has changed on
    // disk.
    if (const std::wstring changed = userFileChange(*doc); !changed.empty()) {
      ZQMessageBox(changed);
      return false;
    }
  }
  m_Window.showPropgress(true);
  std::wstring error;
  m_Window.runLongWork(
      [&error, doc, &path] { error = wxGetApp()->GetGainModifier()->ApplyTheGain(doc, path, false, nullptr); });
  m_Window.showPropgress(false);
  // The service reports success with empty text.
  if (!error.empty()) {
    const bool own = path == info.FilePath;
    // For a foreign target the shown path names the file, since path may be a temporary file.
    const std::wstring name = own ? info.FileName : PathFileName(shownPath.empty() ? path : shownPath);
    ZQMessageBox(ApplyFailure(error, name, path, info.FilePath));
    return false;
  }
  if (throughCopy) {
    // The user's file may be replaced while the gains are written or while
    // they are copied back: asked again right before the rename.
    std::wstring failure = userFileChange(*doc);
    FileIdentity placed;
    // If the check inside copyBack refuses, failure already holds its message. Only a copy-back
    // that fails for another reason gets the generic write message.
    if (failure.empty() &&
        !copyBack(
            info.FilePath, info.RealFilePath, [&] { return (failure = userFileChange(*doc)).empty(); }, placed) &&
        failure.empty())
      failure = ApplyFailure(FormatMessage(kUnableToReplace, info.RealFilePath), L"", info.RealFilePath, info.FilePath);
    if (!failure.empty()) {
      // The gains are in the working copy only: the document stays changed,
      // so a later save tries again and closing asks first.
      ZQMessageBox(failure);
      setFileModified(doc, true);
      return false;
    }
    // The identity of the file just placed is what later checks compare against.
    takeUserFile(*doc, &placed);
  }
  setFileModified(doc, false);
  // Reached only on success; every failing path has returned with the undo history kept.
  if (GraphController* graph = doc->GetGraphCtrlr()) graph->GetUndoManager()->clear();
  if (doc == m_Window.currentAudioFile()) {
    m_Window.prepareDataForDrawing();
    m_Window.selectionChanged();
  }
  return true;
}

void SavingAndClosing::onSave() {
  AudioFile* doc = m_Window.currentAudioFile();
  // Saves to the document's own path; a missing or unmodified document is skipped.
  if (doc && doc->IsModified()) saveFile(doc, doc->GetFileInfo()->FilePath);
}

void SavingAndClosing::onSaveAll() {
  AudioFileManager* documents = Documents();
  const int count = documents->GetFilesCount();
  // saveFile reports each failure itself, and a failure does not stop the loop.
  for (int i = 0; i < count; ++i) {
    AudioFile* doc = documents->GetAudioFileByIndex(unsigned(i));
    if (doc && doc->IsModified()) saveFile(doc, doc->GetFileInfo()->FilePath);
  }
}

void SavingAndClosing::onSaveAs() {
  AudioFile* doc = m_Window.currentAudioFile();
  if (doc && doc->IsModified()) applyChanges(doc, false);
}

void SavingAndClosing::applyChanges(AudioFile* doc, bool modal) {
  if (!doc || !doc->IsModified()) return;
  if (m_Window.playback().isPlaying()) m_Window.stopPlay();
  const QString proposed = WSTR2NSSTR(doc->GetFileInfo()->RealFilePath);
  const int id = doc->GetID();
  // The callback gets the id, not the pointer: a sheet ends later, and the document may be closed
  // by then.
  auto done = [this, id](const QString& chosen) { didEndSaveSheet(chosen, id); };
  if (m_SavePanel)
    m_SavePanel(proposed, modal, done);
  else
    RunSavePanel(&m_Window, proposed, modal, done);
}

void SavingAndClosing::didEndSaveSheet(const QString& chosenPath, int docID) {
  AudioFile* doc = Documents()->GetAudioFileByID(docID);
  if (!doc || chosenPath.isEmpty()) return;
  // The saved file keeps its kind's extension.
  const QString chosen = WithExtension(chosenPath, WSTR2NSSTR(PathExtension(doc->GetFileInfo()->RealFilePath)));
  const std::wstring target = NSSTR2WSTR(chosen);
  // Choosing the document's own file is an ordinary save. The file of any other open document is
  // refused.
  if (AudioFile* user = Documents()->GetAudioFileByPath(target)) {
    if (user == doc)
      saveFile(doc, doc->GetFileInfo()->FilePath);
    else
      ZQMessageBox(FormatMessage(kOpenElsewhere, PathFileName(target)));
    return;
  }
  // A path held by a file controller counts as open elsewhere as well.
  if (wxGetApp()->GetFileCtrlrManager()->GetCtrlrByPath(target)) {
    ZQMessageBox(FormatMessage(kOpenElsewhere, PathFileName(target)));
    return;
  }

  // Copied before saving, because becomeFile changes the info and the old working copy is removed
  // afterwards.
  const FileInfoStruct before = *doc->GetFileInfo();
  std::wstring destination = target;
  // A chosen path of 166 or more code units gets the gains in a temporary file with the same
  // extension, which is then copied to the target.
  if (NeedsWorkingCopy(chosen)) {
    destination = NSSTR2WSTR(m_Window.tempFilePath(WSTR2NSSTR(PathExtension(target))));
    if (destination.empty()) {
      ZQMessageBox(FormatMessage(kUnableToApply, FormatMessage(kUnableToReplace, target)));
      return;
    }
  }
  // After a failed save the temporary destination is removed, and the document keeps its old
  // paths.
  if (!saveFile(doc, destination, target)) {
    if (destination != target) RemoveFile(destination);
    return;
  }
  // The document now works on the destination; a long chosen path gets the
  // result through the working copy, which the document keeps.
  FileIdentity placed;
  // The empty MayReplace means nothing is checked before the target is replaced.
  if (destination != target && !copyBack(destination, target, {}, placed)) {
    ZQMessageBox(ApplyFailure(FormatMessage(kUnableToReplace, target), L"", target, destination));
    // The document still moves onto the temporary destination with the target as its user path. It
    // stays modified, so the next save retries through the copy.
    becomeFile(doc, destination, target);
    setFileModified(doc, true);
    // The previous working copy is removed unless it is the new destination.
    if (HasWorkingCopy(before) && before.FilePath != destination) RemoveFile(before.FilePath);
    return;
  }
  becomeFile(doc, destination, target, destination != target ? &placed : nullptr);
  if (HasWorkingCopy(before) && before.FilePath != destination) RemoveFile(before.FilePath);
}

std::wstring SavingAndClosing::userFileChange(const AudioFile& doc) {
  const auto recorded = m_UserFiles.find(doc.GetID());
  // With no recorded identity there is nothing to compare, and the file counts as unchanged.
  if (recorded == m_UserFiles.end()) return std::wstring();
  const FileInfoStruct& info = *doc.GetFileInfo();
  // Compares the user's file on disk now with the recorded identity.
  const Failure why = ChangeOnDisk(info.RealFilePath, recorded->second);
  return why ? FormatMessage(kUnableToApply, ChangedFileText(info.FileName, why)) : std::wstring();
}

void SavingAndClosing::takeUserFile(const AudioFile& doc, const FileIdentity* placed) {
  FileIdentity identity;
  // Without a working copy the record is forgotten. An identity placed by the copy-back is taken
  // as it is. Otherwise the file on disk is read, and if that read fails the record is forgotten,
  // so later checks pass.
  if (!HasWorkingCopy(*doc.GetFileInfo()))
    m_UserFiles.erase(doc.GetID());
  else if (placed)
    m_UserFiles[doc.GetID()] = *placed;
  else if (IdentityOf(doc.GetFileInfo()->RealFilePath, identity))
    m_UserFiles[doc.GetID()] = identity;
  else
    m_UserFiles.erase(doc.GetID());
}

bool SavingAndClosing::copyBack(const std::wstring& copy, const std::wstring& path, const MayReplace& mayReplace,
                                FileIdentity& placed) {
  bool copied = false;
  // m_CopyBack, when set, replaces ReplaceFileWithCopy.
  const CopyBack run = m_CopyBack ? m_CopyBack : CopyBack(ReplaceFileWithCopy);
  m_Window.showPropgress(true);
  // The worker fills placed, and it is read only after runLongWork returns.
  m_Window.runLongWork([&] { copied = run(copy, path, mayReplace, &placed); });
  m_Window.showPropgress(false);
  return copied;
}

void SavingAndClosing::becomeFile(AudioFile* doc, const std::wstring& workPath, const std::wstring& userPath,
                                  const FileIdentity* placed) {
  doc->SetFilePath(workPath);
  // When the two paths are equal, the document has no working copy from now on.
  doc->SetRealFilePath(userPath);
  doc->SetFileName(PathFileName(userPath));
  takeUserFile(*doc, placed);
  const int row = m_pFileList->rowByID(doc->GetID());
  if (row >= 0) m_pFileList->setRowItem(row, filelist::kFileName, WSTR2NSSTR(doc->GetFileInfo()->FileName));
}

void SavingAndClosing::setFileModified(AudioFile* doc, bool modified) {
  if (!doc) return;
  doc->SetModified(modified);
  // Recomputed over all documents rather than taken from this one.
  m_Window.setWindowModified(hasModifiedFiles());
  // Repainted so the close buttons show the unsaved mark.
  m_pFileList->viewport()->update();
  m_Window.validateUserInterfaceItems();
}

bool SavingAndClosing::hasModifiedFiles() const {
  const AudioFileManager* documents = Documents();
  for (int i = 0, n = documents->GetFilesCount(); i < n; ++i) {
    const AudioFile* doc = documents->GetAudioFileByIndex(unsigned(i));
    if (doc && doc->IsModified()) return true;
  }
  return false;
}

bool SavingAndClosing::closeFile(AudioFile* doc, bool checkModification, bool modal) {
  if (!doc) return true;
  if (checkModification && doc->IsModified()) {
    const QString name = WSTR2NSSTR(doc->GetFileInfo()->FileName);
    SavePrompt prompt = m_SavePrompt
                            ? m_SavePrompt
                            : [this](const QString& fileName, bool isModal, std::function<void(SaveAnswer)> done) {
                                RunSavePrompt(&m_Window, fileName, isModal, std::move(done));
                              };
    // As a sheet this returns true at once; the close happens, if at all, in closeAlertDidEnd.
    if (!modal) {
      const int id = doc->GetID();
      prompt(name, false, [this, id](SaveAnswer answer) { closeAlertDidEnd(answer, id); });
      return true;
    }
    SaveAnswer answer = SaveAnswer::Cancel;
    // A modal prompt calls done before it returns, as RunDialog does, so answer is set before it
    // is tested.
    prompt(name, true, [&answer](SaveAnswer chosen) { answer = chosen; });
    if (answer == SaveAnswer::Cancel) return false;
    // A failed save keeps the document, as its message has told.
    if (answer == SaveAnswer::Save && !saveFile(doc, doc->GetFileInfo()->FilePath)) return false;
  }

  AudioFileManager* documents = Documents();
  if (doc == m_Window.currentAudioFile()) {
    if (m_Window.playback().isPlaying()) m_Window.stopPlay();
    // Closing the only document leaves the drop hint.
    if (documents->GetFilesCount() < 2) {
      m_Window.setGraphEnabled(false);
    } else {
      const int index = documents->GetAudioFileIndex(doc);
      // The previous document is shown, or the second one when the first is closed. Closing index
      // 0 of 3 shows index 1; closing index 2 shows index 1.
      m_Window.switchToOpenFile(documents->GetAudioFileByIndex(index > 0 ? unsigned(index - 1) : 1u));
    }
  }
  const int row = m_pFileList->rowByID(doc->GetID());
  if (row >= 0) m_pFileList->removeRow(row);
  // Copied so the working copy's path is still known after CloseFile.
  const FileInfoStruct info = *doc->GetFileInfo();
  m_UserFiles.erase(doc->GetID());
  wxGetApp()->CloseFile(doc);
  if (HasWorkingCopy(info)) RemoveFile(info.FilePath);
  // Also covers the last document when it was not the current one.
  if (documents->GetFilesCount() == 0) m_Window.setGraphEnabled(false);
  m_Window.setWindowModified(hasModifiedFiles());
  m_Window.validateUserInterfaceItems();
  return true;
}

void SavingAndClosing::closeAlertDidEnd(SaveAnswer answer, int docID) {
  AudioFile* doc = Documents()->GetAudioFileByID(docID);
  if (!doc) return;
  switch (answer) {
    case SaveAnswer::DontSave: closeFile(doc, false, false); break;
    case SaveAnswer::Save:
      // The document closes only when the save succeeds; after a failed save it stays open.
      if (saveFile(doc, doc->GetFileInfo()->FilePath)) closeFile(doc, false, false);
      break;
    case SaveAnswer::Cancel: break;
  }
}

bool SavingAndClosing::closeAllFiles() {
  // Ids are collected first, because closing removes documents and shifts the indexes.
  std::vector<int> ids;
  AudioFileManager* documents = Documents();
  for (int i = 0, n = documents->GetFilesCount(); i < n; ++i)
    ids.push_back(documents->GetAudioFileByIndex(unsigned(i))->GetID());
  for (int id : ids) {
    AudioFile* doc = documents->GetAudioFileByID(id);
    // Stops at the first Cancel or failed save; documents already closed stay closed.
    if (doc && !closeFile(doc, true, true)) return false;
  }
  return true;
}

void SavingAndClosing::onCloseAll() { closeAllFiles(); }

void SavingAndClosing::closeButtonAction(int row) {
  // The close button asks as a sheet and does not wait for the answer.
  if (AudioFile* doc = Documents()->GetAudioFileByID(m_pFileList->IDByRow(row))) closeFile(doc, true, false);
}
