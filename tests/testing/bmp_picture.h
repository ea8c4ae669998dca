// A reader of indexed (1-, 2-, 4- and 8-bit) BMP files for the tests, written apart from palsort's
// own: it turns a file into what a viewer shows, so that tests can compare
// pictures before and after.
#ifndef PALSORT_TESTING_BMP_PICTURE_H_
#define PALSORT_TESTING_BMP_PICTURE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/bitmap_fixture.h"

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Bytes> palette;         // the addressable entries, as stored
  std::vector<std::uint8_t> indices;  // row by row from the top
  // The colour each pixel shows: its entry's bytes.
  std::vector<Bytes> Colors() const;
};

// Decodes an indexed BMP (any header palsort knows, rows, RLE8 or RLE4);
// nullopt for anything else, for damaged files, and for RLE streams that
// leave pixels unpainted.
std::optional<Picture> DecodePicture(const Bytes& file);

// Empty when picture's palette is ordered by use: counts never rise from one
// slot to the next, unused entries are all zero bytes. Otherwise says what
// is wrong.
std::string PaletteOrderProblem(const Picture& picture);

// Empty when after shows the same colours as before and entries of equal use
// kept their order from before; otherwise says what is wrong.
std::string SamePictureProblem(const Picture& before, const Picture& after);

#endif  // PALSORT_TESTING_BMP_PICTURE_H_
