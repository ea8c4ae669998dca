// The run-length pixel codings, RLE8 (BI_RLE8, 8-bit indices) and RLE4
// (BI_RLE4, 4-bit indices, two to a byte): which streams palsort rewrites,
// and the walks that visit each index byte of one with the pixels it paints,
// over the whole stream or piece by piece. Knows the format only; reads no
// file.
#ifndef PALSORT_PALETTE_RLE_H_
#define PALSORT_PALETTE_RLE_H_

#include <cstddef>
#include <cstdint>

#include "palette/bitmap_layout.h"
#include "palette/pixel_scan.h"

// The rules of an RLE stream, as a walk that takes the stream's bytes in
// pieces of any size, in order, and carries a half-read code pair or an
// absolute run from one piece to the next. A code pair is a count and a
// byte: a count n > 0 is an encoded run of n pixels of the byte's index
// (RLE4: of its two indices in turn, the high one first); a count 0 is an
// escape: 0 end of line, 1 end of bitmap, 2 delta, n >= 3 an absolute run
// of n indices (RLE4: two to a byte, the high one first) in bytes padded to
// an even number.
//
// Each index byte is visited with the number of pixels it paints inside the
// picture. A run may reach into the row's padding, up to the pixels of a
// whole number of 4-byte words (a multiple of 4 pixels in RLE8, of 8 in
// RLE4), as some writers encode the stored row; viewers clip those pixels,
// so they do not count. The stream is well formed when it ends with an end
// of bitmap after painting every pixel of the picture, with no deltas (they
// skip pixels) and no line left short; bytes after the end of bitmap are not
// part of it.
struct RleWalk {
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
  std::size_t left = 0;    // kAbsolute: indices (pixels) still to come
  std::size_t x = 0;       // pixel column the next run starts at
  std::size_t y = 0;       // row the next run paints
};

// Walks the next size bytes of the RLE8 or RLE4 stream of layout (as its
// coding says), at bytes. In RLE8 it calls visit8(i, pixels) for each index
// byte bytes[i]; in RLE4 visit4(i, high, low, both) for each byte bytes[i]
// that holds indices: high and low are the pixels its high and its low
// index paint, and both tells whether the low half is an index of the run
// at all (an odd run leaves the low half of its last byte unused). Stops at
// the end of bitmap or at the first broken rule (after visiting some bytes,
// perhaps); once walk->phase is kEnded or kFailed, further bytes are not
// looked at. The visits may change the index bytes: the stream's structure
// does not depend on them.
template <typename Visit8, typename Visit4>
void StepRle(RleWalk* walk, const BitmapLayout& layout, const std::uint8_t* bytes, std::size_t size, Visit8 visit8,
             Visit4 visit4);

// 0 when the walk read a well-formed stream to its end of bitmap, -1 when it
// broke a rule or the stream has not ended (a stream cut short).
int RleWalkResult(const RleWalk& walk);

// The walk above over the whole stream that layout describes, from
// pixel_offset to pixel_end (both inside data), visiting the index bytes by
// their offsets in data. Returns 0 when the stream is well formed; -1
// (after visiting some bytes, perhaps) otherwise.
template <typename Visit8, typename Visit4>
int WalkRle(const std::uint8_t* data, const BitmapLayout& layout, Visit8 visit8, Visit4 visit4);

// An RLE4 index byte b renumbered: through pairs (PackedByteRemap(4, remap))
// when both halves are indices, else its high half alone, the low half kept.
inline std::uint8_t RemapRle4Byte(std::uint8_t b, const RemapTable& pairs, bool both) {
  return both ? pairs[b] : static_cast<std::uint8_t>((pairs[b] & 0xf0) | (b & 0x0f));
}

// WalkRle visiting nothing: 0 when the stream is well formed, else -1.
int CheckRleStream(const std::uint8_t* data, const BitmapLayout& layout);

// Pixels of a run of n from column x that lie inside a row width pixels wide.
inline std::size_t RlePixelsShown(std::size_t width, std::size_t x, std::size_t n) {
  return x >= width ? 0 : (n < width - x ? n : width - x);
}

// The index bytes of walk's absolute run in bytes[i] up to bytes[size - 1],
// as far as they go: visits them as StepRle says, moves walk past them and
// returns the offset after the last. At the run's end the walk goes on to
// its pad byte, if any, or to the next code pair.
template <unsigned kBits, typename Visit8, typename Visit4>
inline std::size_t StepRleAbsolute(RleWalk* walk, std::size_t width, std::size_t i, std::size_t size, Visit8& visit8,
                                   Visit4& visit4) {
  if constexpr (kBits == 8) {
    const std::size_t n = walk->left < size - i ? walk->left : size - i;
    for (std::size_t k = 0; k < n; ++k) visit8(i + k, RlePixelsShown(width, walk->x + k, 1));
    walk->x += n;
    walk->left -= n;
    i += n;
  } else {
    for (; walk->left != 0 && i < size; ++i) {
      const bool both = walk->left >= 2;
      visit4(i, RlePixelsShown(width, walk->x, 1), both ? RlePixelsShown(width, walk->x + 1, 1) : 0, both);
      const std::size_t n = both ? 2 : 1;
      walk->x += n;
      walk->left -= n;
    }
  }
  if (walk->left == 0) walk->phase = walk->pad ? RleWalk::kAbsolutePad : RleWalk::kCount;
  return i;
}

// The escape (0, value) at kBits bits per index, in a picture of layout
// whose runs may reach padded pixels into a row: moves walk to the next row,
// to the end of the stream or into an absolute run of value indices, or
// marks it kFailed where the escape breaks a rule.
template <unsigned kBits>
inline void StepRleEscape(RleWalk* walk, const BitmapLayout& layout, std::size_t padded, std::size_t value) {
  const std::size_t width = layout.width;
  const std::size_t rows = layout.row_count;
  if (value == 0) {
    // End of line: a line left short would leave pixels unpainted.
    if (walk->y >= rows || walk->x < width) {
      walk->phase = RleWalk::kFailed;
      return;
    }
    walk->x = 0;
    ++walk->y;
  } else if (value == 1) {
    // End of bitmap, after the last row, closed by an end of line or not.
    const bool complete = (walk->y == rows && walk->x == 0) || (walk->y + 1 == rows && walk->x >= width);
    walk->phase = complete ? RleWalk::kEnded : RleWalk::kFailed;
  } else if (value == 2) {
    walk->phase = RleWalk::kFailed;  // delta: skips pixels
  } else {
    // Absolute run of value indices, in bytes padded to an even number;
    // its index bytes follow, in this piece or the next ones.
    if (walk->y >= rows || value > padded - walk->x) {
      walk->phase = RleWalk::kFailed;
      return;
    }
    const std::size_t run_bytes = kBits == 8 ? value : (value + 1) / 2;
    walk->left = value;
    walk->pad = static_cast<std::uint8_t>(run_bytes & 1);
    walk->phase = RleWalk::kAbsolute;
  }
}

// The walk of StepRle at kBits (8 or 4) bits per index.
template <unsigned kBits, typename Visit8, typename Visit4>
void StepRleOf(RleWalk* walk, const BitmapLayout& layout, const std::uint8_t* bytes, std::size_t size,
               Visit8& visit8, Visit4& visit4) {
  static_assert(kBits == 8 || kBits == 4, "RLE8 or RLE4");
  const std::size_t width = layout.width;
  constexpr std::size_t kPerWord = 32 / kBits;  // pixels in a 4-byte word
  const std::size_t padded = (width + kPerWord - 1) / kPerWord * kPerWord;
  RleWalk w = *walk;  // the walk in a local, stored back at the end
  std::size_t i = 0;
  while (i < size) {
    // The next code pair: its first byte and the place of its second.
    std::size_t count, at;
    if (w.phase == RleWalk::kCount && size - i >= 2) {
      count = bytes[i];
      at = i + 1;
      i += 2;
    } else if (w.phase == RleWalk::kValue) {
      count = w.count;
      at = i++;
    } else if (w.phase == RleWalk::kCount) {
      w.count = bytes[i++];  // the pair goes on in the next piece
      w.phase = RleWalk::kValue;
      continue;
    } else if (w.phase == RleWalk::kAbsolute) {
      i = StepRleAbsolute<kBits>(&w, width, i, size, visit8, visit4);
      continue;
    } else if (w.phase == RleWalk::kAbsolutePad) {
      ++i;
      w.phase = RleWalk::kCount;
      continue;
    } else {
      break;  // ended or failed: the rest is not looked at
    }
    w.phase = RleWalk::kCount;
    if (count == 0) {
      StepRleEscape<kBits>(&w, layout, padded, bytes[at]);
      continue;  // an end or a broken rule stops the loop at its top
    }
    // Encoded run: count pixels of the index (or two indices) bytes[at].
    if (w.y >= layout.row_count || count > padded - w.x) {
      w.phase = RleWalk::kFailed;
      break;
    }
    const std::size_t n = RlePixelsShown(width, w.x, count);
    if constexpr (kBits == 8) {
      visit8(at, n);
    } else {
      visit4(at, (n + 1) / 2, n / 2, count >= 2);
    }
    w.x += count;
  }
  *walk = w;
}

template <typename Visit8, typename Visit4>
void StepRle(RleWalk* walk, const BitmapLayout& layout, const std::uint8_t* bytes, std::size_t size, Visit8 visit8,
             Visit4 visit4) {
  if (layout.coding == PixelCoding::kRle4) {
    StepRleOf<4>(walk, layout, bytes, size, visit8, visit4);
  } else {
    StepRleOf<8>(walk, layout, bytes, size, visit8, visit4);
  }
}

template <typename Visit8, typename Visit4>
int WalkRle(const std::uint8_t* data, const BitmapLayout& layout, Visit8 visit8, Visit4 visit4) {
  const auto start = static_cast<std::size_t>(layout.pixel_offset);
  RleWalk walk;
  StepRle(
      &walk, layout, data + start, static_cast<std::size_t>(layout.pixel_end) - start,
      [&](std::size_t i, std::size_t pixels) { visit8(start + i, pixels); },
      [&](std::size_t i, std::size_t high, std::size_t low, bool both) { visit4(start + i, high, low, both); });
  return RleWalkResult(walk);
}

#endif  // PALSORT_PALETTE_RLE_H_
