// What a run tells about itself, as plain records handed to a sink: the
// files it found, the sets it formed, what became of each file and of each
// palette file, and the counts at the end. The run never formats text; a sink (the text of the
// Linux program, or another) decides what to make of them.
#ifndef PALSORT_RUN_REPORT_SINK_H_
#define PALSORT_RUN_REPORT_SINK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "palette/bitmap_file.h"
#include "palette/palette_file.h"
#include "palette/palette_order.h"
#include "palette/pixel_scan.h"
#include "platform/platform.h"
#include "platform/rewrite_in_place.h"

// What became of one file (or folder) of a run.
enum class Outcome {
  kSorted,     // rewritten with its palette in order of use
  kInOrder,    // its palette was in order already: nothing was written
  kWouldSort,  // the run only checks, and its palette is not in order
  kLeftAlone,  // not a file palsort handles, or protected from writing on
               // purpose: refusal or error says which
  kFailed,     // could not be read, written or listed: error says why
  kRestored,   // half written in place by a run stopped short, and put
               // back from the undo copy it left (kept names it), which is
               // removed: told before the file's own outcome, which follows
  kWouldRestore,  // the same, in a run that only checks: the file's only
                  // outcome, counted with the files that would be sorted
};

// A FileOutcome's set when its file was sorted alone, or in no set at all.
inline constexpr std::size_t kNoSet = 0;

// The order a file was (or would be) given: enough to know where each old
// slot went and what the new palette holds.
struct SlotPlan {
  std::size_t entry_count = 0, entry_size = 0;  // entry_size 3 or 4 (B,G,R[,0])
  bool alpha = false;                           // a PNG's: the fourth byte of an entry
                                                // is its transparency, 255 - alpha
  PaletteOrder order{};                         // order[new slot] = old slot
  std::array<std::uint8_t, 256 * 4> palette{};  // the new palette's entries
  std::array<std::uint8_t, 256 * 4> before{};   // the entries as they were
  ColorUseCount counts{};                       // the use the order follows, by old
                                                // slot: the file's, or its set's
};

struct FileOutcome {
  PathString path;                      // as given, or as found in a sweep
  Outcome outcome = Outcome::kFailed;
  Refusal refusal = Refusal::kNone;     // for kLeftAlone
  FileError error;                      // for kLeftAlone and kFailed
  Landing landing = Landing::kOldBytes;  // for kFailed: where the bytes are
  PathString kept;                      // for Landing::kKept: palsort's file left
  std::size_t set = kNoSet;             // the set it was sorted in (1-based), or
                                        // kNoSet: alone (or not sorted at all)
  std::shared_ptr<const SlotPlan> plan;  // for kSorted, kWouldSort and kInOrder,
                                        // when the sink asks for plans
};

// A set of files that share a palette, as it was formed.
struct SetInfo {
  std::size_t number = 0;  // 1, 2, ... in the order the sets' files were found
  std::size_t files = 0;   // how many files it holds
  PathString first;        // the first of them, as found
};

// The palette files of a run (--palette-file), counted by what became of
// them.
struct PaletteFileCounts {
  std::size_t sorted = 0, in_order = 0, would_sort = 0, left_alone = 0, failed = 0;
};

// The counts of a whole run.
struct RunSummary {
  std::size_t sorted = 0, in_order = 0, would_sort = 0, left_alone = 0, failed = 0, restored = 0;
  std::size_t sets = 0;    // sets of more than one file formed
  std::size_t alone = 0;   // files sorted (or checked) alone
  PaletteFileCounts palette_files;
  bool check_only = false; // the run changed nothing (it only checked)
  bool by_sets = false;    // the run formed sets (not --each)
  bool stopped = false;    // the run stopped before its end: a path could not
                           // be reached, or a signal came
  int signal = 0;          // the signal that stopped it, if one did
};

// Something the run says once, outside any file's outcome.
enum class NoticeKind {
  kSetLeftWhole,  // set (files, first) was left as it was, every file of it:
                  // its files lie in more folders named on the command line
                  // than the process may hold open at once
  kLeftoverRemoved,  // path, a temporary file of palsort's that a run
                     // stopped short left (or an undo copy whose file it
                     // had not begun to write), was removed
  kCopyIgnored,  // path, named like an undo copy of a file of the run, in a
                 // folder others may write, is none palsort would trust:
                 // not used, and left as it is
  kOnlySubfolders,   // path, a folder named, holds no BMP file of its own
                     // but subfolders, which a sweep without recursive does
                     // not enter; told before the end
};

struct RunNotice {
  NoticeKind kind = NoticeKind::kSetLeftWhole;
  SetInfo set;
  std::size_t open_file_limit = 0;
  PathString path;  // for kLeftoverRemoved, kCopyIgnored and kOnlySubfolders
};

// Why a palette file of the run (--palette-file, run/palette_files.h) was left alone, beyond the errors of any file.
enum class PaletteFileVerdict {
  kNone,           // matched one set, which was sorted whole
  kUnknownFormat,  // none of the formats read
  kDamaged,        // it breaks its format
  kNoMatch,        // its colours are those of no set (or file alone) of the run
  kSeveralMatches, // those of more than one
  kSetNotSorted,   // a file of its set was left alone or failed
};

// What became of a palette file.
enum class PaletteFileResult { kSorted, kInOrder, kWouldSort, kLeftAlone, kFailed };

// One set, or one file alone, whose palette a palette file holds.
struct PaletteMatch {
  std::size_t set = 0;          // the set's number, or 0 for a file alone
  PathString file;              // the file (the set's first one met)
  PaletteOrder order{};         // order[new slot] = old slot
  std::vector<PaletteColor> after;  // the new palette's colours
};

// One palette file of the run.
struct PaletteFileJob {
  PathString path;              // as given
  PaletteFileResult result = PaletteFileResult::kLeftAlone;
  PaletteFileVerdict verdict = PaletteFileVerdict::kNone;
  FileError error;              // for kFailed, and kLeftAlone of a file not read
  Landing landing = Landing::kOldBytes;
  PathString kept;              // for Landing::kKept
  bool parsed = false;          // read and parsed: format and palette hold
  PaletteFile palette;
  std::vector<std::uint8_t> bytes;  // its bytes as read
  FileStamp stamp;              // the version read
  Folder folder;                // where it lies, and its name there
  PathString name;
  std::vector<PaletteMatch> matches;  // distinct sets and files alone, in the order met
  PathString not_sorted;        // for kSetNotSorted: a file of its set that was not sorted
};

// Where a run hands what it tells: each call does nothing unless a sink
// says otherwise, so a sink overrides only what it shows.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // count more files were found (for a progress line).
  virtual void FilesFound(std::size_t /*count*/) {}
  // A set was formed; before any outcome of its files.
  virtual void SetFormed(const SetInfo& /*set*/) {}
  // What became of one file, in the order the files were found.
  virtual void FileDone(const FileOutcome& /*outcome*/) {}
  // What became of one palette file, in the order they were given: after
  // every file's outcome, before the end.
  virtual void PaletteFileDone(const PaletteFileJob& /*job*/) {}
  // Once, at the end, even of a run that stopped.
  virtual void Finished(const RunSummary& /*summary*/) {}
  // Something the run says once, outside any file's outcome.
  virtual void Notice(const RunNotice& /*notice*/) {}
  // Whether each outcome handed to FileDone carries its plan
  // (FileOutcome::plan). A run keeps the plan of every file it has not yet
  // handed out, some 4 KiB each, so a sink that shows no palettes says no.
  virtual bool WantsPlans() const { return false; }
};

#endif  // PALSORT_RUN_REPORT_SINK_H_
