/*
 * Pairs a failure kind with its text, filling an empty text from the kind's stock phrase. Fail
 * stores a failure through an optional pointer and returns false, so a caller can return its
 * result directly.
 */
#include "base/Failure.h"

#include <ostream>
#include <utility>

#include "base/Utf8.h"

Failure::Failure(Kind kind, std::string text) : m_Kind(kind), m_Text(std::move(text)) {
  if (m_Kind != Kind::None && m_Text.empty()) m_Text = KindText(m_Kind);
}

const char* Failure::KindText(Kind kind) {
  switch (kind) {
    case Kind::None: return "";
    case Kind::NotThisFormat: return "not a file of this format";
    case Kind::Damaged: return "damaged file";
    case Kind::Unsupported: return "unsupported file";
    case Kind::TooLarge: return "file too large";
    case Kind::ReadWrite: return "read or write error";
  }
  return "";
}

bool Fail(Failure* out, Failure::Kind kind, std::string text) {
  if (out) *out = Failure(kind, std::move(text));
  return false;
}

std::ostream& operator<<(std::ostream& out, const Failure& failure) { return out << failure.Text(); }

// L"Unable to save" with a Damaged failure gives L"Unable to save (damaged file)"; a false reason
// leaves the text unchanged.
std::wstring WithReason(const std::wstring& text, const Failure& reason) {
  return reason ? text + L" (" + UTF82WSTR(reason.Text()) + L")" : text;
}
