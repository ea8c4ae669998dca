#include "palette/png_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <libdeflate.h>
#include <zlib.h>

namespace {

constexpr std::uint8_t kSignature[kPngSignatureSize] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// A chunk: length (u32, big-endian, at most 2^31 - 1), type (four letters),
// data, CRC-32 of type and data.
constexpr std::size_t kLengthField = 0;
constexpr std::size_t kTypeField = 4;
constexpr std::size_t kDataField = 8;
constexpr std::uint32_t kMaxChunkLength = 0x7fffffff;

// IHDR's 13 bytes of data.
constexpr std::uint32_t kHeaderLength = 13;
constexpr std::size_t kWidthField = 0;        // u32, 1 to 2^31 - 1
constexpr std::size_t kHeightField = 4;       // u32, 1 to 2^31 - 1
constexpr std::size_t kBitDepthField = 8;     // bits per sample (per index)
constexpr std::size_t kColorTypeField = 9;    // 3: indexed
constexpr std::size_t kCompressionField = 10; // 0: deflate
constexpr std::size_t kFilterField = 11;      // 0: the five adaptive filters
constexpr std::size_t kInterlaceField = 12;   // 0: none, 1: Adam7
constexpr std::uint8_t kIndexedColor = 3;

constexpr std::uint32_t ChunkType(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[3]));
}

constexpr std::uint32_t kIhdr = ChunkType("IHDR");
constexpr std::uint32_t kPlte = ChunkType("PLTE");
constexpr std::uint32_t kIdat = ChunkType("IDAT");
constexpr std::uint32_t kIend = ChunkType("IEND");
constexpr std::uint32_t kTrns = ChunkType("tRNS");
constexpr std::uint32_t kBkgd = ChunkType("bKGD");
constexpr std::uint32_t kHist = ChunkType("hIST");
// The chunks of an animated PNG: each frame's pixels in fdAT, which palsort
// would have to renumber too.
constexpr std::uint32_t kAnimationChunks[] = {ChunkType("acTL"), ChunkType("fcTL"), ChunkType("fdAT")};
// Chunks palsort knows to hold nothing that names a palette index or
// depends on the pixel stream's bytes: kept as they are, whatever their
// safe-to-copy bit says (sPLT and sBIT have it clear).
constexpr std::uint32_t kKnownKept[] = {
    ChunkType("gAMA"), ChunkType("cHRM"), ChunkType("sRGB"), ChunkType("iCCP"), ChunkType("sBIT"),
    ChunkType("sPLT"), ChunkType("pHYs"), ChunkType("tIME"), ChunkType("tEXt"), ChunkType("zTXt"),
    ChunkType("iTXt"), ChunkType("eXIf"), ChunkType("oFFs"), ChunkType("pCAL"), ChunkType("sCAL"),
    ChunkType("sTER"), ChunkType("gIFg"), ChunkType("gIFx"), ChunkType("gIFt"), ChunkType("cICP"),
    ChunkType("mDCv"), ChunkType("cLLi"), ChunkType("dSIG")};

// The property bits of a type: bit 5 of its first letter (lower case:
// ancillary) and of its last (lower case: safe to copy).
constexpr std::uint32_t kAncillaryBit = 0x20000000;
constexpr std::uint32_t kSafeToCopyBit = 0x00000020;

// Deflate cannot make more than 1032 bytes out of one (its longest match
// of 258 bytes costs at least two bits): a stream claiming more than this
// many bytes for its compressed size cannot be whole.
constexpr std::uint64_t kMaxInflateRatio = 1032;

// The seven passes of Adam7: first column and row, and the steps between.
struct Pass {
  std::size_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWholePicture = {0, 0, 1, 1};

std::uint32_t ReadBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void WriteBe32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

bool IsLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

template <std::size_t n>
bool Among(std::uint32_t type, const std::uint32_t (&types)[n]) {
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// Pixels a pass covers in one direction of size pixels.
std::size_t PassExtent(std::size_t size, std::size_t first, std::size_t step) {
  return size > first ? (size - first + step - 1) / step : 0;
}

// Bytes of a packed row of width indices of bits bits.
std::uint64_t PackedRowBytes(std::uint64_t width, unsigned bits) { return (width * bits + 7) / 8; }

// The passes of a picture: one for a plain one, seven for Adam7.
const Pass* Passes(const PngFile& png, std::size_t* count) {
  *count = png.interlaced ? 7 : 1;
  return png.interlaced ? kAdam7 : &kWholePicture;
}

// The filtered size of a picture: each pass's rows, each with its filter
// byte. Width and height below 2^31 keep every figure below 2^63.
std::uint64_t FilteredSize(const PngFile& png) {
  std::size_t count;
  const Pass* passes = Passes(png, &count);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t width = PassExtent(png.width, passes[i].x0, passes[i].dx);
    const std::uint64_t rows = PassExtent(png.height, passes[i].y0, passes[i].dy);
    if (width != 0) total += rows * (1 + PackedRowBytes(width, png.bits));
  }
  return total;
}

// Judges IHDR's data: kNone and png's size fields set for an indexed
// picture palsort rewrites.
Refusal JudgeHeader(const std::uint8_t* header, PngFile* png) {
  const std::uint32_t width = ReadBe32(header + kWidthField);
  const std::uint32_t height = ReadBe32(header + kHeightField);
  const std::uint8_t depth = header[kBitDepthField];
  const std::uint8_t color = header[kColorTypeField];
  // The colour types PNG defines: 0 grey, 2 RGB, 4 grey and alpha, 6 RGBA.
  if (color == 0 || color == 2 || color == 4 || color == 6) return Refusal::kNotIndexedPng;
  if (color != kIndexedColor) return Refusal::kDamagedPng;
  if (width == 0 || height == 0 || width > kMaxChunkLength || height > kMaxChunkLength) return Refusal::kDamagedPng;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return Refusal::kDamagedPng;
  if (header[kCompressionField] != 0 || header[kFilterField] != 0 || header[kInterlaceField] > 1) {
    return Refusal::kDamagedPng;
  }
  png->width = width;
  png->height = height;
  png->bits = depth;
  png->interlaced = header[kInterlaceField] == 1;
  png->row_bytes = static_cast<std::size_t>(PackedRowBytes(width, depth));
  return Refusal::kNone;
}

// Where the data of a chunk starts.
const std::uint8_t* ChunkData(const std::uint8_t* data, const PngChunk& chunk) {
  return data + chunk.offset + kDataField;
}

// Reads the chunk at offset at of the size bytes at data into chunk: kNone
// when its length fits the file, its type is four letters and its CRC holds.
Refusal ReadChunkHead(const std::uint8_t* data, std::size_t size, std::size_t at, PngChunk* chunk) {
  if (size - at < kPngChunkOverhead) return Refusal::kDamagedPng;
  chunk->offset = at;
  chunk->length = ReadBe32(data + at + kLengthField);
  chunk->type = ReadBe32(data + at + kTypeField);
  if (chunk->length > kMaxChunkLength || chunk->length > size - at - kPngChunkOverhead) return Refusal::kDamagedPng;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!IsLetter(data[at + kTypeField + i])) return Refusal::kDamagedPng;
  }
  const std::uint8_t* body = data + at + kDataField;
  const std::uint32_t crc =
      static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), data + at + kTypeField, chunk->length + 4));
  if (crc != ReadBe32(body + chunk->length)) return Refusal::kDamagedPng;
  return Refusal::kNone;
}

// The chunks met so far, for judging the order of the next.
struct ChunkOrder {
  bool seen_plte = false, seen_idat = false, idat_ended = false, seen_iend = false;
  bool seen_trns = false, seen_bkgd = false, seen_hist = false;
  std::uint64_t compressed = 0;  // bytes of IDAT data
};

// Reads PLTE's data body into png's palette: kNone, or kDamagedPng for a
// second PLTE, one after the pixels, or one of a length no palette has.
Refusal ReadPalette(const std::uint8_t* body, const PngChunk& chunk, ChunkOrder* order, PngFile* png) {
  const std::size_t palette_limit = 256;
  if (order->seen_plte || order->seen_idat || chunk.length == 0 || chunk.length % 3 != 0) {
    return Refusal::kDamagedPng;
  }
  png->entry_count = chunk.length / 3;
  if (png->entry_count > palette_limit || png->entry_count > (std::size_t{1} << png->bits)) {
    return Refusal::kDamagedPng;
  }
  for (std::size_t i = 0; i < png->entry_count; ++i) {
    std::uint8_t* entry = png->palette.data() + i * kPngEntrySize;
    entry[0] = body[i * 3 + 2];
    entry[1] = body[i * 3 + 1];
    entry[2] = body[i * 3];
  }
  order->seen_plte = true;
  return Refusal::kNone;
}

// Judges tRNS, bKGD or hIST (data body) and takes what it says into png:
// kNone, or kDamagedPng for one out of place or not fitting the palette.
Refusal ReadPaletteNote(const std::uint8_t* body, const PngChunk& chunk, ChunkOrder* order, PngFile* png) {
  // Each names or follows palette entries: once, after PLTE, before
  // the pixels, and no longer than the palette.
  bool& seen = chunk.type == kTrns ? order->seen_trns : chunk.type == kBkgd ? order->seen_bkgd : order->seen_hist;
  if (seen || !order->seen_plte || order->seen_idat) return Refusal::kDamagedPng;
  seen = true;
  if (chunk.type == kTrns) {
    if (chunk.length == 0 || chunk.length > png->entry_count) return Refusal::kDamagedPng;
    for (std::size_t i = 0; i < chunk.length; ++i) {
      png->palette[i * kPngEntrySize + 3] = static_cast<std::uint8_t>(255 - body[i]);
    }
  } else if (chunk.type == kBkgd) {
    if (chunk.length != 1 || body[0] >= png->entry_count) return Refusal::kDamagedPng;
    png->background = body[0];
  } else if (chunk.length != 2 * png->entry_count) {
    return Refusal::kDamagedPng;
  }
  return Refusal::kNone;
}

// Judges one chunk (data body) in its place after those order records, and
// takes what it says into png: kNone, or the refusal the chunk earns.
Refusal JudgeChunk(const std::uint8_t* body, const PngChunk& chunk, ChunkOrder* order, PngFile* png) {
  const bool first = png->chunks.empty();
  if (first != (chunk.type == kIhdr)) return Refusal::kDamagedPng;
  if (order->seen_idat && chunk.type != kIdat) order->idat_ended = true;

  if (chunk.type == kIhdr) {
    if (chunk.length != kHeaderLength) return Refusal::kDamagedPng;
    return JudgeHeader(body, png);
  }
  if (chunk.type == kPlte) return ReadPalette(body, chunk, order, png);
  if (chunk.type == kTrns || chunk.type == kBkgd || chunk.type == kHist) {
    return ReadPaletteNote(body, chunk, order, png);
  }
  if (chunk.type == kIdat) {
    // The pixel stream: in chunks that follow each other, after PLTE.
    if (!order->seen_plte || order->idat_ended) return Refusal::kDamagedPng;
    order->seen_idat = true;
    order->compressed += chunk.length;
  } else if (chunk.type == kIend) {
    if (chunk.length != 0 || !order->seen_idat) return Refusal::kDamagedPng;
    order->seen_iend = true;
  } else if (Among(chunk.type, kAnimationChunks)) {
    return Refusal::kAnimatedPng;
  } else if (!Among(chunk.type, kKnownKept)) {
    // A chunk palsort does not know: critical ones it cannot read, and
    // ancillary ones that PNG's rule forbids copying into a file whose
    // palette or pixels changed, are not dropped, so the file is left.
    if ((chunk.type & kAncillaryBit) == 0 || (chunk.type & kSafeToCopyBit) == 0) return Refusal::kUnsafeChunk;
  }
  return Refusal::kNone;
}

}  // namespace

bool HasPngSignature(const std::uint8_t* data, std::size_t size) {
  return size >= kPngSignatureSize && std::memcmp(data, kSignature, kPngSignatureSize) == 0;
}

Refusal ReadPngChunks(const std::uint8_t* data, std::size_t size, PngFile* png) {
  *png = PngFile{};
  // The signature and a whole IHDR: every field of the header read below
  // lies in these bytes.
  if (!HasPngSignature(data, size) || size - kPngSignatureSize < kPngChunkOverhead + kHeaderLength) {
    return Refusal::kDamagedPng;
  }
  ChunkOrder order;
  std::size_t at = kPngSignatureSize;
  while (!order.seen_iend) {
    PngChunk chunk;
    const Refusal head = ReadChunkHead(data, size, at, &chunk);
    if (head != Refusal::kNone) return head;
    const Refusal judged = JudgeChunk(ChunkData(data, chunk), chunk, &order, png);
    if (judged != Refusal::kNone) return judged;
    try {
      png->chunks.push_back(chunk);
    } catch (const std::bad_alloc&) {
      return Refusal::kDamagedPng;
    }
    at += kPngChunkOverhead + chunk.length;
  }
  png->end = at;
  png->size = size;
  png->inflated_size = FilteredSize(*png);
  // More bytes than the stream could make, or than this machine could
  // address: no picture of that size can come out of it.
  if (png->inflated_size > order.compressed * kMaxInflateRatio + 64 ||
      png->inflated_size > std::numeric_limits<std::size_t>::max() / 2) {
    return Refusal::kDamagedPng;
  }
  return Refusal::kNone;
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
    if (chunk.type != kIdat || status == Z_STREAM_END) continue;
    const std::uint8_t* in = ChunkData(data, chunk);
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
    if (chunk.type == kIdat) held += chunk.length;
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
  std::size_t count;
  const Pass* passes = Passes(png, &count);
  std::size_t at = 0;
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t width = PassExtent(png.width, passes[p].x0, passes[p].dx);
    const std::size_t height = PassExtent(png.height, passes[p].y0, passes[p].dy);
    if (width == 0 || height == 0) continue;
    const std::size_t length = static_cast<std::size_t>(PackedRowBytes(width, png.bits));
    const std::uint8_t* prior = nullptr;
    for (std::size_t y = 0; y < height; ++y) {
      std::uint8_t* row = filtered->data() + at + 1;
      if (Unfilter((*filtered)[at], row, prior, length) != 0) return PngDecode::kDamaged;
      std::uint8_t* target = rows->data() + (passes[p].y0 + y * passes[p].dy) * png.row_bytes;
      if (!png.interlaced) {
        std::memcpy(target, row, length);
        ClearRowTail(target, width, png.bits, length);
      } else {
        for (std::size_t x = 0; x < width; ++x) {
          SetIndex(target, passes[p].x0 + x * passes[p].dx, png.bits, GetIndex(row, x, png.bits));
        }
      }
      prior = row;
      at += 1 + length;
    }
  }
  return PngDecode::kDecoded;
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
  std::size_t count;
  const Pass* passes = Passes(png, &count);
  std::size_t at = 0;
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t width = PassExtent(png.width, passes[p].x0, passes[p].dx);
    const std::size_t height = PassExtent(png.height, passes[p].y0, passes[p].dy);
    if (width == 0 || height == 0) continue;
    const std::size_t length = static_cast<std::size_t>(PackedRowBytes(width, png.bits));
    for (std::size_t y = 0; y < height; ++y) {
      const std::uint8_t* source = rows + (passes[p].y0 + y * passes[p].dy) * png.row_bytes;
      std::uint8_t* target = out->data() + at;
      target[0] = 0;
      if (png.interlaced) {
        std::fill(target + 1, target + 1 + length, 0);
        for (std::size_t x = 0; x < width; ++x) {
          SetIndex(target + 1, x, png.bits, GetIndex(source, passes[p].x0 + x * passes[p].dx, png.bits));
        }
      } else {
        std::memcpy(target + 1, source, length);
      }
      at += 1 + length;
    }
  }
}

// Appends a chunk of type with length bytes of body.
void AppendChunk(std::vector<std::uint8_t>* out, std::uint32_t type, const std::uint8_t* body, std::size_t length) {
  const std::size_t at = out->size();
  out->resize(at + kPngChunkOverhead + length);
  std::uint8_t* p = out->data() + at;
  WriteBe32(p + kLengthField, static_cast<std::uint32_t>(length));
  WriteBe32(p + kTypeField, type);
  if (length) std::memcpy(p + kDataField, body, length);
  WriteBe32(p + kDataField + length,
            static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), p + kTypeField, static_cast<uInt>(length + 4))));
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

}  // namespace

int BuildPngFile(const std::uint8_t* data, const PngFile& png, const std::uint8_t* palette, const RemapTable& remap,
                 const std::uint8_t* rows, std::vector<std::uint8_t>* out) {
  // The old slot of each new one.
  std::array<std::uint8_t, 256> order{};
  for (std::size_t old_slot = 0; old_slot < png.entry_count; ++old_slot) {
    order[remap[old_slot]] = static_cast<std::uint8_t>(old_slot);
  }
  try {
    std::vector<std::uint8_t> stream;
    if (rows && CompressPicture(png, rows, &stream) != 0) return -1;
    out->clear();
    out->reserve(png.end + stream.size() + 1024);
    out->insert(out->end(), data, data + kPngSignatureSize);
    std::uint8_t body[256 * 3];
    bool idat_written = false;
    for (const PngChunk& chunk : png.chunks) {
      const std::uint8_t* old = ChunkData(data, chunk);
      if (chunk.type == kPlte) {
        for (std::size_t i = 0; i < png.entry_count; ++i) {
          body[i * 3] = palette[i * kPngEntrySize + 2];
          body[i * 3 + 1] = palette[i * kPngEntrySize + 1];
          body[i * 3 + 2] = palette[i * kPngEntrySize];
        }
        AppendChunk(out, kPlte, body, png.entry_count * 3);
      } else if (chunk.type == kTrns) {
        std::size_t length = 0;
        for (std::size_t i = 0; i < png.entry_count; ++i) {
          body[i] = static_cast<std::uint8_t>(255 - palette[i * kPngEntrySize + 3]);
          if (body[i] != 255) length = i + 1;
        }
        if (length) AppendChunk(out, kTrns, body, length);
      } else if (chunk.type == kBkgd) {
        body[0] = remap[old[0]];
        AppendChunk(out, kBkgd, body, 1);
      } else if (chunk.type == kHist) {
        for (std::size_t i = 0; i < png.entry_count; ++i) {
          body[i * 2] = old[order[i] * 2];
          body[i * 2 + 1] = old[order[i] * 2 + 1];
        }
        AppendChunk(out, kHist, body, png.entry_count * 2);
      } else if (chunk.type == kIdat && rows) {
        if (idat_written) continue;
        idat_written = true;
        // One chunk holds at most 2^31 - 1 bytes.
        std::size_t at = 0;
        do {
          const std::size_t length = std::min<std::size_t>(stream.size() - at, kMaxChunkLength);
          AppendChunk(out, kIdat, stream.data() + at, length);
          at += length;
        } while (at < stream.size());
      } else {
        out->insert(out->end(), data + chunk.offset, data + chunk.offset + kPngChunkOverhead + chunk.length);
      }
    }
    out->insert(out->end(), data + png.end, data + png.size);
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}
