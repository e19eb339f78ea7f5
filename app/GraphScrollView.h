// The scroll view around the waveform. Its content is a document
// `GraphView::documentWidth()` pixels wide that exists only as the visible
// viewport; the horizontal scroll bar moves over it. The time ruler sits in
// the top margin while rulers are visible.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QRectF>

class GraphView;
class TimeRulerView;

class GraphScrollView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit GraphScrollView(QWidget* parent = nullptr);

  GraphView* graphView() const { return m_pGraphView; }

  // The visible part of the document: x = scroll offset, the viewport's size.
  QRectF documentVisibleRect() const;
  // The document's frame, widened to the visible size when it is smaller.
  QRectF documentRect() const;
  // Scrolls so that document pixel x stands at the left edge (kept in range).
  void scrollToPoint(double x);
  int scrollOffset() const;
  // Brings the scroll bar in line with the document width.
  void tile();

  void setHasHorizontalScroller(bool has);
  bool hasHorizontalScroller() const;
  // Takes the ruler; it stays hidden until rulers are made visible.
  void setHorizontalRulerView(TimeRulerView* ruler, int thickness);
  TimeRulerView* horizontalRulerView() const { return m_pRuler; }
  void setRulersVisible(bool visible);
  bool rulersVisible() const { return m_bRulersVisible; }

  // Shown where the document is narrower than the visible area.
  void setBackgroundColor(const QColor& colour);
  QColor backgroundColor() const { return m_BackgroundColor; }

 protected:
  bool viewportEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  // The wheel, up and down as well as sideways, scrolls the waveform sideways.
  void wheelEvent(QWheelEvent* event) override;

 private:
  void placeRuler();

  GraphView* m_pGraphView;
  TimeRulerView* m_pRuler = nullptr;
  int m_nRuleThickness = 0;
  bool m_bRulersVisible = false;
  QColor m_BackgroundColor;
};
