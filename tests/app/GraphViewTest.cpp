// The waveform view: colours of columns inside and outside a selection and
// under a gain, selection and cursor from the mouse, partial redraws.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QTest>
#include <cmath>
#include <vector>

#include "base/Multiplicator.h"
#include "app/GraphScrollView.h"
#include "app/GraphView.h"
#include "app/GraphViewController.h"
#include "app/ShellColours.h"
#include "tests/app/AppTestSupport.h"

// Reads three private members of GraphView (the cursor's blink phase, whether a blink timer
// exists, and the last rectangle drawn), so GraphView must grant this struct access for the file
// to compile.
struct GraphViewTestAccess {
  static bool CursorPhase(const GraphView& view) { return view.m_bDrawCursor; }
  static bool HasBlinkTimer(const GraphView& view) { return view.m_pCursorTimer != nullptr; }
  static QRectF LastDrawRect(const GraphView& view) { return view.m_LastDrawRet; }
};

namespace {

using apptest::Describe;
using apptest::SameColour;

// The view is 400 columns wide, so at 100 ms per pixel the document spans 40000 ms.
constexpr int kWidth = 400;
// The scale maps levels 0 to 255 onto kHeight - 10 = 255 rows, one row per level, with 5 empty
// rows above and below.
constexpr int kHeight = 265;  // k = 1: level v sits at row kHeight - (v + 5)

class GraphViewTest : public ::testing::Test {
 protected:
  // The window must be shown and exposed before anything is rendered. The document width equals
  // the view width, so nothing scrolls. The view is enabled because a disabled view draws only the
  // drop hint.
  void SetUp() override {
    m_Scroll.resize(kWidth, kHeight);
    m_Scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_Scroll));
    view().setDocumentWidth(kWidth);
    view().setViewEnabled(true);
  }

  GraphView& view() { return *m_Scroll.graphView(); }

  // Every column spans the levels 96 to 160 unless said otherwise.
  void SetColumns(double zoom, uint8_t min = 96, uint8_t max = 160) {
    // Every column gets the same sample, so any column outside a selection or gain looks like any
    // other. `zoom` is in milliseconds per pixel.
    view().setDrawData(std::vector<GraphSample>(kWidth, MakeGraphSample(min, max)), zoom);
  }

  // Image rows count down from the top and the bottom row is kHeight - 1. Level 96 gives 265 - 1 -
  // 101 = row 163, and level 255 gives row 4.
  static int Row(double level) { return kHeight - 1 - int(std::lround(level + 5)); }

  QColor At(const QImage& image, int column, double level) { return image.pixelColor(column, Row(level)); }

  GraphScrollView m_Scroll;
};

// At 100 ms per pixel the selection starts at 1000 / 100 = column 10 and ends before 4000 / 100 =
// column 40.
TEST_F(GraphViewTest, ColumnsInsideTheSelectionTakeTheSelectionColour) {
  // The selection (1000, 3000) at 100 ms per pixel covers pixels 10 to 39;
  // both ends are drawn in the normal colour. Dragged leftwards, the same
  // range paints the same.
  for (QPointF selection : {QPointF(1000, 3000), QPointF(4000, -3000)}) {
    // The second selection starts at 4000 with length -3000, and its y value tells the two passes
    // apart in failure output.
    SCOPED_TRACE(selection.y());
    SetColumns(100.0);
    view().setSelection(selection);
    const QImage image = apptest::Render(m_Scroll.viewport());
    ASSERT_EQ(image.height(), kHeight);

    struct Case {
      int column;
      QColor wave;
      QColor back;
    };
    const QColor normal = shellcolours::Waveform();
    const QColor selected = shellcolours::WaveformSelected();
    const QColor strip = shellcolours::SelectionStrip();
    const QColor back = shellcolours::Background();
    // Column 10 shows the strip behind a normal-coloured stroke, column 39 is the last selected
    // one, and column 40 is the first outside the selection on both counts.
    const Case cases[] = {{5, normal, back},     {9, normal, back},     {10, normal, strip},
                          {11, selected, strip}, {25, selected, strip}, {39, selected, strip},
                          {40, normal, back},    {41, normal, back},    {300, normal, back}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.column);
      // A quarter of the way up from the column's minimum only its own
      // stroke and the line into it pass.
      const QColor wave = At(image, c.column, 96 + 16);
      EXPECT_TRUE(SameColour(wave, c.wave)) << Describe(wave) << " expected " << Describe(c.wave);
      // Level 220 lies above every column's maximum of 160, so only the background or the
      // selection strip can show there.
      const QColor outside = At(image, c.column, 220);
      EXPECT_TRUE(SameColour(outside, c.back)) << Describe(outside);
    }
  }
}

// A selection 60 ms long at 100 ms per pixel covers 0.6 of a pixel, so columns 8 to 12 keep both
// their normal stroke and their background.
TEST_F(GraphViewTest, ASelectionBelowOnePixelPaintsNothing) {
  SetColumns(100.0);
  view().setSelection(QPointF(1000, 60));
  const QImage image = apptest::Render(m_Scroll.viewport());
  for (int column = 8; column <= 12; ++column) {
    EXPECT_TRUE(SameColour(At(image, column, 96 + 16), shellcolours::Waveform())) << column;
    EXPECT_TRUE(SameColour(At(image, column, 220), shellcolours::Background())) << column;
  }
}

TEST_F(GraphViewTest, AGainOfSixDecibelsDoublesTheDistanceFromSilence) {
  // Columns 60 to 69 (6000 to 7000 ms) get +6 dB: the levels 96..160 become
  // about 64..192.
  Multiplicator gains;
  // 400 columns times 100 ms gives a 40000 ms duration. The fragment from 6000 ms lasting 1000 ms
  // then maps to columns 60 to 69.
  gains.SetFileDuration(kWidth * 100);
  ASSERT_TRUE(gains.SetGainForFragment(6000, 1000, 6.0));
  SetColumns(100.0);
  view().setMultiplicator(&gains);
  const QImage image = apptest::Render(m_Scroll.viewport());
  const QColor wave = shellcolours::Waveform();
  const QColor back = shellcolours::Background();
  // With a factor of 10^(6/20) ≈ 1.995, level 96 becomes 128 - 32 × 1.995 ≈ 64 and level 160
  // becomes ≈ 192. Levels 70 and 185 therefore appear only in the gained column 65, not in column
  // 50.
  for (double level : {70.0, 185.0}) {
    SCOPED_TRACE(level);
    EXPECT_TRUE(SameColour(At(image, 65, level), wave)) << Describe(At(image, 65, level));
    EXPECT_TRUE(SameColour(At(image, 50, level), back)) << Describe(At(image, 50, level));
  }
  // Beyond the doubled range nothing is drawn.
  EXPECT_TRUE(SameColour(At(image, 65, 56), back));
  // Level 56 lies below the scaled minimum of about 64, and level 200 lies above the scaled
  // maximum of about 192.
  EXPECT_TRUE(SameColour(At(image, 65, 200), back));
  // Undoes the setMultiplicator call above before the local gains object is destroyed at the end
  // of the test.
  view().setMultiplicator(nullptr);
}

TEST_F(GraphViewTest, PaintingShowsTheGainsTheColumnsWereScaledWith) {
  // The envelope is read when the columns or the gains change, never while
  // painting, so a paint during a long save sees no half-changed envelope.
  Multiplicator gains;
  SetColumns(100.0);
  view().setMultiplicator(&gains);
  // The gain is set after setMultiplicator, so the first render below must still show the unscaled
  // columns, with level 70 left as background.
  ASSERT_TRUE(gains.SetGainForFragment(0, kWidth * 100, 6.0));
  QImage image = apptest::Render(m_Scroll.viewport());
  EXPECT_TRUE(SameColour(At(image, 100, 70), shellcolours::Background())) << Describe(At(image, 100, 70));
  // Only this notification makes the view take up the new envelope; after it, level 70 is painted.
  view().gainsChanged();
  image = apptest::Render(m_Scroll.viewport());
  EXPECT_TRUE(SameColour(At(image, 100, 70), shellcolours::Waveform())) << Describe(At(image, 100, 70));
  view().setMultiplicator(nullptr);
}

TEST_F(GraphViewTest, AGainClipsAtTheEdgesOfTheScale) {
  Multiplicator gains;
  ASSERT_TRUE(gains.SetGainForFragment(0, kWidth * 100, 6.0));
  // Doubling the range 20..236 gives 128 - 108 × 1.995 ≈ -87 and 128 + 108 × 1.995 ≈ 343, both far
  // past the scale, so each end is clipped.
  SetColumns(100.0, 20, 236);
  view().setMultiplicator(&gains);
  const QImage image = apptest::Render(m_Scroll.viewport());
  // Levels 0 and 255 are reached and not passed: the outer 5 pixels stay empty.
  EXPECT_TRUE(SameColour(image.pixelColor(100, Row(1)), shellcolours::Waveform()));
  EXPECT_TRUE(SameColour(image.pixelColor(100, Row(254)), shellcolours::Waveform()));
  // Row 263 lies below Row(0) = 259, inside the bottom margin, and row 1 lies above Row(255) = 4,
  // inside the top margin.
  EXPECT_TRUE(SameColour(image.pixelColor(100, kHeight - 2), shellcolours::Background()));
  EXPECT_TRUE(SameColour(image.pixelColor(100, 1), shellcolours::Background()));
  view().setMultiplicator(nullptr);
}

TEST_F(GraphViewTest, TheScaleComesFromTheViewNotFromTheRepaintedStrip) {
  SetColumns(100.0);
  // A cursor move repaints a narrow strip; the waveform in it keeps its height.
  view().setCursorPos(4900);
  // At 100 ms per pixel the cursor moves from column 49 to column 50, so only a narrow strip
  // around those columns needs repainting.
  view().setCursorPos(5000);
  const QRectF last = GraphViewTestAccess::LastDrawRect(view());
  EXPECT_LE(last.width(), 8);
  // The strip is narrow but as tall as the view. Column 48, inside it, must still show level 112
  // at the full-height row.
  EXPECT_EQ(last.height(), kHeight);
  const QImage image = apptest::Render(m_Scroll.viewport());
  EXPECT_TRUE(SameColour(At(image, 48, 96 + 16), shellcolours::Waveform()));
}

TEST_F(GraphViewTest, ADisabledViewShowsOnlyTheDropHint) {
  SetColumns(100.0);
  view().setViewEnabled(false);
  const QImage image = apptest::Render(m_Scroll.viewport());
  // No waveform; the hint's grey appears somewhere around the middle.
  EXPECT_TRUE(SameColour(At(image, 5, 96 + 16), shellcolours::Background()));
  bool hint = false;
  // The search covers all columns and rows 120 to 143, and matches within a tolerance of 12
  // because the hint's text is antialiased.
  for (int x = 0; x < kWidth && !hint; ++x)
    for (int y = kHeight / 2 - 12; y < kHeight / 2 + 12 && !hint; ++y)
      hint = SameColour(image.pixelColor(x, y), shellcolours::DropHint(), 12);
  EXPECT_TRUE(hint);
}

TEST_F(GraphViewTest, BeyondTheDocumentTheScrollBackgroundShows) {
  SetColumns(100.0);
  view().setDocumentWidth(200);
  const QImage image = apptest::Render(m_Scroll.viewport());
  // Past the document width of 200 the scroll view's own background shows; at column 150, still
  // inside the document, the view's background shows. Row 10 is above every column's stroke.
  EXPECT_TRUE(SameColour(image.pixelColor(300, 10), shellcolours::ScrollBackground()));
  EXPECT_TRUE(SameColour(image.pixelColor(150, 10), shellcolours::Background()));
}

TEST_F(GraphViewTest, SetSelectionKeepsTheRangeAtTimeZeroOrLater) {
  struct Case {
    QPointF in, out;
  };
  // A negative start is moved to 0 and keeps its length. A backward length is shortened so the
  // range ends at 0: for (100, -300) the end at -200 becomes 0, giving length -100. Ranges already
  // at or after 0 pass unchanged.
  const Case cases[] = {{{-5, 10}, {0, 10}},
                        {{100, -300}, {100, -100}},
                        {{-1, 0}, {0, 0}},
                        {{2500, -1000}, {2500, -1000}},
                        {{7000, 9000}, {7000, 9000}}};
  for (const Case& c : cases) {
    view().setSelection(c.in);
    EXPECT_EQ(view().selection(), c.out) << c.in.x() << ", " << c.in.y();
  }
}

// At 50 ms per pixel, x = 100 maps to 5000 ms, x = 160 to 8000 ms, and x = -40 to -2000 ms.
TEST_F(GraphViewTest, AClickSetsCursorAndEmptySelectionAndADragExtendsIt) {
  SetColumns(50.0);
  QSignalSpy cursorMoves(&view(), &GraphView::cursorPosChanged);
  QSignalSpy selections(&view(), &GraphView::selectionChanged);

  apptest::Press(&view(), QPointF(100, 50));
  EXPECT_EQ(view().selection(), QPointF(5000, 0));
  EXPECT_EQ(view().cursorPos(), 5000);
  EXPECT_EQ(cursorMoves.count(), 1);
  EXPECT_EQ(selections.count(), 1);

  apptest::Drag(&view(), QPointF(160, 50));
  EXPECT_EQ(view().selection(), QPointF(5000, 3000));
  EXPECT_EQ(view().cursorPos(), 8000);
  // Leftwards past time 0 the selection reaches back to 0 at most; the
  // cursor follows the pointer.
  apptest::Drag(&view(), QPointF(-40, 50));
  EXPECT_EQ(view().selection(), QPointF(5000, -5000));
  EXPECT_EQ(view().cursorPos(), -2000);
  // Only the press emits cursorPosChanged, although the drags move the cursor. Each of the press
  // and the two drags emits selectionChanged, giving 3.
  EXPECT_EQ(cursorMoves.count(), 1);
  EXPECT_EQ(selections.count(), 3);
  apptest::Release(&view(), QPointF(-40, 50));
}

TEST_F(GraphViewTest, ClicksFollowTheHorizontalScroll) {
  view().setDocumentWidth(4000);
  m_Scroll.setHasHorizontalScroller(true);
  // The scroller must be laid out before scrollToPoint can move to offset 1000.
  m_Scroll.tile();
  m_Scroll.scrollToPoint(1000);
  ASSERT_EQ(m_Scroll.scrollOffset(), 1000);
  SetColumns(10.0);
  apptest::Press(&view(), QPointF(20, 50));
  // The click at x = 20 lies (1000 + 20) pixels into the document, which at 10 ms per pixel is
  // 10200 ms.
  EXPECT_EQ(view().cursorPos(), 10200);
  apptest::Release(&view(), QPointF(20, 50));
}

TEST_F(GraphViewTest, TheWheelScrollsSideways) {
  view().setDocumentWidth(4000);
  m_Scroll.setHasHorizontalScroller(true);
  m_Scroll.tile();
  m_Scroll.scrollToPoint(1000);
  struct Case {
    QPoint delta;
    int direction;  // of the scroll offset's change
  };
  const Case cases[] = {{{0, -120}, +1}, {{0, 120}, -1}, {{-120, 0}, +1}, {{120, 0}, -1}};
  for (const Case& c : cases) {
    // Folds the delta into one number for the trace: (0, -120) gives -120 and (-120, 0) gives
    // -120000.
    SCOPED_TRACE(c.delta.x() * 1000 + c.delta.y());
    const int before = m_Scroll.scrollOffset();
    const QPointF at(100, 50);
    // The pixel delta is empty and `c.delta` is the angle delta. A negative value in either axis
    // must scroll right, and a positive one must scroll left.
    QWheelEvent wheel(at, m_Scroll.viewport()->mapToGlobal(at), QPoint(), c.delta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_Scroll.viewport(), &wheel);
    EXPECT_EQ(c.direction * (m_Scroll.scrollOffset() - before) > 0, true)
        << before << " to " << m_Scroll.scrollOffset();
  }
}

TEST_F(GraphViewTest, ADisabledViewIgnoresTheMouse) {
  view().setViewEnabled(false);
  QSignalSpy selections(&view(), &GraphView::selectionChanged);
  apptest::Press(&view(), QPointF(100, 50));
  EXPECT_EQ(selections.count(), 0);
  // A cursor position of -1 means the press set no cursor.
  EXPECT_EQ(view().cursorPos(), -1);
}

TEST_F(GraphViewTest, ASteadyCursorIsShownAtOnceAndBlinkingResumesInItsPhase) {
  SetColumns(100.0);
  view().setCursorPos(10000);
  // Right after setCursorPos the blink phase is off. Stopping the blink turns it on and removes
  // the timer, so the cursor is drawn at once, at column 10000 / 100 = 100, in white near the top.
  ASSERT_FALSE(GraphViewTestAccess::CursorPhase(view()));
  view().setCursorBlink(false);
  EXPECT_TRUE(GraphViewTestAccess::CursorPhase(view()));
  EXPECT_FALSE(GraphViewTestAccess::HasBlinkTimer(view()));
  const QImage image = apptest::Render(m_Scroll.viewport());
  EXPECT_TRUE(SameColour(image.pixelColor(100, 3), Qt::white));
  view().setCursorBlink(true);
  // Resuming the blink keeps the phase the cursor already showed and starts a new timer.
  EXPECT_TRUE(GraphViewTestAccess::CursorPhase(view()));
  EXPECT_TRUE(GraphViewTestAccess::HasBlinkTimer(view()));
}

TEST(GraphViewControllerTest, AnswersNothingWhateverWasSet) {
  GraphScrollView scroll;
  GraphViewController adapter(scroll.graphView());
  adapter.SetScrollRange(5000);
  adapter.SetCursorPos(12.0);
  adapter.AddSplitByTime(300);
  std::list<GraphSample> columns(3);
  // The getters below must answer -1, false or empty whatever these setters received. The column
  // list passed in keeps its 3 elements.
  adapter.SetDrawData(&columns, 10.0, 0, 30);
  EXPECT_EQ(adapter.GetScrollRange(), -1);
  EXPECT_EQ(adapter.GetScrollPos(), -1);
  EXPECT_EQ(adapter.GetScrollThumbSize(), -1);
  EXPECT_FALSE(adapter.ScrollingNow());
  EXPECT_EQ(adapter.GetCursorPos(), -1.0);
  EXPECT_EQ(adapter.GetZoom(), -1.0);
  EXPECT_EQ(adapter.GetClientSize().Width, -1);
  EXPECT_EQ(adapter.GetClientSize().Height, -1);
  EXPECT_FALSE(adapter.Enable(true));
  EXPECT_TRUE(adapter.GetSplitList().empty());
  EXPECT_TRUE(adapter.GetSilenceIntervals().empty());
  EXPECT_EQ(columns.size(), 3u);
  // A controller built without a view answers the same way.
  GraphViewController none;
  EXPECT_EQ(none.GetZoom(), -1.0);
}

}  // namespace
