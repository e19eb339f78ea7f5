/*
 * Converts tag texts between byte encodings and UTF-32 wide strings through iconv. Converter owns
 * one iconv descriptor and closes it on destruction only when opening succeeded. DecodeText feeds
 * the bytes through repeated iconv calls, replacing each undecodable unit with U+FFFD and cutting
 * at the first NUL. EncodeText packs the wide characters as UTF-32LE and converts them in one
 * call.
 */
#include "platform/TextEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const char* IconvName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::CP1251: return "CP1251";
    case TextEncoding::UTF16: return "UTF-16";
    case TextEncoding::UTF16BE: return "UTF-16BE";
    case TextEncoding::UTF8: return "UTF-8";
  }
  // Reached only for a value outside the listed enumerators.
  return "UTF-8";
}

// Width of the unit passed over after an undecodable sequence.
size_t UnitSize(TextEncoding encoding) {
  // The UTF-16 encodings pass over two bytes, all others one.
  return encoding == TextEncoding::UTF16 || encoding == TextEncoding::UTF16BE ? 2 : 1;
}

class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Converter() {
    if (Ok()) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return m_cd; }

 private:
  iconv_t m_cd;
};

}  // namespace

TextEncoding ID3TextEncoding(int id3Encoding) {
  switch (id3Encoding) {
    case 1: return TextEncoding::UTF16;
    case 2: return TextEncoding::UTF16BE;
    case 3: return TextEncoding::UTF8;
    default: return TextEncoding::CP1251;
  }
}

std::wstring DecodeText(const void* bytes, size_t size, TextEncoding encoding) {
  std::wstring out;
  if (bytes == nullptr || size == 0) return out;
  Converter conv("UTF-32LE", IconvName(encoding));
  if (!conv.Ok()) return out;

  char* in = const_cast<char*>(static_cast<const char*>(bytes));
  size_t inLeft = size;
  // Each input byte yields at most one character of four bytes, so one pass usually suffices; the
  // E2BIG branch below handles the rest.
  std::vector<char> buffer(4 * size + 16);
  const size_t unit = UnitSize(encoding);
  while (inLeft > 0) {
    char* dst = buffer.data();
    size_t dstLeft = buffer.size();
    size_t rc = iconv(conv.Get(), &in, &inLeft, &dst, &dstLeft);
    const size_t produced = buffer.size() - dstLeft;
    // Only whole four-byte units are taken from the output.
    for (size_t i = 0; i + 3 < produced; i += 4) {
      uint32_t c;
      std::memcpy(&c, buffer.data() + i, 4);
      out.push_back(static_cast<wchar_t>(c));
    }
    // Anything other than -1 means all remaining input was converted.
    if (rc != static_cast<size_t>(-1)) break;
    // Output full: its characters are already taken, so the buffer is reused for the rest.
    if (errno == E2BIG) continue;
    // An invalid or incomplete sequence: replace one unit and go on.
    out.push_back(L'\uFFFD');
    // Clamped to what is left, e.g. one stray trailing byte of UTF-16 input skips one byte, not
    // two.
    const size_t skip = inLeft < unit ? inLeft : unit;
    in += skip;
    inLeft -= skip;
  }
  size_t nul = out.find(L'\0');
  if (nul != std::wstring::npos) out.resize(nul);
  return out;
}

bool EncodeText(const std::wstring& text, TextEncoding encoding, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  // UTF16 is written as UTF-16BE with the FE FF mark prepended by hand, so the byte order does not
  // depend on iconv's choice.
  const bool bom = encoding == TextEncoding::UTF16;
  Converter conv(bom ? "UTF-16BE" : IconvName(encoding), "UTF-32LE");
  if (!conv.Ok()) return false;

  std::vector<char> input(text.size() * 4);
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    std::memcpy(input.data() + 4 * i, &c, 4);
  }
  // Four bytes per character covers a UTF-16 surrogate pair and the longest UTF-8 sequence.
  std::vector<char> buffer(text.size() * 4 + 16);
  char* in = input.data();
  size_t inLeft = input.size();
  char* dst = buffer.data();
  size_t dstLeft = buffer.size();
  // A character the encoding cannot hold fails here, leaving `out` empty from the clear above.
  if (iconv(conv.Get(), &in, &inLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  if (bom) out = std::string("\xFE\xFF", 2);
  out.append(buffer.data(), buffer.size() - dstLeft);
  return true;
}
