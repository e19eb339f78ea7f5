/*
 * Hosts the GraphView as the viewport of a scroll area that scrolls only sideways. The scroll
 * bar's range is the document width minus the viewport width, and its value is the offset the
 * GraphView reads when it paints and hit-tests. Paint and mouse events go straight to the
 * GraphView, and the wheel is turned into sideways scrolling. An optional time ruler sits in the
 * top margin above the viewport and is repainted on each scroll.
 */
#include "app/GraphScrollView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/GraphView.h"
#include "app/ShellColours.h"
#include "app/TimeRulerView.h"

GraphScrollView::GraphScrollView(QWidget* parent)
    : QAbstractScrollArea(parent), m_pGraphView(new GraphView), m_BackgroundColor(shellcolours::ScrollBackground()) {
  setViewport(m_pGraphView);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Each arrow step of the scroll bar moves 20 document pixels.
  horizontalScrollBar()->setSingleStep(20);
}

QRectF GraphScrollView::documentVisibleRect() const {
  const QWidget* port = viewport();
  return QRectF(scrollOffset(), 0, port->width(), port->height());
}

QRectF GraphScrollView::documentRect() const {
  const QRectF visible = documentVisibleRect();
  return QRectF(0, 0, std::max(m_pGraphView->documentWidth(), visible.width()),
                std::max<double>(m_pGraphView->height(), visible.height()));
}

void GraphScrollView::scrollToPoint(double x) {
  tile();
  QScrollBar* bar = horizontalScrollBar();
  // Clamped to the range that tile has just set, then floored: x = 250.7 with a maximum of 200
  // scrolls to 200.
  const double clamped = std::clamp(x, 0.0, double(bar->maximum()));
  bar->setValue(int(std::floor(clamped)));
}

int GraphScrollView::scrollOffset() const { return horizontalScrollBar()->value(); }

void GraphScrollView::tile() {
  QScrollBar* bar = horizontalScrollBar();
  const int visible = viewport()->width();
  const double width = m_pGraphView->documentWidth();
  // Example: a 1000.4 px document in an 800 px viewport gives a range of 201. A document no wider
  // than the viewport gives 0, so it does not scroll. The 2^30 cap keeps the int conversion in
  // range.
  const double range = std::ceil(width) - visible;
  const int maximum = range > 0 ? int(std::min<double>(range, 1 << 30)) : 0;
  bar->setRange(0, maximum);
  // The page step is the viewport width, at least 1.
  bar->setPageStep(std::max(1, visible));
}

void GraphScrollView::setHasHorizontalScroller(bool has) {
  setHorizontalScrollBarPolicy(has ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

bool GraphScrollView::hasHorizontalScroller() const { return horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }

void GraphScrollView::setHorizontalRulerView(TimeRulerView* ruler, int thickness) {
  // The old ruler is deleted only when a different one replaces it, so passing the same ruler
  // again keeps it.
  if (m_pRuler && m_pRuler != ruler) delete m_pRuler;
  m_pRuler = ruler;
  m_nRuleThickness = thickness;
  if (m_pRuler) {
    m_pRuler->setParent(this);
    m_pRuler->setScrollView(this);
  }
  setRulersVisible(m_bRulersVisible);
}

void GraphScrollView::setRulersVisible(bool visible) {
  m_bRulersVisible = visible;
  const bool shown = visible && m_pRuler;
  // The top margin makes room for the ruler only while the ruler is shown.
  setViewportMargins(0, shown ? m_nRuleThickness : 0, 0, 0);
  if (m_pRuler) m_pRuler->setVisible(shown);
  placeRuler();
}

void GraphScrollView::setBackgroundColor(const QColor& colour) {
  m_BackgroundColor = colour;
  viewport()->update();
}

bool GraphScrollView::viewportEvent(QEvent* event) {
  // The waveform view paints and handles the mouse itself; the scroll area
  // keeps the wheel and the rest.
  switch (event->type()) {
    // Returning false lets the viewport widget's own handlers take these events.
    case QEvent::Paint:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: return false;
    default: return QAbstractScrollArea::viewportEvent(event);
  }
}

void GraphScrollView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A resize changes the visible width, so the scroll range and the ruler's place are recomputed.
  tile();
  placeRuler();
}

void GraphScrollView::scrollContentsBy(int, int) {
  // No pixels are moved; the GraphView repaints everything from the new scroll offset.
  viewport()->update();
  if (m_pRuler) m_pRuler->update();
}

void GraphScrollView::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  const QPoint pixels = event->pixelDelta();
  // Turning the wheel down moves towards the end, as scrolling right does.
  const bool sideways = std::abs(delta.x()) > std::abs(delta.y());
  // When vertical motion dominates, its amount is moved into x and its own y dropped, so the
  // horizontal scroll bar handles it as a sideways scroll.
  QWheelEvent horizontal(event->position(), event->globalPosition(), sideways ? pixels : QPoint(pixels.y(), 0),
                         sideways ? delta : QPoint(delta.y(), 0), event->buttons(), event->modifiers(), event->phase(),
                         event->inverted(), event->source());
  QCoreApplication::sendEvent(horizontalScrollBar(), &horizontal);
  event->setAccepted(horizontal.isAccepted());
}

void GraphScrollView::placeRuler() {
  if (!m_pRuler) return;
  const QRect port = viewport()->geometry();
  // The ruler spans the viewport's width just above it, inside the margin that setRulersVisible
  // reserves.
  m_pRuler->setGeometry(port.x(), port.y() - m_nRuleThickness, port.width(), m_nRuleThickness);
}
