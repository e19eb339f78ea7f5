// The gain slider's arithmetic and its undo steps: the range a gain applies
// to, the label text of a gain, and one command per gain step on a
// document's undo stack.
#pragma once

#include <QPointF>
#include <QString>
#include <QUndoCommand>
#include <functional>

// The slider's range and step, in dB.
namespace gainslider {
constexpr double kStep = 1.5;
constexpr int kMarks = 27;  // -19.5 to +19.5 dB
constexpr int kMaximumTick = (kMarks - 1) / 2;
// The slider's integer position for a gain, pinned to its ends.
int TickOfGain(double dB);
double GainOfTick(int tick);
}  // namespace gainslider

// "+1.5 dB", "0 dB", "-1.5 dB": the sign by the gain's integer part.
QString GainLabelText(double dB);

// The range a gain applies to, as (start, length) in ms, from the waveform
// view's selection (start, signed length) and the document's length: no
// selection means the whole document; a leftward selection is turned round.
QPointF SelectedFragment(QPointF selection, double documentLength);

// One gain step: undo gives the fragment the gain it had before, redo the
// gain it got. Pushing it does not apply the gain again: the step records
// a change that has already been made. `replay` sets the gain of the
// fragment of the document `documentID` without recording a new step.
class GainStepCommand : public QUndoCommand {
 public:
  using Replay = std::function<void(double dB, QPointF fragment, int documentID)>;

  GainStepCommand(Replay replay, int documentID, QPointF fragment, double before, double after);

  void undo() override;
  void redo() override;

  int documentID() const { return m_nDocumentID; }
  QPointF fragment() const { return m_Fragment; }
  double gainBefore() const { return m_dBefore; }
  double gainAfter() const { return m_dAfter; }

 private:
  Replay m_Replay;
  int m_nDocumentID;
  QPointF m_Fragment;
  double m_dBefore;
  double m_dAfter;
  bool m_bPushed = false;
};
