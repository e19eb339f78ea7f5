// The list of open documents: one row per document with the columns
// "File Name", "Duration" and "Size". Rows are dictionaries of texts; each
// carries the document id under "RowID", which is never shown. The file-name
// column draws a close button (ImagePreviewCell) whose press is tracked here.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <functional>

class ImagePreviewCell;

using FileListRow = QHash<QString, QString>;

namespace filelist {
inline const QString kFileName = QStringLiteral("File Name");
inline const QString kDuration = QStringLiteral("Duration");
inline const QString kSize = QStringLiteral("Size");
inline const QString kRowID = QStringLiteral("RowID");
}  // namespace filelist

// The table's rows; the value of a cell is the row's value under the
// column's identifier.
class FileListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit FileListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  const QStringList& columnIdentifiers() const { return m_Columns; }
  const QList<FileListRow>& rows() const { return m_Rows; }
  void appendRow(const FileListRow& row);
  void removeRowAt(int index);
  void setRowValue(int index, const QString& key, const QString& value);
  void setRows(const QList<FileListRow>& rows);

 private:
  QStringList m_Columns;
  QList<FileListRow> m_Rows;
};

class FileListControl : public QTableView {
  Q_OBJECT

 public:
  explicit FileListControl(QWidget* parent = nullptr);

  void addRow(const FileListRow& row);
  // `index` is one that rowByID returned.
  void removeRow(int index);
  // The first row whose "RowID" is `id`; -1 when none.
  int rowByID(int id) const;
  // The id of a row; -1 for a row that is not there or has no "RowID".
  int IDByRow(int row) const;
  // Selects exactly the row of `id`; nothing when there is none.
  void selectRowByID(int id);
  // The selected row's value under `key`; a null string without a selection.
  QString selectedRowItemforColumnIdentifier(const QString& key) const;
  const QList<FileListRow>& items() const { return m_pModel->rows(); }
  void setItems(const QList<FileListRow>& items);
  // Changes one value of a row in place.
  void setRowItem(int row, const QString& key, const QString& value);

  int columnOfIdentifier(const QString& identifier) const;
  int selectedRow() const;

  // Called before a file-name cell is drawn, so the owner can set the
  // cell's unsaved mark from the row's document.
  using CellPreparer = std::function<void(ImagePreviewCell& cell, const QString& column, int row)>;
  void setWillDisplayCell(CellPreparer preparer) { m_WillDisplayCell = std::move(preparer); }
  void prepareCell(ImagePreviewCell& cell, const QString& column, int row) const;

  // Hover and press state of the close buttons, read by the cell.
  int hoveredRow() const { return iMouseRow; }
  int hoveredColumn() const { return iMouseCol; }
  // The unsaved mark of the hovered button, as it was when the hover began.
  bool hoveredModified() const { return m_bHoverModified; }
  int pressedRow() const { return m_nPressedRow; }
  bool pressedInside() const { return iMouseDownInInfoButton; }

 signals:
  // A close button was pressed and released inside, on `row`.
  void closeButtonClicked(int row);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // The row whose close button lies under `pos` (viewport coordinates), or -1.
  int closeButtonRowAt(const QPoint& pos) const;
  bool insideCloseButton(int row, const QPoint& pos) const;
  void updateCloseButton(int row);
  void setHovered(int row);
  void dropHover();

  FileListModel* m_pModel;
  ImagePreviewCell* m_pNameCell;
  int iMouseRow = -1;
  int iMouseCol = -1;
  bool m_bHoverModified = false;
  int m_nPressedRow = -1;
  bool iMouseDownInInfoButton = false;
  CellPreparer m_WillDisplayCell;
};
