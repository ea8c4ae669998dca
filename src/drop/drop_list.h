// Taking a command-line text apart into the drop list: the paths that were
// dropped onto the program, in the order in which they stand.
#ifndef PALSORT_DROP_DROP_LIST_H_
#define PALSORT_DROP_DROP_LIST_H_

#include <cstddef>
#include <string>
#include <vector>

#include "program/slot_list.h"
#include "palette/palette_order.h"

// Returns the part of a process command line that follows the program's own
// name: blanks and tabs are skipped, then the name (from a double quote
// through the next one, or up to a tab or the end; otherwise up to the first
// blank or tab), then every blank and tab after it. Blanks at the end stay.
template <typename Char>
const Char* SkipProgramName(const Char* line) {
  auto is_blank = [](Char c) { return c == Char(' ') || c == Char('\t'); };
  while (is_blank(*line)) ++line;
  if (*line == Char('"')) {
    ++line;
    while (*line != Char('"') && *line != Char('\t') && *line != Char(0)) ++line;
    if (*line == Char('"')) ++line;
  } else {
    while (!is_blank(*line) && *line != Char(0)) ++line;
  }
  while (is_blank(*line)) ++line;
  return line;
}

// Splits the working copy in place into the drop list and returns a pointer
// to the start of each path, each now ending in a terminator. Only a blank
// separates paths. A path that begins with a double quote runs to the next
// double quote (or the end), and the byte after that closing quote is
// consumed whatever it is; a quote anywhere else is part of the path. Two
// blanks in a row begin a path made of a blank. The text ends at its first
// terminator; nothing outside it is read or written.
template <typename Char>
std::vector<Char*> SplitDropList(std::basic_string<Char>* working_copy) {
  Char* text = working_copy->data();
  const std::size_t length = std::char_traits<Char>::length(text);
  std::vector<Char*> paths;
  std::size_t i = 0;
  while (i < length) {
    Char* path;
    if (text[i] == Char('"')) {
      path = text + i + 1;
      ++i;
      while (i < length && text[i] != Char('"')) ++i;
      text[i] = Char(0);  // at i == length this is the terminator already
      if (i + 1 < length) {
        ++i;
        text[i] = Char(0);
      }
    } else {
      path = text + i;
      ++i;
      while (i < length && text[i] != Char(' ')) ++i;
      if (i < length) text[i] = Char(0);
    }
    paths.push_back(path);
    ++i;
  }
  return paths;
}

// The choices a shortcut's target may put before the dropped paths.
struct DropSwitches {
  bool shared = false;  // "/shared": files that share a palette are one set
  KeptSlots kept;       // "/keep:SLOTS": slots that keep their entry
};

// Reads the switches "/shared" and "/keep:SLOTS" (in any case; SLOTS as
// ParseSlotList takes it; each adds) at the front of paths, up to the first element that
// is neither, into *switches. Explorer drops whole paths, which never have
// these forms, so a drop alone has none. Returns how many elements were
// switches, or -1 at a "/keep:" whose value is no slot list.
template <typename Char>
int TakeDropSwitches(const std::vector<Char*>& paths, DropSwitches* switches) {
  static const char kShared[] = "/shared", kKeep[] = "/keep:";
  // Whether text starts with (or, whole, is) the lower-case ASCII word, in
  // any case, as Windows programs take their switches (/SHARED, /Keep:0).
  auto starts = [](const Char* text, const char* word, bool whole) {
    std::size_t i = 0;
    for (; word[i] != '\0'; ++i) {
      Char c = text[i];
      if (c >= Char('A') && c <= Char('Z')) c = Char(c - Char('A') + Char('a'));
      if (c != Char(static_cast<unsigned char>(word[i]))) return false;
    }
    return !whole || text[i] == Char(0);
  };
  int taken = 0;
  for (const Char* path : paths) {
    if (starts(path, kShared, true)) {
      switches->shared = true;
    } else if (starts(path, kKeep, false)) {
      const Char* value = path + sizeof kKeep - 1;
      if (ParseSlotList(value, std::char_traits<Char>::length(value), &switches->kept) != 0) return -1;
    } else {
      break;
    }
    ++taken;
  }
  return taken;
}

#endif  // PALSORT_DROP_DROP_LIST_H_
