// The application's main window and its controller: the waveform of the
// current document under its time ruler, the list of open documents, the
// play bar and the menus. This file declares the whole class; its sides live
// in separate sources: documents and lifecycle (BrimmelAppDelegate.cpp),
// editing tools (BrimmelAppDelegate+Editing.cpp), and saving and closing
// (SavingAndClosing.cpp).
#pragma once

#include <QMainWindow>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "AudioPlayer/AudioPlayer.h"
#include "Kernel/AudioTypes.h"

class AudioFile;
class FileListControl;
class GraphScrollView;
class GraphView;
class GraphViewController;
class ImagePreviewCell;
class QAction;
class QLabel;
class QProgressBar;
class QSlider;
class QTimer;
class QToolBar;
class QToolButton;
class QUndoStack;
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
  // cancelled. Tests put their own in place of the file dialog.
  using OpenPanel = std::function<QStringList(QWidget* parent)>;
  void setOpenPanel(OpenPanel panel) { m_OpenPanel = std::move(panel); }

  // Documents and lifecycle.
  // True when the file is open afterwards: opened now, or already open.
  bool openFile(const QString& path, IProgress* progress);
  // The files of a drop, opened after the drop event has returned; true when
  // every one that has an audio file's name opened.
  bool openDroppedFiles(const QStringList& paths);
  // The path to open for `path`: itself, or a working copy when it is too
  // long for the decoders' platform layer.
  QString protectPathLength(const QString& path);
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

  // The names a user may open: .mp3, .m4a, .m4b, .m4r and .aac in any case.
  static bool IsAudioFileName(const QString& path);

  // Editing tools (BrimmelAppDelegate+Editing.cpp).
  bool graphEnabled() const;
  void stopPlay();
  // The toolbar item of `identifier`, added to the toolbar when
  // `willBeInserted`; none for an identifier without an item.
  QAction* toolbarItemForItemIdentifier(const QString& identifier, bool willBeInserted);
  // Whether the item is enabled; sets the enabling of the toolbar's controls.
  bool validateToolbarItem(const QString& identifier);
  void toolbarDidRemoveItem(QAction* item);
  // By the item's "tag" property; an item without one is always enabled.
  bool validateMenuItem(const QAction* item) const;
  // Pushes the enabling of every tagged menu item and of the toolbar items.
  void validateUserInterfaceItems();
  QUndoStack* currentUndoManager() const;
  bool validateUndoItem() const;
  bool validateRedoItem() const;
  // (start, length) in ms of the range that a gain applies to.
  QPointF selectedFragment() const;
  void setGain(double dB, QPointF fragment, AudioFile* doc, bool withUndo, bool isUndoOper);
  double multiplierForPosition(int ms) const;
  // Milliseconds per pixel, -1 without a document.
  double currentZoom() const;
  void autoDetectFiles();
  void autoDetectFragment(QPointF fragment, AudioFile* doc);
  // Auto detect's estimate; tests put their own in place of the gain engine's.
  using GainEstimator = std::function<bool(AudioFile* doc, int start, int length, double& dB)>;
  void setGainEstimator(GainEstimator estimator) { m_GainEstimator = std::move(estimator); }

  // Saving and closing (SavingAndClosing.cpp).
  enum class SaveAnswer { Save = 1000, Cancel = 1001, DontSave = 1002 };
  // Asks whether to save a changed document before it closes and hands the
  // answer to `done`: before returning when `modal`, later for a
  // window-modal sheet. Tests put their own in place of the message box.
  using SavePrompt =
      std::function<void(const QString& fileName, bool modal, std::function<void(SaveAnswer)> done)>;
  void setSavePrompt(SavePrompt prompt) { m_SavePrompt = std::move(prompt); }
  // The save dialog, proposing `proposedPath`; `done` gets the chosen path
  // (empty when cancelled): before returning when `modal`, later otherwise.
  using SavePanel =
      std::function<void(const QString& proposedPath, bool modal, std::function<void(const QString&)> done)>;
  void setSavePanel(SavePanel panel) { m_SavePanel = std::move(panel); }

  bool saveFile(AudioFile* doc, const std::wstring& path);
  void applyChanges(AudioFile* doc, bool modal);
  void didEndSaveSheet(const QString& chosenPath, int docID);
  void setFileModified(AudioFile* doc, bool modified);
  bool hasModifiedFiles() const;
  // False when the user cancelled the close or a save it asked for failed.
  bool closeFile(AudioFile* doc, bool checkModification, bool modal);
  void closeAlertDidEnd(SaveAnswer answer, int docID);
  bool closeAllFiles();
  // Closing the main window closes every document, asking for changed ones,
  // and then quits; false keeps the window and the application running.
  bool windowShouldClose();

 public slots:
  void onOpenFiles();
  void selectionChanged();
  void cursorPosChanged();
  void onSave();
  void onSaveAll();
  void onSaveAs();
  void onCloseAll();
  void closeButtonAction(int row);
  void undo();
  void redo();
  void gainChanged();
  void sliderEnded();
  void play();
  void volumeChanged();
  void zoom();
  void zoomIn();
  void zoomOut();
  void autoDetect();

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
  void connectSavingAndClosing();
  // The document is now the file at `workPath` (the user's `userPath`).
  void becomeFile(AudioFile* doc, const std::wstring& workPath, const std::wstring& userPath);

  void setupEditingTools();
  void cursorTimerFire();
  // Undo and redo of a gain step: the gain again, without a new step.
  void replayGainStep(double dB, QPointF fragment, int documentID);
  void applyGain(double dB, QPointF fragment, AudioFile* doc, bool replaying);
  // The slider and the label show `dB`.
  void showGain(double dB);
  double sliderGain() const;
  double volume() const;
  void removePlaybackCopy();
  void dropCursorTimer();
  // The waveform's width times `factor`, keeping the visible centre.
  void rescaleGraph(double factor);

  std::unique_ptr<Ui::BrimmelAppDelegate> ui;
  OpenPanel m_OpenPanel;
  SavePrompt m_SavePrompt;
  SavePanel m_SavePanel;
  bool m_bBusy = false;

  GraphView* graphView = nullptr;
  FileListControl* m_pFileList = nullptr;
  GraphScrollView* m_pGraphScrollView = nullptr;
  QSlider* m_pVolume = nullptr;
  TimeRulerView* m_pTimeRuler = nullptr;
  QSlider* m_pGainSlider = nullptr;   // none while the toolbar lacks it
  QToolButton* m_pPlayButton = nullptr;
  QLabel* m_pGainLabel = nullptr;     // none while the toolbar lacks it
  QProgressBar* m_pProgress = nullptr;
  QWidget* m_pZoom = nullptr;         // none while the toolbar lacks it
  std::unique_ptr<GraphViewController> m_pGraphViewController;
  AudioFile* m_pCurrentAudioFile = nullptr;
  AudioPlayer m_AudioPlayer;
  QTimer* cursorTimer = nullptr;
  bool m_GainSlidingNow = false;
  double m_UndoGain = 0.0;
  std::wstring m_sTempPlayerFile;
  QToolBar* m_pToolbar = nullptr;
  GainEstimator m_GainEstimator;
};
