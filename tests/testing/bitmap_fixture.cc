/*
 * Writes small palette bitmaps into byte vectors and rewrites finished ones. A FixtureShape
 * carries the picture and a LayoutShape the form of the file; MakeBitmap joins the two, and
 * MakeFixedBitmap and LargeBitmap go through it with the default layout. For a compressed file the
 * caller first runs EncodeRle8 or EncodeRle4 and puts the stream in the layout's rle, which
 * MakeBitmap copies as it stands. WithOwnPalette and ExchangeSorted use the fixed offsets 54 and
 * 1078, so they need files of the default layout.
 */
#include "testing/bitmap_fixture.h"

#include <cstdlib>
#include <utility>

// Little-endian, with no bounds check: offset + 3 must lie inside data. The top byte is widened
// before its shift because it would otherwise promote to int, where 128 or more shifted by 24
// reaches the sign bit.
std::uint32_t ReadU32(const Bytes& data, std::size_t offset) {
  return data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16 |
         static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

void WriteU32(Bytes* data, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) (*data)[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void WriteU16(Bytes* data, std::size_t offset, std::uint16_t value) {
  (*data)[offset] = static_cast<std::uint8_t>(value);
  (*data)[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

namespace {

int Stride(int width) { return (width + 3) / 4 * 4; }

}  // namespace

Bytes MakeBitmap(const FixtureShape& fixture, const LayoutShape& layout) {
  const bool core = layout.header_size == 12;
  const std::size_t entry_size = core ? 3 : 4;
  const std::size_t palette = 14 + layout.header_size;
  const std::size_t offset = palette + layout.entries * entry_size + layout.gap;
  const int rows = std::abs(fixture.height);
  const unsigned bits = layout.bits;
  // Rows fill whole 4-byte words: 5 pixels of 4 bits are 20 bits and take (20 + 31) / 32 * 4 = 4
  // bytes, 9 pixels are 36 bits and take 8.
  const int stride = static_cast<int>((static_cast<std::size_t>(fixture.width) * bits + 31) / 32 * 4);
  // The zero fill stands for every header field not written below, including the tail of headers
  // longer than 40 bytes.
  Bytes file(offset, 0);
  file[0] = 'B';
  file[1] = 'M';
  WriteU32(&file, 10, static_cast<std::uint32_t>(offset));
  WriteU32(&file, 14, layout.header_size);
  if (core) {
    WriteU16(&file, 18, static_cast<std::uint16_t>(fixture.width));
    WriteU16(&file, 20, static_cast<std::uint16_t>(fixture.height));
    WriteU16(&file, 22, 1);
    WriteU16(&file, 24, static_cast<std::uint16_t>(bits));
  } else {
    WriteU32(&file, 18, static_cast<std::uint32_t>(fixture.width));
    WriteU32(&file, 22, static_cast<std::uint32_t>(fixture.height));
    WriteU16(&file, 26, 1);
    WriteU16(&file, 28, static_cast<std::uint16_t>(bits));
    WriteU32(&file, 30, layout.compression);
    WriteU32(&file, 34, static_cast<std::uint32_t>(rows * stride));
    WriteU32(&file, 38, 2835);
    WriteU32(&file, 42, 2835);
    WriteU32(&file, 46, layout.colors_used);
  }
  for (std::size_t i = 0; i < layout.entries; ++i) {
    const std::uint8_t entry[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(i ^ 0x5a), static_cast<std::uint8_t>(0x80 | i)};
    for (std::size_t k = 0; k < entry_size; ++k) file[palette + i * entry_size + k] = entry[k];
  }
  for (std::size_t k = 0; k < layout.gap; ++k) file[offset - layout.gap + k] = static_cast<std::uint8_t>(0xe0 + k);
  if (layout.compression == 1 || layout.compression == 2) {
    file.insert(file.end(), layout.rle.begin(), layout.rle.end());
  } else {
    // Each row's bits, high first: the pixels, then the padding's bits to
    // the end of the pixels' last byte, then padding bytes.
    const std::size_t pixel_bits = static_cast<std::size_t>(fixture.width) * bits;
    for (int r = 0; r < rows; ++r) {
      for (int x = 0; x < stride; ++x) {
        unsigned byte = 0;
        for (unsigned b = 0; b < 8; b += bits) {
          const std::size_t at = static_cast<std::size_t>(x) * 8 + b;
          // Each pad position in the last pixel byte takes the low bits of padding afresh: 5
          // pixels of 1 bit with padding 1 end in 111. The call to at throws if pixels holds fewer
          // than rows * width indices.
          const unsigned value = at < pixel_bits
                                     ? fixture.pixels.at(static_cast<std::size_t>(r) * fixture.width + at / bits)
                                     : (at < (pixel_bits + 7) / 8 * 8 ? fixture.padding : fixture.padding >> (8 - bits - b));
          byte |= (value & ((1u << bits) - 1)) << (8 - bits - b);
        }
        file.push_back(static_cast<std::uint8_t>(static_cast<std::size_t>(x) * 8 < (pixel_bits + 7) / 8 * 8 ? byte : fixture.padding));
      }
    }
  }
  // Has to follow the pixel data, since it reads file.size(); the trailer is not in yet and is
  // added here.
  WriteU32(&file, 2, static_cast<std::uint32_t>(file.size() + fixture.trailer.size()));
  file.insert(file.end(), fixture.trailer.begin(), fixture.trailer.end());
  return file;
}

Bytes MakeFixedBitmap(const FixtureShape& fixture) { return MakeBitmap(fixture, LayoutShape{}); }

// The generator starts from a constant, so equal sizes give equal files. Values run from 255 - 60
// * 2 = 135 to 255, and about a third of the pixels get 255 because state % 3 is 0, which makes
// the last slot the most used.
Bytes LargeBitmap(int width, int height) {
  FixtureShape fixture{width, height};
  fixture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::uint32_t state = 2463534242u;
  for (std::uint8_t& pixel : fixture.pixels) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    pixel = static_cast<std::uint8_t>(255 - (state % 61) * (state % 3));
  }
  return MakeFixedBitmap(fixture);
}

FixtureShape RandomFixture(std::mt19937& rng, int width, int height) {
  FixtureShape fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.padding = static_cast<std::uint8_t>(rng());
  // A few colours, often with tied counts, drawn from anywhere in the palette.
  std::vector<std::uint8_t> colors(1 + rng() % 12);
  for (auto& c : colors) c = static_cast<std::uint8_t>(rng());
  const std::size_t count = static_cast<std::size_t>(width) * std::abs(height);
  for (std::size_t i = 0; i < count; ++i) fixture.pixels.push_back(colors[rng() % colors.size()]);
  fixture.trailer.resize(rng() % 5);
  for (auto& b : fixture.trailer) b = static_cast<std::uint8_t>(rng());
  return fixture;
}

// Runs are taken greedily and never cross a row. The row 7 7 7 1 2 3 becomes 03 07, then 00 03 01
// 02 03 00, then 00 00.
Bytes EncodeRle8(const FixtureShape& fixture) {
  Bytes out;
  for (int r = 0; r < std::abs(fixture.height); ++r) {
    const std::uint8_t* row = fixture.pixels.data() + static_cast<std::size_t>(r) * fixture.width;
    int x = 0;
    while (x < fixture.width) {
      int run = 1;
      while (x + run < fixture.width && run < 255 && row[x + run] == row[x]) ++run;
      if (run >= 2) {
        out.insert(out.end(), {static_cast<std::uint8_t>(run), row[x]});
        x += run;
        continue;
      }
      // Bytes up to the next pair of equal ones go out as one absolute run.
      int literal = 1;
      while (x + literal < fixture.width && literal < 255 &&
             !(x + literal + 1 < fixture.width && row[x + literal] == row[x + literal + 1]))
        ++literal;
      // After a 0 byte, the values 0, 1 and 2 mean end of line, end of bitmap and delta, so an
      // absolute run needs at least 3 pixels. Shorter ones go out pixel by pixel as runs of 1.
      if (literal < 3) {
        out.insert(out.end(), {1, row[x]});
        ++x;
        continue;
      }
      out.insert(out.end(), {0, static_cast<std::uint8_t>(literal)});
      out.insert(out.end(), row + x, row + x + literal);
      if (literal & 1) out.push_back(0);
      x += literal;
    }
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 1});
  return out;
}

Bytes EncodeRle4(const FixtureShape& fixture, std::uint8_t unused_half) {
  Bytes out;
  const int w = fixture.width;
  for (int r = 0; r < std::abs(fixture.height); ++r) {
    const std::uint8_t* row = fixture.pixels.data() + static_cast<std::size_t>(r) * w;
    int x = 0;
    while (x < w) {
      // The longest run of row[x], row[x + 1] alternating.
      int run = 1;
      while (x + run < w && run < 255 && row[x + run] == row[x + run % 2]) ++run;
      // Any two neighbours count as alternating, so run is 1 only at the last pixel of a row,
      // where the low half has no pixel to hold.
      if (run >= 4 || x + run == w) {
        const std::uint8_t low = run >= 2 ? row[x + 1] : unused_half;
        out.insert(out.end(), {static_cast<std::uint8_t>(run), static_cast<std::uint8_t>(row[x] << 4 | (low & 15))});
        x += run;
        continue;
      }
      // Pixels up to the next alternating run of 4 or more go out as one
      // absolute run.
      int literal = 1;
      while (x + literal < w && literal < 255) {
        int next = 1;
        while (x + literal + next < w && next < 4 && row[x + literal + next] == row[x + literal + next % 2]) ++next;
        if (next >= 4) break;
        ++literal;
      }
      // A long run starts one or two pixels on, too near for an absolute run, so the run of 2 or 3
      // already measured goes out instead: 1 2 3 2 3 2 becomes 02 12, 04 32.
      if (literal < 3) {
        const std::uint8_t low = run >= 2 ? row[x + 1] : unused_half;
        out.insert(out.end(), {static_cast<std::uint8_t>(run), static_cast<std::uint8_t>(row[x] << 4 | (low & 15))});
        x += run;
        continue;
      }
      out.insert(out.end(), {0, static_cast<std::uint8_t>(literal)});
      for (int i = 0; i < literal; i += 2) {
        const std::uint8_t low = i + 1 < literal ? row[x + i + 1] : unused_half;
        out.push_back(static_cast<std::uint8_t>(row[x + i] << 4 | (low & 15)));
      }
      // The even length is counted in bytes, not pixels: 5 pixels take 3 bytes and get a filler, 3
      // pixels take 2 and get none.
      if ((literal + 1) / 2 % 2 == 1) out.push_back(0);
      x += literal;
    }
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 1});
  return out;
}

// Seed 0 leaves the file as it is, and applying the same seed twice restores it.
Bytes WithOwnPalette(Bytes file, unsigned seed) {
  for (std::size_t entry = 0; entry < 256; ++entry) {
    file[54 + 4 * entry] ^= static_cast<std::uint8_t>(seed);
    file[55 + 4 * entry] ^= static_cast<std::uint8_t>(seed >> 8);
  }
  return file;
}

Bytes ExchangeSorted(Bytes file) {
  const auto width = static_cast<std::int32_t>(ReadU32(file, 18));
  const int rows = std::abs(static_cast<std::int32_t>(ReadU32(file, 22)));
  const int stride = Stride(width);
  std::uint8_t* pixels = file.data() + 1078;
  std::uint8_t* palette = file.data() + 54;
  std::int64_t count[256] = {};
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < width; ++x) ++count[pixels[r * stride + x]];
  for (int c = 0; c < 256; ++c)
    if (count[c] == 0)
      for (int k = 0; k < 4; ++k) palette[4 * c + k] = 0;
  // An insertion sort, most used first. The strict comparison leaves ties in their old order:
  // counts 2, 5, 5 become 5, 2, 5 and then 5, 5, 2, with old entries 1 and 2 still in sequence.
  // Unused entries, cleared above, end up last.
  for (int p = 1; p < 256; ++p) {
    for (int j = p; j >= 1; --j) {
      if (count[j] <= count[j - 1]) continue;
      for (int k = 0; k < 4; ++k) std::swap(palette[4 * (j - 1) + k], palette[4 * j + k]);
      for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < width; ++x) {
          std::uint8_t& b = pixels[r * stride + x];
          // Both indices change in one pass, so the else matters: without it a pixel just moved to
          // j - 1 would be moved straight back.
          if (b == j) b = static_cast<std::uint8_t>(j - 1);
          else if (b == j - 1) b = static_cast<std::uint8_t>(j);
        }
      }
      std::swap(count[j - 1], count[j]);
    }
  }
  return file;
}
