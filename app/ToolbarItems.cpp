/*
 * Builds the toolbar's items from their identifier strings. MakeToolbarItem turns an identifier
 * into a QAction. The gain slider, gain label and zoom control are wrapped in a QWidgetAction
 * whose frame stacks the control over its caption, while the image items become plain actions with
 * icons from ShellIcon. MakeToolbarSpace covers the two space identifiers. Each action is parented
 * to the toolbar but left for the caller to add.
 */
#include "app/ToolbarItems.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/EventHook.h"
#include "app/GainStep.h"
#include "app/ShellResources.h"

namespace toolbarid {

QStringList AllowedItemIdentifiers() {
  return {kGainLevel, kGainLabel, kAutoDetect, kNormalize, kZoomIn, kZoomOut, kApplyChanges, kFlexibleSpace, kSpace};
}

// Here kZoom is the two-segment ZoomControl, and the two space identifiers are made by
// MakeToolbarSpace.
QStringList DefaultItemIdentifiers() {
  return {kAutoDetect, kGainLevel, kGainLabel, kFlexibleSpace, kApplyChanges, kFlexibleSpace, kZoom};
}

}  // namespace toolbarid

// Registers the resources first, then keeps only the base name, so "zoom_plus.png" loads
// ":/images/zoom_plus.svg".
QIcon ShellIcon(const QString& name) {
  InitShellResources();
  return QIcon(QStringLiteral(":/images/%1.svg").arg(QFileInfo(name).completeBaseName()));
}

ZoomControl::ZoomControl(QWidget* parent) : QWidget(parent) {
  // Two 30-pixel buttons between 4-pixel margins fill the fixed 68-pixel width.
  setFixedSize(68, 30);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->setSpacing(0);
  const char* images[2] = {"zoom_plus.png", "zoom_minus.png"};
  for (int segment = 0; segment < 2; ++segment) {
    auto* button = new QToolButton(this);
    button->setIcon(ShellIcon(images[segment]));
    button->setFixedSize(30, 30);
    button->setIconSize(QSize(24, 24));
    button->setAutoRaise(true);
    // The segment is stored before the signal fires, so a slot connected to clicked reads the
    // pressed one from selectedSegment().
    connect(button, &QToolButton::clicked, this, [this, segment] {
      m_nSelected = segment;
      emit clicked();
    });
    layout->addWidget(button);
    m_pSegments[segment] = button;
  }
}

QToolButton* ZoomControl::segmentButton(int segment) const {
  // Any other segment gives null instead of indexing past the two buttons.
  return segment == 0 || segment == 1 ? m_pSegments[segment] : nullptr;
}

namespace {

// The control with its caption underneath, as one toolbar widget.
QWidgetAction* CaptionedItem(QWidget* control, const QString& caption, QToolBar* toolbar) {
  // The frame is created without a parent; setDefaultWidget below hands it to the action.
  auto* frame = new QWidget;
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(1);
  layout->addWidget(control, 0, Qt::AlignHCenter);
  if (!caption.isEmpty()) {
    auto* label = new QLabel(caption, frame);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label);
    // The caption greys together with its control.
    label->setEnabled(control->isEnabled());
    // The EnabledChange hook keeps the label matching the control's later changes.
    OnEvent(control, QEvent::EnabledChange, [control, label](QEvent*) { label->setEnabled(control->isEnabled()); });
  }
  auto* action = new QWidgetAction(toolbar);
  action->setDefaultWidget(frame);
  // The caption doubles as the action's text; the gain label passes an empty one, so its frame
  // holds no caption line.
  action->setText(caption);
  return action;
}

}  // namespace

// A captioned control's caption is its identifier itself, e.g. "Gain level" under the slider.
ToolbarItem MakeToolbarItem(const QString& identifier, QToolBar* toolbar) {
  ToolbarItem item;
  if (identifier == toolbarid::kGainLevel) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setFixedSize(150, 20);
    // The range is symmetric around 0, and single and page steps are both 1, so each key press or
    // click moves exactly one tick. The start value 0 matches the "0 dB" label.
    slider->setRange(-gainslider::kMaximumTick, gainslider::kMaximumTick);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setValue(0);
    slider->setToolTip(QStringLiteral("The level of sound amplification"));
    item.control = slider;
    item.action = CaptionedItem(slider, identifier, toolbar);
  } else if (identifier == toolbarid::kGainLabel) {
    auto* label = new QLabel(QStringLiteral("0 dB"));
    label->setFixedSize(70, 20);
    label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAutoFillBackground(false);
    label->setToolTip(QStringLiteral("The level of sound amplification"));
    item.control = label;
    item.action = CaptionedItem(label, QString(), toolbar);
  } else if (identifier == toolbarid::kAutoDetect) {
    item.action = new QAction(ShellIcon("auto_detect.png"), identifier, toolbar);
    item.action->setToolTip(QStringLiteral("Automatically detect the level of amplification for all open files"));
  } else if (identifier == toolbarid::kApplyChanges) {
    item.action = new QAction(ShellIcon("apply_gain.png"), identifier, toolbar);
    item.action->setToolTip(QStringLiteral("Apply changes to all open files"));
  } else if (identifier == toolbarid::kZoom) {
    auto* zoom = new ZoomControl;
    zoom->setToolTip(QStringLiteral("Zoom"));
    item.control = zoom;
    item.action = CaptionedItem(zoom, identifier, toolbar);
  }
  // An identifier without a branch leaves action null and is not named; otherwise the object name
  // is the identifier.
  if (item.action) item.action->setObjectName(identifier);
  return item;
}

QAction* MakeToolbarSpace(const QString& identifier, QToolBar* toolbar) {
  auto* space = new QWidget;
  if (identifier == toolbarid::kFlexibleSpace)
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  else if (identifier == toolbarid::kSpace)
    space->setFixedWidth(16);
  else {
    // For any other identifier, no action owns the widget yet, so it is deleted here and null is
    // returned.
    delete space;
    return nullptr;
  }
  auto* action = new QWidgetAction(toolbar);
  action->setDefaultWidget(space);
  return action;
}
