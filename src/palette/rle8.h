// The RLE8 pixel coding (BI_RLE8): which streams palsort rewrites, and the
// walks that visit each index byte of one with the pixels it paints, over
// the whole stream or piece by piece. Knows the format only; reads no file.
#ifndef PALSORT_PALETTE_RLE8_H_
#define PALSORT_PALETTE_RLE8_H_

#include <cstddef>
#include <cstdint>

#include "palette/bitmap_layout.h"

// The rules of an RLE8 stream, as a walk that takes the stream's bytes in
// pieces of any size, in order, and carries a half-read code pair or an
// absolute run from one piece to the next. Each index byte is visited with
// the number of pixels it paints inside the picture: the length of an
// encoded run, 1 for each byte of an absolute run. A run may reach into the
// row's padding, up to the next multiple of 4 pixels, as some writers encode
// the padded row; viewers clip those pixels, so they do not count. The
// stream is well formed when it ends with an end of bitmap after painting
// every pixel of the picture, with no deltas (they skip pixels) and no line
// left short; bytes after the end of bitmap are not part of it.
struct Rle8Walk {
  enum Phase : std::uint8_t {
    kCount,         // next: the first byte of a code pair
    kValue,         // next: the second byte; count holds the first
    kAbsolute,      // next: an index byte of an absolute run; left to come
    kAbsolutePad,   // next: the pad byte after an absolute run of odd length
    kEnded,         // a complete picture's end of bitmap was read
    kFailed,        // the stream broke a rule
  };
  Phase phase = kCount;
  std::uint8_t count = 0;  // kValue: the pair's first byte
  std::uint8_t pad = 0;    // kAbsolute: 1 when a pad byte follows the run
  std::size_t left = 0;    // kAbsolute: index bytes still to come
  std::size_t x = 0;       // pixel column the next run starts at
  std::size_t y = 0;       // row the next run paints
};

// Walks the next size bytes of the stream of layout, at bytes, calling
// visit(i, pixels) for each index byte bytes[i]. Stops at the end of bitmap
// or at the first broken rule (after visiting some bytes, perhaps); once
// walk->phase is kEnded or kFailed, further bytes are not looked at. visit
// may change the index bytes: the stream's structure does not depend on them.
template <typename Visit>
void StepRle8(Rle8Walk* walk, const BitmapLayout& layout, const std::uint8_t* bytes, std::size_t size,
              Visit visit);

// 0 when the walk read a well-formed stream to its end of bitmap, -1 when it
// broke a rule or the stream has not ended (a stream cut short).
int Rle8WalkResult(const Rle8Walk& walk);

// Calls visit(offset, pixels) for each index byte of the RLE8 stream that
// layout describes, at data[offset]: the walk above over the whole stream,
// from pixel_offset to pixel_end (both inside data). Returns 0 when the
// stream is well formed; -1 (after visiting some bytes, perhaps) otherwise.
template <typename Visit>
int WalkRle8(const std::uint8_t* data, const BitmapLayout& layout, Visit visit);

// WalkRle8 visiting nothing: 0 when the stream is well formed, else -1.
int CheckRle8Stream(const std::uint8_t* data, const BitmapLayout& layout);

template <typename Visit>
void StepRle8(Rle8Walk* walk, const BitmapLayout& layout, const std::uint8_t* bytes, std::size_t size,
              Visit visit) {
  const std::size_t width = layout.width;
  const std::size_t rows = layout.row_count;
  const std::size_t padded = width + RowPadding(width);
  // Pixels of a run of length n from x that lie inside the picture.
  auto shown = [width](std::size_t x, std::size_t n) { return x >= width ? 0 : (n < width - x ? n : width - x); };
  // The walk in locals, stored back at the end.
  Rle8Walk::Phase phase = walk->phase;
  std::size_t x = walk->x, y = walk->y, left = walk->left;
  std::uint8_t held = walk->count, pad = walk->pad;
  std::size_t i = 0;
  while (i < size) {
    // The next code pair: its first byte and the place of its second.
    std::size_t count, at;
    if (phase == Rle8Walk::kCount && size - i >= 2) {
      count = bytes[i];
      at = i + 1;
      i += 2;
    } else if (phase == Rle8Walk::kValue) {
      count = held;
      at = i++;
    } else if (phase == Rle8Walk::kCount) {
      held = bytes[i++];  // the pair goes on in the next piece
      phase = Rle8Walk::kValue;
      continue;
    } else if (phase == Rle8Walk::kAbsolute) {
      // An absolute run that began in an earlier piece.
      const std::size_t n = left < size - i ? left : size - i;
      for (std::size_t k = 0; k < n; ++k) visit(i + k, shown(x + k, 1));
      x += n;
      left -= n;
      i += n;
      if (left == 0) phase = pad ? Rle8Walk::kAbsolutePad : Rle8Walk::kCount;
      continue;
    } else if (phase == Rle8Walk::kAbsolutePad) {
      ++i;
      phase = Rle8Walk::kCount;
      continue;
    } else {
      break;  // ended or failed: the rest is not looked at
    }
    const std::size_t value = bytes[at];
    phase = Rle8Walk::kCount;
    if (count > 0) {
      // Encoded run: count pixels of the index bytes[at].
      if (y >= rows || count > padded - x) {
        phase = Rle8Walk::kFailed;
        break;
      }
      visit(at, shown(x, count));
      x += count;
    } else if (value == 0) {
      // End of line: a line left short would leave pixels unpainted.
      if (y >= rows || x < width) {
        phase = Rle8Walk::kFailed;
        break;
      }
      x = 0;
      ++y;
    } else if (value == 1) {
      // End of bitmap, after the last row, closed by an end of line or not.
      const bool complete = (y == rows && x == 0) || (y + 1 == rows && x >= width);
      phase = complete ? Rle8Walk::kEnded : Rle8Walk::kFailed;
      break;
    } else if (value == 2) {
      phase = Rle8Walk::kFailed;  // delta: skips pixels
      break;
    } else {
      // Absolute run of value index bytes, padded to an even length.
      if (y >= rows || value > padded - x) {
        phase = Rle8Walk::kFailed;
        break;
      }
      const std::size_t padding = value & 1;
      if (size - i >= value + padding) {
        for (std::size_t k = 0; k < value; ++k) visit(i + k, shown(x + k, 1));
        x += value;
        i += value + padding;
      } else {
        left = value;  // the run goes on in the next piece
        pad = static_cast<std::uint8_t>(padding);
        phase = Rle8Walk::kAbsolute;
      }
    }
  }
  walk->phase = phase;
  walk->x = x;
  walk->y = y;
  walk->left = left;
  walk->count = held;
  walk->pad = pad;
}

template <typename Visit>
int WalkRle8(const std::uint8_t* data, const BitmapLayout& layout, Visit visit) {
  const auto start = static_cast<std::size_t>(layout.pixel_offset);
  const std::uint8_t* stream = data + start;
  Rle8Walk walk;
  StepRle8(&walk, layout, stream, static_cast<std::size_t>(layout.pixel_end) - start,
           [&](std::size_t i, std::size_t pixels) { visit(start + i, pixels); });
  return Rle8WalkResult(walk);
}

#endif  // PALSORT_PALETTE_RLE8_H_
