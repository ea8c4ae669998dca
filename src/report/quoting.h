// Names as messages show them: quoted the way GNU coreutils quote file names
// ("shell-escape" style), so that no two names look alike and no byte of a
// name reaches the terminal as a control. The quoted form is also what a
// POSIX shell with $'...' (bash, zsh, ksh) reads back as the same bytes.
#ifndef PALSORT_REPORT_QUOTING_H_
#define PALSORT_REPORT_QUOTING_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

// Whether a name made only of safe characters is shown bare.
enum class Quoting {
  kWhenNeeded,  // bare when it can be: "a.bmp", but 'a b.bmp'
  kAlways,      // always in quotes: '-x', for a word inside a sentence
};

// text (UTF-8, or any bytes) as a message shows it. With kWhenNeeded, a text
// made only of letters, digits, "%+,-./:@]_", printable non-ASCII characters,
// "#~" past its first character and "{}" beside others is shown as it is;
// otherwise, and always with kAlways, it goes in single quotes ('' when
// empty), each ' inside written '\'', or in double quotes when a ' is its
// only reason for quotes and nothing else needs them ("it's"). Every byte
// that is not part of a printable character is written outside the quotes
// as a $'...' escape: \a \b \t \n \v \f \r by letter, others as three octal
// digits ('a'$'\n''b'). Not printable: bytes that are not valid UTF-8 (an
// overlong form, a surrogate, past U+10FFFF, a sequence cut short), C0
// controls, DEL, C1 controls (U+0080-U+009F), the line and paragraph
// separators, the invisible format and bidirectional controls (U+00AD,
// U+061C, U+200B-U+200F, U+202A-U+202E, U+2060-U+206F, U+FEFF, the tag
// characters and the rest of Unicode's format class), invisible fillers and
// noncharacters.
std::string QuoteForMessage(std::string_view text, Quoting quoting = Quoting::kWhenNeeded);

// units (UTF-16) as UTF-8. A lone surrogate, which no valid UTF-8 holds, is
// written as the three bytes its code unit would take (ED A0 80 to ED BF
// BF), so that QuoteForMessage shows it escaped and two names that differ
// only there still differ.
std::string Utf8FromUtf16(std::u16string_view units);

// path as shown in a message: QuoteForMessage of its bytes (of its UTF-8
// form on Windows, from Utf8FromUtf16).
std::string DisplayPath(const PathString& path);

#endif  // PALSORT_REPORT_QUOTING_H_
