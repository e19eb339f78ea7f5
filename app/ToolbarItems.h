// The main window's toolbar items: their identifiers, the zoom control and
// the items' controls under their captions.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>

class QAction;
class QLabel;
class QSlider;
class QToolBar;
class QToolButton;

namespace toolbarid {
inline const QString kGainLevel = QStringLiteral("Gain level");
inline const QString kGainLabel = QStringLiteral("Gain label");
inline const QString kAutoDetect = QStringLiteral("Auto detect");
inline const QString kNormalize = QStringLiteral("Normalize");
inline const QString kZoomIn = QStringLiteral("Zoom in");
inline const QString kZoomOut = QStringLiteral("Zoom out");
inline const QString kApplyChanges = QStringLiteral("Apply changes");
inline const QString kZoom = QStringLiteral("Zoom");
inline const QString kFlexibleSpace = QStringLiteral("FlexibleSpace");
inline const QString kSpace = QStringLiteral("Space");

QStringList AllowedItemIdentifiers();
QStringList DefaultItemIdentifiers();
}  // namespace toolbarid

// An image from the window's resources by its file name ("play.png"),
// drawn from the resource of the same base name.
QIcon ShellIcon(const QString& name);

// Two momentary buttons side by side, "zoom_plus.png" (segment 0) and
// "zoom_minus.png" (segment 1); a press selects its segment and emits `clicked`.
class ZoomControl : public QWidget {
  Q_OBJECT

 public:
  explicit ZoomControl(QWidget* parent = nullptr);

  int selectedSegment() const { return m_nSelected; }
  QToolButton* segmentButton(int segment) const;

 signals:
  void clicked();

 private:
  QToolButton* m_pSegments[2];
  int m_nSelected = -1;
};

// A toolbar item: its action in the toolbar and, for the items that carry
// one, the control it shows.
struct ToolbarItem {
  QAction* action = nullptr;
  QWidget* control = nullptr;
};

// Makes the item of `identifier` in `toolbar` (not yet added to it), as the
// window's toolbar shows it: the controls under their captions, the image
// items as buttons with their labels. None for an identifier without an item.
ToolbarItem MakeToolbarItem(const QString& identifier, QToolBar* toolbar);
// A space, flexible or fixed, for one of the space identifiers.
QAction* MakeToolbarSpace(const QString& identifier, QToolBar* toolbar);
