/*
 * Accepts drags that carry URLs as copies, and on a drop gathers their local-file paths and hands
 * them to the delegate through a zero-delay timer. Drops are refused while the delegate reports it
 * is working. Because the delegate is the timer's context object, the call is dropped if the
 * delegate is destroyed first.
 */
#include "app/BackView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "app/BrimmelAppDelegate.h"

namespace {

// Copy is all a drop onto the window ever does with the files.
template <typename Event>
void AnswerDrag(Event* event) {
  // A drag that offers only move or link is ignored, even when it carries files.
  if (event->mimeData()->hasUrls() && (event->possibleActions() & Qt::CopyAction)) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace

BackView::BackView(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

QStringList BackView::filesFromMimeData(const QMimeData* data) {
  QStringList files;
  if (!data) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

void BackView::dragEnterEvent(QDragEnterEvent* event) { AnswerDrag(event); }

void BackView::dragMoveEvent(QDragMoveEvent* event) { AnswerDrag(event); }

void BackView::dropEvent(QDropEvent* event) {
  // Nothing opens while a long call runs.
  if (appDelegate && appDelegate->isWorking()) {
    event->ignore();
    return;
  }
  const QStringList files = filesFromMimeData(event->mimeData());
  event->setDropAction(Qt::CopyAction);
  event->accept();
  if (files.isEmpty() || !appDelegate) return;
  BrimmelAppDelegate* delegate = appDelegate;
  // The lambda captures the delegate pointer itself, not the view, so the call does not depend on
  // the view still existing when the timer fires.
  QTimer::singleShot(0, delegate, [delegate, files] { delegate->openDroppedFiles(files); });
}
