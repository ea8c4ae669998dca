// Palette files that go with a set of bitmaps: JASC-PAL (Paint Shop Pro),
// GIMP .gpl, and raw RGB (256 entries of 3 bytes, or Photoshop's .act with
// its 4-byte trailer). Reads a file's bytes into its colours, and writes the
// same bytes back with the colours in a new order, every byte that is not a
// colour kept as it was. Knows the formats only; reads and writes no file.
#ifndef PALSORT_PALETTE_PALETTE_FILE_H_
#define PALSORT_PALETTE_PALETTE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "palette/palette_order.h"

enum class PaletteFormat {
  kJasc,  // "JASC-PAL", "0100", the count, then one "R G B" line per entry
  kGimp,  // "GIMP Palette", Name:/Columns:/# lines, then "R G B name" lines
  kRaw,   // 768 bytes: 256 entries of R, G, B
  kAct,   // the same and 4 bytes more: entries in use and the transparent
          // index, each 16 bits big-endian (0xFFFF: none)
};

// Why bytes are not a palette file this module reads.
enum class PaletteFileProblem {
  kNone,
  kUnknownFormat,  // none of the formats above
  kDamaged,        // the format's start, but a line or a field that breaks it
};

struct PaletteColor {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const PaletteColor&) const = default;
};

// Where one colour's numbers lie in a text format: the three fields, each
// from the first blank before its digits (or the line's start) to the end
// of its digits, so that a rewrite keeps a column's width.
struct ColorFields {
  std::size_t start[3];
  std::size_t end[3];
};

struct PaletteFile {
  PaletteFormat format = PaletteFormat::kRaw;
  std::vector<PaletteColor> colors;  // the entries, in the file's order
  std::vector<ColorFields> fields;   // kJasc, kGimp: one per colour
  // kAct: the transparent entry's index, or kNoTransparent.
  std::uint16_t transparent = 0xFFFF;
};
inline constexpr std::uint16_t kNoTransparent = 0xFFFF;

// Reads the size bytes at bytes as a palette file, the format told by its
// content (a text format by its first line, raw RGB by a length of 768 or
// 772 bytes). Returns 0 with *file filled, or -1 with *why (when given)
// saying why. Lines may end in LF, CR LF or CR; the last needs no line end.
int ParsePaletteFile(const std::uint8_t* bytes, std::size_t size, PaletteFile* file,
                     PaletteFileProblem* why = nullptr);

// Whether the colours of file are the entry_count palette entries at
// entries (entry_size 3 or 4 bytes each, blue, green, red[, reserved]),
// entry for entry; the reserved byte is not looked at.
bool PaletteFileMatches(const PaletteFile& file, const std::uint8_t* entries, std::size_t entry_count,
                        std::size_t entry_size);

// The bytes of the palette file parsed from bytes (size bytes) as file,
// with entry j holding colors[j] (one colour per entry of file): a text
// format keeps every line end, comment, name and blank, each number keeping
// its column where its digits fit; raw RGB keeps the bytes past the
// entries. order (order[new slot] = old slot) says where each entry went,
// so that an .act file's transparent index follows its colour.
std::vector<std::uint8_t> WritePaletteFile(const std::uint8_t* bytes, std::size_t size, const PaletteFile& file,
                                           const std::vector<PaletteColor>& colors, const PaletteOrder& order);

// The colours of the entry_count palette entries at entries (entry_size 3
// or 4 bytes each, blue, green, red[, reserved]).
std::vector<PaletteColor> ColorsOfEntries(const std::uint8_t* entries, std::size_t entry_count,
                                          std::size_t entry_size);

#endif  // PALSORT_PALETTE_PALETTE_FILE_H_
