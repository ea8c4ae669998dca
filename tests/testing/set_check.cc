#include "testing/set_check.h"

#include <algorithm>
#include <map>

#include "testing/bmp_picture.h"

std::string SharedSetProblem(const std::vector<Bytes>& before, const std::vector<Bytes>& after,
                             const std::vector<int>& kept) {
  if (before.size() != after.size() || before.empty()) return "not the same files";
  std::vector<Picture> old_pictures, new_pictures;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string file = "file " + std::to_string(i) + ": ";
    const std::optional<Picture> old_picture = DecodePicture(before[i]), new_picture = DecodePicture(after[i]);
    if (!old_picture || !new_picture) return file + "cannot be decoded";
    if (old_picture->width != new_picture->width || old_picture->height != new_picture->height) return file + "size changed";
    if (old_picture->Colors() != new_picture->Colors()) return file + "colours changed";
    if (!new_pictures.empty() && new_picture->palette != new_pictures[0].palette) return file + "shares no palette with the first";
    old_pictures.push_back(*old_picture);
    new_pictures.push_back(*new_picture);
  }
  const std::vector<Bytes>& palette = new_pictures[0].palette;
  const std::size_t entries = palette.size();
  auto is_kept = [&](std::size_t slot) { return std::find(kept.begin(), kept.end(), static_cast<int>(slot)) != kept.end(); };
  std::vector<std::size_t> count(entries);
  std::map<std::size_t, std::size_t> old_of;  // new slot -> old slot
  for (std::size_t f = 0; f < new_pictures.size(); ++f) {
    for (std::size_t i = 0; i < new_pictures[f].indices.size(); ++i) {
      const std::size_t now = new_pictures[f].indices[i], was = old_pictures[f].indices[i];
      ++count[now];
      // The old slot in the first file's palette, which may have held the
      // same entries in another order.
      const std::vector<Bytes>& first = old_pictures[0].palette;
      const auto same = std::find(first.begin(), first.end(), old_pictures[f].palette[was]);
      if (same == first.end()) return "file " + std::to_string(f) + " uses an entry that the first file's palette lacks";
      old_of[now] = static_cast<std::size_t>(same - first.begin());
      if ((is_kept(was) || is_kept(now)) && now != was) return "a pixel of kept slot " + std::to_string(was) + " moved";
    }
  }
  std::size_t previous = SIZE_MAX;  // the last slot that is not kept
  for (std::size_t slot = 0; slot < entries; ++slot) {
    const std::string at = "slot " + std::to_string(slot) + ": ";
    if (is_kept(slot)) {
      if (palette[slot] != old_pictures[0].palette[slot]) return at + "kept, but its entry changed";
      continue;
    }
    if (count[slot] == 0 && palette[slot] != Bytes(palette[slot].size(), 0)) return at + "unused, but not cleared";
    if (previous != SIZE_MAX) {
      if (count[slot] > count[previous]) return at + "used more than slot " + std::to_string(previous);
      if (count[slot] != 0 && count[slot] == count[previous] && old_of[slot] < old_of[previous])
        return at + "entries of equal use changed their order";
    }
    previous = slot;
  }
  return "";
}
