// Why a file was left alone or failed, written once: a row for each
// refusal of the bitmap reader and each file problem of the platform, with
// the message the user reads and the stable code --json gives it. The text
// sink, the JSON sink and the message table all take their reasons from
// here; a new Refusal or FileProblem is one more row.
#ifndef PALSORT_REPORT_REASONS_H_
#define PALSORT_REPORT_REASONS_H_

#include <cstddef>
#include <string>

#include "palette/bitmap_file.h"
#include "platform/platform.h"
#include "report/messages.h"

struct ReasonRow {
  Refusal refusal;      // the row's refusal, or kNone on a file problem's row
  FileProblem problem;  // the row's file problem, or kNone on a refusal's row
  Message message;      // what the user reads; kFailure on the rows of the
                        // problems told in the system's own words (the
                        // error's code) instead: kSystem, kNotFound
  const char* code;     // the code of --json's reason objects (palsort(1));
                        // null on the row of neither
  bool routine;         // met in any folder of mixed files (another kind of
                        // file, or one protected on purpose): a file left
                        // alone for it is told only with -v
};

// The row of refusal when it is not kNone, else the row of error's problem
// (the row of neither when that is kNone too).
const ReasonRow& ReasonOf(Refusal refusal, const FileError& error);

// The row of the refusal or problem at index in the table, for tests that
// walk every row: index from 0 to kReasonCount - 1.
const ReasonRow& ReasonAt(std::size_t index);
extern const std::size_t kReasonCount;

// The stable code of why a file was left alone or failed (ReasonOf's
// code): null when there is neither a refusal nor a problem.
const char* ReasonCode(Refusal refusal, const FileError& error);

// Why a file was left alone or failed, as the user reads it in language:
// the row's message with {1} filled by kept_shown (the undo copy, shown as
// the user reads paths), the system's words for the error's code on a row
// that says so, or "failed" when there is neither.
std::string ReasonText(Refusal refusal, const FileError& error, const std::string& kept_shown, Language language);

#endif  // PALSORT_REPORT_REASONS_H_
