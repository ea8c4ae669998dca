#include "palette/png_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <libdeflate.h>
#include <zlib.h>

namespace {

// The seven passes of Adam7: first column and row, and the steps between.
struct Pass {
  std::size_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWholePicture = {0, 0, 1, 1};


// Pixels a pass covers in one direction of size pixels.
std::size_t PassExtent(std::size_t size, std::size_t first, std::size_t step) {
  return size > first ? (size - first + step - 1) / step : 0;
}


// The pixels a pass of a picture covers: across, and down.
struct PassSize {
  std::size_t width, height;
};
PassSize SizeOf(const PngFile& png, const Pass& pass) {
  return {PassExtent(png.width, pass.x0, pass.dx), PassExtent(png.height, pass.y0, pass.dy)};
}

// The passes of a picture: one for a plain one, seven for Adam7.
const Pass* Passes(const PngFile& png, std::size_t* count) {
  *count = png.interlaced ? 7 : 1;
  return png.interlaced ? kAdam7 : &kWholePicture;
}

// One stored row of a pass: its pixels and bytes, where its filter byte
// lies in the filtered stream, and which row of the picture it belongs to.
struct PassRow {
  const Pass* pass;
  std::size_t width;        // pixels of the row
  std::size_t length;       // packed bytes, after the filter byte
  std::size_t stream_at;    // offset of its filter byte in the filtered stream
  std::size_t picture_row;  // row of the whole picture it lies in
  bool first;               // the first row of its pass
};

// Calls visit(row) for each stored row of each pass, in the order of the
// stream; stops at the first visit that returns -1, and returns it, else 0.
template <typename Visit>
int ForEachPassRow(const PngFile& png, Visit visit) {
  std::size_t count;
  const Pass* passes = Passes(png, &count);
  std::size_t at = 0;
  for (std::size_t p = 0; p < count; ++p) {
    const PassSize size = SizeOf(png, passes[p]);
    if (size.width == 0 || size.height == 0) continue;
    const std::size_t length = static_cast<std::size_t>(PackedRowBytes(size.width, png.bits));
    for (std::size_t y = 0; y < size.height; ++y) {
      if (visit(PassRow{&passes[p], size.width, length, at, passes[p].y0 + y * passes[p].dy, y == 0}) != 0) return -1;
      at += 1 + length;
    }
  }
  return 0;
}

}  // namespace

std::uint64_t FilteredSize(const PngFile& png) {
  std::size_t count;
  const Pass* passes = Passes(png, &count);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const PassSize size = SizeOf(png, passes[i]);
    if (size.width != 0) total += size.height * (1 + PackedRowBytes(size.width, png.bits));
  }
  return total;
}

namespace {

std::uint8_t Paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the filter of one row of length bytes (its filter byte before it)
// in place, prior being the row before, unfiltered, or null for the first.
// Indexed pixels take at most one byte, so the byte to the left is the
// previous one. -1 for an unknown filter.
int Unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
  switch (filter) {
    case 0: return 0;
    case 1:
      for (std::size_t i = 1; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - 1]);
      return 0;
    case 2:
      if (prior) for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      return 0;
    case 3:
      for (std::size_t i = 0; i < length; ++i) {
        const unsigned left = i ? row[i - 1] : 0, up = prior ? prior[i] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + ((left + up) >> 1));
      }
      return 0;
    case 4:
      for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t left = i ? row[i - 1] : 0, up = prior ? prior[i] : 0;
        const std::uint8_t corner = i && prior ? prior[i - 1] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + Paeth(left, up, corner));
      }
      return 0;
    default: return -1;
  }
}

// Index x of a packed row of bits-bit indices.
unsigned GetIndex(const std::uint8_t* row, std::size_t x, unsigned bits) {
  if (bits == 8) return row[x];
  const std::size_t bit = x * bits;
  const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
  return (row[bit / 8] >> shift) & ((1u << bits) - 1);
}

void SetIndex(std::uint8_t* row, std::size_t x, unsigned bits, unsigned value) {
  if (bits == 8) {
    row[x] = static_cast<std::uint8_t>(value);
    return;
  }
  const std::size_t bit = x * bits;
  const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
  const unsigned mask = ((1u << bits) - 1) << shift;
  row[bit / 8] = static_cast<std::uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
}

// Bytes past the last index of a packed row are zero in what palsort
// writes, and ignored in what it reads.
void ClearRowTail(std::uint8_t* row, std::size_t width, unsigned bits, std::size_t row_bytes) {
  const std::size_t used = static_cast<std::size_t>(width) * bits;
  if (used % 8 != 0) row[row_bytes - 1] &= static_cast<std::uint8_t>(0xff << (8 - used % 8));
}

// Inflates the IDAT stream of the file at data into *filtered, which must
// be empty: kDecoded when it gives exactly png.inflated_size bytes and ends
// with the last IDAT byte, kDamaged when not, kTooLarge with no memory.
PngDecode InflatePixelStream(const std::uint8_t* data, const PngFile& png, std::vector<std::uint8_t>* filtered) {
  const std::size_t filtered_size = static_cast<std::size_t>(png.inflated_size);
  // The buffer is claimed for the whole picture but filled (and so taken
  // from the system) only as the stream gives bytes: a stream that claims a
  // large picture and breaks early costs only what it gave.
  try {
    filtered->reserve(filtered_size);
  } catch (const std::bad_alloc&) {
    return PngDecode::kTooLarge;
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return PngDecode::kTooLarge;
  // The output ends where the picture does: a stream with more to give, or
  // with less, is not this picture's. zlib takes at most 2^32 - 1 bytes a
  // call, so both sides are fed in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  constexpr std::size_t kFirstPiece = std::size_t{1} << 16;
  std::size_t produced = 0;
  int status = Z_OK;
  std::uint8_t spare = 0;
  for (const PngChunk& chunk : png.chunks) {
    if (chunk.type != kPngIdat || status == Z_STREAM_END) continue;
    const std::uint8_t* in = PngChunkData(data, chunk);
    stream.next_in = const_cast<std::uint8_t*>(in);
    stream.avail_in = chunk.length;
    while (stream.avail_in != 0 && status == Z_OK) {
      const bool full = produced == filtered_size;
      // The filled part grows by doubling, within the capacity claimed.
      if (!full && produced == filtered->size()) {
        filtered->resize(std::min(filtered_size, std::max(kFirstPiece, 2 * produced)));
      }
      // Past the picture's end, room for one byte more only to learn
      // whether the stream would give it.
      stream.next_out = full ? &spare : filtered->data() + produced;
      stream.avail_out = full ? 1 : static_cast<uInt>(std::min(kPiece, filtered->size() - produced));
      const uInt before = stream.avail_out;
      status = inflate(&stream, Z_NO_FLUSH);
      const std::size_t made = before - stream.avail_out;
      if (full && made != 0) status = Z_DATA_ERROR;
      if (!full) produced += made;
      if (status == Z_BUF_ERROR && !full) status = Z_OK;
    }
  }
  // A stream whose last bytes are its end: one more call with no input
  // tells whether it ended.
  if (status == Z_OK && produced == filtered_size) {
    stream.next_in = nullptr;
    stream.avail_in = 0;
    stream.next_out = &spare;
    stream.avail_out = 1;
    status = inflate(&stream, Z_FINISH);
    if (stream.avail_out == 0) status = Z_DATA_ERROR;
  }
  const std::uint64_t taken = stream.total_in;
  inflateEnd(&stream);
  if (status != Z_STREAM_END || produced != filtered_size) return PngDecode::kDamaged;
  // IDAT bytes after the stream's end belong to no picture.
  std::uint64_t held = 0;
  for (const PngChunk& chunk : png.chunks) {
    if (chunk.type == kPngIdat) held += chunk.length;
  }
  return held == taken ? PngDecode::kDecoded : PngDecode::kDamaged;
}

// Unfilters the inflated stream filtered (in place) into rows, each pass's
// pixels put in their places: kDecoded, kDamaged for an unknown filter,
// kTooLarge with no memory for the rows.
PngDecode PlaceRows(const PngFile& png, std::vector<std::uint8_t>* filtered, std::vector<std::uint8_t>* rows) {
  try {
    rows->assign(png.row_bytes * png.height, 0);
  } catch (const std::bad_alloc&) {
    return PngDecode::kTooLarge;
  }
  const std::uint8_t* prior = nullptr;
  const int walked = ForEachPassRow(png, [&](const PassRow& r) {
    std::uint8_t* row = filtered->data() + r.stream_at + 1;
    if (Unfilter((*filtered)[r.stream_at], row, r.first ? nullptr : prior, r.length) != 0) return -1;
    std::uint8_t* target = rows->data() + r.picture_row * png.row_bytes;
    if (!png.interlaced) {
      std::memcpy(target, row, r.length);
      ClearRowTail(target, r.width, png.bits, r.length);
    } else {
      for (std::size_t x = 0; x < r.width; ++x) {
        SetIndex(target, r.pass->x0 + x * r.pass->dx, png.bits, GetIndex(row, x, png.bits));
      }
    }
    prior = row;
    return 0;
  });
  return walked == 0 ? PngDecode::kDecoded : PngDecode::kDamaged;
}

}  // namespace

PngDecode DecodePngPixels(const std::uint8_t* data, const PngFile& png, std::vector<std::uint8_t>* rows) {
  std::vector<std::uint8_t> filtered;
  const PngDecode inflated = InflatePixelStream(data, png, &filtered);
  if (inflated != PngDecode::kDecoded) return inflated;
  return PlaceRows(png, &filtered, rows);
}

namespace {

// The rows of each pass of the picture, each after a filter byte of 0
// (none), into out: the stream that the pixel stream inflates to.
void UnfilteredStream(const PngFile& png, const std::uint8_t* rows, std::vector<std::uint8_t>* out) {
  out->resize(static_cast<std::size_t>(png.inflated_size));
  ForEachPassRow(png, [&](const PassRow& r) {
    const std::uint8_t* source = rows + r.picture_row * png.row_bytes;
    std::uint8_t* target = out->data() + r.stream_at;
    target[0] = 0;
    if (png.interlaced) {
      std::fill(target + 1, target + 1 + r.length, 0);
      for (std::size_t x = 0; x < r.width; ++x) {
        SetIndex(target + 1, x, png.bits, GetIndex(source, r.pass->x0 + x * r.pass->dx, png.bits));
      }
    } else {
      std::memcpy(target + 1, source, r.length);
    }
    return 0;
  });
}

}  // namespace

std::uint64_t MostCompressedSize(const PngFile& png) {
  // Null: the bound of every compressor this libdeflate makes.
  return libdeflate_zlib_compress_bound(nullptr, static_cast<std::size_t>(png.inflated_size));
}

// The pixel stream compressed small: every row unfiltered (for indexed
// pictures the filters, which predict a byte from its neighbours, seldom
// help: neighbouring indices are not neighbouring colours, and below 8 bits
// a byte holds several pixels; over the PNG suite, the encoders' files of
// the tests and the benchmark's folder, choosing a filter for each row by
// the usual rule came out no smaller overall and took twice the time),
// deflated by libdeflate at its strongest level. -1 when memory runs out.
int CompressPicture(const PngFile& png, const std::uint8_t* rows, std::vector<std::uint8_t>* out) {
  std::vector<std::uint8_t> filtered;
  UnfilteredStream(png, rows, &filtered);
  // One compressor for each thread that writes, kept from file to file: its
  // state takes about a megabyte, which would otherwise be made afresh for
  // every small file.
  struct Compressor {
    libdeflate_compressor* state = libdeflate_alloc_compressor(12);
    ~Compressor() { libdeflate_free_compressor(state); }
  };
  thread_local Compressor compressor;
  if (!compressor.state) return -1;
  out->resize(libdeflate_zlib_compress_bound(compressor.state, filtered.size()));
  const std::size_t size =
      libdeflate_zlib_compress(compressor.state, filtered.data(), filtered.size(), out->data(), out->size());
  out->resize(size);
  return size != 0 ? 0 : -1;
}

