// The editing tools' arithmetic: gain labels, the range a gain applies to,
// slider positions, zoom limits and scrolling, and gain steps on an undo stack.
#include <gtest/gtest.h>

#include <QUndoStack>
#include <vector>

#include "app/GainStep.h"
#include "app/ZoomLogic.h"

namespace {

TEST(GainLabelTextTest, SignFollowsTheIntegerPart) {
  struct Case {
    double dB;
    const char* text;
  };
  const Case cases[] = {{1.5, "+1.5 dB"},    {0.0, "0 dB"},  {-1.5, "-1.5 dB"}, {19.5, "+19.5 dB"}, {24.0, "+24.0 dB"},
                        {-19.5, "-19.5 dB"}, {0.75, "0 dB"}, {-0.75, "0 dB"},   {42.0, "+42.0 dB"}};
  for (const Case& c : cases) EXPECT_EQ(GainLabelText(c.dB).toStdString(), c.text) << c.dB;
}

TEST(SelectedFragmentTest, NoSelectionIsTheWholeDocumentAndLeftwardIsTurnedRound) {
  EXPECT_EQ(SelectedFragment(QPointF(0, 0), 5000.0), QPointF(0, 5000));
  EXPECT_EQ(SelectedFragment(QPointF(1200, 0), 5000.0), QPointF(0, 5000));
  EXPECT_EQ(SelectedFragment(QPointF(1000, 2500), 5000.0), QPointF(1000, 2500));
  EXPECT_EQ(SelectedFragment(QPointF(3500, -2500), 5000.0), QPointF(1000, 2500));
}

TEST(GainSliderTest, TicksAreStepsOfOneAndAHalfPinnedToTheEnds) {
  EXPECT_EQ(gainslider::TickOfGain(0.0), 0);
  EXPECT_EQ(gainslider::TickOfGain(6.0), 4);
  EXPECT_EQ(gainslider::TickOfGain(-1.5), -1);
  EXPECT_EQ(gainslider::TickOfGain(19.5), 13);
  EXPECT_EQ(gainslider::TickOfGain(24.0), 13);
  EXPECT_EQ(gainslider::TickOfGain(-30.0), -13);
  EXPECT_DOUBLE_EQ(gainslider::GainOfTick(4), 6.0);
  EXPECT_DOUBLE_EQ(gainslider::GainOfTick(-13), -19.5);
}

TEST(ZoomLogicTest, CurrentZoomIsWholeMillisecondsPerPixel) {
  EXPECT_EQ(zoomlogic::CurrentZoom(10000, 0.0), -1.0);
  EXPECT_EQ(zoomlogic::CurrentZoom(10000, 0.9), -1.0);
  EXPECT_EQ(zoomlogic::CurrentZoom(10000, 300.0), 33.0);
  EXPECT_EQ(zoomlogic::CurrentZoom(10000, 300.7), 33.0);
  EXPECT_EQ(zoomlogic::CurrentZoom(61 * 800 + 799, 800.0), 61.0);
}

TEST(ZoomLogicTest, LimitsOfZoomingInAndOut) {
  EXPECT_FALSE(zoomlogic::CanZoomIn(-1.0));
  EXPECT_FALSE(zoomlogic::CanZoomIn(61.0));
  EXPECT_TRUE(zoomlogic::CanZoomIn(62.0));
  EXPECT_TRUE(zoomlogic::CanZoomIn(6400.0));
  EXPECT_FALSE(zoomlogic::CanZoomOut(-1.0));
  EXPECT_TRUE(zoomlogic::CanZoomOut(0.0));
  EXPECT_TRUE(zoomlogic::CanZoomOut(3200.0));
  EXPECT_FALSE(zoomlogic::CanZoomOut(3201.0));
}

TEST(ZoomLogicTest, ScrollKeepsTheVisibleCentreWithinBothEnds) {
  struct Case {
    double factor;
    QRectF visible;
    double documentWidth;  // after the resize
    double x;
  };
  const Case cases[] = {
      // Centre 500 of a 1000-pixel document becomes 1000 of 2000: left edge 800.
      {2.0, QRectF(300, 0, 400, 100), 2000, 800},
      // Centre 900 becomes 1800: the view would pass the end, so it ends there.
      {2.0, QRectF(700, 0, 400, 100), 2000, 1600},
      // Centre 1000 of 2000 becomes 500 of 1000: left edge 300.
      {0.5, QRectF(800, 0, 400, 100), 1000, 300},
      // Near the start the left edge stays at 0.
      {0.5, QRectF(100, 0, 400, 100), 1000, 0},
      // A document narrower than the view after zooming out: stays at 0.
      {0.5, QRectF(0, 0, 400, 100), 400, 0},
      // Fractions are cut off.
      {2.0, QRectF(100.25, 0, 401, 100), 2000, 401},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(zoomlogic::ScrollAfterZoom(c.factor, c.visible, c.documentWidth), c.x)
        << c.factor << " " << c.visible.x();
  }
}

struct Replay {
  double dB;
  QPointF fragment;
  int id;
};

TEST(GainStepCommandTest, UndoRestoresTheGainBeforeAndRedoTheGainAfter) {
  std::vector<Replay> replays;
  const auto record = [&replays](double dB, QPointF fragment, int id) { replays.push_back({dB, fragment, id}); };
  QUndoStack stack;
  stack.push(new GainStepCommand(record, 7, QPointF(1000, 2000), 0.0, 6.0));
  EXPECT_TRUE(replays.empty()) << "pushing records a change already made";
  ASSERT_TRUE(stack.canUndo());

  stack.undo();
  ASSERT_EQ(replays.size(), 1u);
  EXPECT_EQ(replays[0].dB, 0.0);
  EXPECT_EQ(replays[0].fragment, QPointF(1000, 2000));
  EXPECT_EQ(replays[0].id, 7);
  EXPECT_TRUE(stack.canRedo());

  stack.redo();
  ASSERT_EQ(replays.size(), 2u);
  EXPECT_EQ(replays[1].dB, 6.0);
  EXPECT_FALSE(stack.canRedo());
}

}  // namespace
