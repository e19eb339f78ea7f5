/*
 * Draws the document's waveform as min/max columns one pixel wide, with the selection band and a
 * blinking cursor, and turns left-button presses and drags into the selection and cursor position.
 * setDrawData supplies the raw columns, and scaleColumns multiplies each one by the envelope's
 * factor at that column's time into m_Scaled, which gainsChanged rebuilds. m_dZoom is ms per
 * pixel: the selection and cursor are kept in ms and converted to document pixels, and the parent
 * scroll view's offset turns those into widget coordinates. Partial repaints go through
 * redrawStrip.
 */
#include "app/GraphView.h"

#include <QFont>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Multiplicator.h"
#include "app/GraphScrollView.h"
#include "app/ShellColours.h"
#include "app/ShellMath.h"

namespace {

const char kDropHint[] = "Drop audio files or playlist here";

}  // namespace

GraphView::GraphView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(false);
  startCursorTimer();
}

void GraphView::startCursorTimer() {
  // Deleting any earlier timer first keeps a single timer driving the blink.
  delete m_pCursorTimer;
  m_pCursorTimer = new QTimer(this);
  m_pCursorTimer->setInterval(500);
  connect(m_pCursorTimer, &QTimer::timeout, this, &GraphView::cursorTimerFire);
  m_pCursorTimer->start();
}

GraphScrollView* GraphView::scrollView() const { return qobject_cast<GraphScrollView*>(parentWidget()); }

int GraphView::scrollOffset() const {
  const GraphScrollView* view = scrollView();
  return view ? view->scrollOffset() : 0;
}

// Example: 1234 ms at 10 ms per pixel is pixel 123.
int GraphView::pixelOf(double ms) const { return TruncToInt(ms / m_dZoom); }

int GraphView::cursorPosPix() const { return pixelOf(m_nCursorPos); }

void GraphView::setDrawData(const std::vector<GraphSample>& data, double zoom) {
  m_dZoom = zoom;
  m_DrawData = data;
  scaleColumns();
  // repaint rather than update, so the new data shows at once.
  repaint();
}

void GraphView::setMultiplicator(Multiplicator* multiplicator) {
  m_pMultiplicator = multiplicator;
  gainsChanged();
}

void GraphView::gainsChanged() {
  scaleColumns();
  update();
}

void GraphView::scaleColumns() {
  m_Scaled.resize(m_DrawData.size());
  for (size_t i = 0; i < m_DrawData.size(); ++i) {
    double factor = 1.0;
    double gain = 0.0;
    if (m_pMultiplicator && m_pMultiplicator->GetGainForPosition(TruncToInt(double(i) * m_dZoom), gain))
      factor = std::pow(10.0, gain / 20.0);
    auto level = [factor](uint8_t value) { return std::clamp((double(value) - 128) * factor + 128, 0.0, 255.0); };
    m_Scaled[i] = {level(m_DrawData[i].Min), level(m_DrawData[i].Max)};
  }
}

void GraphView::setViewEnabled(bool enabled) {
  m_bEnabled = enabled;
  update();
}

void GraphView::setSelection(QPointF selection) {
  const double x = std::max(0.0, selection.x());
  double y = selection.y();
  // The start is kept at or after 0, and a leftward length may not reach past 0: (100, -300)
  // becomes (100, -100).
  if (x + y < 0) y = -x;
  m_Selection = QPointF(x, y);
}

void GraphView::setCursorPos(int ms) {
  const int old = cursorPosPix();
  m_nCursorPos = ms;
  const int now = cursorPosPix();
  if (now == old) return;
  // Repaints the span from the old to the new cursor pixel, with 2 pixels to spare on each side.
  redrawStrip(double(std::min(old, now)) - 2, std::abs(double(now) - old) + 4);
}

void GraphView::setCursorBlink(bool blink) {
  m_bBlinkCursor = blink;
  if (blink) {
    startCursorTimer();
    return;
  }
  delete m_pCursorTimer;
  m_pCursorTimer = nullptr;
  // With blinking off, the cursor stays drawn.
  m_bDrawCursor = true;
  update();
}

void GraphView::setDocumentWidth(double width) {
  m_dDocumentWidth = std::max(0.0, width);
  // A new document width also resets the bounds width; setBoundsWidth can then narrow how far the
  // waveform is drawn.
  m_dBoundsWidth = m_dDocumentWidth;
  if (GraphScrollView* view = scrollView()) view->tile();
  update();
}

void GraphView::setBoundsWidth(double width) {
  m_dBoundsWidth = std::max(0.0, width);
  update();
}

void GraphView::cursorTimerFire() {
  if (!m_bEnabled || !m_bBlinkCursor) return;
  m_bDrawCursor = !m_bDrawCursor;
  // Repaints only the cursor's column and one pixel on each side.
  redrawStrip(double(cursorPosPix()) - 1, 3);
}

void GraphView::redrawStrip(double x, double width) {
  // The vertical scale comes from the view's height, so a strip is always
  // repainted over the full height.
  const QRectF strip(x - scrollOffset(), 0, width, height());
  // Intersecting with the widget makes a strip that lies off screen repaint nothing.
  const QRect area = strip.toAlignedRect().intersected(rect());
  if (!area.isEmpty()) repaint(area);
}

void GraphView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const int offset = scrollOffset();
  const QRect exposed = event->rect();
  // Where the document is narrower than the visible area the scroll view's
  // background shows.
  const double documentEnd = m_dDocumentWidth - offset;
  // Example: a 500 px document at offset 0 with 0..799 exposed fills 500..799 with the background.
  if (documentEnd < exposed.right() + 1) {
    const double from = std::max<double>(exposed.left(), documentEnd);
    painter.fillRect(QRectF(from, exposed.top(), exposed.right() + 1 - from, exposed.height()),
                     scrollView() ? scrollView()->backgroundColor() : shellcolours::ScrollBackground());
  }
  const QRectF document = QRectF(exposed).intersected(QRectF(-offset, 0, m_dDocumentWidth, height()));
  if (document.isEmpty()) return;
  painter.setClipRect(document);
  painter.translate(-offset, 0);
  // After the translation, drawing uses document pixels, so the exposed rect is shifted into
  // document coordinates as well.
  drawRect(painter, document.translated(offset, 0));
}

void GraphView::drawRect(QPainter& painter, const QRectF& rect) {
  m_LastDrawRet = rect;
  drawBack(painter, rect);
  if (m_bEnabled) {
    drawGraph(painter, rect);
    drawCursor(painter, rect);
  } else {
    drawDropFilesHere(painter);
  }
}

void GraphView::drawBack(QPainter& painter, const QRectF& rect) {
  painter.fillRect(rect, shellcolours::Background());
  if (m_Selection.y() == 0) return;
  const int startPx = pixelOf(m_Selection.x());
  const int lenPx = pixelOf(m_Selection.y());
  // A leftward selection's band starts at start plus its negative length.
  const double x = lenPx > 0 ? startPx : double(startPx) + lenPx;
  painter.fillRect(QRectF(x, 0, std::abs(double(lenPx)), height()), shellcolours::SelectionStrip());
}

bool GraphView::isSelection(int column) const {
  const int startPx = pixelOf(m_Selection.x());
  const int lenPx = pixelOf(m_Selection.y());
  // The bounds are strict, so the columns at the two edges of the selection draw as unselected.
  if (lenPx > 0) return startPx < column && column < startPx + lenPx;
  if (lenPx < 0) return startPx + lenPx < column && column < startPx;
  return false;
}

void GraphView::drawGraph(QPainter& painter, const QRectF& rect) {
  if (m_Scaled.empty()) return;
  const int n = int(std::min<size_t>(m_Scaled.size(), size_t(std::numeric_limits<int>::max())));
  const int boundsWidth = TruncToInt(m_dBoundsWidth);
  const double viewHeight = height();
  // k maps levels 0..255 onto the height less 10, leaving 5 px at the top and bottom.
  const float k = float((viewHeight - 10) / 255);
  const int first = std::min({n - 1, TruncToInt(rect.x()), boundsWidth});
  // The drawn columns are limited by the exposed rect, the number of data columns and the bounds
  // width.
  const int last = std::min({n - 1, TruncToInt(std::ceil(rect.x() + rect.width())), boundsWidth});
  if (first > last || first < 0) return;

  // Levels grow upward in the view's own coordinates; the widget's y grows downward.
  auto y = [&](double level) { return viewHeight - (level * double(k) + 5); };
  painter.setRenderHint(QPainter::Antialiasing, false);
  QPen pen(shellcolours::Waveform(), 0);
  QPolygonF line;
  bool selected = isSelection(first);
  if (selected) pen.setColor(shellcolours::WaveformSelected());
  auto stroke = [&] {
    painter.setPen(pen);
    painter.drawPolyline(line);
  };
  for (int i = first; i <= last; ++i) {
    const bool state = isSelection(i);
    // At each switch between selected and unselected, the line so far is stroked and a new one
    // starts from its last point, so the waveform stays joined across the colour change.
    if (state != selected) {
      stroke();
      const QPointF join = line.isEmpty() ? QPointF() : line.back();
      line.clear();
      if (i > first) line << join;
      selected = state;
      pen.setColor(selected ? shellcolours::WaveformSelected() : shellcolours::Waveform());
    }
    const ScaledColumn& column = m_Scaled[size_t(i)];
    const double x = i + 0.5;
    // Each column adds a vertical min-to-max segment at its centre, and the polyline links
    // consecutive columns.
    line << QPointF(x, y(column.min)) << QPointF(x, y(column.max));
  }
  stroke();
}

void GraphView::drawCursor(QPainter& painter, const QRectF& rect) {
  // A negative cursor position, or the off phase of a blink, draws no cursor.
  if (m_nCursorPos < 0 || !m_bDrawCursor) return;
  const int c = cursorPosPix();
  if (c < rect.x() || c > rect.x() + rect.width()) return;
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::white, 0));
  // The +0.5 centres the one-pixel line on the cursor's pixel.
  painter.drawLine(QPointF(c + 0.5, 0), QPointF(c + 0.5, height()));
}

void GraphView::drawDropFilesHere(QPainter& painter) {
  const QRectF clip = scrollView() ? scrollView()->documentVisibleRect() : QRectF(rect());
  QFont font = this->font();
  font.setPixelSize(25);
  painter.setFont(font);
  painter.setPen(shellcolours::DropHint());
  const QString text = QString::fromLatin1(kDropHint);
  const QRectF size = QFontMetricsF(font).boundingRect(QRectF(0, 0, clip.width(), 0), Qt::TextWordWrap, text);
  // The wrapped text is centred in the visible rect, whose x is the scroll offset in the
  // translated painter.
  const QRectF place(clip.x() + clip.width() / 2 - size.width() / 2, clip.height() / 2 - size.height() / 2,
                     size.width(), size.height());
  painter.drawText(place, Qt::TextWordWrap | Qt::AlignHCenter, text);
}

void GraphView::mousePressEvent(QMouseEvent* event) {
  if (!m_bEnabled || event->button() != Qt::LeftButton) return;
  const double p = event->position().x() + scrollOffset();
  // Beyond a short document's end the scroll view's background shows: a
  // press there is not on the waveform.
  m_bTracking = p < m_dDocumentWidth;
  if (!m_bTracking) return;
  // t is the press time in ms.
  const double t = m_dZoom * p;
  const QPointF old = m_Selection;
  const int oldColumn = cursorPosPix();

  // A press starts an empty selection at the press point and moves the cursor there.
  m_Selection = QPointF(std::max(0.0, t), 0);
  m_nCursorPos = TruncToInt(t);

  // The old band is repainted in either direction to erase it, and then the old and new cursor
  // columns are repainted.
  if (old.y() > 0)
    redrawStrip(old.x() / m_dZoom - 2, old.y() / m_dZoom + 4);
  else if (old.y() < 0)
    redrawStrip((old.x() + old.y()) / m_dZoom - 2, 4 - old.y() / m_dZoom);
  redrawStrip(double(oldColumn) - 1, 3);
  redrawStrip(m_nCursorPos / m_dZoom - 1, 3);

  emit cursorPosChanged();
  emit selectionChanged();
}

void GraphView::mouseMoveEvent(QMouseEvent* event) {
  if (!m_bEnabled || !m_bTracking || !(event->buttons() & Qt::LeftButton)) return;
  const double p = event->position().x() + scrollOffset();
  const double t = m_dZoom * p;
  const double x = std::max(0.0, m_Selection.x());
  // The start stays where the press was and the signed length follows the pointer, held at 0: a
  // start of 100 ms with the pointer at -50 ms gives a length of -100.
  double y = t - x;
  if (x + y < 0) y = -x;
  m_Selection = QPointF(x, y);

  const int old = cursorPosPix();
  m_nCursorPos = TruncToInt(t);
  const int now = cursorPosPix();
  // Only the strip between the old and new cursor pixels is repainted, which is where the
  // selection's edge moved.
  if (old < now)
    redrawStrip(double(old) - 2, double(now) - old + 4);
  else
    redrawStrip(double(now) - 3, double(old) - now + 6);

  emit selectionChanged();
}

void GraphView::mouseReleaseEvent(QMouseEvent* event) {
  // Tracking ends only with the left button, so later moves are ignored until the next press on
  // the waveform.
  if (event->button() == Qt::LeftButton) m_bTracking = false;
}
