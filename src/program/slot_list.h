// Lists of palette slots as the user writes them: slot numbers and ranges
// of them, joined by commas ("0", "0-9,246-255").
#ifndef PALSORT_PROGRAM_SLOT_LIST_H_
#define PALSORT_PROGRAM_SLOT_LIST_H_

#include <cstddef>

#include "palette/palette_order.h"

// Adds the slots that the size characters at text list to *slots: each item
// is a number from 0 to 255 or two joined by '-' (lowest first), in decimal,
// items joined by single commas, nothing else. 0, or -1 with *slots
// untouched when text is not such a list (empty, "256", "5-2", "x", "1,").
template <typename Char>
int ParseSlotList(const Char* text, std::size_t size, KeptSlots* slots) {
  KeptSlots parsed;
  std::size_t i = 0;
  // A number at i, moving i past it; -1 when there is none up to 255.
  auto number = [&]() {
    const std::size_t start = i;
    int value = 0;
    while (i < size && text[i] >= Char('0') && text[i] <= Char('9')) {
      value = value * 10 + static_cast<int>(text[i] - Char('0'));
      if (value > 255) return -1;
      ++i;
    }
    return i == start ? -1 : value;
  };
  for (;;) {
    const int low = number();
    if (low < 0) return -1;
    int high = low;
    if (i < size && text[i] == Char('-')) {
      ++i;
      high = number();
      if (high < low) return -1;
    }
    for (int slot = low; slot <= high; ++slot) parsed.set(static_cast<std::size_t>(slot));
    if (i == size) break;
    if (text[i] != Char(',')) return -1;
    ++i;
  }
  *slots |= parsed;
  return 0;
}

#endif  // PALSORT_PROGRAM_SLOT_LIST_H_
