#include "testing/png_fixture.h"

#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace {

void PutBe32(Bytes* out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t GetBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

int Predict(int filter, int left, int up, int corner) {
  switch (filter) {
    case 1: return left;
    case 2: return up;
    case 3: return (left + up) / 2;
    case 4: {
      const int p = left + up - corner;
      const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - corner);
      if (pa <= pb && pa <= pc) return left;
      return pb <= pc ? up : corner;
    }
    default: return 0;
  }
}

// One pass (or the whole picture) as filtered rows.
void AddPass(const PngFixture& fixture, int x0, int y0, int dx, int dy, Bytes* stream, int* row_number) {
  const int width = fixture.width > x0 ? (fixture.width - x0 + dx - 1) / dx : 0;
  const int height = fixture.height > y0 ? (fixture.height - y0 + dy - 1) / dy : 0;
  if (width == 0 || height == 0) return;
  const std::size_t length = (static_cast<std::size_t>(width) * fixture.bits + 7) / 8;
  Bytes prior(length, 0), row(length);
  for (int y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < width; ++x) {
      const int value = fixture.pixels[static_cast<std::size_t>(y0 + y * dy) * fixture.width + x0 + x * dx];
      const std::size_t bit = static_cast<std::size_t>(x) * fixture.bits;
      row[bit / 8] |= static_cast<std::uint8_t>(value << (8 - fixture.bits - bit % 8));
    }
    const int filter = fixture.filter == 5 ? (*row_number)++ % 5 : fixture.filter;
    stream->push_back(static_cast<std::uint8_t>(filter));
    for (std::size_t i = 0; i < length; ++i) {
      const int left = i ? row[i - 1] : 0, up = y ? prior[i] : 0, corner = i && y ? prior[i - 1] : 0;
      stream->push_back(static_cast<std::uint8_t>(row[i] - Predict(filter, left, up, corner)));
    }
    prior = row;
  }
}

}  // namespace

Bytes PngChunkBytes(const std::string& type, const Bytes& data) {
  Bytes out;
  out.reserve(12 + data.size());
  PutBe32(&out, static_cast<std::uint32_t>(data.size()));
  for (const char c : type) out.push_back(static_cast<std::uint8_t>(c));
  Append(&out, data);
  const uLong crc = crc32(crc32(0, nullptr, 0), out.data() + 4, static_cast<uInt>(data.size() + 4));
  PutBe32(&out, static_cast<std::uint32_t>(crc));
  return out;
}

Bytes MakePng(const PngFixture& fixture) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  PutBe32(&header, static_cast<std::uint32_t>(fixture.width));
  PutBe32(&header, static_cast<std::uint32_t>(fixture.height));
  header.push_back(static_cast<std::uint8_t>(fixture.bits));
  header.push_back(3);
  header.push_back(0);
  header.push_back(0);
  header.push_back(fixture.interlaced ? 1 : 0);
  Append(&out, PngChunkBytes("IHDR", header));
  for (const PngExtraChunk& chunk : fixture.before_palette) Append(&out, PngChunkBytes(chunk.type, chunk.data));
  Append(&out, PngChunkBytes("PLTE", fixture.palette));
  if (!fixture.trns.empty()) Append(&out, PngChunkBytes("tRNS", fixture.trns));
  if (fixture.background >= 0) Append(&out, PngChunkBytes("bKGD", {static_cast<std::uint8_t>(fixture.background)}));
  if (fixture.hist) {
    Bytes hist;
    for (std::size_t i = 0; i < fixture.palette.size() / 3; ++i) {
      hist.push_back(0);
      hist.push_back(static_cast<std::uint8_t>(i + 1));
    }
    Append(&out, PngChunkBytes("hIST", hist));
  }
  for (const PngExtraChunk& chunk : fixture.after_palette) Append(&out, PngChunkBytes(chunk.type, chunk.data));
  Bytes stream;
  int row_number = 0;
  if (fixture.interlaced) {
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& pass : passes) AddPass(fixture, pass[0], pass[1], pass[2], pass[3], &stream, &row_number);
  } else {
    AddPass(fixture, 0, 0, 1, 1, &stream, &row_number);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(stream.size()));
  Bytes packed(packed_size);
  compress2(packed.data(), &packed_size, stream.data(), static_cast<uLong>(stream.size()), 9);
  packed.resize(packed_size);
  const std::size_t piece = (packed.size() + fixture.idat_pieces - 1) / fixture.idat_pieces;
  for (std::size_t at = 0; at < packed.size(); at += piece) {
    Append(&out, PngChunkBytes("IDAT", Bytes(packed.begin() + at, packed.begin() + std::min(packed.size(), at + piece))));
  }
  for (const PngExtraChunk& chunk : fixture.after_pixels) Append(&out, PngChunkBytes(chunk.type, chunk.data));
  Append(&out, PngChunkBytes("IEND", {}));
  return out;
}

PngChunkList ListPngChunks(const Bytes& file) {
  PngChunkList list;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = GetBe32(file.data() + at);
    if (length > file.size() - at - 12) break;
    list.types.emplace_back(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    list.chunks.emplace_back(file.begin() + at, file.begin() + at + 12 + length);
    at += 12 + length;
    if (list.types.back() == "IEND") break;
  }
  return list;
}
