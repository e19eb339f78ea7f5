#include "app/LongWork.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMetaObject>
#include <QObject>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/TextUtils.h"

namespace {

// Swallows the user's input while it is installed on the application. Input
// held back until the work ends would act on the window as the work left it:
// a click on a row's close button would close whichever document the row
// shows by then, a drag would select in another document.
class InputDropper : public QObject {
 public:
  InputDropper() { QCoreApplication::instance()->installEventFilter(this); }
  ~InputDropper() override { QCoreApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::NonClientAreaMouseButtonPress:
      case QEvent::NonClientAreaMouseButtonRelease:
      case QEvent::NonClientAreaMouseButtonDblClick:
      case QEvent::NonClientAreaMouseMove:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Shortcut:
      case QEvent::InputMethod:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TouchCancel:
      case QEvent::TabletPress:
      case QEvent::TabletMove:
      case QEvent::TabletRelease:
      case QEvent::NativeGesture: return true;
      case QEvent::ShortcutOverride:
        // Taken by the focus widget, so no shortcut is looked up; the key
        // press that follows is swallowed as well.
        event->accept();
        return true;
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        // The drag's source learns that nothing was taken.
        static_cast<QDropEvent*>(event)->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return true;
      default: return QObject::eventFilter(watched, event);
    }
  }
};

}  // namespace

std::vector<std::wstring> RunOffMainThread(const std::function<void()>& work) {
  std::mutex lock;
  std::vector<std::wstring> held;
  MessageBoxHook shown = SetMessageBoxHook([&lock, &held](const std::wstring& text) {
    const std::lock_guard<std::mutex> guard(lock);
    held.push_back(text);
  });
  QEventLoop loop;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    // Queued: the loop ends once this thread's work is over, also when the
    // work ends before the loop has begun.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  {
    // The loop takes every event, input too, so that input given meanwhile
    // is dropped here rather than kept for later.
    const InputDropper dropper;
    loop.exec();
  }
  worker.join();
  SetMessageBoxHook(std::move(shown));
  if (failure) std::rethrow_exception(failure);
  return held;
}
