#include "testing/bmp_picture.h"

#include <map>
#include <stdexcept>

namespace {

std::uint32_t Le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(b.at(at + i)) << (8 * i);
  return v;
}

}  // namespace

std::vector<Bytes> Picture::Colors() const {
  std::vector<Bytes> colors;
  for (std::uint8_t i : indices) colors.push_back(palette.at(i));
  return colors;
}

std::optional<Picture> DecodePicture(const Bytes& file) {
  try {
    if (file.size() < 26 || file[0] != 'B' || file[1] != 'M') return std::nullopt;
    const std::uint32_t header = Le(file, 14, 4);
    const std::size_t offset = Le(file, 10, 4);
    Picture picture;
    std::size_t entries, entry_size;
    std::uint32_t compression = 0;
    bool bottom_up = true;
    const std::uint32_t bits = Le(file, header == 12 ? 24 : 28, 2);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return std::nullopt;
    const std::size_t most = std::size_t{1} << bits;
    if (header == 12) {
      picture.width = static_cast<int>(Le(file, 18, 2));
      picture.height = static_cast<int>(Le(file, 20, 2));
      entry_size = 3;
      entries = std::min<std::size_t>(most, (offset - 26) / 3);
    } else {
      if (header != 40 && header != 52 && header != 56 && header != 64 && header != 108 && header != 124)
        return std::nullopt;
      picture.width = static_cast<std::int32_t>(Le(file, 18, 4));
      const auto height = static_cast<std::int32_t>(Le(file, 22, 4));
      bottom_up = height > 0;
      picture.height = height < 0 ? -height : height;
      compression = Le(file, 30, 4);
      const std::uint32_t used = Le(file, 46, 4);
      entries = used == 0 || used > most ? most : used;
      entry_size = 4;
    }
    for (std::size_t i = 0; i < entries; ++i) {
      const std::size_t at = 14 + header + i * entry_size;
      if (at + entry_size > offset) return std::nullopt;
      picture.palette.emplace_back(file.begin() + at, file.begin() + at + entry_size);
    }
    const std::size_t w = picture.width, h = picture.height;
    // Decoded rows in file order (bottom first when bottom_up), -1 unpainted.
    std::vector<int> stored(w * h, -1);
    if (compression == 0) {
      const std::size_t stride = (w * bits + 31) / 32 * 4;
      if (offset + stride * h > file.size()) return std::nullopt;
      for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
          const std::size_t bit = x * bits;
          const unsigned byte = file[offset + y * stride + bit / 8];
          stored[y * w + x] = static_cast<int>((byte >> (8 - bits - bit % 8)) & (most - 1));
        }
      }
    } else if (((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) && bottom_up) {
      // RLE8, or RLE4: the same codes with two indices to a byte, the high
      // half first. Runs may reach into the row padding (a whole number of
      // 4-byte words of pixels), which is not shown.
      const std::size_t padded = bits == 8 ? (w + 3) / 4 * 4 : (w + 7) / 8 * 8;
      // Index i of the indices that start at byte at (an encoded run's one
      // byte, or the bytes of an absolute run).
      auto index_of = [&](std::size_t at, int i) {
        if (bits == 8) return static_cast<int>(file.at(at + i));
        const std::uint8_t b = file.at(at + i / 2);
        return i % 2 == 0 ? b >> 4 : b & 15;
      };
      std::size_t p = offset, x = 0, y = 0;
      for (bool done = false; !done;) {
        const std::uint8_t n = file.at(p), v = file.at(p + 1);
        p += 2;
        if (n > 0) {
          for (int i = 0; i < n; ++i, ++x) {
            if (x >= padded || y >= h) return std::nullopt;
            if (x < w) stored[y * w + x] = bits == 8 ? v : index_of(p - 1, i % 2);
          }
        } else if (v == 0) {
          x = 0;
          ++y;
        } else if (v == 1) {
          done = true;
        } else if (v == 2) {
          x += file.at(p);
          y += file.at(p + 1);
          p += 2;
        } else {
          for (int i = 0; i < v; ++i, ++x) {
            if (x >= padded || y >= h) return std::nullopt;
            if (x < w) stored[y * w + x] = index_of(p, i);
          }
          const std::size_t bytes = bits == 8 ? v : (v + 1) / 2;
          p += bytes + (bytes & 1);
        }
      }
    } else {
      return std::nullopt;
    }
    for (std::size_t row = 0; row < h; ++row) {
      const std::size_t y = bottom_up ? h - 1 - row : row;
      for (std::size_t x = 0; x < w; ++x) {
        const int index = stored[y * w + x];
        if (index < 0 || static_cast<std::size_t>(index) >= entries) return std::nullopt;
        picture.indices.push_back(static_cast<std::uint8_t>(index));
      }
    }
    return picture;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

std::string PaletteOrderProblem(const Picture& picture) {
  std::vector<std::size_t> count(picture.palette.size());
  for (std::uint8_t i : picture.indices) ++count[i];
  for (std::size_t slot = 0; slot < count.size(); ++slot) {
    if (slot > 0 && count[slot] > count[slot - 1]) return "slot " + std::to_string(slot) + " is used more than the one before";
    if (count[slot] == 0 && picture.palette[slot] != Bytes(picture.palette[slot].size(), 0))
      return "unused slot " + std::to_string(slot) + " is not cleared";
  }
  return "";
}

std::string SamePictureProblem(const Picture& before, const Picture& after) {
  if (before.width != after.width || before.height != after.height) return "size changed";
  if (before.palette.size() != after.palette.size()) return "palette length changed";
  if (before.Colors() != after.Colors()) return "colours changed";
  // Which old index each new slot holds; equal counts must keep old order.
  std::map<int, int> old_of;
  std::vector<std::size_t> count(after.palette.size());
  for (std::size_t i = 0; i < after.indices.size(); ++i) {
    old_of[after.indices[i]] = before.indices[i];
    ++count[after.indices[i]];
  }
  for (auto it = old_of.begin(); it != old_of.end(); ++it) {
    auto next = std::next(it);
    if (next != old_of.end() && count[it->first] == count[next->first] && it->second > next->second)
      return "entries of equal use changed their order";
  }
  return "";
}
