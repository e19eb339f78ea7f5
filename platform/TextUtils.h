// Text and message utilities of the kernel. Qt-free interface.
#pragma once

#include <functional>
#include <string>

#include "base/Utf8.h"

// Case-insensitive comparison of names and extensions.
bool WStrIEquals(const std::wstring& a, const std::wstring& b);

// Shows `text` to the user and returns when it has been dismissed. It goes
// through one replaceable hook: the application installs a modal alert,
// tests install a recorder. Without a hook the text goes to stderr.
void ZQMessageBox(const std::wstring& text);
using MessageBoxHook = std::function<void(const std::wstring&)>;
// Installs `hook` (an empty one restores the default) and returns the old one.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// Swaps the two bytes of every 16-bit unit of the first `length` bytes.
int BigEndianToLittle(char* buffer, int length);

// The folder of the program's own files ("Silence"): <prefix>/share/tevaro
// when the program runs from <prefix>/bin, else the program's own folder
// (the build tree keeps them beside each program). Empty when unknown.
std::wstring GetAppFolder();
// The same for a program in `programFolder`.
std::wstring AppFolderOf(const std::wstring& programFolder);
std::wstring GetUserDataDir();
std::wstring GetExecutablePath();
// There is no log: this does nothing.
void Log(std::string text);
void LaunchDefaultBrowser(const std::wstring& url);
