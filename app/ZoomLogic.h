// Zooming the waveform: the zoom of the current width and where the view
// scrolls when its width doubles or halves.
#pragma once

#include <QRectF>
#include <cstdint>

namespace zoomlogic {

// Zooming in stops below this (about 31 ms per pixel is the finest),
// zooming out above the coarsest (about 6400).
constexpr double kFinestToZoomIn = 62.0;
constexpr double kCoarsestToZoomOut = 3200.0;

// Whole milliseconds per pixel of a document `lengthMs` long drawn
// `frameWidth` pixels wide; -1 for a width under one pixel.
double CurrentZoom(uint32_t lengthMs, double frameWidth);
bool CanZoomIn(double zoom);
bool CanZoomOut(double zoom);

// The left edge after the width changed by `factor`, keeping the centre of
// `visible` where it was and never scrolling past either end of a document
// now `documentWidth` wide.
double ScrollAfterZoom(double factor, const QRectF& visible, double documentWidth);

}  // namespace zoomlogic
