// The time ruler's step ladder, labels and drawing.
#include <gtest/gtest.h>

#include <QTest>

#include "app/GraphScrollView.h"
#include "app/GraphView.h"
#include "app/ShellColours.h"
#include "app/TimeRulerView.h"
#include "tests/app/AppTestSupport.h"

namespace {

TEST(TimeRulerTest, TheStepIsTheLadderMemberThatFitsTheLabels) {
  struct Case {
    int width;
    double zoom;
    double step;
  };
  const Case cases[] = {
      {800, 100.0, 5000},                      // 16 labels over 80 s
      {800, 400.0, 25000},                     // 320 s: 25 s x 16 = 400 s >= 320 s
      {800, 31.0, 2500},                       // 24.8 s: 2.5 s x 16 = 40 s
      {1000, 6400.0, 500000}, {100, 1.0, 50},  // 2 labels over 100 ms
      {500, 0.055, 2.5},                       // 10 labels over 27 ms: 2.5 is above the 2 ms minimum
      {60, 0.01, 0.5},                         // nothing visible: the member before the first
      {49, 100.0, 0},                          // no room for a label
      {800, 0.0, 0},                           // no document
  };
  for (const Case& c : cases)
    EXPECT_EQ(TimeRulerView::LabelStep(c.width, c.zoom), c.step) << c.width << " px, " << c.zoom;
}

TEST(TimeRulerTest, LabelsSwitchToHoursFromOneHourOn) {
  EXPECT_EQ(TimeRulerView::LabelText(0), "00:00.0");
  EXPECT_EQ(TimeRulerView::LabelText(65432), "01:05.4");
  EXPECT_EQ(TimeRulerView::LabelText(3599999), "59:59.9");
  EXPECT_EQ(TimeRulerView::LabelText(3600000), "01:00:00.0");
  EXPECT_EQ(TimeRulerView::LabelText(90061500), "25:01:01.5");
}

class RulerDrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Scroll.resize(800, 200);
    m_Scroll.setHorizontalRulerView(m_pRuler, 18);
    m_Scroll.setRulersVisible(true);
    m_Scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_Scroll));
  }

  int MarkedColumns() {
    const QImage image = apptest::Render(m_pRuler);
    int marked = 0;
    for (int x = 0; x < image.width(); ++x)
      if (!apptest::SameColour(image.pixelColor(x, 1), shellcolours::Background())) ++marked;
    return marked;
  }

  GraphScrollView m_Scroll;
  TimeRulerView* m_pRuler = new TimeRulerView;
};

TEST_F(RulerDrawingTest, TicksEveryFivePixelsAtOneHundredMillisecondsPerPixel) {
  ASSERT_EQ(m_pRuler->height(), 18);
  ASSERT_EQ(m_pRuler->width(), 800);
  m_pRuler->setZoom(100.0);
  // A label every 50 px with nine minor ticks between: 160 ticks.
  EXPECT_EQ(MarkedColumns(), 160);
  m_pRuler->setZoom(0.0);
  EXPECT_EQ(MarkedColumns(), 0);
}

TEST_F(RulerDrawingTest, TheRulerFollowsTheScroll) {
  m_Scroll.graphView()->setDocumentWidth(4000);
  m_Scroll.setHasHorizontalScroller(true);
  m_Scroll.tile();
  m_pRuler->setZoom(100.0);
  const QImage before = apptest::Render(m_pRuler);
  m_Scroll.scrollToPoint(23);
  ASSERT_EQ(m_Scroll.scrollOffset(), 23);
  const QImage after = apptest::Render(m_pRuler);
  // Ticks every 5 px from time 0, which now stands 23 px left of the edge.
  auto tickAt = [](const QImage& image, int x) {
    return !apptest::SameColour(image.pixelColor(x, 1), shellcolours::Background());
  };
  EXPECT_TRUE(tickAt(before, 0));
  EXPECT_FALSE(tickAt(before, 2));
  EXPECT_FALSE(tickAt(after, 0));
  EXPECT_TRUE(tickAt(after, 2));
  EXPECT_TRUE(tickAt(after, 7));
}

}  // namespace
