/*
 * Computes the zoom in milliseconds per pixel, whether zooming in or out is still allowed, and the
 * scroll position that keeps the view's centre in place after a zoom.
 */
#include "app/ZoomLogic.h"

#include <cmath>

#include "app/ShellMath.h"

namespace zoomlogic {

double CurrentZoom(uint32_t lengthMs, double frameWidth) {
  const int width = TruncToInt(frameWidth);
  if (width <= 0) return -1.0;
  // Integer division gives whole ms per pixel: 10000 ms over 300 px gives 33.
  return double(int(lengthMs) / width);
}

bool CanZoomIn(double zoom) { return zoom >= kFinestToZoomIn; }

bool CanZoomOut(double zoom) { return zoom >= 0 && zoom <= kCoarsestToZoomOut; }

double ScrollAfterZoom(double factor, const QRectF& visible, double documentWidth) {
  // Example: factor 2, x 100 and width 400 give 400, so the old centre 300, now at 600, stays
  // mid-view.
  double x = factor * visible.x() + (factor - 1) * 0.5 * visible.width();
  if (visible.width() >= documentWidth - x) x = documentWidth - visible.width();
  return x < 0 ? 0.0 : std::trunc(x);
}

}  // namespace zoomlogic
