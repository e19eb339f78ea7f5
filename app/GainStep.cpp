/*
 * Converts between gains and slider ticks, formats the gain label, turns a signed selection into a
 * (start, length) fragment, and implements the undo command, which replays a recorded gain through
 * a callback.
 */
#include "app/GainStep.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace gainslider {

int TickOfGain(double dB) {
  if (std::isnan(dB)) return 0;
  // Example: 4.0 dB / 1.5 rounds to tick 3, while 40 dB clamps to tick 13; NaN gives 0.
  const double tick = std::round(dB / kStep);
  return int(std::clamp(tick, double(-kMaximumTick), double(kMaximumTick)));
}

double GainOfTick(int tick) { return tick * kStep; }

}  // namespace gainslider

QString GainLabelText(double dB) {
  // The sign comes from the integer part, so 0.7 dB and -0.9 dB both show "0 dB", and 1.5 dB shows
  // "+1.5 dB".
  const double whole = std::trunc(dB);
  if (whole > 0) return QString::asprintf("+%.1f dB", dB);
  if (whole < 0) return QString::asprintf("%.1f dB", dB);
  return QStringLiteral("0 dB");
}

QPointF SelectedFragment(QPointF selection, double documentLength) {
  if (selection.y() == 0) return QPointF(0, documentLength);
  if (selection.y() > 0) return selection;
  // Example: the leftward selection (5000, -2000) becomes (3000, 2000).
  return QPointF(selection.x() + selection.y(), -selection.y());
}

GainStepCommand::GainStepCommand(Replay replay, int documentID, QPointF fragment, double before, double after)
    : m_Replay(std::move(replay)),
      m_nDocumentID(documentID),
      m_Fragment(fragment),
      m_dBefore(before),
      m_dAfter(after) {}

void GainStepCommand::undo() {
  if (m_Replay) m_Replay(m_dBefore, m_Fragment, m_nDocumentID);
}

void GainStepCommand::redo() {
  // QUndoStack::push calls redo() once; the gain is already in place then.
  if (m_bPushed && m_Replay) m_Replay(m_dAfter, m_Fragment, m_nDocumentID);
  m_bPushed = true;
}
