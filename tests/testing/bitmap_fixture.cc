#include "testing/bitmap_fixture.h"

#include <cstdlib>
#include <utility>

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

Bytes MakeFixedBitmap(const FixtureSpec& spec) {
  const int rows = std::abs(spec.height);
  const int stride = Stride(spec.width);
  Bytes file(1078 + static_cast<std::size_t>(rows) * stride, 0);
  file[0] = 'B';
  file[1] = 'M';
  WriteU32(&file, 2, static_cast<std::uint32_t>(file.size() + spec.trailer.size()));
  WriteU32(&file, 10, 1078);
  WriteU32(&file, 14, 40);
  WriteU32(&file, 18, static_cast<std::uint32_t>(spec.width));
  WriteU32(&file, 22, static_cast<std::uint32_t>(spec.height));
  WriteU16(&file, 26, 1);
  WriteU16(&file, 28, 8);
  WriteU32(&file, 34, static_cast<std::uint32_t>(rows * stride));
  WriteU32(&file, 38, 2835);
  WriteU32(&file, 42, 2835);
  for (int i = 0; i < 256; ++i) {
    file[54 + 4 * i] = static_cast<std::uint8_t>(i);
    file[55 + 4 * i] = static_cast<std::uint8_t>(255 - i);
    file[56 + 4 * i] = static_cast<std::uint8_t>(i ^ 0x5a);
    file[57 + 4 * i] = static_cast<std::uint8_t>(0x80 | i);
  }
  for (int r = 0; r < rows; ++r) {
    for (int x = 0; x < stride; ++x) {
      file[1078 + r * stride + x] =
          x < spec.width ? spec.pixels.at(static_cast<std::size_t>(r) * spec.width + x) : spec.padding;
    }
  }
  file.insert(file.end(), spec.trailer.begin(), spec.trailer.end());
  return file;
}

FixtureSpec RandomFixture(std::mt19937& rng, int width, int height) {
  FixtureSpec spec;
  spec.width = width;
  spec.height = height;
  spec.padding = static_cast<std::uint8_t>(rng());
  // A few colours, often with tied counts, drawn from anywhere in the palette.
  std::vector<std::uint8_t> colors(1 + rng() % 12);
  for (auto& c : colors) c = static_cast<std::uint8_t>(rng());
  const std::size_t count = static_cast<std::size_t>(width) * std::abs(height);
  for (std::size_t i = 0; i < count; ++i) spec.pixels.push_back(colors[rng() % colors.size()]);
  spec.trailer.resize(rng() % 5);
  for (auto& b : spec.trailer) b = static_cast<std::uint8_t>(rng());
  return spec;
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
  for (int p = 1; p < 256; ++p) {
    for (int j = p; j >= 1; --j) {
      if (count[j] <= count[j - 1]) continue;
      for (int k = 0; k < 4; ++k) std::swap(palette[4 * (j - 1) + k], palette[4 * j + k]);
      for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < width; ++x) {
          std::uint8_t& b = pixels[r * stride + x];
          if (b == j) b = static_cast<std::uint8_t>(j - 1);
          else if (b == j - 1) b = static_cast<std::uint8_t>(j);
        }
      }
      std::swap(count[j - 1], count[j]);
    }
  }
  return file;
}
