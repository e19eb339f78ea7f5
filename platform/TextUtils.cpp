/*
 * Implements the kernel's text helpers on Qt and Boost: wide-string conversions to and from
 * QString, case-insensitive comparison through Qt, a message box routed through one process-wide
 * hook, byte swapping, and finding the program's files from its own executable path.
 */
#include "platform/TextUtils.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <utility>

#include "platform/QtStrings.h"
#include "base/Paths.h"

namespace {

// Created on first use and shared by ZQMessageBox and SetMessageBoxHook.
MessageBoxHook& Hook() {
  static MessageBoxHook hook;
  return hook;
}

}  // namespace

QString WSTR2NSSTR(const std::wstring& text) {
  static_assert(sizeof(wchar_t) == 4, "wide strings hold UTF-32 here");
  // A surrogate or a value above U+10FFFF rejects the whole text.
  for (wchar_t c : text)
    if (!IsScalarValue(static_cast<char32_t>(c))) return QString();
  // Empty but not null, so an empty text stays distinct from a rejected one.
  if (text.empty()) return QString(QLatin1String(""));
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::wstring NSSTR2WSTR(const QString& text) {
  if (text.isEmpty()) return std::wstring();
  // An unpaired surrogate half becomes U+FFFD.
  QList<uint> ucs4 = text.toUcs4();
  std::wstring out;
  out.reserve(static_cast<size_t>(ucs4.size()));
  for (uint c : ucs4) out.push_back(static_cast<wchar_t>(IsScalarValue(c) ? c : 0xFFFD));
  return out;
}

bool WStrIEquals(const std::wstring& a, const std::wstring& b) {
  return WSTR2NSSTR(a).compare(WSTR2NSSTR(b), Qt::CaseInsensitive) == 0;
}

void ZQMessageBox(const std::wstring& text) {
  MessageBoxHook hook = Hook();  // a copy: the hook may replace itself
  if (hook) {
    hook(text);
    return;
  }
  // The default prints the text as UTF-8 on one line.
  std::string utf8 = WSTR2UTF8(text);
  std::fprintf(stderr, "%s\n", utf8.c_str());
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) { return std::exchange(Hook(), std::move(hook)); }

int BigEndianToLittle(char* buffer, int length) {
  // An odd last byte is left in place: length 5 swaps bytes 0-1 and 2-3 only.
  for (int i = 0; i + 1 < length; i += 2) std::swap(buffer[i], buffer[i + 1]);
  return length;
}

std::wstring AppFolderOf(const std::wstring& programFolder) {
  if (programFolder.empty()) return std::wstring();
  namespace fs = boost::filesystem;
  boost::system::error_code ec;
  const fs::path installed = ToFsPath(programFolder) / ".." / "share" / "tevaro";
  // No installed layout: the program's own folder holds its files.
  if (!fs::is_directory(installed, ec)) return programFolder;
  const fs::path resolved = fs::canonical(installed, ec);
  // When resolving fails, /opt/x/bin/../share/tevaro still normalizes to /opt/x/share/tevaro.
  return FromFsPath(ec ? installed.lexically_normal() : resolved);
}

std::wstring GetAppFolder() {
  boost::system::error_code ec;
  // The link names the running executable.
  const boost::filesystem::path program = boost::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return std::wstring();
  return AppFolderOf(FromFsPath(program.parent_path()));
}
std::wstring GetUserDataDir() { return std::wstring(); }
std::wstring GetExecutablePath() { return std::wstring(); }
void Log(std::string) {}
void LaunchDefaultBrowser(const std::wstring&) {}
