// Small indexed PNG files built in memory for tests, written without
// palsort's own PNG code: zlib compresses, each row takes the filter asked
// for, and Adam7 is laid out pixel by pixel.
#ifndef PALSORT_TESTING_PNG_FIXTURE_H_
#define PALSORT_TESTING_PNG_FIXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "testing/bitmap_fixture.h"

// A chunk written as it stands (its CRC made for it).
struct PngExtraChunk {
  std::string type;  // four letters
  Bytes data;
};

struct PngFixture {
  int width = 0, height = 0;
  int bits = 8;                     // 1, 2, 4 or 8
  bool interlaced = false;
  Bytes palette;                    // RGB triples
  Bytes trns;                       // alpha per entry; empty: no tRNS
  int background = -1;              // bKGD's index; -1: none
  bool hist = false;                // a hIST of 2 * entry bytes
  Bytes pixels;                     // height rows of width indices
  int filter = 0;                   // 0 to 4 for every row; 5: they take turns
  std::vector<PngExtraChunk> before_palette, after_palette, after_pixels;
  int idat_pieces = 1;              // IDAT chunks the stream is split into
};

// The PNG file fixture describes.
Bytes MakePng(const PngFixture& fixture);

// A chunk's bytes: length, type, data, CRC.
Bytes PngChunkBytes(const std::string& type, const Bytes& data);

// The chunks of a PNG file after the signature, each as its bytes; chunks
// that palsort rewrites are named, the rest compared byte for byte.
struct PngChunkList {
  std::vector<std::string> types;
  std::vector<Bytes> chunks;
};
PngChunkList ListPngChunks(const Bytes& file);

#endif  // PALSORT_TESTING_PNG_FIXTURE_H_
