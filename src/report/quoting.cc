#include "report/quoting.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace {

// One piece of a text: a byte, or a whole UTF-8 sequence of a character past
// ASCII.
struct Piece {
  std::size_t size;  // bytes it takes, 1 to 4
  bool printable;    // shown as it is (inside quotes where need be)
};

// Code points shown escaped although they are valid characters: Unicode's
// format class (Cf: soft hyphen, bidirectional controls, zero-width
// characters, tags...), the line and paragraph separators, the fillers that
// draw nothing, and noncharacters. Sorted, inclusive ranges.
struct Range {
  char32_t first, last;
};
constexpr Range kHidden[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
};

bool Hidden(char32_t c) {
  if ((c & 0xFFFE) == 0xFFFE) return true;  // U+FFFE, U+FFFF and their like in every plane
  for (const Range& range : kHidden) {
    if (c < range.first) return false;
    if (c <= range.last) return true;
  }
  return false;
}

// The piece of text that starts at i (i < text.size()).
Piece PieceAt(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {1, lead >= 0x20 && lead != 0x7F};
  std::size_t size;
  char32_t c;
  char32_t least;  // the smallest code point of this length: below it, an overlong form
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, c = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, c = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return {1, false};  // a continuation byte, an overlong lead (C0, C1) or no lead (F5-FF)
  }
  if (text.size() - i < size) return {1, false};
  for (std::size_t k = 1; k < size; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {1, false};
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {1, false};
  if (c < 0xA0 || Hidden(c)) return {size, false};  // C1 controls, and the invisible
  return {size, true};
}

// Whether the printable ASCII character c at index i of a text of size
// bytes can be shown without quotes. "#" and "~" are special to a shell
// only at the start of a word, a lone "{" or "}" only on its own.
bool SafeAscii(char c, std::size_t i, std::size_t size) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '%': case '+': case ',': case '-': case '.': case '/': case ':': case '@': case ']': case '_':
      return true;
    case '#': case '~':
      return i != 0;
    case '{': case '}':
      return size != 1;
    default:
      return false;
  }
}

// Whether the printable ASCII character c at index i may stand inside
// double quotes as it is, where a ' is the only reason for quotes. Within a
// longer text, "{" and "}" and a "#" or "~" past the start are not counted
// as such, as coreutils does not.
bool PlainInDoubleQuotes(char c, std::size_t i, std::size_t size) {
  switch (c) {
    case ' ': case '\'':
      return true;
    case '#': case '~':
      return i == 0;
    case '{': case '}':
      return size == 1;
    default:
      return SafeAscii(c, i, size);
  }
}

// Appends the escape of byte b, as written inside $'...'.
void AppendEscape(std::string* out, unsigned char b) {
  *out += '\\';
  switch (b) {
    case '\a': *out += 'a'; return;
    case '\b': *out += 'b'; return;
    case '\t': *out += 't'; return;
    case '\n': *out += 'n'; return;
    case '\v': *out += 'v'; return;
    case '\f': *out += 'f'; return;
    case '\r': *out += 'r'; return;
    default: break;
  }
  *out += static_cast<char>('0' + (b >> 6));
  *out += static_cast<char>('0' + ((b >> 3) & 7));
  *out += static_cast<char>('0' + (b & 7));
}

// Appends the UTF-8 form of c (below 0x110000). A surrogate takes the three
// bytes of the general form, which UTF-8 decoders refuse.
void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string QuoteForMessage(std::string_view text, Quoting quoting) {
  // What the text holds, in one pass: whether it needs quotes at all, and
  // whether double quotes would do.
  bool bare = quoting == Quoting::kWhenNeeded && !text.empty();
  bool has_single_quote = false, double_quotes_do = true;
  for (std::size_t i = 0; i < text.size();) {
    const Piece piece = PieceAt(text, i);
    if (!piece.printable) {
      bare = double_quotes_do = false;
    } else if (piece.size == 1) {
      if (!SafeAscii(text[i], i, text.size())) bare = false;
      if (!PlainInDoubleQuotes(text[i], i, text.size())) double_quotes_do = false;
      if (text[i] == '\'') has_single_quote = true;
    }
    i += piece.size;
  }
  if (bare) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  if (has_single_quote && double_quotes_do) {
    out += '"';
    out += text;
    out += '"';
    return out;
  }

  out += '\'';
  bool escaping = false;  // inside a $'...' opened after the quoted part
  for (std::size_t i = 0; i < text.size();) {
    const Piece piece = PieceAt(text, i);
    if (!piece.printable) {
      if (!escaping) out += "'$'";
      escaping = true;
      for (std::size_t k = 0; k < piece.size; ++k) AppendEscape(&out, static_cast<unsigned char>(text[i + k]));
    } else if (text[i] == '\'') {
      // Closes what is open (the quotes or the $'...'), a quoted ', and opens
      // the quotes again.
      out += "'\\''";
      escaping = false;
    } else {
      if (escaping) out += "''";
      escaping = false;
      out.append(text, i, piece.size);
    }
    i += piece.size;
  }
  out += '\'';
  return out;
}

std::string Utf8FromUtf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(units[++i]) - 0xDC00);
    }
    AppendUtf8(&out, c);
  }
  return out;
}

std::string DisplayPath(const PathString& path) {
#ifdef _WIN32
  std::u16string units(path.begin(), path.end());
  return QuoteForMessage(Utf8FromUtf16(units));
#else
  return QuoteForMessage(path);
#endif
}
