// The file list: rows looked up by document id, selection, and the close
// button's hover, press and release.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTest>
#include <cstdlib>

#include "app/FileListControl.h"
#include "app/ImagePreviewCell.h"
#include "tests/app/AppTestSupport.h"

namespace {

// Builds a row as a map from column identifier to text. The document id is stored as text under
// kRowID, and the other columns hold fixed values.
FileListRow Row(const QString& name, int id) {
  return {{filelist::kFileName, name},
          {filelist::kDuration, QStringLiteral("00:00:05")},
          {filelist::kSize, QStringLiteral("0.1 Mb")},
          {filelist::kRowID, QString::number(id)}};
}

class FileListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list is sized and shown, and the test waits until it is exposed, so visualRect and
    // viewport grabs have real geometry.
    m_List.resize(500, 200);
    m_List.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_List));
  }

  QRect ButtonOf(int row) {
    const QModelIndex index = m_List.model()->index(row, 0);
    // The same calculation the cell uses from the row's frame, name and font, so a simulated mouse
    // event lands on the drawn button.
    return ImagePreviewCell::infoButtonRectForBounds(m_List.visualRect(index), index.data().toString(), m_List.font());
  }

  QString ImageOf(int row) {
    auto* cell = static_cast<ImagePreviewCell*>(m_List.itemDelegateForColumn(0));
    // Column 0's delegate reports the image it would draw for a row, which follows the hover and
    // press state.
    return cell->infoButtonImage(row);
  }

  FileListControl m_List;
};

TEST_F(FileListTest, RowsAreFoundByTheirDocumentId) {
  m_List.addRow(Row("a.mp3", 3));
  m_List.addRow(Row("b.mp3", 7));
  m_List.addRow(Row("c.mp3", 7));
  FileListRow noId = Row("d.mp3", 0);
  noId.remove(filelist::kRowID);
  m_List.addRow(noId);

  EXPECT_EQ(m_List.rowByID(3), 0);
  // With a duplicate id, rowByID returns the first row that has it. An unknown id, a negative row,
  // a row past the end and a row without an id all give -1.
  EXPECT_EQ(m_List.rowByID(7), 1);  // the first of two
  EXPECT_EQ(m_List.rowByID(9), -1);
  EXPECT_EQ(m_List.IDByRow(0), 3);
  EXPECT_EQ(m_List.IDByRow(2), 7);
  EXPECT_EQ(m_List.IDByRow(-1), -1);
  EXPECT_EQ(m_List.IDByRow(4), -1);
  EXPECT_EQ(m_List.IDByRow(3), -1);
  EXPECT_EQ(m_List.model()->index(1, 0).data().toString(), "b.mp3");
  // Columns run name, duration, size, so column 2 holds the size text and the header of column 1
  // reads "Duration".
  EXPECT_EQ(m_List.model()->index(1, 2).data().toString(), "0.1 Mb");
  EXPECT_EQ(m_List.model()->headerData(1, Qt::Horizontal).toString(), "Duration");
}

TEST_F(FileListTest, SelectingByIdReplacesTheSelection) {
  m_List.addRow(Row("a.mp3", 1));
  m_List.addRow(Row("b.mp3", 2));
  // With nothing selected, the lookup returns a null string.
  EXPECT_TRUE(m_List.selectedRowItemforColumnIdentifier(filelist::kRowID).isNull());
  m_List.selectRowByID(2);
  EXPECT_EQ(m_List.selectedRowItemforColumnIdentifier(filelist::kFileName), "b.mp3");
  m_List.selectRowByID(1);
  EXPECT_EQ(m_List.selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(m_List.selectedRowItemforColumnIdentifier(filelist::kRowID), "1");
  m_List.selectRowByID(5);
  // An id that matches no row leaves the current selection as it was.
  EXPECT_EQ(m_List.selectedRowItemforColumnIdentifier(filelist::kRowID), "1");
}

TEST_F(FileListTest, RowsComeAndGoWithoutResettingTheModel) {
  QSignalSpy resets(m_List.model(), &QAbstractItemModel::modelReset);
  QSignalSpy inserted(m_List.model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(m_List.model(), &QAbstractItemModel::rowsRemoved);
  m_List.addRow(Row("a.mp3", 1));
  m_List.addRow(Row("b.mp3", 2));
  m_List.selectRowByID(2);
  m_List.removeRow(m_List.rowByID(1));
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(inserted.count(), 2);
  EXPECT_EQ(removed.count(), 1);
  // Rows are inserted and removed singly, never by a model reset, and the selection on b survives
  // while its row index shifts from 1 to 0.
  EXPECT_EQ(m_List.selectedRowItemforColumnIdentifier(filelist::kFileName), "b.mp3");
}

TEST_F(FileListTest, CellGeometryKeepsTheButtonAtTheRightEdge) {
  QFont font;
  const QRect wide(10, 20, 300, 17);
  const QRect title = ImagePreviewCell::titleRectForBounds(wide, "a.mp3", font);
  EXPECT_EQ(title.x(), 10);
  EXPECT_EQ(title.width(), QFontMetrics(font).horizontalAdvance("a.mp3"));
  const QRect button = ImagePreviewCell::infoButtonRectForBounds(wide, title);
  // The button is 13 by 13, 19 points in from the right edge and 2 down from the top: 10 + 300 -
  // 19 gives 291.
  EXPECT_EQ(button, QRect(10 + 300 - 19, 22, 13, 13));
  // Narrower than 21 points: no title, the button keeps its place.
  const QRect narrow(0, 0, 20, 17);
  EXPECT_EQ(ImagePreviewCell::titleRectForBounds(narrow, "a.mp3", font).width(), 0);
  // In a 20-point frame the button sits at 20 - 19 = 1; the title gets no width, and a long name
  // in 60 points stops at 60 - 21 = 39.
  EXPECT_EQ(ImagePreviewCell::infoButtonRectForBounds(narrow, "a.mp3", font).x(), 1);
  // A long name stops 21 points before the edge.
  EXPECT_EQ(ImagePreviewCell::titleRectForBounds(QRect(0, 0, 60, 17), QString(200, 'x'), font).width(), 39);
}

TEST_F(FileListTest, TheNameIsDrawnOnceInItsTitleRectangle) {
  m_List.addRow(Row("a.mp3", 1));
  // Row 1 is selected, so both a plain and a highlighted background are checked.
  m_List.addRow(Row("b.mp3", 2));
  m_List.selectRowByID(2);
  const QImage image = m_List.viewport()->grab().toImage();
  for (int row : {0, 1}) {
    const QModelIndex index = m_List.model()->index(row, 0);
    const QRect frame = m_List.visualRect(index);
    const QRect title = ImagePreviewCell::titleRectForBounds(frame, index.data().toString(), m_List.font());
    const QRect button = ImagePreviewCell::infoButtonRectForBounds(frame, title);
    // Between the title and the button the row shows only its background.
    for (int x = title.right() + 2; x < button.left() - 2; ++x)
      for (int y = frame.top() + 2; y <= frame.bottom() - 2; ++y)
        ASSERT_TRUE(apptest::SameColour(image.pixelColor(x, y), image.pixelColor(button.left() - 2, y)))
            << "row " << row << " at " << x << "," << y << ": " << apptest::Describe(image.pixelColor(x, y));
  }
}

TEST_F(FileListTest, ImageNamesFollowTheUnsavedMarkAndTheMouse) {
  // The name is close_normal, then _unsaved when the file is modified, then _mouse when pressed or
  // _hovered when only hovered. A press gives _mouse with or without hover.
  EXPECT_EQ(ImagePreviewCell::infoButtonImageName(false, false, false), "close_normal");
  EXPECT_EQ(ImagePreviewCell::infoButtonImageName(false, false, true), "close_normal_hovered");
  EXPECT_EQ(ImagePreviewCell::infoButtonImageName(false, true, true), "close_normal_mouse");
  EXPECT_EQ(ImagePreviewCell::infoButtonImageName(true, false, false), "close_normal_unsaved");
  EXPECT_EQ(ImagePreviewCell::infoButtonImageName(true, false, true), "close_normal_unsaved_hovered");
  EXPECT_EQ(ImagePreviewCell::infoButtonImageName(true, true, false), "close_normal_unsaved_mouse");
}

// The close button's image for a state, drawn at `size` pixels over
// transparency.
QImage RenderButton(bool modified, bool pressed, bool hovered, int size) {
  // A transparent premultiplied image leaves undrawn pixels at zero alpha, so only drawn shapes
  // count as differences.
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(
      QStringLiteral(":/images/%1.svg").arg(ImagePreviewCell::infoButtonImageName(modified, pressed, hovered)));
  EXPECT_TRUE(renderer.isValid());
  QPainter painter(&image);
  renderer.render(&painter, QRectF(0, 0, size, size));
  return image;
}

// Pixels whose colour or coverage differs by more than a faint shade.
int DifferingPixels(const QImage& a, const QImage& b) {
  // A pixel counts when any channel, alpha included, differs by more than 48.
  int count = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      if (std::abs(p.red() - q.red()) > 48 || std::abs(p.green() - q.green()) > 48 ||
          std::abs(p.blue() - q.blue()) > 48 || std::abs(p.alpha() - q.alpha()) > 48)
        ++count;
    }
  return count;
}

TEST_F(FileListTest, TheUnsavedMarkShowsInEveryStateOfTheButton) {
  struct State {
    const char* name;
    bool pressed, hovered;
  };
  for (const State& state : {State{"plain", false, false}, State{"hovered", false, true}, State{"pressed", true, true}})
    for (int size : {13, 26}) {
      SCOPED_TRACE(std::string(state.name) + " at " + std::to_string(size) + " pixels");
      const QImage saved = RenderButton(false, state.pressed, state.hovered, size);
      const QImage unsaved = RenderButton(true, state.pressed, state.hovered, size);
      // A twentieth of the button at least: a shape the eye finds, not an
      // edge drawn a little apart.
      EXPECT_GE(DifferingPixels(saved, unsaved), size * size / 20);
    }
}

TEST_F(FileListTest, PressingTheCloseButtonSendsItsRowOnceOnReleaseInside) {
  m_List.addRow(Row("a.mp3", 1));
  m_List.addRow(Row("b.mp3", 2));
  m_List.selectRowByID(1);
  // Only row 1 is marked modified, so its images carry _unsaved while row 0's do not.
  m_List.setWillDisplayCell([](ImagePreviewCell& cell, const QString&, int row) { cell.setModified(row == 1); });
  QSignalSpy closes(&m_List, &FileListControl::closeButtonClicked);
  QWidget* port = m_List.viewport();
  const QPoint inside = ButtonOf(1).center();
  const QPoint outside = inside - QPoint(60, 0);

  apptest::Hover(port, inside);
  EXPECT_EQ(ImageOf(1), "close_normal_unsaved_hovered");
  EXPECT_EQ(ImageOf(0), "close_normal");
  apptest::Press(port, inside);
  EXPECT_EQ(ImageOf(1), "close_normal_unsaved_mouse");
  apptest::Drag(port, outside);
  // Dragging outside while pressed shows the plain image; coming back inside shows the pressed one
  // again.
  EXPECT_EQ(ImageOf(1), "close_normal_unsaved");
  apptest::Drag(port, inside);
  EXPECT_EQ(ImageOf(1), "close_normal_unsaved_mouse");
  apptest::Release(port, inside);
  ASSERT_EQ(closes.count(), 1);
  // The pressed row, not the selected one.
  EXPECT_EQ(closes.at(0).at(0).toInt(), 1);
  EXPECT_EQ(m_List.selectedRowItemforColumnIdentifier(filelist::kRowID), "1");

  apptest::Press(port, inside);
  apptest::Drag(port, outside);
  apptest::Release(port, outside);
  // A press dragged outside and released there sends nothing.
  EXPECT_EQ(closes.count(), 1);
  // Drawn with the images, hovered or not.
  EXPECT_FALSE(apptest::Render(&m_List).isNull());
}

TEST_F(FileListTest, AddingOrRemovingARowDropsTheHover) {
  m_List.addRow(Row("a.mp3", 1));
  apptest::Hover(m_List.viewport(), ButtonOf(0).center());
  ASSERT_EQ(ImageOf(0), "close_normal_hovered");
  m_List.addRow(Row("b.mp3", 2));
  // Adding a row drops the hover on row 0, and removing a row does the same for the row that was
  // hovered.
  EXPECT_EQ(ImageOf(0), "close_normal");
  apptest::Hover(m_List.viewport(), ButtonOf(1).center());
  ASSERT_EQ(ImageOf(1), "close_normal_hovered");
  m_List.removeRow(0);
  EXPECT_EQ(ImageOf(0), "close_normal");
}

}  // namespace
