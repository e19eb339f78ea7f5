// The file-name cell: the name followed by a small close button, which shows
// whether the document has unsaved changes and reacts to hover and press.
#pragma once

#include <QHash>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

class FileListControl;
class QSvgRenderer;

class ImagePreviewCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ImagePreviewCell(FileListControl* table);

  void setModified(bool modified) { m_bModified = modified; }
  bool isModified() const { return m_bModified; }

  // Geometry inside a cell frame: the title as wide as its text but ending
  // 21 pixels before the right edge at the latest, and a 13 x 13 button
  // 19 pixels from the right edge.
  static QRect titleRectForBounds(const QRect& frame, const QString& text, const QFont& font);
  static QRect infoButtonRectForBounds(const QRect& frame, const QRect& titleRect);
  static QRect infoButtonRectForBounds(const QRect& frame, const QString& text, const QFont& font);

  // Resource name of the button image: "close_normal" plus "_unsaved" when
  // modified, plus "_mouse" while pressed inside or "_hovered" while hovered.
  static QString infoButtonImageName(bool modified, bool pressed, bool hovered);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Prepares the cell for `row` (its unsaved mark) and gives the image
  // name for the row's present hover and press state.
  QString infoButtonImage(int row);

 private:
  FileListControl* m_pTable;
  bool m_bModified = false;
  mutable QHash<QString, QSvgRenderer*> m_Images;  // children of the cell
};
