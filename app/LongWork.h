// Long kernel calls (opening, saving, auto detect, a playback copy) run on
// a worker thread while the main thread waits in a local event loop: the
// window keeps painting and its busy indicator keeps moving, and the user's
// input meanwhile (mouse, wheel, keys, drops) is dropped, not kept for
// later, so only one operation runs at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs `work` on a worker thread and returns when it has returned; an
// exception it throws is thrown again here. The messages it raises for the
// user (ZQMessageBox) are not shown from the worker: they are returned, in
// order, for the caller to show on this thread.
std::vector<std::wstring> RunOffMainThread(const std::function<void()>& work);
