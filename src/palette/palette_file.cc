#include "palette/palette_file.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

// The raw formats: 256 entries of 3 bytes, then .act's trailer of the
// entries in use and the transparent index, each 16 bits big-endian.
constexpr std::size_t kRawEntries = 256;
constexpr std::size_t kRawBytes = kRawEntries * 3;
constexpr std::size_t kActTrailerBytes = 4;
constexpr std::size_t kActCountOffset = kRawBytes;
constexpr std::size_t kActTransparentOffset = kRawBytes + 2;

constexpr std::string_view kJascSignature = "JASC-PAL";
constexpr std::string_view kJascVersion = "0100";
constexpr std::string_view kGimpSignature = "GIMP Palette";

std::uint16_t ReadBigEndian16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The lines of a text, each without its line end (LF, CR LF, or CR alone,
// as old Mac OS wrote them); offsets are from the text's start.
struct LineReader {
  std::string_view text;
  std::size_t next = 0;

  bool Next(std::size_t* start, std::string_view* line) {
    if (next >= text.size()) return false;
    std::size_t end = text.find_first_of("\r\n", next);
    std::size_t after = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    if (after < text.size() && text[end] == '\r' && text[after] == '\n') ++after;
    *start = next;
    *line = text.substr(next, end - next);
    next = after;
    return true;
  }
};

std::string_view TrimBlanksRight(std::string_view line) {
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return line;
}

bool IsBlankLine(std::string_view line) { return TrimBlanksRight(line).empty(); }

// Reads an unsigned decimal number at line[*at] after any blanks (at least
// one unless at the line's start is allowed), into *value (up to limit).
// Fills the field's start and end as offsets into the line.
bool ReadNumber(std::string_view line, std::size_t* at, bool blank_required, std::uint64_t limit,
                std::uint64_t* value, std::size_t* field_start, std::size_t* field_end) {
  *field_start = *at;
  std::size_t i = *at;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (blank_required && i == *at) return false;
  if (i >= line.size() || !IsDigit(line[i])) return false;
  std::uint64_t number = 0;
  while (i < line.size() && IsDigit(line[i])) {
    number = number * 10 + static_cast<std::uint64_t>(line[i] - '0');
    if (number > limit) return false;
    ++i;
  }
  *value = number;
  *field_end = i;
  *at = i;
  return true;
}

// Reads "R G B" at the start of line (blanks before each number allowed),
// filling color and fields (offsets into the whole text: line_start added).
// *rest is what follows the third number.
bool ReadColorLine(std::string_view line, std::size_t line_start, PaletteColor* color, ColorFields* fields,
                   std::string_view* rest) {
  std::size_t at = 0;
  std::uint64_t value[3];
  for (int k = 0; k < 3; ++k) {
    std::size_t start, end;
    if (!ReadNumber(line, &at, k > 0, 255, &value[k], &start, &end)) return false;
    fields->start[k] = line_start + start;
    fields->end[k] = line_start + end;
  }
  color->red = static_cast<std::uint8_t>(value[0]);
  color->green = static_cast<std::uint8_t>(value[1]);
  color->blue = static_cast<std::uint8_t>(value[2]);
  *rest = line.substr(at);
  return true;
}

int ParseJasc(std::string_view text, PaletteFile* file) {
  LineReader lines{text};
  std::size_t start;
  std::string_view line;
  if (!lines.Next(&start, &line) || TrimBlanksRight(line) != kJascSignature) return -1;
  if (!lines.Next(&start, &line) || TrimBlanksRight(line) != kJascVersion) return -1;
  if (!lines.Next(&start, &line)) return -1;
  std::size_t at = 0, field_start, field_end;
  std::uint64_t count = 0;
  // A count is never more than the text has lines.
  if (!ReadNumber(line, &at, false, text.size(), &count, &field_start, &field_end)) return -1;
  if (!IsBlankLine(line.substr(at)) || count == 0) return -1;
  for (std::uint64_t i = 0; i < count; ++i) {
    PaletteColor color;
    ColorFields fields;
    std::string_view rest;
    if (!lines.Next(&start, &line) || !ReadColorLine(line, start, &color, &fields, &rest)) return -1;
    if (!IsBlankLine(rest)) return -1;
    file->colors.push_back(color);
    file->fields.push_back(fields);
  }
  // Blank lines may follow; anything else is not a JASC palette.
  while (lines.Next(&start, &line)) {
    if (!IsBlankLine(line)) return -1;
  }
  return 0;
}

int ParseGimp(std::string_view text, PaletteFile* file) {
  LineReader lines{text};
  std::size_t start;
  std::string_view line;
  if (!lines.Next(&start, &line) || TrimBlanksRight(line) != kGimpSignature) return -1;
  while (lines.Next(&start, &line)) {
    std::size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    const std::string_view body = line.substr(first);
    if (body.empty() || body[0] == '#') continue;
    if (body.starts_with("Name:") || body.starts_with("Columns:")) continue;
    PaletteColor color;
    ColorFields fields;
    std::string_view rest;
    if (!ReadColorLine(line, start, &color, &fields, &rest)) return -1;
    // The colour's name, if any, after a blank.
    if (!rest.empty() && !IsBlank(rest[0])) return -1;
    file->colors.push_back(color);
    file->fields.push_back(fields);
  }
  return file->colors.empty() ? -1 : 0;
}

int ParseRaw(const std::uint8_t* bytes, std::size_t size, PaletteFile* file) {
  std::size_t count = kRawEntries;
  if (size == kRawBytes + kActTrailerBytes) {
    file->format = PaletteFormat::kAct;
    count = ReadBigEndian16(bytes + kActCountOffset);
    file->transparent = ReadBigEndian16(bytes + kActTransparentOffset);
    if (count == 0 || count > kRawEntries) return -1;
    if (file->transparent != kNoTransparent && file->transparent >= kRawEntries) return -1;
  } else {
    file->format = PaletteFormat::kRaw;
  }
  for (std::size_t i = 0; i < count; ++i) {
    file->colors.push_back({bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]});
  }
  return 0;
}

bool StartsWith(const std::uint8_t* bytes, std::size_t size, std::string_view prefix) {
  return size >= prefix.size() && std::memcmp(bytes, prefix.data(), prefix.size()) == 0;
}

// The blanks before a field's digits, and whether they are one tab or more.
std::size_t LeadingBlanks(std::string_view field, bool* tab) {
  std::size_t blanks = 0;
  while (blanks < field.size() && IsBlank(field[blanks])) ++blanks;
  *tab = field.substr(0, blanks).find('\t') != std::string_view::npos;
  return blanks;
}

// Writes number into a field of the text whose old bytes are old (blanks,
// then digits), with at least one blank before it unless it opens its
// line. In a text of aligned columns (aligned) the blanks shrink or grow
// so that the digits end in the same column where they fit; otherwise the
// field gets the least blanks, as it had. Blanks that hold a tab stay as
// they are.
void WriteField(std::string_view old, bool opens_line, bool aligned, std::uint8_t number, std::string* out) {
  const std::string digits = std::to_string(number);
  bool tab = false;
  const std::size_t blanks = LeadingBlanks(old, &tab);
  const std::size_t least = opens_line ? 0 : 1;
  if (tab) {
    out->append(old.substr(0, blanks));
  } else if (aligned) {
    const std::size_t fit = old.size() > digits.size() ? old.size() - digits.size() : 0;
    out->append(fit > least ? fit : least, ' ');
  } else {
    out->append(least, ' ');
  }
  *out += digits;
}

bool OpensLine(std::string_view text, std::size_t at) {
  return at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
}

// Whether some field of the text has more blanks before it than it needs:
// the numbers are set in columns.
bool InColumns(std::string_view text, const std::vector<ColorFields>& fields) {
  for (const ColorFields& color : fields) {
    for (int k = 0; k < 3; ++k) {
      bool tab = false;
      const std::size_t blanks = LeadingBlanks(text.substr(color.start[k], color.end[k] - color.start[k]), &tab);
      if (!tab && blanks > (OpensLine(text, color.start[k]) ? 0u : 1u)) return true;
    }
  }
  return false;
}

}  // namespace

int ParsePaletteFile(const std::uint8_t* bytes, std::size_t size, PaletteFile* file, PaletteFileProblem* why) {
  *file = PaletteFile{};
  int result;
  if (StartsWith(bytes, size, kJascSignature)) {
    file->format = PaletteFormat::kJasc;
    result = ParseJasc(std::string_view(reinterpret_cast<const char*>(bytes), size), file);
  } else if (StartsWith(bytes, size, kGimpSignature)) {
    file->format = PaletteFormat::kGimp;
    result = ParseGimp(std::string_view(reinterpret_cast<const char*>(bytes), size), file);
  } else if (size == kRawBytes || size == kRawBytes + kActTrailerBytes) {
    result = ParseRaw(bytes, size, file);
  } else {
    if (why != nullptr) *why = PaletteFileProblem::kUnknownFormat;
    *file = PaletteFile{};
    return -1;
  }
  if (result != 0) {
    const PaletteFormat format = file->format;
    *file = PaletteFile{};
    file->format = format;
  }
  if (why != nullptr) *why = result == 0 ? PaletteFileProblem::kNone : PaletteFileProblem::kDamaged;
  return result;
}

std::vector<PaletteColor> ColorsOfEntries(const std::uint8_t* entries, std::size_t entry_count,
                                          std::size_t entry_size) {
  std::vector<PaletteColor> colors(entry_count);
  for (std::size_t i = 0; i < entry_count; ++i) {
    const std::uint8_t* entry = entries + i * entry_size;
    colors[i] = {entry[2], entry[1], entry[0]};
  }
  return colors;
}

bool PaletteFileMatches(const PaletteFile& file, const std::uint8_t* entries, std::size_t entry_count,
                        std::size_t entry_size) {
  return file.colors == ColorsOfEntries(entries, entry_count, entry_size);
}

std::vector<std::uint8_t> WritePaletteFile(const std::uint8_t* bytes, std::size_t size, const PaletteFile& file,
                                           const std::vector<PaletteColor>& colors, const PaletteOrder& order) {
  if (file.format == PaletteFormat::kRaw || file.format == PaletteFormat::kAct) {
    std::vector<std::uint8_t> out(bytes, bytes + size);
    for (std::size_t i = 0; i < colors.size() && i < file.colors.size(); ++i) {
      out[3 * i] = colors[i].red;
      out[3 * i + 1] = colors[i].green;
      out[3 * i + 2] = colors[i].blue;
    }
    if (file.format == PaletteFormat::kAct && file.transparent < file.colors.size()) {
      // The transparent index follows its colour to the slot it went to.
      for (std::size_t slot = 0; slot < file.colors.size(); ++slot) {
        if (order[slot] != file.transparent) continue;
        out[kActTransparentOffset] = static_cast<std::uint8_t>(slot >> 8);
        out[kActTransparentOffset + 1] = static_cast<std::uint8_t>(slot & 0xFF);
        break;
      }
    }
    return out;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::string out;
  out.reserve(size + size / 8);
  const bool aligned = InColumns(text, file.fields);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < file.fields.size() && i < colors.size(); ++i) {
    const ColorFields& fields = file.fields[i];
    const std::uint8_t values[3] = {colors[i].red, colors[i].green, colors[i].blue};
    for (int k = 0; k < 3; ++k) {
      out.append(text.substr(copied, fields.start[k] - copied));
      WriteField(text.substr(fields.start[k], fields.end[k] - fields.start[k]), OpensLine(text, fields.start[k]),
                 aligned, values[k], &out);
      copied = fields.end[k];
    }
  }
  out.append(text.substr(copied));
  return std::vector<std::uint8_t>(out.begin(), out.end());
}
