// Every text the command-line program shows. The texts live in one table
// (messages.cc), in English; the user's language comes from GNU gettext's
// catalogs (po/*.po, built into palsort.mo files installed beside the
// program), chosen by the user's locale as every program's is.
#ifndef PALSORT_REPORT_MESSAGES_H_
#define PALSORT_REPORT_MESSAGES_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// Which text of a message to take.
enum class Language {
  kEnglish,  // the table's own text, whatever the locale
  kLocale,   // its translation in the catalog of the user's locale, once
             // OpenMessageCatalog was called; the English text where there
             // is none (and on Windows, which has no catalogs)
};

// One row of the table each. A text may hold the slots {1} to {9}, which
// FillMessage fills.
enum class Message {
  kNoPath,              // no path was given (the command line's)
  kFailure,             // the run stopped at a path (after its own message)
  kUnknownOption,       // {1}: the option as written, quoted (QuoteForMessage)
  kAmbiguousOption,     // {1}: the option as written, quoted
  kUnwantedArgument,    // {1}: the option's name, without its "=...", quoted
  kMissingArgument,     // {1}: the option's name, quoted
  kBadSlots,            // {1}: the option's name, {2}: the value as written, both quoted
  kBadColor,            // {1}: the option's name, {2}: the value as written, both quoted
  kConflicting,         // {1} and {2}: two options that cannot go together, quoted
  kHelpHint,            // the line after a usage error, without "palsort: "
  kUsage,               // the whole --help text
  kStandardOutput,      // names standard output where writing it failed
  kSorted,              // a file's outcomes, after "palsort: PATH: "
  kInOrder,
  kWouldSort,
  kNotBmp,              // why a file was left alone or failed (report/reasons.h)
  kNotEightBit,
  kUnknownLayout,
  kDamaged,
  kRle8Incomplete,
  kIndexPastPalette,
  kNotIndexedPng,
  kUnsafeChunk,
  kAnimatedPng,
  kDamagedPng,
  kRle4Incomplete,
  kNotRegular,
  kLink,
  kForeignLink,
  kReadOnly,
  kChanged,
  kTooLarge,
  kWouldLose,
  kOpenElsewhere,
  kForeignHardLink,
  kNoRoom,
  kInterrupted,
  kChangedKept,         // {1}: the undo copy kept, quoted
  kLandedNew,           // after a failure's reason: {1} the reason
  kKeptElsewhere,       // {1} the reason, {2} the file left, quoted
  kRestored,            // a file put back from the undo copy of a stopped run
                        // (before its own outcome)
  kWouldRestore,        // the same with --check: {1} the undo copy, quoted
  kUntrustedCopy,       // {1}: the undo copy that cannot be trusted, quoted
  kRemoved,             // a temporary file of a stopped run, removed
  kCopyIgnored,         // a name of an undo copy in a shared folder, not trusted
  kSummary,             // {1} sorted, {2} in order, {3} left alone, {4} failed
  kCheckSummary,        // the same, {1} counting the files that would be sorted
  kWithRestored,        // {1}: a summary, {2}: the files restored from undo copies
  kProgress,            // {1} files done of {2} found
  kLeftWithSet,         // a file left as it was with its set (kSetLeftWhole)
  kHeldBack,            // a file not written for a palette file that fits no set
  kAloneLine,           // {1}: a file's outcome, sorted by its own use alone
  kInSetLine,           // {1}: a file's outcome, {2}: the number of its set
  kSetFormed,           // {1}: a set's number, {2}: its files, {3}: the first, quoted
  kSetLeftWhole,        // {1}: a set's number, {2}: its files, {3}: the first,
                        // quoted, {4}: the limit of open files
  kFileLeftWhole,       // after "palsort: PATH: ", the same for a file alone: {1} the limit
  kSetsPart,            // {1} sets (more than one, or none), for kSetsAndAlone
  kOneSetPart,          // one set, for kSetsAndAlone
  kAlonePart,           // {1} files alone (more than one, or none)
  kOneAlonePart,        // one file alone
  kSetsAndAlone,        // {1}: kSetsPart or kOneSetPart, {2}: kAlonePart or kOneAlonePart
  kSetSummary,          // {1} sorted, {2} kSetsAndAlone, {3} in order, {4} left alone, {5} failed
  kCheckSetSummary,     // the same, {1} counting the files that would be sorted
  kNoFilesFound,        // a run that found no file: {1} the paths named, quoted, joined
  kOnlySubfolders,      // after "palsort: PATH: ", a folder with only subfolders, no -r
  kAllInOrder,          // --check with nothing to do: {1} files (more than one)
  kOneInOrder,          // the same for one file
  kShowBefore,          // --show's headings
  kShowAfter,
  kShowSlot,
  kShowCount,
  kPaletteFileUnknown,  // a --palette-file that is none of the formats read
  kPaletteFileDamaged,  // one that starts like one but breaks it
  kPaletteFileNoMatch,  // one whose colours are those of no set of the run
  kPaletteFileMatches,  // {1}: the sets (or files alone) it matches, joined
  kPaletteFileSetLeft,  // {1}: a file of its set that was not sorted, quoted
  kPaletteFileSet,      // in kPaletteFileMatches: {1} the set's number
  kPaletteFileOrderOf,  // with -v: {1} a palette file's outcome, {2} its set (kPaletteFileSet) or file, quoted
  kWithPaletteFiles,    // {1}: a summary; {2} sorted, {3} in order, {4} left alone, {5} failed palette files
  kWithCheckedPaletteFiles,  // the same, {2} counting the palette files that would be sorted
  kMessageCount,
};

// Takes the user's locale (its messages and its characters) and the
// catalogs in folder, a tree of LANG/LC_MESSAGES/palsort.mo, for
// Language::kLocale.
void OpenMessageCatalog(const std::string& folder);

// The text of message in language (UTF-8), slots unfilled.
const char* MessageText(Message message, Language language);

// The text of message in language with slot {n} replaced by values[n - 1];
// a slot without a value, and any other brace, stays as written.
std::string FillMessage(Message message, Language language, std::initializer_list<std::string_view> values = {});

#endif  // PALSORT_REPORT_MESSAGES_H_
