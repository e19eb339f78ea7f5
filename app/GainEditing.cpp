/*
 * Connects the toolbar's gain slider and label to the current document's gain envelope and undo
 * stack. A slider step sets the gain of the selected range at once. The first change of a step
 * saves the range's earlier gain in m_UndoGain, and the end of the step (sliderEnded) pushes one
 * GainStepCommand from that gain to the slider's. Undo and redo come back through replayGainStep,
 * which finds the document by id and calls applyGain without recording a new step. Auto detect
 * adds an estimate to the range's present envelope gain and records the result as a step.
 */
#include "app/GainEditing.h"

#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QSlider>
#include <QUndoStack>
#include <cmath>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/AudioFileManager.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/document/GraphController.h"
#include "Kernel/document/VrellApp.h"
#include "app/BrimmelAppDelegate.h"
#include "app/GainStep.h"
#include "app/GraphView.h"
#include "app/PlaybackControl.h"
#include "app/ShellMath.h"
#include "base/Multiplicator.h"

namespace {

// Null when there is no document or it has no graph controller; every caller in this file checks
// the result.
Multiplicator* EnvelopeOf(AudioFile* doc) {
  GraphController* graph = doc ? doc->GetGraphCtrlr() : nullptr;
  return graph ? graph->GetMultiplicator() : nullptr;
}

QUndoStack* UndoStackOf(AudioFile* doc) {
  GraphController* graph = doc ? doc->GetGraphCtrlr() : nullptr;
  return graph ? graph->GetUndoManager() : nullptr;
}

// The document's length from its file info, used as the fragment length when nothing is selected;
// doc must not be null.
double DocumentLength(const AudioFile* doc) { return double(doc->GetFileInfo()->Length); }

// The envelope's gain of a fragment, its start and length truncated to
// whole milliseconds; false (and 0) when the fragment is under 1 ms.
bool FragmentGain(const Multiplicator& envelope, QPointF fragment, double& dB) {
  return envelope.GetGainForFragment(TruncToInt(fragment.x()), TruncToInt(fragment.y()), dB);
}

AudioFileManager* Documents() { return wxGetApp()->GetAudioFileManager(); }

}  // namespace

// graph is dereferenced without a check by selectedFragment, applyGain and autoDetect, so it must
// be set and must outlive this object.
GainEditing::GainEditing(BrimmelAppDelegate& window, GraphView* graph) : m_Window(window), graphView(graph) {}

void GainEditing::setGainSlider(QSlider* slider) {
  m_pGainSlider = slider;
  if (!slider) return;
  // UniqueConnection keeps a second call with the same slider from connecting twice, which would
  // run each step twice.
  connect(slider, &QSlider::valueChanged, this, &GainEditing::gainChanged, Qt::UniqueConnection);
  connect(slider, &QSlider::sliderReleased, this, &GainEditing::sliderEnded, Qt::UniqueConnection);
}

void GainEditing::resetGainDisplay() {
  if (m_pGainSlider) {
    // Blocking signals keeps setValue from reaching gainChanged, which would otherwise apply 0 dB
    // to the selection.
    const QSignalBlocker quiet(m_pGainSlider);
    m_pGainSlider->setValue(0);
  }
  if (m_pGainLabel) m_pGainLabel->setText(QStringLiteral("0 dB"));
}

// Undo and redo.

QUndoStack* GainEditing::currentUndoManager() const { return UndoStackOf(m_Window.currentAudioFile()); }

bool GainEditing::validateUndoItem() const {
  const QUndoStack* stack = currentUndoManager();
  return stack && stack->canUndo();
}

bool GainEditing::validateRedoItem() const {
  const QUndoStack* stack = currentUndoManager();
  return stack && stack->canRedo();
}

void GainEditing::undo() {
  QUndoStack* stack = currentUndoManager();
  if (!stack || !stack->canUndo()) return;
  stack->undo();
  // Undo can change what canUndo and canRedo report, so the window checks its items again.
  m_Window.validateUserInterfaceItems();
}

void GainEditing::redo() {
  QUndoStack* stack = currentUndoManager();
  if (!stack || !stack->canRedo()) return;
  stack->redo();
  m_Window.validateUserInterfaceItems();
}

// Gain.

QPointF GainEditing::selectedFragment() const {
  const AudioFile* doc = m_Window.currentAudioFile();
  if (!doc) return QPointF(0, 0);
  return SelectedFragment(graphView->selection(), DocumentLength(doc));
}

// Tick times 1.5 dB, so tick 4 gives 6 dB; with no slider the gain reads as 0 dB.
double GainEditing::sliderGain() const { return m_pGainSlider ? gainslider::GainOfTick(m_pGainSlider->value()) : 0.0; }

void GainEditing::showGain(double dB) {
  if (m_pGainLabel) m_pGainLabel->setText(GainLabelText(dB));
  if (m_pGainSlider) {
    const QSignalBlocker quiet(m_pGainSlider);
    m_pGainSlider->setValue(gainslider::TickOfGain(dB));
  }
}

void GainEditing::gainChanged() {
  AudioFile* doc = m_Window.currentAudioFile();
  if (!m_pGainSlider || !doc) return;
  // Playback stops before the envelope changes under it.
  if (m_Window.playback().isPlaying()) m_Window.stopPlay();
  const QPointF fragment = selectedFragment();
  if (fragment.y() > 0) {
    // Only the first change of a step saves the range's present gain as the step's earlier gain;
    // later moves of the same drag keep it.
    if (!m_GainSlidingNow) {
      const Multiplicator* envelope = EnvelopeOf(doc);
      // Without an envelope the sliding flag stays off, so sliderEnded later returns without
      // pushing a step.
      if (!envelope) return;
      m_GainSlidingNow = true;
      FragmentGain(*envelope, fragment, m_UndoGain);
    }
    // Applied without a step; the single step for the whole drag is pushed in sliderEnded.
    setGain(sliderGain(), fragment, doc, false, false);
  }
  // A drag ends when the slider is released; a key, wheel or click step
  // ends at once.
  if (m_pGainSlider && !m_pGainSlider->isSliderDown()) sliderEnded();
}

void GainEditing::sliderEnded() {
  AudioFile* doc = m_Window.currentAudioFile();
  if (!m_pGainSlider || !doc) return;
  // A press and release that moved nothing has no gain from before to restore.
  if (!m_GainSlidingNow) return;
  m_GainSlidingNow = false;
  const QPointF fragment = selectedFragment();
  if (fragment.y() <= 0) return;
  // Pushes one step from m_UndoGain to the slider's gain and applies that gain again.
  setGain(sliderGain(), fragment, doc, true, false);
}

void GainEditing::setGain(double dB, QPointF fragment, AudioFile* doc, bool withUndo, bool isUndoOper) {
  Multiplicator* envelope = EnvelopeOf(doc);
  QUndoStack* stack = UndoStackOf(doc);
  if (!envelope || !stack) return;
  if (withUndo) {
    // With isUndoOper the caller has not saved the earlier gain, so it is read from the envelope
    // now, before the new gain is set.
    if (isUndoOper) FragmentGain(*envelope, fragment, m_UndoGain);
    // The step finds its document by id, so a closed document is never touched.
    QPointer<GainEditing> editing = this;
    // The QPointer turns null if this object is destroyed, so a step that outlives it does nothing
    // on undo or redo.
    const auto replay = [editing](double gain, QPointF range, int id) {
      if (editing) editing->replayGainStep(gain, range, id);
    };
    // The stack owns the command; the redo that push calls does not replay the gain.
    stack->push(new GainStepCommand(replay, doc->GetID(), fragment, m_UndoGain, dB));
    // Saving empties the stack; the undo and redo items follow it.
    connect(stack, &QUndoStack::canUndoChanged, &m_Window, &BrimmelAppDelegate::validateUserInterfaceItems,
            Qt::UniqueConnection);
    connect(stack, &QUndoStack::canRedoChanged, &m_Window, &BrimmelAppDelegate::validateUserInterfaceItems,
            Qt::UniqueConnection);
  }
  // The gain is applied after the push, because the command records the change rather than making
  // it.
  applyGain(dB, fragment, doc, false);
}

void GainEditing::replayGainStep(double dB, QPointF fragment, int documentID) {
  // A document that is no longer open under that id is left alone.
  if (AudioFile* doc = Documents()->GetAudioFileByID(documentID)) applyGain(dB, fragment, doc, true);
}

void GainEditing::applyGain(double dB, QPointF fragment, AudioFile* doc, bool replaying) {
  Multiplicator* envelope = EnvelopeOf(doc);
  if (!envelope) return;
  // Bounds are truncated to whole ms, the same way FragmentGain reads them.
  envelope->SetGainForFragment(TruncToInt(fragment.x()), TruncToInt(fragment.y()), dB);
  // An envelope that is all zero again leaves nothing to save.
  m_Window.setFileModified(doc, envelope->HasGain());
  const bool current = doc == m_Window.currentAudioFile();
  // Only the current document updates the slider, label and waveform; a step for another document
  // only changes its envelope and modified flag.
  if (current) showGain(dB);
  if (replaying) {
    // A whole-document step shows as no selection.
    const double length = fragment.y() == DocumentLength(doc) ? 0.0 : fragment.y();
    // Example: replaying (0, 60000) on a 60000 ms document selects (0, 0), and SelectedFragment
    // turns that back into the whole document.
    graphView->setSelection(QPointF(fragment.x(), length));
  }
  if (current) graphView->gainsChanged();
  m_Window.validateUserInterfaceItems();
}

void GainEditing::selectionChanged() {
  AudioFile* doc = m_Window.currentAudioFile();
  if (!doc) return;
  m_Window.validateUserInterfaceItems();
  const QPointF fragment = selectedFragment();
  // With no usable fragment or gain, the slider keeps its last position.
  if (fragment.y() <= 0) return;
  const Multiplicator* envelope = EnvelopeOf(doc);
  double dB = 0;
  if (!envelope || !FragmentGain(*envelope, fragment, dB)) return;
  showGain(dB);
}

double GainEditing::multiplierForPosition(int ms) const {
  const Multiplicator* envelope = EnvelopeOf(m_Window.currentAudioFile());
  double dB = 0;
  // Returns the linear factor 10^(dB/20), so 6 dB gives about 1.995. A negative position, no
  // envelope or no gain at ms gives 1.0.
  if (ms < 0 || !envelope || !envelope->GetGainForPosition(ms, dB)) return 1.0;
  return std::pow(10.0, dB / 20.0);
}

// Auto detect.

void GainEditing::autoDetect() {
  AudioFile* doc = m_Window.currentAudioFile();
  if (!doc) return;
  if (m_Window.playback().isPlaying()) m_Window.stopPlay();
  m_Window.showPropgress(true);
  // A selection of length 0 runs auto detect over every open document; otherwise it runs over the
  // selected range of the current one.
  if (graphView->selection().y() == 0)
    autoDetectFiles();
  else
    autoDetectFragment(selectedFragment(), doc);
  m_Window.showPropgress(false);
}

void GainEditing::autoDetectFiles() {
  AudioFileManager* documents = Documents();
  const int count = documents->GetFilesCount();
  for (int i = 0; i < count; ++i) {
    AudioFile* doc = documents->GetAudioFileByIndex(unsigned(i));
    // Each document gets one step on its own undo stack that covers its whole length.
    if (doc) autoDetectFragment(QPointF(0, DocumentLength(doc)), doc);
  }
}

void GainEditing::autoDetectFragment(QPointF fragment, AudioFile* doc) {
  if (fragment.y() <= 0 || !doc) return;
  const int start = TruncToInt(fragment.x());
  const int length = TruncToInt(fragment.y());
  double estimate = 0;
  bool estimated = false;
  // The lambda captures by reference, and the read of estimated below relies on the work having
  // run before runLongWork returns.
  m_Window.runLongWork([&] {
    estimated = m_GainEstimator ? m_GainEstimator(doc, start, length, estimate)
                                : wxGetApp()->GetGainModifier()->CalculateGain(doc, start, length, estimate);
  });
  // A failed estimate changes nothing and records no step.
  if (!estimated) return;
  // The estimate is on top of the gain the range has now. That gain comes
  // from the envelope also for the current document: the slider stops at
  // +19.5 dB and would lower a larger gain.
  const Multiplicator* envelope = EnvelopeOf(doc);
  double present = 0;
  if (envelope) FragmentGain(*envelope, fragment, present);
  // Example: a present gain of 3 dB and an estimate of 4.5 dB set 7.5 dB, and isUndoOper makes
  // setGain record 3 dB as the earlier gain.
  setGain(present + estimate, fragment, doc, true, true);
}
