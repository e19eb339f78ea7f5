// The waveform of the current document: background, selection strip, one
// GraphSample per pixel column scaled by the document's gains, the blinking
// play cursor, or the drop hint while no document is shown. Clicks and drags
// become a cursor position and a selection.
//
// The view is the viewport of a GraphScrollView and stands for a document
// view `documentWidth()` pixels wide; only the visible part exists as pixels.
// Its geometry is in document pixels: x from the document start, y from the
// top of the view.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <vector>

#include "Kernel/document/AudioTypes.h"

class GraphScrollView;
class Multiplicator;
class QPainter;
class QTimer;

class GraphView : public QWidget {
  Q_OBJECT

 public:
  explicit GraphView(QWidget* parent = nullptr);

  // Stores the zoom (ms per pixel) and a copy of the columns, and repaints at once.
  void setDrawData(const std::vector<GraphSample>& data, double zoom);
  void setMultiplicator(Multiplicator* multiplicator);
  Multiplicator* multiplicator() const { return m_pMultiplicator; }
  // The shown document's gains changed: the columns are scaled again and
  // the view repaints later. Painting never reads the envelope itself.
  void gainsChanged();

  // True: a document is shown; false: the drop hint.
  void setViewEnabled(bool enabled);
  bool isViewEnabled() const { return m_bEnabled; }

  // x = start (ms), y = signed length (ms); y = 0 is no selection. The start
  // is kept at 0 or more and the selection never reaches before time 0.
  void setSelection(QPointF selection);
  QPointF selection() const { return m_Selection; }

  // Play cursor in ms, -1 for none.
  void setCursorPos(int ms);
  int cursorPos() const { return m_nCursorPos; }
  // false: a steady cursor (playback); true: blinking again.
  void setCursorBlink(bool blink);

  double zoom() const { return m_dZoom; }
  void setZoom(double zoom) { m_dZoom = zoom; }

  // Width of the document view in pixels (one column per pixel), the
  // view's frame; setting it sets the bounds width too.
  double documentWidth() const { return m_dDocumentWidth; }
  void setDocumentWidth(double width);
  // The width the columns are drawn in, which may leave out the frame's
  // fraction of a pixel.
  double boundsWidth() const { return m_dBoundsWidth; }
  void setBoundsWidth(double width);

  const std::vector<GraphSample>& drawData() const { return m_DrawData; }

  // A column's minimum and maximum with its gain applied, levels 0 to 255.
  struct ScaledColumn {
    double min;
    double max;
  };

 signals:
  void cursorPosChanged();
  void selectionChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  friend class GraphScrollView;
  friend struct GraphViewTestAccess;

  void cursorTimerFire();
  void startCursorTimer();
  GraphScrollView* scrollView() const;
  int scrollOffset() const;
  int cursorPosPix() const;
  int pixelOf(double ms) const;

  // Drawing, in document pixels, of the rectangle `rect`.
  void drawRect(QPainter& painter, const QRectF& rect);
  void drawBack(QPainter& painter, const QRectF& rect);
  void drawGraph(QPainter& painter, const QRectF& rect);
  void drawCursor(QPainter& painter, const QRectF& rect);
  void drawDropFilesHere(QPainter& painter);
  bool isSelection(int column) const;
  // Scales every column by the envelope's gain at its time.
  void scaleColumns();
  // Repaints at once the strip [x, x + width) of document pixels, full height.
  void redrawStrip(double x, double width);

  std::vector<GraphSample> m_DrawData;
  std::vector<ScaledColumn> m_Scaled;  // one per column of m_DrawData
  QPointF m_Selection;
  QTimer* m_pCursorTimer = nullptr;
  bool m_bDrawCursor = false;
  int m_nCursorPos = -1;
  bool m_bBlinkCursor = true;
  double m_dZoom = 400.0;
  Multiplicator* m_pMultiplicator = nullptr;  // not owned
  bool m_bEnabled = false;
  QRectF m_LastDrawRet;
  double m_dDocumentWidth = 0.0;
  double m_dBoundsWidth = 0.0;
  // A press inside the document started a drag that has not ended.
  bool m_bTracking = false;
};
