#include "app/ImagePreviewCell.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

#include "app/FileListControl.h"
#include "app/ShellColours.h"
#include "app/ShellResources.h"

ImagePreviewCell::ImagePreviewCell(FileListControl* table) : QStyledItemDelegate(table), m_pTable(table) {
  InitShellResources();
}

QRect ImagePreviewCell::titleRectForBounds(const QRect& frame, const QString& text, const QFont& font) {
  const QFontMetrics metrics(font);
  const int textWidth = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
  const int textHeight = text.isEmpty() ? 0 : metrics.height();
  const int width = std::min(textWidth, std::max(0, frame.width() - 21));
  return QRect(frame.x(), frame.y(), width, textHeight);
}

QRect ImagePreviewCell::infoButtonRectForBounds(const QRect& frame, const QRect& titleRect) {
  const int x = int(std::lround(double(frame.x()) + frame.width() - 19));
  return QRect(x, titleRect.y() + 2, 13, 13);
}

QRect ImagePreviewCell::infoButtonRectForBounds(const QRect& frame, const QString& text, const QFont& font) {
  return infoButtonRectForBounds(frame, titleRectForBounds(frame, text, font));
}

QString ImagePreviewCell::infoButtonImageName(bool modified, bool pressed, bool hovered) {
  QString name = QStringLiteral("close_normal");
  if (modified) name += QStringLiteral("_unsaved");
  if (pressed)
    name += QStringLiteral("_mouse");
  else if (hovered)
    name += QStringLiteral("_hovered");
  return name;
}

QString ImagePreviewCell::infoButtonImage(int row) {
  m_pTable->prepareCell(*this, filelist::kFileName, row);
  const int column = m_pTable->columnOfIdentifier(filelist::kFileName);
  const bool pressed = m_pTable->pressedRow() == row && m_pTable->pressedInside();
  const bool hovered = m_pTable->hoveredRow() == row && m_pTable->hoveredColumn() == column;
  const bool modified = hovered ? m_pTable->hoveredModified() : m_bModified;
  return infoButtonImageName(modified, pressed, hovered);
}

void ImagePreviewCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Selection highlight and background as the table draws them, then the
  // title and the button on top.
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  const QString text = background.text;
  background.text.clear();
  // Drawn through the style: the base class would fill the text in again.
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

  // Like a shared column cell, the cell is prepared before each draw.
  const QString image = const_cast<ImagePreviewCell*>(this)->infoButtonImage(index.row());

  const QRect frame = option.rect;
  const QRect title = titleRectForBounds(frame, text, option.font);
  painter->save();
  if (!text.isEmpty()) {
    painter->setFont(option.font);
    painter->setPen(shellcolours::ListText());
    // The title rectangle is as wide as the whole name when it fits; eliding
    // against that rounded width would cut a name that fits.
    const QFontMetrics metrics(option.font);
    const QString shown = metrics.horizontalAdvance(text) <= title.width()
                              ? text
                              : metrics.elidedText(text, Qt::ElideRight, title.width());
    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter, shown);
  }
  QSvgRenderer* renderer = m_Images.value(image);
  if (!renderer) {
    renderer = new QSvgRenderer(QStringLiteral(":/images/%1.svg").arg(image), const_cast<ImagePreviewCell*>(this));
    m_Images.insert(image, renderer);
  }
  // A missing image draws nothing.
  if (renderer->isValid()) renderer->render(painter, QRectF(infoButtonRectForBounds(frame, title)));
  painter->restore();
}
