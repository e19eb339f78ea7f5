// Gain editing of the open documents: the toolbar's gain slider and label,
// gain steps with their undo and redo on each document's own undo stack,
// and auto detect over the selected range or over every open document.
#pragma once

#include <QObject>
#include <QPointF>
#include <functional>

class AudioFile;
class BrimmelAppDelegate;
class GraphView;
class QLabel;
class QSlider;
class QUndoStack;

class GainEditing : public QObject {
  Q_OBJECT

 public:
  GainEditing(BrimmelAppDelegate& window, GraphView* graph);

  // The toolbar's controls, none while the toolbar lacks them.
  QSlider* gainSlider() const { return m_pGainSlider; }
  QLabel* gainLabel() const { return m_pGainLabel; }
  void setGainSlider(QSlider* slider);
  void setGainLabel(QLabel* label) { m_pGainLabel = label; }
  // The slider at 0 and the label "0 dB".
  void resetGainDisplay();

  QUndoStack* currentUndoManager() const;
  bool validateUndoItem() const;
  bool validateRedoItem() const;
  void undo();
  void redo();

  // (start, length) in ms of the range that a gain applies to.
  QPointF selectedFragment() const;
  void gainChanged();
  void sliderEnded();
  void setGain(double dB, QPointF fragment, AudioFile* doc, bool withUndo, bool isUndoOper);
  // The slider and the label show the gain of the selection.
  void selectionChanged();
  double multiplierForPosition(int ms) const;

  void autoDetect();
  void autoDetectFiles();
  void autoDetectFragment(QPointF fragment, AudioFile* doc);
  // Auto detect's estimate; tests put their own in place of the gain engine's.
  using GainEstimator = std::function<bool(AudioFile* doc, int start, int length, double& dB)>;
  void setGainEstimator(GainEstimator estimator) { m_GainEstimator = std::move(estimator); }

 private:
  // Undo and redo of a gain step: the gain again, without a new step.
  void replayGainStep(double dB, QPointF fragment, int documentID);
  void applyGain(double dB, QPointF fragment, AudioFile* doc, bool replaying);
  // The slider and the label show `dB`.
  void showGain(double dB);
  double sliderGain() const;

  BrimmelAppDelegate& m_Window;
  GraphView* graphView;
  QSlider* m_pGainSlider = nullptr;
  QLabel* m_pGainLabel = nullptr;
  bool m_GainSlidingNow = false;
  double m_UndoGain = 0.0;
  GainEstimator m_GainEstimator;
};
