#include "report/json_fields.h"

#include "report/palette_show.h"

namespace {

// The length of the valid UTF-8 character at text[at], or 0 when the
// bytes there are not one.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = CharacterLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

void SetTextField(nlohmann::ordered_json* object, const std::string& key, std::string_view text) {
  if (IsValidUtf8(text)) {
    (*object)[key] = std::string(text);
    return;
  }
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = CharacterLength(text, at);
    if (length == 0) {
      shown += "\xEF\xBF\xBD";  // U+FFFD
      ++at;
    } else {
      shown.append(text.substr(at, length));
      at += length;
    }
  }
  (*object)[key] = shown;
  (*object)[key + "_bytes"] = Base64(text);
}

nlohmann::ordered_json SlotMap(const PaletteOrder& order, std::size_t entry_count) {
  nlohmann::ordered_json map = nlohmann::ordered_json::array();
  std::array<std::size_t, 256> new_slot{};
  for (std::size_t slot = 0; slot < entry_count; ++slot) new_slot[order[slot]] = slot;
  for (std::size_t old_slot = 0; old_slot < entry_count; ++old_slot) map.push_back(new_slot[old_slot]);
  return map;
}

nlohmann::ordered_json PaletteColors(const std::uint8_t* entries, std::size_t entry_count, std::size_t entry_size,
                                    bool alpha) {
  nlohmann::ordered_json colors = nlohmann::ordered_json::array();
  for (std::size_t slot = 0; slot < entry_count; ++slot) colors.push_back(HexColor(entries + slot * entry_size, alpha));
  return colors;
}
