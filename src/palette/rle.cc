/*
 * Turns where an RLE walk stopped into 0 or -1, for any walk or a bare check.
 */
#include "palette/rle.h"

int RleWalkResult(const RleWalk& walk) {
  return walk.phase == RleWalk::kEnded ? 0 : -1;
}

int CheckRleStream(const std::uint8_t* data, const BitmapLayout& layout) {
  return WalkRle(
      data, layout, [](std::size_t, std::size_t) {}, [](std::size_t, std::size_t, std::size_t, bool) {});
}
