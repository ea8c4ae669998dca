// The names of palsort's own files, the same on every system but for their
// prefixes (own_files.h).
#include "platform/own_files.h"

#include <string>

namespace {

#ifdef _WIN32
constexpr PathChar kTemporaryPrefix[] = L"palsort-";
constexpr PathChar kTemporarySuffix[] = L".tmp";
#else
constexpr PathChar kTemporaryPrefix[] = ".palsort-";
constexpr PathChar kTemporarySuffix[] = "";
#endif
constexpr PathChar kUndoPrefix[] = PALSORT_PATH("palsort-undo-");
constexpr PathChar kKeptPrefix[] = PALSORT_PATH("palsort-kept-");

// The longest number a name holds: 2^64 - 1 has 20 digits.
constexpr std::size_t kMostDigits = 20;

bool IsDigit(PathChar c) { return c >= PathChar('0') && c <= PathChar('9'); }

bool IsLetterOrDigit(PathChar c) {
  return IsDigit(c) || (c >= PathChar('a') && c <= PathChar('z')) || (c >= PathChar('A') && c <= PathChar('Z'));
}

// Reads the part of text at *at up to the next dash or the end (which must
// not be empty and must all pass is_part), and moves *at past it and the
// dash. false when there is no such part.
template <typename IsPart>
bool TakePart(const PathString& text, std::size_t* at, IsPart is_part, PathString* part) {
  std::size_t end = *at;
  while (end < text.size() && text[end] != PathChar('-')) {
    if (!is_part(text[end])) return false;
    ++end;
  }
  if (end == *at) return false;
  part->assign(text, *at, end - *at);
  *at = end < text.size() ? end + 1 : end;
  return true;
}

// Reads a decimal number up to the next dash or the end.
bool TakeNumber(const PathString& text, std::size_t* at, std::uint64_t* number) {
  PathString digits;
  if (!TakePart(text, at, IsDigit, &digits) || digits.size() > kMostDigits) return false;
  std::uint64_t value = 0;
  for (PathChar c : digits) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - PathChar('0'));
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *number = value;
  return true;
}

// Whether c, a UTF-16 unit, starts a surrogate pair.
bool IsHighSurrogate(PathChar c) {
  const std::uint32_t unit = static_cast<std::uint32_t>(c);
  return unit >= 0xd800 && unit <= 0xdbff;
}

bool StartsWith(const PathString& text, std::size_t at, const PathChar* prefix) {
  return text.compare(at, std::char_traits<PathChar>::length(prefix), prefix) == 0;
}

bool EndsWith(const PathString& text, const PathChar* suffix) {
  const std::size_t n = std::char_traits<PathChar>::length(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Where the undo or kept prefix ends in name, with or without a leading
// dot, or 0 when name has neither.
std::size_t AfterPrefix(const PathString& name, const PathChar* prefix) {
  const std::size_t dot = !name.empty() && name[0] == PathChar('.') ? 1 : 0;
  return StartsWith(name, dot, prefix) ? dot + std::char_traits<PathChar>::length(prefix) : 0;
}

template <typename Number>
PathString NumberText(Number number) {
#ifdef _WIN32
  return std::to_wstring(number);
#else
  return std::to_string(number);
#endif
}

}  // namespace

OwnFileName ParseOwnFileName(const PathString& name) {
  OwnFileName parsed;
  PathString part;
  if (const std::size_t undo = AfterPrefix(name, kUndoPrefix); undo != 0) {
    std::size_t at = undo;
    OwnFileName copy;
    copy.kind = OwnFileKind::kUndoCopy;
    if (TakeNumber(name, &at, &copy.process) && TakePart(name, &at, IsLetterOrDigit, &part) &&
        TakeNumber(name, &at, &copy.record.size) && TakeNumber(name, &at, &copy.record.volume) &&
        TakeNumber(name, &at, &copy.record.file) && at < name.size() && name[at - 1] == PathChar('-')) {
      copy.original = name.substr(at);
      return copy;
    }
    return parsed;
  }
  if (!StartsWith(name, 0, kTemporaryPrefix) || !EndsWith(name, kTemporarySuffix)) return parsed;
  const PathString middle = name.substr(std::char_traits<PathChar>::length(kTemporaryPrefix),
                                        name.size() - std::char_traits<PathChar>::length(kTemporaryPrefix) -
                                            std::char_traits<PathChar>::length(kTemporarySuffix));
  std::size_t at = 0;
  std::uint64_t process = 0;
  if (TakeNumber(middle, &at, &process) && at < middle.size() && middle[at - 1] == PathChar('-') &&
      TakePart(middle, &at, IsLetterOrDigit, &part) && at == middle.size()) {
    parsed.kind = OwnFileKind::kTemporary;
    parsed.process = process;
  }
  return parsed;
}

PathString UndoCopyName(const PathString& temporary, const UndoRecord& record, const PathString& original,
                        bool beside, std::size_t limit) {
  const std::size_t start = std::char_traits<PathChar>::length(kTemporaryPrefix);
  const std::size_t end = temporary.size() - std::char_traits<PathChar>::length(kTemporarySuffix);
  PathString name = beside ? PALSORT_PATH(".") : PALSORT_PATH("");
  name += kUndoPrefix;
  name += temporary.substr(start, end - start);
  for (std::uint64_t number : {record.size, record.volume, record.file}) {
    name += PathChar('-');
    name += NumberText(number);
  }
  name += PathChar('-');
  const std::size_t room = limit > name.size() ? limit - name.size() : 0;
  name.append(original, 0, room);
  // Never half of a UTF-16 surrogate pair.
  if (sizeof(PathChar) == 2 && room < original.size() && !name.empty() && IsHighSurrogate(name.back())) {
    name.pop_back();
  }
  return name;
}

PathString UndoTemporaryName(const PathString& undo) {
  const std::size_t at = AfterPrefix(undo, kUndoPrefix);
  if (at == 0 || ParseOwnFileName(undo).kind != OwnFileKind::kUndoCopy) return undo;
  // PID-UNIQUE, between the prefix and the dash after the unique part.
  const std::size_t unique_end = undo.find(PathChar('-'), undo.find(PathChar('-'), at) + 1);
  PathString temporary = kTemporaryPrefix;
  temporary += undo.substr(at, unique_end - at);
  temporary += kTemporarySuffix;
  return temporary;
}

PathString KeptCopyName(const PathString& undo) {
  const std::size_t at = AfterPrefix(undo, kUndoPrefix);
  const OwnFileName parsed = ParseOwnFileName(undo);
  if (at == 0 || parsed.kind != OwnFileKind::kUndoCopy) return undo;
  // Up to the unique part: PID-UNIQUE-, then the file's name.
  std::size_t unique_end = undo.find(PathChar('-'), undo.find(PathChar('-'), at) + 1);
  PathString kept = undo.substr(0, at - std::char_traits<PathChar>::length(kUndoPrefix));
  kept += kKeptPrefix;
  kept += undo.substr(at, unique_end + 1 - at);
  kept += parsed.original;
  return kept;
}
