// The window's colours, as calibrated RGB values.
#pragma once

#include <QColor>

namespace shellcolours {

// A fully opaque grey with all three channels at fraction g, so Grey(0.255) is about 65 of 255.
inline QColor Grey(double g) { return QColor::fromRgbF(float(g), float(g), float(g), 1.0f); }

inline QColor Background() { return Grey(0.255); }
inline QColor SelectionStrip() { return Grey(0.185); }
inline QColor TableHighlight() { return Grey(0.341); }
inline QColor RulerLabel() { return Grey(0.682); }
inline QColor ListText() { return Grey(0.929); }
inline QColor ScrollBackground() { return Grey(0.451); }
inline QColor DropHint() { return Grey(0.582); }
inline QColor Waveform() { return QColor::fromRgbF(0.471f, 0.733f, 0.949f, 1.0f); }
// Each channel is 0.3 below Waveform's, a darker shade of the same blue.
inline QColor WaveformSelected() { return QColor::fromRgbF(0.171f, 0.433f, 0.649f, 1.0f); }

}  // namespace shellcolours
