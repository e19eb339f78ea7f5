// What a reader of outside data (an MP4 file, a WAV header, an MPEG frame
// scan, the AAC syntax walk) returns when it refuses: the kind of failure,
// so that callers can tell a file of another format from a damaged one, and
// a short text saying what failed, for the message the user sees.
//
//   Failure why;
//   if (!ReadHeader(in, info, &why)) report(name + " (" + why.Text() + ")");
//
// A default Failure means nothing failed. Texts are UTF-8, lower case, with
// no full stop: they go in parentheses after a message of their own.
#pragma once

#include <iosfwd>
#include <string>

class Failure {
 public:
  enum class Kind {
    None,           // nothing failed
    NotThisFormat,  // the data is not of the format read
    Damaged,        // of the format, but broken or cut short
    Unsupported,    // of the format, with a feature that is not handled
    TooLarge,       // beyond a limit the reader keeps
    ReadWrite,      // the system refused a read or a write
  };

  Failure() = default;
  // `text` says what failed; empty takes the kind's own text.
  Failure(Kind kind, std::string text = std::string());

  Kind kind() const { return m_Kind; }
  bool failed() const { return m_Kind != Kind::None; }
  explicit operator bool() const { return failed(); }
  // What failed; empty when nothing did.
  const std::string& Text() const { return m_Text; }

  // The general text of a kind: "damaged file", "unsupported file", ...
  static const char* KindText(Kind kind);

 private:
  Kind m_Kind = Kind::None;
  std::string m_Text;
};

// Sets `*out` when given; false, so that a refusal reads `return Fail(why, ...)`.
bool Fail(Failure* out, Failure::Kind kind, std::string text = std::string());

std::ostream& operator<<(std::ostream& out, const Failure& failure);

// A message with the reason behind it: "Unable to apply gain. (no audio
// frames found)"; the message alone when nothing failed.
std::wstring WithReason(const std::wstring& text, const Failure& reason);
