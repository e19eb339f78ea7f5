/*
 * The list of open documents as a table model plus the view that shows it. The model keeps each
 * row as a hash of texts keyed by column identifier, with the document id under "RowID" outside
 * the columns, so it is never shown. The view sets the look and tracks hover and press on the
 * close button drawn in the file-name column. The cell reads that state through hoveredRow,
 * pressedRow and pressedInside. A left press on a button sets the pressed row, moves update
 * whether the pointer is still inside, and a release clears the press and emits closeButtonClicked
 * when it ends inside.
 */
#include "app/FileListControl.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPalette>

#include "app/ImagePreviewCell.h"
#include "app/ShellColours.h"

// Column order is fixed here, and the constructor's widths rely on it: file name 0, duration 1,
// size 2.
FileListModel::FileListModel(QObject* parent)
    : QAbstractTableModel(parent), m_Columns{filelist::kFileName, filelist::kDuration, filelist::kSize} {}

int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_Rows.size()); }

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_Columns.size()); }

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  // Rows out of range give an empty variant rather than asserting.
  if (!index.isValid() || index.row() < 0 || index.row() >= m_Rows.size()) return {};
  const QString& column = m_Columns.at(index.column());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
      // A row lacking a column's key shows an empty cell.
      auto it = m_Rows.at(index.row()).constFind(column);
      if (it == m_Rows.at(index.row()).constEnd()) return {};
      return *it;
    }
    case Qt::TextAlignmentRole:
      // Duration and Size are right-aligned; the file name keeps the default alignment.
      if (column != filelist::kFileName) return QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
      return {};
    default: return {};
  }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The header text is the column identifier itself; vertical headers get nothing.
  if (orientation != Qt::Horizontal || section < 0 || section >= m_Columns.size()) return {};
  if (role == Qt::DisplayRole) return m_Columns.at(section);
  return {};
}

void FileListModel::appendRow(const FileListRow& row) {
  const int at = int(m_Rows.size());
  beginInsertRows(QModelIndex(), at, at);
  m_Rows.append(row);
  endInsertRows();
}

void FileListModel::removeRowAt(int index) {
  if (index < 0 || index >= m_Rows.size()) return;
  beginRemoveRows(QModelIndex(), index, index);
  m_Rows.removeAt(index);
  endRemoveRows();
}

void FileListModel::setRowValue(int index, const QString& key, const QString& value) {
  if (index < 0 || index >= m_Rows.size()) return;
  // insert replaces an earlier value under the same key. Only keys that are columns emit
  // dataChanged, so changing "RowID" repaints nothing.
  m_Rows[index].insert(key, value);
  const int column = int(m_Columns.indexOf(key));
  if (column >= 0) emit dataChanged(this->index(index, column), this->index(index, column));
}

void FileListModel::setRows(const QList<FileListRow>& rows) {
  // An identical list skips the reset, which would otherwise clear the selection and the scroll
  // position.
  if (rows == m_Rows) return;
  beginResetModel();
  m_Rows = rows;
  endResetModel();
}

FileListControl::FileListControl(QWidget* parent)
    : QTableView(parent), m_pModel(new FileListModel(this)), m_pNameCell(new ImagePreviewCell(this)) {
  setModel(m_pModel);
  setItemDelegateForColumn(columnOfIdentifier(filelist::kFileName), m_pNameCell);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows are the font height plus 2, but at least 17 pixels: a 15-pixel font gives 17, a 20-pixel
  // font gives 22.
  verticalHeader()->setDefaultSectionSize(std::max(17, fontMetrics().height() + 2));
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setColumnWidth(1, 80);
  setColumnWidth(2, 80);

  QPalette colours = palette();
  colours.setColor(QPalette::Base, shellcolours::Background());
  colours.setColor(QPalette::Window, shellcolours::Background());
  colours.setColor(QPalette::AlternateBase, shellcolours::Background());
  colours.setColor(QPalette::Text, shellcolours::ListText());
  colours.setColor(QPalette::Highlight, shellcolours::TableHighlight());
  colours.setColor(QPalette::HighlightedText, shellcolours::ListText());
  // Set for Active and Inactive alike, so a selected row keeps its colour when the table loses
  // focus.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    colours.setColor(group, QPalette::Highlight, shellcolours::TableHighlight());
    colours.setColor(group, QPalette::HighlightedText, shellcolours::ListText());
  }
  setPalette(colours);
  // Dark gradient column headers.
  horizontalHeader()->setStyleSheet(
      QStringLiteral("QHeaderView::section {"
                     " color: rgb(222, 222, 222);"
                     " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5a5a5a, stop:0.5 #404040,"
                     " stop:0.51 #383838, stop:1 #2c2c2c);"
                     " border: none; border-right: 1px solid #242424; border-bottom: 1px solid #1c1c1c;"
                     " padding: 1px 6px; }"));
}

void FileListControl::addRow(const FileListRow& row) {
  // The hover names a row by index, which could point at another document once rows change, so it
  // is dropped first.
  dropHover();
  m_pModel->appendRow(row);
}

void FileListControl::removeRow(int index) {
  dropHover();
  // A press in progress is cancelled, so its release goes to the table and cannot emit
  // closeButtonClicked for a row that has shifted.
  if (m_nPressedRow >= 0) {
    m_nPressedRow = -1;
    iMouseDownInInfoButton = false;
  }
  m_pModel->removeRowAt(index);
}

int FileListControl::rowByID(int id) const {
  const QList<FileListRow>& rows = m_pModel->rows();
  // Linear scan; the first match wins. The id is stored as text and read back with toInt.
  for (int i = 0; i < rows.size(); ++i) {
    auto it = rows[i].constFind(filelist::kRowID);
    if (it == rows[i].constEnd()) continue;
    if (it->toInt() == id) return i;
  }
  return -1;
}

int FileListControl::IDByRow(int row) const {
  const QList<FileListRow>& rows = m_pModel->rows();
  if (row < 0 || row >= rows.size()) return -1;
  auto it = rows[row].constFind(filelist::kRowID);
  if (it == rows[row].constEnd()) return -1;
  return it->toInt();
}

void FileListControl::selectRowByID(int id) {
  const int row = rowByID(id);
  if (row < 0) return;
  // Replaces any selection with the whole row and moves the current index there.
  selectionModel()->setCurrentIndex(m_pModel->index(row, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int FileListControl::selectedRow() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  // Single selection mode leaves at most one selected row.
  return rows.isEmpty() ? -1 : rows.first().row();
}

QString FileListControl::selectedRowItemforColumnIdentifier(const QString& key) const {
  const int row = selectedRow();
  if (row < 0 || row >= m_pModel->rows().size()) return QString();
  return m_pModel->rows()[row].value(key);
}

void FileListControl::setItems(const QList<FileListRow>& items) {
  dropHover();
  m_pModel->setRows(items);
}

void FileListControl::setRowItem(int row, const QString& key, const QString& value) {
  m_pModel->setRowValue(row, key, value);
}

int FileListControl::columnOfIdentifier(const QString& identifier) const {
  return int(m_pModel->columnIdentifiers().indexOf(identifier));
}

void FileListControl::prepareCell(ImagePreviewCell& cell, const QString& column, int row) const {
  // Without a preparer, the cell keeps whatever state it had.
  if (m_WillDisplayCell) m_WillDisplayCell(cell, column, row);
}

int FileListControl::closeButtonRowAt(const QPoint& pos) const {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid() || index.column() != columnOfIdentifier(filelist::kFileName)) return -1;
  return insideCloseButton(index.row(), pos) ? index.row() : -1;
}

bool FileListControl::insideCloseButton(int row, const QPoint& pos) const {
  const QModelIndex index = m_pModel->index(row, columnOfIdentifier(filelist::kFileName));
  if (!index.isValid()) return false;
  // The button's rectangle comes from the cell's own function, given the cell's rectangle, its
  // name text and the table's font.
  const QRect button =
      ImagePreviewCell::infoButtonRectForBounds(visualRect(index), m_pModel->data(index).toString(), font());
  return button.contains(pos);
}

void FileListControl::updateCloseButton(int row) {
  if (row < 0) return;
  // A row of -1 is ignored, so callers can pass an old row without checking it.
  viewport()->update(visualRect(m_pModel->index(row, columnOfIdentifier(filelist::kFileName))));
}

void FileListControl::setHovered(int row) {
  const int column = row >= 0 ? columnOfIdentifier(filelist::kFileName) : -1;
  // A column of -1 goes with a row of -1, so the pair (-1, -1) means "no hover", which dropHover
  // tests.
  if (row == iMouseRow && column == iMouseCol) return;
  const int old = iMouseRow;
  iMouseRow = row;
  iMouseCol = column;
  // The hovered button is drawn from a copy of its cell made now, which
  // keeps this unsaved mark until the hover ends.
  if (row >= 0) {
    prepareCell(*m_pNameCell, filelist::kFileName, row);
    m_bHoverModified = m_pNameCell->isModified();
  }
  // Both rows are repainted so the previous button loses its hover look.
  updateCloseButton(old);
  updateCloseButton(row);
}

void FileListControl::dropHover() {
  // Nothing hovered means nothing to repaint.
  if (iMouseRow < 0 && iMouseCol < 0) return;
  const int old = iMouseRow;
  iMouseRow = -1;
  iMouseCol = -1;
  updateCloseButton(old);
}

void FileListControl::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // Only left presses on a close button are taken here; every other press, including a right click
  // on a button, goes to the table.
  const int row = event->button() == Qt::LeftButton ? closeButtonRowAt(pos) : -1;
  if (row < 0) {
    QTableView::mousePressEvent(event);
    return;
  }
  // The button tracks the mouse until it is released; the row's selection
  // is left as it was.
  m_nPressedRow = row;
  iMouseDownInInfoButton = true;
  updateCloseButton(row);
  event->accept();
}

void FileListControl::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // While a press is held, only the pressed row's button can light up, and the table gets no
  // moves, so a drag cannot change the selection.
  if (m_nPressedRow >= 0) {
    const bool inside = insideCloseButton(m_nPressedRow, pos);
    if (inside != iMouseDownInInfoButton) {
      iMouseDownInInfoButton = inside;
      updateCloseButton(m_nPressedRow);
    }
    setHovered(inside ? m_nPressedRow : -1);
    event->accept();
    return;
  }
  setHovered(closeButtonRowAt(pos));
  QTableView::mouseMoveEvent(event);
}

void FileListControl::mouseReleaseEvent(QMouseEvent* event) {
  if (m_nPressedRow < 0) {
    QTableView::mouseReleaseEvent(event);
    return;
  }
  // Other buttons released during the press are swallowed, and the press goes on.
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  const int row = m_nPressedRow;
  const bool inside = insideCloseButton(row, event->position().toPoint());
  // The press is cleared before emitting, so a handler that removes or rebuilds rows finds no
  // press pending.
  m_nPressedRow = -1;
  iMouseDownInInfoButton = false;
  updateCloseButton(row);
  event->accept();
  if (inside) emit closeButtonClicked(row);
}

void FileListControl::leaveEvent(QEvent* event) {
  // While a press is held, the hover is left to mouseMoveEvent, which clears it once the pointer
  // leaves the button.
  if (m_nPressedRow < 0) dropHover();
  QTableView::leaveEvent(event);
}
