/*
 * Tests the quoting by exact output and by round trip. One table of texts serves both: its
 * expected strings are compared in both quoting modes, and its texts join random ones in a script
 * whose printf lines bash must turn back into the original bytes. PlainUtf8 decodes the quoted
 * forms without calling the code under test. The UTF-16 cases check the conversion first, then its
 * result once quoted.
 */
#include "report/quoting.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace {

struct QuoteCase {
  const char* what;
  std::string text;
  std::string shown;   // with Quoting::kWhenNeeded
  std::string always;  // with Quoting::kAlways; empty: the same as shown
};

// The ASCII cases are as GNU coreutils' "printf %q" and "ls
// --quoting-style=shell-escape" show them.
const std::vector<QuoteCase>& Cases() {
  // A literal is split where a hex escape meets another hex digit, since \x takes in all that
  // follow: "\x9b" "2J" is the byte 9B and then 2J, while "\x9b2J" would read 9B2 as one value.
  static const std::vector<QuoteCase> cases = {
      {"plain name", "art/a-1_b.2%c+d,e:f@g]h.bmp", "art/a-1_b.2%c+d,e:f@g]h.bmp", "'art/a-1_b.2%c+d,e:f@g]h.bmp'"},
      {"blank", "my art.bmp", "'my art.bmp'", ""},
      {"shell specials", "a=b^c[d]e?f*g$h!i&j;k|l<m>n`o(p)q\"r", "'a=b^c[d]e?f*g$h!i&j;k|l<m>n`o(p)q\"r'", ""},
      {"quote alone takes double quotes", "it's a.bmp", "\"it's a.bmp\"", ""},
      {"quote beside a special", "it's $a", "'it'\\''s $a'", ""},
      {"# and ~ at the start", "#a~b", "'#a~b'", ""},
      {"# and ~ past the start", "a#b~", "a#b~", "'a#b~'"},
      {"# past the start keeps single quotes", "a#'b", "'a#'\\''b'", ""},
      {"lone brace", "{", "'{'", ""},
      {"braces beside others", "a{b}", "a{b}", "'a{b}'"},
      {"newline", "a\nb.bmp", "'a'$'\\n''b.bmp'", ""},
      {"literal backslash-012", "a\\012b.bmp", "'a\\012b.bmp'", ""},
      {"escape at the start, several in a row", "\n\tb", "''$'\\n\\t''b'", ""},
      {"escape at the end", "a\r", "'a'$'\\r'", ""},
      {"quote after an escape", "a\n'b", "'a'$'\\n'\\''b'", ""},
      {"ESC sequence", "\x1b]0;owned\a.bmp", "''$'\\033'']0;owned'$'\\a''.bmp'", ""},
      {"DEL and C0 by octal", "\x7f\x01", "''$'\\177\\001'", ""},
      {"C1 control", "a\xc2\x85z", "'a'$'\\302\\205''z'", ""},
      {"lone C1 byte", "a\x9b" "2J", "'a'$'\\233''2J'", ""},
      {"invalid UTF-8", "\xff\xe3\x81" "A\xc0\xaf", "''$'\\377\\343\\201''A'$'\\300\\257'", ""},
      {"UTF-8 surrogate", "\xed\xa0\x80", "''$'\\355\\240\\200'", ""},
      {"U+202E", "a\xe2\x80\xae" "pmb.exe", "'a'$'\\342\\200\\256''pmb.exe'", ""},
      {"zero-width and byte order mark", "a\xe2\x80\x8b\xef\xbb\xbf", "'a'$'\\342\\200\\213\\357\\273\\277'", ""},
      {"Japanese name", "日本語の絵.bmp", "日本語の絵.bmp", "'日本語の絵.bmp'"},
      {"Japanese name with a blank", "日本 語.bmp", "'日本 語.bmp'", ""},
      {"Japanese name with a quote", "日本's.bmp", "\"日本's.bmp\"", ""},
      {"empty name", "", "''", ""},
  };
  return cases;
}

// Whether text is valid UTF-8 without a C1 control or U+202E.
bool PlainUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // A byte from 80 to BF can only continue a character, so where one should start it gets size 0
    // and the text fails.
    const std::size_t size = byte(i) < 0x80 ? 1 : byte(i) >= 0xF0 ? 4 : byte(i) >= 0xE0 ? 3 : byte(i) >= 0xC0 ? 2 : 0;
    if (size == 0 || size > text.size() - i) return false;
    // The mask drops the length bits of the lead byte, and each later byte adds six bits. For E2
    // 80 AE, c is 2, then 80, then 202E, which the last check turns down.
    char32_t c = size == 1 ? byte(i) : byte(i) & (0x7F >> size);
    for (std::size_t k = 1; k < size; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // The smallest code point that needs each size, to turn down overlong forms: C0 AF decodes to
    // 2F, below the 80 that two bytes start at.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[size] || (c >= 0x80 && c < 0xA0) || c == 0x202E) return false;
    i += size;
  }
  return true;
}

TEST(QuoteForMessageTest, Cases) {
  for (const QuoteCase& c : Cases()) {
    EXPECT_EQ(QuoteForMessage(c.text), c.shown) << c.what;
    EXPECT_EQ(QuoteForMessage(c.text, Quoting::kAlways), c.always.empty() ? c.shown : c.always) << c.what;
  }
}

// Random texts of the bytes that matter (controls, quotes, pieces of valid
// and invalid UTF-8), each read back by bash to the same bytes: the quoted
// forms are unambiguous. None of them holds a control byte, and what they
// show past ASCII is valid UTF-8 without a C1 control or U+202E.
TEST(QuoteForMessageTest, ShellReadsBackTheSameBytes) {
  std::vector<std::string> texts;
  for (const QuoteCase& c : Cases()) texts.push_back(c.text);
  // Some pieces are single bytes of longer characters, so chance can join them, as E2, 80 and AE
  // into U+202E, or leave them cut short.
  const char* const pieces[] = {"a",    " ",    "'",    "\\",   "$",    "\n",   "\x1b",         "#",
                                 "~",    "\"",   "!",    "\x7f", "/",    "\x80", "\xff",         "\xc2",
                                 "\x85", "\xe2", "\xae", "\xe6", "\x97", "\xa5", "\xe2\x80\xae", "\xe6\x97\xa5"};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int n = 0; n < 400; ++n) {
    std::string text;
    for (std::size_t length = rng() % 9; length > 0; --length) text += pieces[rng() % std::size(pieces)];
    texts.push_back(text);
  }

  TempFolder folder;
  std::ofstream script(folder.Path("read-back.sh"), std::ios::binary);
  script << "set +B\n";  // a bare a{b,c} is shown as it is, as coreutils shows it
  for (std::size_t n = 0; n < texts.size(); ++n) {
    const std::string shown = QuoteForMessage(texts[n]);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(shown[i]);
      ASSERT_FALSE(b < 0x20 || b == 0x7F) << shown;
    }
    EXPECT_TRUE(PlainUtf8(shown)) << shown;
    // A NUL ends each text because no shell word can hold one, while a newline may be part of a
    // text. printf reuses its format for extra words, so a text that bash split in two would print
    // two entries and upset the count checked below.
    script << "printf '%s\\0' " << shown << "\n";
  }
  // The script must be flushed to the file before bash reads it.
  script.close();
  FILE* bash = popen(("bash " + folder.Path("read-back.sh") + " 2>&1").c_str(), "r");
  if (bash == nullptr) GTEST_SKIP() << "cannot start bash";
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, bash)) > 0;) output.append(buffer, got);
  const int status = pclose(bash);
  // popen starts a shell, so it can succeed even without bash; the shell then says so on the
  // standard error that 2>&1 put into output.
  if (status != 0 && output.find("not found") != std::string::npos) GTEST_SKIP() << "no bash: " << output;
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> read_back;
  for (std::size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos; start = end + 1) {
    read_back.push_back(output.substr(start, end - start));
  }
  ASSERT_EQ(read_back.size(), texts.size()) << output;
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(read_back[i], texts[i]) << QuoteForMessage(texts[i]);
}

TEST(Utf8FromUtf16Test, Cases) {
  struct Case {
    const char* what;
    std::u16string units;
    std::string utf8;
    std::string shown;
  };
  const Case cases[] = {
      {"ASCII", u"C:\\art\\a.bmp", "C:\\art\\a.bmp", "'C:\\art\\a.bmp'"},
      {"Japanese", u"絵.bmp", "絵.bmp", "絵.bmp"},
      {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"lone high surrogate", {u'a', char16_t(0xD800), u'b'}, "a\xed\xa0\x80" "b", "'a'$'\\355\\240\\200''b'"},
      {"lone low surrogate", {char16_t(0xDFFF)}, "\xed\xbf\xbf", "''$'\\355\\277\\277'"},
      {"high surrogate at the end", {u'a', char16_t(0xDBFF)}, "a\xed\xaf\xbf", "'a'$'\\355\\257\\277'"},
      {"control and C1", {u'a', char16_t(0x0A), char16_t(0x85)}, "a\n\xc2\x85", "'a'$'\\n\\302\\205'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8FromUtf16(c.units), c.utf8) << c.what;
    EXPECT_EQ(QuoteForMessage(Utf8FromUtf16(c.units)), c.shown) << c.what;
  }
}

}  // namespace
