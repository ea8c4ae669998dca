// The fields of --json's lines that do not depend on the run: a path that
// may not be UTF-8, a palette's new order and entries (the codes of why a
// file was left alone or failed are in report/reasons.h). The names are
// documented in the manual page and stay as they are; objects keep their
// keys in the order they were set, the order the manual page lists them.
#ifndef PALSORT_REPORT_JSON_FIELDS_H_
#define PALSORT_REPORT_JSON_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "palette/bitmap_file.h"
#include "palette/palette_order.h"
#include "platform/platform.h"

// Sets object[key] to text when it is valid UTF-8; otherwise to text with
// each byte that is not part of a valid character replaced by U+FFFD, and
// object[key + "_bytes"] to the exact bytes in base64 (RFC 4648, padded).
void SetTextField(nlohmann::ordered_json* object, const std::string& key, std::string_view text);

// Whether text is valid UTF-8: no overlong form, surrogate, code point past
// U+10FFFF or sequence cut short.
bool IsValidUtf8(std::string_view text);

// bytes in base64 (RFC 4648's alphabet, padded with "=").
std::string Base64(std::string_view bytes);

// The array whose element i is the new slot of old slot i, for the first
// entry_count slots of order (order[new slot] = old slot).
nlohmann::ordered_json SlotMap(const PaletteOrder& order, std::size_t entry_count);

// The entry_count entries at entries (entry_size 3 or 4 bytes: blue, green,
// red[, reserved]) as "#rrggbb" strings; with alpha, as HexColor writes a
// PNG's entries.
nlohmann::ordered_json PaletteColors(const std::uint8_t* entries, std::size_t entry_count, std::size_t entry_size,
                                    bool alpha = false);

#endif  // PALSORT_REPORT_JSON_FIELDS_H_
