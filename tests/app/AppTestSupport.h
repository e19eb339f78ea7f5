// Helpers for the shell's tests: colours of rendered pixels and synthetic
// mouse events.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <cstdlib>
#include <string>

namespace apptest {

// Only red, green and blue are compared, each within `tolerance`; alpha is ignored. The default of
// 1 absorbs rounding.
inline bool SameColour(QColor a, QColor b, int tolerance = 1) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

inline std::string Describe(QColor c) {
  return "rgb(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " + std::to_string(c.blue()) + ")";
}

// grab() paints the widget into a pixmap, so this also works on the offscreen platform.
inline QImage Render(QWidget* widget) { return widget->grab().toImage(); }

inline void SendMouse(QWidget* target, QEvent::Type type, QPointF pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
  // The global position is mapped from the target, so handlers that read global coordinates see
  // the same point. sendEvent delivers it at once, before this returns.
  QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

inline void Press(QWidget* target, QPointF pos) {
  SendMouse(target, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
}
// A move carries no triggering button, while `buttons` reports the left button as held.
inline void Drag(QWidget* target, QPointF pos) {
  SendMouse(target, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
}
inline void Hover(QWidget* target, QPointF pos) {
  SendMouse(target, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}
inline void Release(QWidget* target, QPointF pos) {
  // After the release no button is reported as held.
  SendMouse(target, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

}  // namespace apptest
