#include "palette/png_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <zlib.h>

#include "palette/png_stream.h"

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
static_assert(kIdat == kPngIdat && kDataField == 8);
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
    const Refusal judged = JudgeChunk(PngChunkData(data, chunk), chunk, &order, png);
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
      const std::uint8_t* old = PngChunkData(data, chunk);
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

std::uint64_t MostBuiltPngSize(const PngFile& png) {
  // The file as it is, every IDAT chunk of the new stream and a tRNS as
  // long as the palette, besides the chunks and bytes kept.
  const std::uint64_t stream = MostCompressedSize(png);
  return png.size + stream + (stream / kMaxChunkLength + 1) * kPngChunkOverhead + png.entry_count;
}
