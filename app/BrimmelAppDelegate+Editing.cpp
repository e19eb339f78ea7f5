// The editing side of the main window: the toolbar, the enabling of menu
// and toolbar items, gain steps from the slider with their undo and redo,
// auto detect, zoom and playback.
#include <QAction>
#include <QActionEvent>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <algorithm>
#include <cmath>

#include "Kernel/AudioFile.h"
#include "Kernel/AudioFileManager.h"
#include "Kernel/GainModifier.h"
#include "Kernel/GraphController.h"
#include "base/Multiplicator.h"
#include "base/Paths.h"
#include "base/TempFiles.h"
#include "Kernel/VrellApp.h"
#include "app/BrimmelAppDelegate.h"
#include "app/EventHook.h"
#include "app/FileListControl.h"
#include "app/GainStep.h"
#include "app/GraphScrollView.h"
#include "app/GraphView.h"
#include "app/ShellMath.h"
#include "app/ToolbarItems.h"
#include "app/ZoomLogic.h"
#include "ui_BrimmelAppDelegate.h"

namespace {

// Period of the playback cursor timer: cursorTimerFire moves the cursor to the player's position
// ten times a second.
constexpr int kCursorTimerMs = 100;
// Dynamic property that marks an action for validateMenuItem; an action without it is never
// enabled or disabled by validateUserInterfaceItems.
const char kTagProperty[] = "tag";

// Both helpers give null for a null document or one with no graph controller, so callers test the
// result rather than the document.
Multiplicator* EnvelopeOf(AudioFile* doc) {
  GraphController* graph = doc ? doc->GetGraphCtrlr() : nullptr;
  return graph ? graph->GetMultiplicator() : nullptr;
}

QUndoStack* UndoStackOf(AudioFile* doc) {
  GraphController* graph = doc ? doc->GetGraphCtrlr() : nullptr;
  return graph ? graph->GetUndoManager() : nullptr;
}

double DocumentLength(const AudioFile* doc) { return double(doc->GetFileInfo()->Length); }

// The envelope's gain of a fragment, its start and length truncated to
// whole milliseconds; false (and 0) when the fragment is under 1 ms.
bool FragmentGain(const Multiplicator& envelope, QPointF fragment, double& dB) {
  return envelope.GetGainForFragment(TruncToInt(fragment.x()), TruncToInt(fragment.y()), dB);
}

// A new empty file "ZQG" and eight random hexadecimal digits, followed by
// the extension of `path`, in the private temporary directory.
std::wstring NewPlaybackCopyPath(const std::wstring& path) {
  const std::wstring extension = PathExtension(path);
  // A path with no extension gets no trailing dot.
  return CreateTempFile(L"ZQG%%%%%%%%" + (extension.empty() ? std::wstring() : L"." + extension));
}

AudioFileManager* Documents() { return wxGetApp()->GetAudioFileManager(); }

}  // namespace

// Builds the toolbar from the default identifiers, wires the menu actions, play button and volume
// slider, and hooks the events that keep enabling current. m_pPlayButton and m_pVolume must exist
// before this runs, since both are connected here.
void BrimmelAppDelegate::setupEditingTools() {
  m_pToolbar = addToolBar(QStringLiteral("Toolbar"));
  m_pToolbar->setObjectName(QStringLiteral("toolbar"));
  m_pToolbar->setMovable(false);
  m_pToolbar->setFloatable(false);
  m_pToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  m_pToolbar->setIconSize(QSize(32, 32));
  // Together with the missing context menu, this leaves the user no way to hide the toolbar.
  m_pToolbar->toggleViewAction()->setVisible(false);
  setContextMenuPolicy(Qt::NoContextMenu);
  // A control's pointer is cleared when its item leaves the toolbar.
  OnEvent(m_pToolbar, QEvent::ActionRemoved, [this](QEvent* event) {
    toolbarDidRemoveItem(static_cast<QActionEvent*>(event)->action());
  });
  // The enabling follows the window's edited mark, whichever side changes it.
  OnEvent(this, QEvent::ModifiedChange, [this](QEvent*) { validateUserInterfaceItems(); });
  for (const QString& identifier : toolbarid::DefaultItemIdentifiers()) {
    // Spacers come from MakeToolbarSpace; every other identifier is built as a live item whose
    // control becomes the window's.
    QAction* action = MakeToolbarSpace(identifier, m_pToolbar);
    if (!action) action = toolbarItemForItemIdentifier(identifier, true);
    if (action) m_pToolbar->addAction(action);
  }

  connect(ui->actionUndo, &QAction::triggered, this, &BrimmelAppDelegate::undo);
  connect(ui->actionRedo, &QAction::triggered, this, &BrimmelAppDelegate::redo);
  connect(ui->actionPlay, &QAction::triggered, this, &BrimmelAppDelegate::play);
  connect(ui->actionAutoDetect, &QAction::triggered, this, &BrimmelAppDelegate::autoDetect);
  connect(ui->actionZoomIn, &QAction::triggered, this, &BrimmelAppDelegate::zoomIn);
  connect(ui->actionZoomOut, &QAction::triggered, this, &BrimmelAppDelegate::zoomOut);
  connect(m_pPlayButton, &QToolButton::clicked, this, &BrimmelAppDelegate::play);
  connect(m_pVolume, &QSlider::valueChanged, this, &BrimmelAppDelegate::volumeChanged);
  // Shortcuts act without the menu being shown, so the enabling is pushed
  // on every change; showing a menu brings it up to date once more.
  for (QMenu* menu : menuBar()->findChildren<QMenu*>())
    connect(menu, &QMenu::aboutToShow, this, &BrimmelAppDelegate::validateUserInterfaceItems);
  validateUserInterfaceItems();
}

bool BrimmelAppDelegate::graphEnabled() const { return graphView->isViewEnabled(); }

// Toolbar.

QAction* BrimmelAppDelegate::toolbarItemForItemIdentifier(const QString& identifier,
                                                          bool willBeInserted) {
  // Auto detect and apply are wired by identifier, other items by the type of their control. Only
  // an item that will be inserted replaces the window's pointer to its control, so building a
  // spare item leaves the live control in place.
  const ToolbarItem item = MakeToolbarItem(identifier, m_pToolbar);
  if (!item.action) return nullptr;
  if (identifier == toolbarid::kAutoDetect) {
    connect(item.action, &QAction::triggered, this, &BrimmelAppDelegate::autoDetect);
  } else if (identifier == toolbarid::kApplyChanges) {
    connect(item.action, &QAction::triggered, this, &BrimmelAppDelegate::onSaveAll);
  } else if (auto* slider = qobject_cast<QSlider*>(item.control)) {
    connect(slider, &QSlider::valueChanged, this, &BrimmelAppDelegate::gainChanged);
    connect(slider, &QSlider::sliderReleased, this, &BrimmelAppDelegate::sliderEnded);
    if (willBeInserted) m_pGainSlider = slider;
  } else if (auto* zoom = qobject_cast<ZoomControl*>(item.control)) {
    connect(zoom, &ZoomControl::clicked, this, &BrimmelAppDelegate::zoom);
    if (willBeInserted) m_pZoom = zoom;
  } else if (auto* label = qobject_cast<QLabel*>(item.control)) {
    if (willBeInserted) m_pGainLabel = label;
  }
  // A new control starts enabled only when the waveform area is.
  if (item.control) item.control->setEnabled(graphEnabled());
  return item.action;
}

// Each call also refreshes the enabling of the three controls; identifiers other than auto detect
// and apply always answer true.
bool BrimmelAppDelegate::validateToolbarItem(const QString& identifier) {
  for (QWidget* control : {static_cast<QWidget*>(m_pGainSlider), static_cast<QWidget*>(m_pGainLabel),
                           m_pZoom}) {
    if (control) control->setEnabled(graphEnabled());
  }
  if (identifier == toolbarid::kAutoDetect) return m_pCurrentAudioFile != nullptr;
  if (identifier == toolbarid::kApplyChanges) return isWindowModified();
  return true;
}

void BrimmelAppDelegate::toolbarDidRemoveItem(QAction* item) {
  if (!item) return;
  const QString identifier = item->objectName();
  // Each pointer is cleared only when its own kind of item leaves, so later uses find null rather
  // than a removed control.
  if (identifier == toolbarid::kGainLevel) m_pGainSlider = nullptr;
  if (identifier == toolbarid::kZoom) m_pZoom = nullptr;
  if (identifier == toolbarid::kGainLabel) m_pGainLabel = nullptr;
}

// Enabling.

bool BrimmelAppDelegate::validateMenuItem(const QAction* item) const {
  // A null or untagged action, and any tag not listed below, counts as enabled.
  if (!item) return true;
  bool tagged = false;
  const int tag = item->property(kTagProperty).toInt(&tagged);
  if (!tagged) return true;
  switch (tag) {
    case 1000:
      return validateUndoItem();
    case 1001:
      return validateRedoItem();
    case 1002:
    case 1003:
    case 1004:
    case 1008:
    case 1009:
      return m_pCurrentAudioFile != nullptr;
    case 1005:
    case 1006:
      return m_pCurrentAudioFile && m_pCurrentAudioFile->IsModified();
    case 1007:
      return hasModifiedFiles();
    default:
      return true;
  }
}

void BrimmelAppDelegate::validateUserInterfaceItems() {
  for (QAction* action : findChildren<QAction*>()) {
    if (action->property(kTagProperty).isValid()) action->setEnabled(validateMenuItem(action));
  }
  if (!m_pToolbar) return;
  for (QAction* action : m_pToolbar->actions()) {
    const QString identifier = action->objectName();
    // Called for every item so the three controls are refreshed even when the answer goes unused.
    const bool enabled = validateToolbarItem(identifier);
    // Items that carry a control follow the waveform area instead.
    if (identifier == toolbarid::kAutoDetect || identifier == toolbarid::kApplyChanges)
      action->setEnabled(enabled);
  }
}

// Undo and redo.

QUndoStack* BrimmelAppDelegate::currentUndoManager() const { return UndoStackOf(m_pCurrentAudioFile); }

bool BrimmelAppDelegate::validateUndoItem() const {
  const QUndoStack* stack = currentUndoManager();
  return stack && stack->canUndo();
}

bool BrimmelAppDelegate::validateRedoItem() const {
  const QUndoStack* stack = currentUndoManager();
  return stack && stack->canRedo();
}

void BrimmelAppDelegate::undo() {
  QUndoStack* stack = currentUndoManager();
  if (!stack || !stack->canUndo()) return;
  stack->undo();
  // The stack step can change the document's edited state as well as the stack's, so the enabling
  // is refreshed.
  validateUserInterfaceItems();
}

void BrimmelAppDelegate::redo() {
  QUndoStack* stack = currentUndoManager();
  if (!stack || !stack->canRedo()) return;
  stack->redo();
  validateUserInterfaceItems();
}

// Gain.

QPointF BrimmelAppDelegate::selectedFragment() const {
  // No document gives an empty fragment (length 0), which every gain path treats as nothing
  // selected.
  if (!m_pCurrentAudioFile) return QPointF(0, 0);
  return SelectedFragment(graphView->selection(), DocumentLength(m_pCurrentAudioFile));
}

double BrimmelAppDelegate::sliderGain() const {
  // Without a slider the gain reads as 0 dB.
  return m_pGainSlider ? gainslider::GainOfTick(m_pGainSlider->value()) : 0.0;
}

void BrimmelAppDelegate::showGain(double dB) {
  if (m_pGainLabel) m_pGainLabel->setText(GainLabelText(dB));
  if (m_pGainSlider) {
    // Blocking signals keeps this setValue from calling gainChanged and recording a step of its
    // own.
    const QSignalBlocker quiet(m_pGainSlider);
    m_pGainSlider->setValue(gainslider::TickOfGain(dB));
  }
}

// The first move of a slide stores the fragment's earlier gain in m_UndoGain. Each move then
// applies its gain without undo, and sliderEnded pushes one undo step for the whole slide.
void BrimmelAppDelegate::gainChanged() {
  if (!m_pGainSlider || !m_pCurrentAudioFile) return;
  if (m_AudioPlayer.IsPlaying()) stopPlay();
  const QPointF fragment = selectedFragment();
  if (fragment.y() > 0) {
    if (!m_GainSlidingNow) {
      const Multiplicator* envelope = EnvelopeOf(m_pCurrentAudioFile);
      if (!envelope) return;
      m_GainSlidingNow = true;
      // A fragment under 1 ms stores 0 dB as the gain to restore.
      FragmentGain(*envelope, fragment, m_UndoGain);
    }
    setGain(sliderGain(), fragment, m_pCurrentAudioFile, false, false);
  }
  // A drag ends when the slider is released; a key, wheel or click step
  // ends at once.
  if (m_pGainSlider && !m_pGainSlider->isSliderDown()) sliderEnded();
}

void BrimmelAppDelegate::sliderEnded() {
  if (!m_pGainSlider || !m_pCurrentAudioFile) return;
  // A press and release that moved nothing has no gain from before to restore.
  if (!m_GainSlidingNow) return;
  m_GainSlidingNow = false;
  const QPointF fragment = selectedFragment();
  // An empty selection at release leaves the slide's gain applied but records no undo step for it.
  if (fragment.y() <= 0) return;
  setGain(sliderGain(), fragment, m_pCurrentAudioFile, true, false);
}

// With withUndo, a GainStepCommand from m_UndoGain to dB is pushed before the gain is applied.
// isUndoOper first reads m_UndoGain from the envelope, for callers such as auto detect that did
// not store it during a slide.
void BrimmelAppDelegate::setGain(double dB, QPointF fragment, AudioFile* doc, bool withUndo,
                                 bool isUndoOper) {
  Multiplicator* envelope = EnvelopeOf(doc);
  QUndoStack* stack = UndoStackOf(doc);
  if (!envelope || !stack) return;
  if (withUndo) {
    if (isUndoOper) FragmentGain(*envelope, fragment, m_UndoGain);
    // The step finds its document by id, so a closed document is never touched.
    QPointer<BrimmelAppDelegate> window = this;
    const auto replay = [window](double gain, QPointF range, int id) {
      if (window) window->replayGainStep(gain, range, id);
    };
    stack->push(new GainStepCommand(replay, doc->GetID(), fragment, m_UndoGain, dB));
    // Saving empties the stack; the undo and redo items follow it.
    connect(stack, &QUndoStack::canUndoChanged, this, &BrimmelAppDelegate::validateUserInterfaceItems,
            Qt::UniqueConnection);
    // UniqueConnection keeps repeated pushes from connecting the same stack again.
    connect(stack, &QUndoStack::canRedoChanged, this, &BrimmelAppDelegate::validateUserInterfaceItems,
            Qt::UniqueConnection);
  }
  applyGain(dB, fragment, doc, false);
}

void BrimmelAppDelegate::replayGainStep(double dB, QPointF fragment, int documentID) {
  // A document closed since the step was recorded is not found, and the step does nothing.
  if (AudioFile* doc = Documents()->GetAudioFileByID(documentID)) applyGain(dB, fragment, doc, true);
}

void BrimmelAppDelegate::applyGain(double dB, QPointF fragment, AudioFile* doc, bool replaying) {
  Multiplicator* envelope = EnvelopeOf(doc);
  if (!envelope) return;
  // Start and length are truncated to whole milliseconds, as FragmentGain reads them.
  envelope->SetGainForFragment(TruncToInt(fragment.x()), TruncToInt(fragment.y()), dB);
  // An envelope that is all zero again leaves nothing to save.
  setFileModified(doc, envelope->HasGain());
  const bool current = doc == m_pCurrentAudioFile;
  if (current) showGain(dB);
  if (replaying) {
    // A whole-document step shows as no selection.
    const double length = fragment.y() == DocumentLength(doc) ? 0.0 : fragment.y();
    graphView->setSelection(QPointF(fragment.x(), length));
  }
  if (current) graphView->update();
  validateUserInterfaceItems();
}

// The slider and label take the new fragment's gain; an empty selection or a failed read leaves
// them showing the previous value.
void BrimmelAppDelegate::selectionChanged() {
  if (!m_pCurrentAudioFile) return;
  validateUserInterfaceItems();
  const QPointF fragment = selectedFragment();
  if (fragment.y() <= 0) return;
  const Multiplicator* envelope = EnvelopeOf(m_pCurrentAudioFile);
  double dB = 0;
  if (!envelope || !FragmentGain(*envelope, fragment, dB)) return;
  showGain(dB);
}

// Turns the envelope's dB at `ms` into an amplitude factor: +6 dB gives about 1.995 and -20 dB
// gives 0.1. A negative position, a missing envelope or a failed read gives 1, no change.
double BrimmelAppDelegate::multiplierForPosition(int ms) const {
  const Multiplicator* envelope = EnvelopeOf(m_pCurrentAudioFile);
  double dB = 0;
  if (ms < 0 || !envelope || !envelope->GetGainForPosition(ms, dB)) return 1.0;
  return std::pow(10.0, dB / 20.0);
}

// Playback.

void BrimmelAppDelegate::cursorPosChanged() {
  // A negative cursor position seeks to 0.
  if (m_AudioPlayer.IsPlaying()) m_AudioPlayer.Seek(std::max(graphView->cursorPos(), 0));
}

// Playback is stopped by the timer itself once the player has finished or no document is current.
void BrimmelAppDelegate::cursorTimerFire() {
  if (m_pCurrentAudioFile && m_AudioPlayer.IsPlaying())
    graphView->setCursorPos(m_AudioPlayer.Tell());
  else
    stopPlay();
}

double BrimmelAppDelegate::volume() const {
  // The slider position as a fraction: on 0 ... 100, a value of 25 gives 0.25. A slider with no
  // range plays at full volume.
  const int range = m_pVolume->maximum() - m_pVolume->minimum();
  return range > 0 ? double(m_pVolume->value() - m_pVolume->minimum()) / range : 1.0;
}

void BrimmelAppDelegate::dropCursorTimer() {
  if (!cursorTimer) return;
  // The timer may be the one whose tick is running now.
  cursorTimer->stop();
  cursorTimer->deleteLater();
  cursorTimer = nullptr;
}

void BrimmelAppDelegate::removePlaybackCopy() {
  if (m_sTempPlayerFile.empty()) return;
  RemoveFile(m_sTempPlayerFile);
  m_sTempPlayerFile.clear();
}

// Toggles playback: while playing it only stops. Otherwise any earlier copy is removed, and a
// modified document is rendered with its gains into a new temporary copy, which is played. If the
// copy cannot be created or rendering fails, the original file plays instead.
void BrimmelAppDelegate::play() {
  AudioFile* doc = m_pCurrentAudioFile;
  if (!doc) return;
  if (m_AudioPlayer.IsPlaying()) {
    stopPlay();
    return;
  }
  removePlaybackCopy();
  std::wstring path = doc->GetFileInfo()->FilePath;
  if (doc->IsModified()) {
    // The gains are heard from a copy that has them; the document stays as it is.
    const std::wstring copy = NewPlaybackCopyPath(path);
    if (!copy.empty()) {
      showPropgress(true);
      const std::wstring error = wxGetApp()->GetGainModifier()->ApplyTheGain(doc, copy, true, nullptr);
      showPropgress(false);
      // The path is kept before the result is checked, so a failed render still has its file
      // removed.
      m_sTempPlayerFile = copy;
      if (error.empty())
        path = copy;
      else
        removePlaybackCopy();
    }
  }
  // A file the player cannot load ends here with the copy removed and the play button and timer
  // untouched.
  if (!m_AudioPlayer.Load(path)) {
    removePlaybackCopy();
    return;
  }
  m_AudioPlayer.Seek(std::max(graphView->cursorPos(), 0));
  m_AudioPlayer.SetVolume(volume());
  m_AudioPlayer.Play();
  graphView->setCursorBlink(false);
  m_pPlayButton->setIcon(ShellIcon("stop.png"));
  // Any earlier timer is dropped so that only one ever drives the cursor.
  dropCursorTimer();
  cursorTimer = new QTimer(this);
  cursorTimer->setInterval(kCursorTimerMs);
  connect(cursorTimer, &QTimer::timeout, this, &BrimmelAppDelegate::cursorTimerFire);
  cursorTimer->start();
}

// Also serves as the end-of-playback cleanup from the timer; the temporary copy is removed each
// time.
void BrimmelAppDelegate::stopPlay() {
  m_AudioPlayer.Stop();
  graphView->setCursorBlink(true);
  dropCursorTimer();
  m_pPlayButton->setIcon(ShellIcon("play.png"));
  removePlaybackCopy();
}

void BrimmelAppDelegate::volumeChanged() { m_AudioPlayer.SetVolume(volume()); }

// Zoom.

double BrimmelAppDelegate::currentZoom() const {
  if (!m_pCurrentAudioFile) return -1.0;
  return zoomlogic::CurrentZoom(m_pCurrentAudioFile->GetFileInfo()->Length, graphView->documentWidth());
}

void BrimmelAppDelegate::zoom() {
  // Segment 0 zooms in and segment 1 zooms out; any other selection does nothing.
  const auto* control = qobject_cast<const ZoomControl*>(m_pZoom);
  if (!control) return;
  if (control->selectedSegment() == 0) zoomIn();
  if (control->selectedSegment() == 1) zoomOut();
}

void BrimmelAppDelegate::zoomIn() {
  if (zoomlogic::CanZoomIn(currentZoom())) rescaleGraph(2.0);
}

void BrimmelAppDelegate::zoomOut() {
  if (zoomlogic::CanZoomOut(currentZoom())) rescaleGraph(0.5);
}

// The visible rect is read before the width changes so the scroll can be placed from what was in
// view. The first tile gives the new document size that the scroll needs, and the second lays out
// again after the drawing data are rebuilt.
void BrimmelAppDelegate::rescaleGraph(double factor) {
  const QRectF visible = m_pGraphScrollView->documentVisibleRect();
  graphView->setDocumentWidth(graphView->documentWidth() * factor);
  m_pGraphScrollView->tile();
  const QRectF document = m_pGraphScrollView->documentRect();
  m_pGraphScrollView->scrollToPoint(zoomlogic::ScrollAfterZoom(factor, visible, document.width()));
  prepareDataForDrawing();
  m_pGraphScrollView->tile();
}

// Auto detect.

void BrimmelAppDelegate::autoDetect() {
  if (!m_pCurrentAudioFile) return;
  if (m_AudioPlayer.IsPlaying()) stopPlay();
  showPropgress(true);
  // With no selection (length 0), every open document is estimated over its whole length;
  // otherwise only the selected range of the current document.
  if (graphView->selection().y() == 0)
    autoDetectFiles();
  else
    autoDetectFragment(selectedFragment(), m_pCurrentAudioFile);
  showPropgress(false);
}

void BrimmelAppDelegate::autoDetectFiles() {
  AudioFileManager* documents = Documents();
  const int count = documents->GetFilesCount();
  for (int i = 0; i < count; ++i) {
    AudioFile* doc = documents->GetAudioFileByIndex(unsigned(i));
    // Each document gets its own undo step.
    if (doc) autoDetectFragment(QPointF(0, DocumentLength(doc)), doc);
  }
}

void BrimmelAppDelegate::autoDetectFragment(QPointF fragment, AudioFile* doc) {
  if (fragment.y() <= 0 || !doc) return;
  const int start = TruncToInt(fragment.x());
  const int length = TruncToInt(fragment.y());
  double estimate = 0;
  // A set m_GainEstimator replaces the gain modifier's calculation.
  const bool estimated = m_GainEstimator
                             ? m_GainEstimator(doc, start, length, estimate)
                             : wxGetApp()->GetGainModifier()->CalculateGain(doc, start, length, estimate);
  if (!estimated) return;
  // The estimate is on top of the gain the range has now. That gain comes
  // from the envelope also for the current document: the slider stops at
  // +19.5 dB and would lower a larger gain.
  const Multiplicator* envelope = EnvelopeOf(doc);
  double present = 0;
  if (envelope) FragmentGain(*envelope, fragment, present);
  // Example: the range has +3 dB and the estimate is +2.5 dB, so +5.5 dB is applied as one undo
  // step back to +3 dB.
  setGain(present + estimate, fragment, doc, true, true);
}
