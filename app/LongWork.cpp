#include "app/LongWork.h"

#include <QEventLoop>
#include <QMetaObject>
#include <exception>
#include <mutex>
#include <thread>

#include "Kernel/platform/TextUtils.h"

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
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  SetMessageBoxHook(std::move(shown));
  if (failure) std::rethrow_exception(failure);
  return held;
}
