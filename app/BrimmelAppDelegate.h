// The application's main window and its controller: the waveform of the
// current document under its time ruler, the list of open documents, the
// play bar, the toolbar and the menus. The window itself opens, switches
// and draws documents (BrimmelAppDelegate.cpp) and keeps the toolbar, the
// enabling of its commands and the zoom (BrimmelAppDelegate+Tools.cpp);
// playback, gain editing, and saving and closing are parts of their own,
// which the window's named operations forward to.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Kernel/document/AudioTypes.h"
#include "app/GainEditing.h"
#include "app/SavingAndClosing.h"
#include "app/WindowActions.h"

class AudioFile;
class FileListControl;
struct FileIdentity;
class GraphScrollView;
class GraphView;
class GraphViewController;
class ImagePreviewCell;
class PlaybackControl;
class QAction;
class QLabel;
class QProgressBar;
class QSlider;
class QToolBar;
class QToolButton;
class QUndoStack;
class RateController;
class TimeRulerView;

namespace Ui {
class BrimmelAppDelegate;
}

class BrimmelAppDelegate : public QMainWindow {
  Q_OBJECT

 public:
  explicit BrimmelAppDelegate(QWidget* parent = nullptr);
  ~BrimmelAppDelegate() override;

  // Kernel messages become modal alerts over this window.
  void installMessageAlerts();

  // What the open dialog returns: the chosen paths in order, none when it is
  // cancelled. It starts in `folder`. Tests put their own in place of the
  // file dialog.
  using OpenPanel = std::function<QStringList(QWidget* parent, const QString& folder)>;
  void setOpenPanel(OpenPanel panel) { m_OpenPanel = std::move(panel); }

  // Documents and lifecycle.
  // True when the file is open afterwards: opened now, or already open.
  // The kernel calls `progress` from threads of its own.
  bool openFile(const QString& path, IProgress* progress);
  // The files of a drop, opened after the drop event has returned; true when
  // every one that has an audio file's name opened.
  bool openDroppedFiles(const QStringList& paths);
  // The path to open for `path`: itself, or a working copy when it is too
  // long for the decoders' platform layer, with `userFile` then the file at
  // `path` as it was before it was copied.
  QString protectPathLength(const QString& path, FileIdentity& userFile);
  // Fills the new working copy of a file at a long path; tests put their own
  // in place of CopyFileContents.
  using WorkingCopy = std::function<bool(const std::wstring& path, const std::wstring& copy)>;
  void setWorkingCopy(WorkingCopy copy) { m_WorkingCopy = std::move(copy); }
  // A new empty file "ZQVN-<n>.<extension>" in the private temporary
  // directory; empty when none can be made.
  QString tempFilePath(const QString& extension);
  bool initNewGraphCtrlr(AudioFile* doc);
  void addToOpenList(AudioFile* doc);
  void prepareToSwitch();
  void switchToOpenFile(AudioFile* doc);
  void prepareDataForDrawing();
  void setGraphEnabled(bool flag);
  void showPropgress(bool flag);
  AudioFile* currentAudioFile() const { return m_pCurrentAudioFile; }
  // Where the open dialog starts: the folder of the file opened last.
  QString openFolder() const { return m_sLastOpenFolder; }

  // Runs a long kernel call off the main thread while the window keeps
  // painting, with the timers that would reach the kernel stopped and the
  // file list drawn from the unsaved marks as they stood; the messages the
  // call raised are shown once it is done. User input given meanwhile is
  // dropped.
  void runLongWork(const std::function<void()>& work);
  bool isWorking() const { return m_bWorking; }

  // The names a user may open: .mp3, .m4a, .m4b, .m4r and .aac in any case.
  static bool IsAudioFileName(const QString& path);

  // Toolbar, enabling and zoom (BrimmelAppDelegate+Tools.cpp).
  bool graphEnabled() const;
  // The toolbar item of `identifier`, added to the toolbar when
  // `willBeInserted`; none for an identifier without an item.
  QAction* toolbarItemForItemIdentifier(const QString& identifier, bool willBeInserted);
  // Whether the item is enabled; sets the enabling of the toolbar's controls.
  bool validateToolbarItem(const QString& identifier);
  void toolbarDidRemoveItem(QAction* item);
  // Whether the command of a menu item is enabled; an item that is none of
  // the window's commands always is.
  bool validateMenuItem(const QAction* item) const;
  bool validateAction(WindowAction action) const;
  QAction* action(WindowAction action) const;
  // Pushes the enabling of every command and of the toolbar items.
  void validateUserInterfaceItems();
  // Milliseconds per pixel, -1 without a document.
  double currentZoom() const;

  // The window's parts.
  PlaybackControl& playback() const { return *m_pPlayback; }
  GainEditing& gainEditing() const { return *m_pGainEditing; }
  SavingAndClosing& savingAndClosing() const { return *m_pSavingAndClosing; }

  // Playback.
  void stopPlay();

  // Gain editing.
  QUndoStack* currentUndoManager() const { return m_pGainEditing->currentUndoManager(); }
  bool validateUndoItem() const { return m_pGainEditing->validateUndoItem(); }
  bool validateRedoItem() const { return m_pGainEditing->validateRedoItem(); }
  QPointF selectedFragment() const { return m_pGainEditing->selectedFragment(); }
  void setGain(double dB, QPointF fragment, AudioFile* doc, bool withUndo, bool isUndoOper) {
    m_pGainEditing->setGain(dB, fragment, doc, withUndo, isUndoOper);
  }
  double multiplierForPosition(int ms) const { return m_pGainEditing->multiplierForPosition(ms); }
  void autoDetectFiles() { m_pGainEditing->autoDetectFiles(); }
  void autoDetectFragment(QPointF fragment, AudioFile* doc) { m_pGainEditing->autoDetectFragment(fragment, doc); }
  using GainEstimator = GainEditing::GainEstimator;
  void setGainEstimator(GainEstimator estimator) { m_pGainEditing->setGainEstimator(std::move(estimator)); }

  // Saving and closing.
  using SaveAnswer = SavingAndClosing::SaveAnswer;
  using SavePrompt = SavingAndClosing::SavePrompt;
  using SavePanel = SavingAndClosing::SavePanel;
  void setSavePrompt(SavePrompt prompt) { m_pSavingAndClosing->setSavePrompt(std::move(prompt)); }
  void setSavePanel(SavePanel panel) { m_pSavingAndClosing->setSavePanel(std::move(panel)); }
  bool saveFile(AudioFile* doc, const std::wstring& path) { return m_pSavingAndClosing->saveFile(doc, path); }
  void applyChanges(AudioFile* doc, bool modal) { m_pSavingAndClosing->applyChanges(doc, modal); }
  void didEndSaveSheet(const QString& chosenPath, int docID) {
    m_pSavingAndClosing->didEndSaveSheet(chosenPath, docID);
  }
  void setFileModified(AudioFile* doc, bool modified) { m_pSavingAndClosing->setFileModified(doc, modified); }
  bool hasModifiedFiles() const { return m_pSavingAndClosing->hasModifiedFiles(); }
  // False when the user cancelled the close or a save it asked for failed.
  bool closeFile(AudioFile* doc, bool checkModification, bool modal) {
    return m_pSavingAndClosing->closeFile(doc, checkModification, modal);
  }
  void closeAlertDidEnd(SaveAnswer answer, int docID) { m_pSavingAndClosing->closeAlertDidEnd(answer, docID); }
  bool closeAllFiles() { return m_pSavingAndClosing->closeAllFiles(); }
  // Closing the main window closes every document, asking for changed ones,
  // and then quits; false keeps the window and the application running.
  bool windowShouldClose() { return closeAllFiles(); }

 public slots:
  void onOpenFiles();
  void selectionChanged() { m_pGainEditing->selectionChanged(); }
  void cursorPosChanged();
  void onSave() { m_pSavingAndClosing->onSave(); }
  void onSaveAll() { m_pSavingAndClosing->onSaveAll(); }
  void onSaveAs() { m_pSavingAndClosing->onSaveAs(); }
  void onCloseAll() { m_pSavingAndClosing->onCloseAll(); }
  void closeButtonAction(int row) { m_pSavingAndClosing->closeButtonAction(row); }
  void undo() { m_pGainEditing->undo(); }
  void redo() { m_pGainEditing->redo(); }
  void gainChanged() { m_pGainEditing->gainChanged(); }
  void sliderEnded() { m_pGainEditing->sliderEnded(); }
  void play();
  void volumeChanged();
  void zoom();
  void zoomIn();
  void zoomOut();
  void autoDetect() { m_pGainEditing->autoDetect(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  friend struct BrimmelAppDelegateTestAccess;
  friend struct EditingToolsTestAccess;

  void awakeFromNib();
  void applicationDidFinishLaunching();
  void tableViewSelectionDidChange();
  void tableViewWillDisplayCell(ImagePreviewCell& cell, const QString& column, int row);
  // The gain, zoom, play and volume controls follow the waveform area.
  void setGraphControlsEnabled(bool flag);

  void setupTools();
  // The waveform's width times `factor`, keeping the visible centre.
  void rescaleGraph(double factor);

  std::unique_ptr<Ui::BrimmelAppDelegate> ui;
  OpenPanel m_OpenPanel;
  WorkingCopy m_WorkingCopy;
  bool m_bBusy = false;
  bool m_bWorking = false;
  // The unsaved mark of each document by id while a long call runs.
  QHash<int, bool> m_ModifiedWhileWorking;
  QString m_sLastOpenFolder;

  GraphView* graphView = nullptr;
  FileListControl* m_pFileList = nullptr;
  GraphScrollView* m_pGraphScrollView = nullptr;
  QSlider* m_pVolume = nullptr;
  TimeRulerView* m_pTimeRuler = nullptr;
  QToolButton* m_pPlayButton = nullptr;
  QProgressBar* m_pProgress = nullptr;
  QWidget* m_pZoom = nullptr;  // none while the toolbar lacks it
  std::unique_ptr<GraphViewController> m_pGraphViewController;
  AudioFile* m_pCurrentAudioFile = nullptr;
  QToolBar* m_pToolbar = nullptr;
  // The rate offer, made with the window and never started.
  RateController* rateController = nullptr;
  // The menu commands and their actions.
  std::vector<std::pair<WindowAction, QAction*>> m_Actions;

  std::unique_ptr<PlaybackControl> m_pPlayback;
  std::unique_ptr<GainEditing> m_pGainEditing;
  std::unique_ptr<SavingAndClosing> m_pSavingAndClosing;
};
