/*
 * Paints the time ruler: an opaque background, then a labelled major tick at each label step with
 * nine minor ticks between labels. LabelStep picks the step in milliseconds from the visible width
 * and the zoom, and LabelText formats each label's time. The drawing is offset by the scroll
 * view's visible rect, so the ruler follows horizontal scrolling.
 */
#include "app/TimeRulerView.h"

#include <QFont>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/GraphScrollView.h"
#include "app/ShellColours.h"

TimeRulerView::TimeRulerView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

// Returns the smallest step in the series for which maxLabels labels span the visible time, or the
// step before it if that one still exceeds minStep. Example: 500 px at 10 ms/px gives maxLabels
// 10, visMs 5000 and minStep 500; the loop stops at 500 with previous 250, and 250 is not above
// 500, so the step is 500, one label every 50 px.
double TimeRulerView::LabelStep(int visibleWidth, double zoom) {
  if (!(zoom > 0) || !std::isfinite(zoom)) return 0;
  const int maxLabels = visibleWidth / 50;
  if (maxLabels <= 0) return 0;
  const double visMsReal = std::trunc(visibleWidth * zoom);
  if (visMsReal > 2e9) return 0;
  const long long visMs = static_cast<long long>(visMsReal);
  const long long minStep = visMs / maxLabels;
  // 1, 2.5, 5, 10, 25, 50, 100, ...: alternately x2.5, x2, x2.
  static const double kFactors[] = {2.5, 2, 2};
  double previous = 0.5;
  double step = 1;
  for (int i = 0; step * maxLabels < double(visMs); ++i) {
    previous = step;
    step *= kFactors[i % 3];
  }
  return previous > double(minStep) ? previous : step;
}

// Integer division splits the time into fields: 3723400 gives 1 h, 2 min, 3 s and 4 tenths, shown
// as "01:02:03.4".
QString TimeRulerView::LabelText(int ms) {
  const int hours = ms / 3600000;
  const int minutes = (ms % 3600000) / 60000;
  const int seconds = (ms % 60000) / 1000;
  const int tenths = (ms % 1000) / 100;
  if (hours != 0) return QString::asprintf("%02d:%02d:%02d.%01d", hours, minutes, seconds, tenths);
  return QString::asprintf("%02d:%02d.%01d", minutes, seconds, tenths);
}

void TimeRulerView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  drawBackgroundInRect(painter, event->rect());
  drawHashMarksAndLabelsInRect(painter);
}

void TimeRulerView::drawBackgroundInRect(QPainter& painter, const QRect& rect) {
  painter.fillRect(rect, shellcolours::Background());
}

void TimeRulerView::drawHashMarksAndLabelsInRect(QPainter& painter) {
  // Nothing is drawn until a zoom and a scroll view are set, and the zero check keeps step /
  // m_dZoom below from dividing by zero.
  if (m_dZoom == 0 || !m_pScrollView) return;
  const QRectF clip = m_pScrollView->documentVisibleRect();
  const int visibleWidth = int(std::trunc(clip.width()));
  const double step = LabelStep(visibleWidth, m_dZoom);
  if (step <= 0) return;

  const double labelPx = step / m_dZoom;
  const double minorPx = labelPx / 10;
  // The first label is document time 0, shifted left by the scroll offset; at step 500 and 10
  // ms/px, labels fall 50 px apart and minor ticks 5 px apart.
  double pos = -clip.x();
  double ms = 0;

  QFont font = this->font();
  font.setPixelSize(10);
  painter.setFont(font);
  painter.setPen(shellcolours::RulerLabel());
  painter.setRenderHint(QPainter::Antialiasing, false);
  QPainterPath ticks;
  for (; pos < visibleWidth; pos += labelPx, ms = std::trunc(ms + step)) {
    // Labels left of the visible area only advance the time.
    if (pos + labelPx < 0) continue;
    // Rounding to a whole pixel and stroking at its centre, with antialiasing off, keeps each tick
    // one sharp pixel wide.
    const double x = std::floor(pos + 0.5);
    ticks.moveTo(x + 0.5, 0);
    ticks.lineTo(x + 0.5, 10);
    painter.drawText(QRectF(x + 3, 4, labelPx, height() - 4), Qt::AlignLeft | Qt::AlignTop,
                     LabelText(ms > 2e9 ? 2000000000 : int(ms)));
    // The ratio check stops before the tenth minor tick, which is where the next major tick falls.
    for (double q = pos + minorPx; (q - pos) / minorPx < 10 && q < visibleWidth; q += minorPx) {
      const double xm = std::floor(q + 0.5);
      ticks.moveTo(xm + 0.5, 0);
      ticks.lineTo(xm + 0.5, 4);
    }
  }
  // Every tick goes into one path, which is stroked once with a cosmetic pen.
  painter.strokePath(ticks, QPen(shellcolours::RulerLabel(), 0));
}
