// The waveform's time ruler: an 18-pixel strip above the waveform that labels
// time from the document start, kept in step with the horizontal scroll.
#pragma once

#include <QWidget>

class GraphScrollView;

class TimeRulerView : public QWidget {
  Q_OBJECT

 public:
  explicit TimeRulerView(QWidget* parent = nullptr);

  // ms per pixel; 0 draws no marks. The caller asks for the redraw.
  void setZoom(double zoom) { m_dZoom = zoom; }
  double zoom() const { return m_dZoom; }

  void setScrollView(GraphScrollView* scrollView) { m_pScrollView = scrollView; }

  // The label step in ms for `visibleWidth` pixels at `zoom`; 0 when no
  // label fits (fewer than 50 pixels) or the zoom is 0.
  static double LabelStep(int visibleWidth, double zoom);
  // "mm:ss.t", or "hh:mm:ss.t" from one hour on.
  static QString LabelText(int ms);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void drawBackgroundInRect(QPainter& painter, const QRect& rect);
  void drawHashMarksAndLabelsInRect(QPainter& painter);

  double m_dZoom = 0.0;
  GraphScrollView* m_pScrollView = nullptr;
};
