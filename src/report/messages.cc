#include "report/messages.h"

#include "report/message_catalog.h"

// Marks a text for xgettext, which gathers the table's texts into the
// catalogs' template.
#define N_(text) text

namespace {

struct MessageRow {
  Message message;  // the row's own name, so that the table cannot slip
  const char* text;  // in English, as the catalogs know it
};

// clang-format off
constexpr MessageRow kMessages[] = {
    {Message::kNoPath, N_("name the files or folders to sort")},
    {Message::kFailure, N_("failed")},
    {Message::kUnknownOption, N_("unknown option {1}")},
    {Message::kAmbiguousOption, N_("ambiguous option {1}")},
    {Message::kUnwantedArgument, N_("option {1} takes no argument")},
    {Message::kMissingArgument, N_("option {1} requires an argument")},
    {Message::kBadSlots, N_("invalid argument {2} for {1}: give slot numbers from 0 to 255 and ranges, such as 0 or 0-9,246-255")},
    {Message::kBadColor, N_("invalid argument {2} for {1}: give auto, always or never")},
    {Message::kConflicting, N_("options {1} and {2} cannot be given together")},
    {Message::kHelpHint, N_("Try 'palsort --help' for more information.")},
    {Message::kUsage, N_(
        "Usage: palsort [OPTION]... PATH...\n"
        "Rewrite each indexed BMP file (1, 2, 4 or 8 bits per pixel) in place with its\n"
        "palette sorted by how often each colour is used; the picture stays as it was.\n"
        "Indexed PNG files (1, 2, 4 or 8 bits, interlaced or not) are sorted too, alpha\n"
        "and all.\n"
        "\n"
        "A PATH that names a file is handled by its content, whatever its name; a folder\n"
        "is swept for the *.bmp and *.png files directly inside it. Relative paths are\n"
        "taken from the current folder, and a lone - is a path like any other.\n"
        "\n"
        "The files of a run whose palettes are the same (or hold the same entries in\n"
        "other slots) are sorted as one set: one order by their use together, so that\n"
        "they still share a palette afterwards (palsort -r sprites/).\n"
        "\n"
        "  -e, --each       sort each file by its own use alone instead\n"
        "  -s, --shared     sort the files that share a palette as sets (the default)\n"
        "  -k, --keep=SLOTS keep these palette slots where they are, with their pixels;\n"
        "                   SLOTS lists numbers and ranges (palsort -k 0 icons/ keeps a\n"
        "                   transparent slot 0; -k 0-9,246-255 the Windows colours)\n"
        "  -n, --check      change nothing: list the files that would be sorted; the\n"
        "                   answer depends on --each and --keep, so check with the\n"
        "                   options the files are sorted with\n"
        "      --palette-file=FILE  rewrite this palette file (JASC-PAL, GIMP .gpl,\n"
        "                   raw RGB or .act) in the new order of the set of files\n"
        "                   whose palette it holds; may be given more than once\n"
        "      --json       write what became of each file, then the counts, as JSON\n"
        "                   Lines on standard output (see palsort(1))\n"
        "      --show       change nothing: print each palette before and after,\n"
        "                   with the pixels that use each slot\n"
        "      --color[=WHEN]  draw --show's palettes in colour: auto (the default:\n"
        "                   on a terminal, unless TERM=dumb or NO_COLOR is set),\n"
        "                   always (also without WHEN) or never\n"
        "  -r, --recursive  sweep the subfolders of each folder too; no sweep follows\n"
        "                   a symbolic link, to a folder or a file\n"
        "  -v, --verbose    tell each set and what became of each file, then the counts\n"
        "  -q, --quiet      print nothing but errors\n"
        "  -h, --help       print this help and exit\n"
        "  -V, --version    print the version and exit\n"
        "      --           take every argument after it as a path\n"
        "\n"
        "Exit status:\n"
        "  0    every file was sorted, was in order already, or was left alone (not an\n"
        "       indexed BMP palsort rewrites, or without any write permission bit)\n"
        "  1    with --check: some file would be sorted\n"
        "  2    a wrong option, no path, or a path that cannot be reached: nothing\n"
        "       is changed\n"
        "  255  a file or folder could not be read or written (after the rest of\n"
        "       the run)\n")},
    {Message::kStandardOutput, N_("standard output")},
    {Message::kSorted, N_("sorted")},
    {Message::kInOrder, N_("already in order")},
    {Message::kWouldSort, N_("would be sorted")},
    {Message::kNotBmp, N_("not a BMP or PNG file")},
    {Message::kNotEightBit, N_("not a BMP of 1, 2, 4 or 8 bits per pixel")},
    {Message::kUnknownLayout, N_("indexed BMP in a layout palsort does not rewrite")},
    {Message::kDamaged, N_("damaged BMP file")},
    {Message::kRle8Incomplete, N_("RLE8 stream that skips pixels or is damaged")},
    {Message::kIndexPastPalette, N_("pixel index past the end of the palette")},
    {Message::kNotIndexedPng, N_("not an indexed PNG")},
    {Message::kUnsafeChunk, N_("PNG chunk palsort may not copy into a changed file")},
    {Message::kAnimatedPng, N_("animated PNG")},
    {Message::kDamagedPng, N_("damaged PNG file")},
    {Message::kRle4Incomplete, N_("RLE4 stream that skips pixels or is damaged")},
    {Message::kNotRegular, N_("not a regular file")},
    {Message::kLink, N_("a symbolic link, not followed")},
    {Message::kForeignLink, N_("a symbolic link of another user's, not followed")},
    {Message::kReadOnly, N_("read-only")},
    {Message::kChanged, N_("changed by another program while being sorted; left as it is")},
    {Message::kTooLarge, N_("too large to fit in memory")},
    {Message::kWouldLose, N_("not written: in place it would lose its set-ID bits or file capabilities, which only root could put back")},
    {Message::kOpenElsewhere, N_("open in another program; left as it is")},
    {Message::kForeignHardLink, N_("a hard link of another user's file")},
    {Message::kNoRoom, N_("not enough room on the disk for a safe rewrite; left as it is")},
    {Message::kInterrupted, N_("not written: the run was stopped by a signal")},
    {Message::kChangedKept, N_("changed by another program while being written in place; its old bytes are kept in {1}")},
    {Message::kLandedNew, N_("{1}; the file holds its sorted bytes, which may not yet be safe from a power loss")},
    {Message::kKeptElsewhere, N_("{1}; its other version is kept in {2}")},
    {Message::kRestored, N_("restored from an interrupted write")},
    {Message::kWouldRestore, N_("its write was interrupted: a run without --check puts back its old bytes from {1}")},
    {Message::kUntrustedCopy, N_(
        "not sorted: an interrupted write left an undo copy that cannot be trusted (another owner, size or kind "
        "than palsort's own): {1}; both are left as they are")},
    {Message::kRemoved, N_("removed: a temporary file of palsort's left by an interrupted run")},
    {Message::kCopyIgnored, N_(
        "not used: named like an undo copy, in a folder others may write, but not one palsort would trust; "
        "left as it is")},
    {Message::kSummary, N_("{1} sorted, {2} already in order, {3} left alone, {4} failed")},
    {Message::kCheckSummary, N_("{1} would be sorted, {2} already in order, {3} left alone, {4} failed")},
    {Message::kWithRestored, N_("{1}; {2} restored from an interrupted write")},
    {Message::kProgress, N_("{1} of {2} files")},
    {Message::kLeftWithSet, N_("left as it is with the rest of its set")},
    {Message::kHeldBack, N_("not written: a palette file of the run fits no set of it, or more than one; left as it is")},
    {Message::kAloneLine, N_("{1}, alone")},
    {Message::kInSetLine, N_("{1}, in set {2}")},
    {Message::kSetFormed, N_("set {1}: {2} files that share a palette, the first {3}")},
    {Message::kSetLeftWhole, N_(
        "set {1} ({2} files, the first {3}) left as it is: its files lie in more folders named on the command "
        "line than palsort may hold open at once (limit of open files {4}); name fewer, or raise the limit "
        "(ulimit -n)")},
    {Message::kFileLeftWhole, N_(
        "left as it is: its folder is one of more folders named on the command line than palsort may hold open "
        "at once (limit of open files {1}); name fewer, or raise the limit (ulimit -n)")},
    {Message::kSetsPart, N_("{1} sets of files that share a palette")},
    {Message::kOneSetPart, N_("1 set of files that share a palette")},
    {Message::kAlonePart, N_("{1} files alone")},
    {Message::kOneAlonePart, N_("1 file alone")},
    {Message::kSetsAndAlone, N_("{1}, {2}")},
    {Message::kSetSummary, N_("{1} sorted: {2}; {3} already in order, {4} left alone, {5} failed")},
    {Message::kCheckSetSummary, N_("{1} would be sorted: {2}; {3} already in order, {4} left alone, {5} failed")},
    {Message::kNoFilesFound, N_("no BMP or PNG files found in {1}")},
    {Message::kOnlySubfolders, N_("no BMP or PNG files of its own, only subfolders: give -r (--recursive) to sort those too")},
    {Message::kAllInOrder, N_("{1} files in order")},
    {Message::kOneInOrder, N_("1 file in order")},
    {Message::kShowBefore, N_("before")},
    {Message::kShowAfter, N_("after")},
    {Message::kShowSlot, N_("slot")},
    {Message::kShowCount, N_("count")},
    {Message::kPaletteFileUnknown, N_("not a palette file palsort reads (JASC-PAL, GIMP, raw RGB or .act); left as it is")},
    {Message::kPaletteFileDamaged, N_("damaged palette file; left as it is")},
    {Message::kPaletteFileNoMatch, N_("its colours are those of no set of files of this run; left as it is")},
    {Message::kPaletteFileMatches, N_("its colours are those of more than one set of files of this run ({1}); left as it is")},
    {Message::kPaletteFileSetLeft, N_("its set was not sorted whole ({1} was not); left as it is")},
    {Message::kPaletteFileSet, N_("set {1}")},
    {Message::kPaletteFileOrderOf, N_("{1} (the palette of {2})")},
    {Message::kWithPaletteFiles, N_("{1}; palette files: {2} sorted, {3} already in order, {4} left alone, {5} failed")},
    {Message::kWithCheckedPaletteFiles, N_("{1}; palette files: {2} would be sorted, {3} already in order, {4} left alone, {5} failed")},
};
// clang-format on

constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < std::size(kMessages); ++i) {
    if (static_cast<std::size_t>(kMessages[i].message) != i) return false;
  }
  return std::size(kMessages) == static_cast<std::size_t>(Message::kMessageCount);
}
static_assert(RowsInOrder(), "one row per Message, in the enum's order");

}  // namespace

const char* MessageText(Message message, Language language) {
  const char* text = kMessages[static_cast<std::size_t>(message)].text;
  return language == Language::kLocale ? TranslatedText(text) : text;
}

std::string FillMessage(Message message, Language language, std::initializer_list<std::string_view> values) {
  const std::string_view text = MessageText(message, language);
  std::string filled;
  filled.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}') {
      const std::size_t slot = static_cast<std::size_t>(text[i + 1] - '1');
      if (slot < values.size()) {
        filled += values.begin()[slot];
        i += 2;
        continue;
      }
    }
    filled += text[i];
  }
  return filled;
}
