/*
 * Turns a refusal or a file error into its row of one constant table, and that row into a code for
 * scripts or a sentence for the user. The lookup does no search: the enum's value is the index,
 * with the problems' rows placed after the refusals'. That works only while the table follows the
 * order of both enums, which a check at compile time enforces. ReasonCode and ReasonText both go
 * through ReasonOf, so they agree on which reason counts.
 */
#include "report/reasons.h"

#include <iterator>

namespace {

// Both counts include kNone, so the table holds kRefusals - 1 = 11 rows of refusals and kProblems
// - 1 = 16 rows of problems, besides row 0.
constexpr std::size_t kRefusals = static_cast<std::size_t>(Refusal::kRefusalCount);
constexpr std::size_t kProblems = static_cast<std::size_t>(FileProblem::kFileProblemCount);

// Row 0 is neither; then every refusal but kNone in its enum's order; then
// every file problem but kNone in its enum's order.
// clang-format off
constexpr ReasonRow kReasons[] = {
    {Refusal::kNone,              FileProblem::kNone,            Message::kFailure,          nullptr,              true},
    {Refusal::kNotBmp,            FileProblem::kNone,            Message::kNotBmp,           "not_bmp",            true},
    {Refusal::kNotEightBit,       FileProblem::kNone,            Message::kNotEightBit,      "not_8bit",           true},
    {Refusal::kUnknownLayout,     FileProblem::kNone,            Message::kUnknownLayout,    "unknown_layout",     false},
    {Refusal::kDamaged,           FileProblem::kNone,            Message::kDamaged,          "damaged",            false},
    {Refusal::kRle8Incomplete,    FileProblem::kNone,            Message::kRle8Incomplete,   "rle8_incomplete",    false},
    {Refusal::kIndexPastPalette,  FileProblem::kNone,            Message::kIndexPastPalette, "index_past_palette", false},
    {Refusal::kNotIndexedPng,     FileProblem::kNone,            Message::kNotIndexedPng,    "not_indexed_png",    true},
    {Refusal::kUnsafeChunk,       FileProblem::kNone,            Message::kUnsafeChunk,      "unsafe_chunk",       false},
    {Refusal::kAnimatedPng,       FileProblem::kNone,            Message::kAnimatedPng,      "animated_png",       false},
    {Refusal::kDamagedPng,        FileProblem::kNone,            Message::kDamagedPng,       "damaged_png",        false},
    {Refusal::kRle4Incomplete,    FileProblem::kNone,            Message::kRle4Incomplete,   "rle4_incomplete",    false},
    {Refusal::kNone,              FileProblem::kSystem,          Message::kFailure,          "system",             true},
    {Refusal::kNone,              FileProblem::kNotFound,        Message::kFailure,          "not_found",          true},
    {Refusal::kNone,              FileProblem::kNotRegular,      Message::kNotRegular,       "not_regular",        true},
    {Refusal::kNone,              FileProblem::kLink,            Message::kLink,             "link",               true},
    {Refusal::kNone,              FileProblem::kForeignLink,     Message::kForeignLink,      "foreign_link",       true},
    {Refusal::kNone,              FileProblem::kReadOnly,        Message::kReadOnly,         "read_only",          true},
    {Refusal::kNone,              FileProblem::kChanged,         Message::kChanged,          "changed",            true},
    {Refusal::kNone,              FileProblem::kTooLarge,        Message::kTooLarge,         "too_large",          true},
    {Refusal::kNone,              FileProblem::kWouldLose,       Message::kWouldLose,        "would_lose",         true},
    {Refusal::kNone,              FileProblem::kUntrustedCopy,   Message::kUntrustedCopy,    "untrusted_copy",     true},
    {Refusal::kNone,              FileProblem::kOpenElsewhere,   Message::kOpenElsewhere,    "open_elsewhere",     true},
    {Refusal::kNone,              FileProblem::kForeignHardLink, Message::kForeignHardLink,  "foreign_hard_link",  true},
    {Refusal::kNone,              FileProblem::kNoRoom,          Message::kNoRoom,           "no_room",            true},
    {Refusal::kNone,              FileProblem::kInterrupted,     Message::kInterrupted,      "interrupted",        true},
    {Refusal::kNone,              FileProblem::kLeftWithSet,     Message::kLeftWithSet,      "left_with_set",      true},
    {Refusal::kNone,              FileProblem::kHeldBack,        Message::kHeldBack,         "held_back",          true},
};
// clang-format on

constexpr std::size_t kRows = std::size(kReasons);

// Whether every refusal and every problem has its row, in the enums' order.
constexpr bool RowsComplete() {
  // The two kNone values share row 0, hence the - 1: 12 + 17 - 1 = 28 rows. Checked first because
  // the loops below index the table by these counts and would otherwise run past its end.
  if (kRows != kRefusals + kProblems - 1) return false;
  // Row i has to hold the refusal whose value is i, as ReasonOf uses the value itself as the
  // index.
  for (std::size_t i = 1; i < kRefusals; ++i) {
    if (static_cast<std::size_t>(kReasons[i].refusal) != i || kReasons[i].problem != FileProblem::kNone) return false;
  }
  for (std::size_t p = 1; p < kProblems; ++p) {
    // The first problem, of value 1, comes right after the last refusal: 12 - 1 + 1 = row 12,
    // kSystem.
    const ReasonRow& row = kReasons[kRefusals - 1 + p];
    if (static_cast<std::size_t>(row.problem) != p || row.refusal != Refusal::kNone) return false;
  }
  return kReasons[0].refusal == Refusal::kNone && kReasons[0].problem == FileProblem::kNone;
}
// Stops the build when a row is missing or two are swapped; without it ReasonOf would give a file
// the reason of another row.
static_assert(RowsComplete(), "one row per Refusal and per FileProblem, in the enums' order");

}  // namespace

// The header's extern declaration gives this constant external linkage, which a const at namespace
// scope does not have by itself; kRows stays private to this file.
const std::size_t kReasonCount = kRows;

// index is not checked, so it has to be below kReasonCount. The reference is to the static table
// and stays valid for the whole run.
const ReasonRow& ReasonAt(std::size_t index) { return kReasons[index]; }

const ReasonRow& ReasonOf(Refusal refusal, const FileError& error) {
  // A refusal hides whatever problem error holds as well.
  if (refusal != Refusal::kNone) return kReasons[static_cast<std::size_t>(refusal)];
  if (error.problem == FileProblem::kNone) return kReasons[0];
  // For example kReadOnly, of value 6, is found in row 12 - 1 + 6 = 17.
  return kReasons[kRefusals - 1 + static_cast<std::size_t>(error.problem)];
}

const char* ReasonCode(Refusal refusal, const FileError& error) { return ReasonOf(refusal, error).code; }

std::string ReasonText(Refusal refusal, const FileError& error, const std::string& kept_shown, Language language) {
  const ReasonRow& row = ReasonOf(refusal, error);
  // Row 0 has kFailure too, but a null code: it goes on to FillMessage, since without a problem
  // there is no system error to describe. error.code is the system's error number, not the row's
  // code of the same name.
  if (row.message == Message::kFailure && row.code != nullptr) return DescribeSystemError(error.code);
  return FillMessage(row.message, language, {kept_shown});
}
