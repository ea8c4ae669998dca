/*
 * Reduces an RLE8 walk to 0 or -1.
 */
#include "palette/rle8.h"

int Rle8WalkResult(const Rle8Walk& walk) {
  // Stopping in kCount, between pairs, also gives -1.
  return walk.phase == Rle8Walk::kEnded ? 0 : -1;
}

int CheckRle8Stream(const std::uint8_t* data, const BitmapLayout& layout) {
  return WalkRle8(data, layout, [](std::size_t, std::size_t) {});
}
