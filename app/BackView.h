// The window's drop target: files dropped anywhere on the window are handed
// to the delegate once the drop event has returned, so opening them (which
// may show messages) never runs inside the drag-and-drop machinery.
#pragma once

#include <QStringList>
#include <QWidget>

class BrimmelAppDelegate;
class QMimeData;

class BackView : public QWidget {
  Q_OBJECT

 public:
  explicit BackView(QWidget* parent = nullptr);

  void setAppDelegate(BrimmelAppDelegate* delegate) { appDelegate = delegate; }

  // The local files of a drag, in its order; other URLs are left out.
  static QStringList filesFromMimeData(const QMimeData* data);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  BrimmelAppDelegate* appDelegate = nullptr;
};
