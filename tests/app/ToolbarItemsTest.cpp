// The toolbar's items: which identifiers make an item, the gain slider's
// marks and the zoom control's segments.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>

#include "app/GainStep.h"
#include "app/ToolbarItems.h"

namespace {

TEST(ToolbarItemsTest, OnlyTheFiveItemsAreMade) {
  QToolBar toolbar;
  // kZoom is added because it is absent from the allowed identifiers, as checked at the end. Only
  // five identifiers make an action, and three of them also make a control.
  for (const QString& id : toolbarid::AllowedItemIdentifiers() + QStringList{toolbarid::kZoom}) {
    const ToolbarItem item = MakeToolbarItem(id, &toolbar);
    const bool made = id == toolbarid::kGainLevel || id == toolbarid::kGainLabel || id == toolbarid::kAutoDetect ||
                      id == toolbarid::kApplyChanges || id == toolbarid::kZoom;
    EXPECT_EQ(item.action != nullptr, made) << id.toStdString();
    const bool hasControl = id == toolbarid::kGainLevel || id == toolbarid::kGainLabel || id == toolbarid::kZoom;
    EXPECT_EQ(item.control != nullptr, hasControl) << id.toStdString();
  }
  // The default set holds the flexible space twice.
  EXPECT_EQ(toolbarid::DefaultItemIdentifiers().count(toolbarid::kFlexibleSpace), 2);
  EXPECT_FALSE(toolbarid::AllowedItemIdentifiers().contains(toolbarid::kZoom));
}

TEST(ToolbarItemsTest, TheGainSliderHasTwentySevenMarksOfOneAndAHalfDecibels) {
  QToolBar toolbar;
  auto* slider = qobject_cast<QSlider*>(MakeToolbarItem(toolbarid::kGainLevel, &toolbar).control);
  ASSERT_NE(slider, nullptr);
  // 27 marks span -19.5 dB to 19.5 dB: 39 / 1.5 = 26 steps between them.
  EXPECT_EQ(slider->maximum() - slider->minimum() + 1, 27);
  EXPECT_DOUBLE_EQ(gainslider::GainOfTick(slider->minimum()), -19.5);
  EXPECT_DOUBLE_EQ(gainslider::GainOfTick(slider->maximum()), 19.5);
  EXPECT_EQ(slider->value(), 0);
  // Its caption greys with it.
  QLabel* caption = slider->parentWidget()->findChild<QLabel*>();
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text(), "Gain level");
  slider->setEnabled(false);
  EXPECT_FALSE(caption->isEnabled());
  slider->setEnabled(true);
  EXPECT_TRUE(caption->isEnabled());
  auto* label = qobject_cast<QLabel*>(MakeToolbarItem(toolbarid::kGainLabel, &toolbar).control);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "0 dB");
}

TEST(ToolbarItemsTest, ZoomSegmentsSelectThemselvesWhenPressed) {
  ZoomControl zoom;
  QSignalSpy clicked(&zoom, &ZoomControl::clicked);
  // No segment starts selected. Each click selects its own segment and emits clicked once.
  EXPECT_EQ(zoom.selectedSegment(), -1);
  zoom.segmentButton(1)->click();
  EXPECT_EQ(zoom.selectedSegment(), 1);
  zoom.segmentButton(0)->click();
  EXPECT_EQ(zoom.selectedSegment(), 0);
  EXPECT_EQ(clicked.count(), 2);
  // Only segments 0 and 1 exist.
  EXPECT_EQ(zoom.segmentButton(2), nullptr);
  EXPECT_FALSE(ShellIcon("zoom_plus.png").isNull());
}

}  // namespace
