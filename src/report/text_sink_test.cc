#include "report/text_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// What the sink says of what a run tells it, at the given verbosity.
template <typename Tell>
std::string Said(Verbosity verbosity, bool by_sets, const Tell& tell) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  TextSink sink;
  sink.out = out;
  sink.verbosity = verbosity;
  sink.by_sets = by_sets;
  sink.paths = {"art", "my art"};  // as named, for a run that finds no file
  tell(sink);
  std::fclose(out);
  std::string said(text, size);
  std::free(text);
  return said;
}

// What the sink says of one outcome.
std::string Said(const FileOutcome& report, Verbosity verbosity) {
  return Said(verbosity, false, [&](ReportSink& sink) { sink.FileDone(report); });
}

FileOutcome Failed(Landing landing, std::string kept = "") {
  FileOutcome report;
  report.path = "a.bmp";
  report.outcome = Outcome::kFailed;
  report.error = FileError{FileProblem::kSystem, "write", EIO};
  report.landing = landing;
  report.kept = std::move(kept);
  return report;
}

// A failed rewrite says where the file's bytes are when that is not simply
// the file as it was.
TEST(ReportTest, FailuresSayWhereTheBytesAre) {
  FileOutcome link;
  link.path = "l.bmp";
  link.outcome = Outcome::kLeftAlone;
  link.error = FileError{FileProblem::kLink};
  const struct {
    const char* what;
    FileOutcome report;
    Verbosity verbosity;
    std::string said;
  } cases[] = {
      {"old bytes", Failed(Landing::kOldBytes), Verbosity::kQuiet, "palsort: a.bmp: Input/output error\n"},
      {"new bytes", Failed(Landing::kNewBytes), Verbosity::kQuiet,
       "palsort: a.bmp: Input/output error; the file holds its sorted bytes, which may not yet be safe from a "
       "power loss\n"},
      {"kept", Failed(Landing::kKept, "dir/.palsort-undo-Xy12ab-a b.bmp"), Verbosity::kQuiet,
       "palsort: a.bmp: Input/output error; its other version is kept in 'dir/.palsort-undo-Xy12ab-a b.bmp'\n"},
      {"link, quiet", link, Verbosity::kNormal, ""},
      {"link, verbose", link, Verbosity::kVerbose, "palsort: l.bmp: a symbolic link, not followed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Said(c.report, c.verbosity), c.said);
  }
}

FileOutcome Sorted(const char* path, std::size_t set, Outcome outcome = Outcome::kSorted) {
  FileOutcome report;
  report.path = path;
  report.outcome = outcome;
  report.set = set;
  return report;
}

// A run over sets names each set, and each file's line says its set.
TEST(TextSinkTest, SetsAreNamedWithVerbose) {
  RunSummary summary;
  summary.by_sets = true;
  summary.sorted = 3;
  summary.in_order = 1;
  summary.sets = 1;
  summary.alone = 1;
  auto tell = [&](ReportSink& sink) {
    sink.SetFormed(SetInfo{1, 3, "a b.bmp"});
    sink.FileDone(Sorted("a b.bmp", 1));
    sink.FileDone(Sorted("c.bmp", 1, Outcome::kInOrder));
    sink.FileDone(Sorted("d.bmp", 1));
    sink.FileDone(Sorted("e.bmp", kNoSet));
    sink.Finished(summary);
  };
  EXPECT_EQ(Said(Verbosity::kVerbose, true, tell),
            "palsort: set 1: 3 files that share a palette, the first 'a b.bmp'\n"
            "palsort: 'a b.bmp': sorted, in set 1\n"
            "palsort: c.bmp: already in order, in set 1\n"
            "palsort: d.bmp: sorted, in set 1\n"
            "palsort: e.bmp: sorted, alone\n"
            "palsort: 3 sorted: 1 set of files that share a palette, 1 file alone; 1 already in order, 0 left "
            "alone, 0 failed\n");
  EXPECT_EQ(Said(Verbosity::kNormal, true, tell), "");
  summary.sets = 2;
  summary.alone = 0;
  summary.sorted = 4;
  summary.in_order = 0;
  EXPECT_EQ(Said(Verbosity::kVerbose, true, [&](ReportSink& sink) { sink.Finished(summary); }),
            "palsort: 4 sorted: 2 sets of files that share a palette, 0 files alone; 0 already in order, 0 left "
            "alone, 0 failed\n");
  // Without any set, every file was alone, and nothing says so.
  summary.sets = 0;
  summary.alone = 4;
  EXPECT_EQ(Said(Verbosity::kVerbose, true,
                 [&](ReportSink& sink) {
                   sink.FileDone(Sorted("e.bmp", kNoSet));
                   sink.Finished(summary);
                 }),
            "palsort: e.bmp: sorted\npalsort: 4 sorted, 0 already in order, 0 left alone, 0 failed\n");
}

// A set left whole is told once, whatever the verbosity but silence; its
// files only with -v.
TEST(TextSinkTest, SetLeftWholeIsToldOnce) {
  RunNotice notice;
  notice.set = SetInfo{2, 40, "x/a.bmp"};
  notice.open_file_limit = 64;
  FileOutcome file = Sorted("x/a.bmp", 2, Outcome::kFailed);
  file.error = FileError{FileProblem::kLeftWithSet};
  auto tell = [&](ReportSink& sink) {
    sink.Notice(notice);
    sink.FileDone(file);
  };
  const std::string told =
      "palsort: set 2 (40 files, the first x/a.bmp) left as it is: its files lie in more folders named on the "
      "command line than palsort may hold open at once (limit of open files 64); name fewer, or raise the limit "
      "(ulimit -n)\n";
  EXPECT_EQ(Said(Verbosity::kQuiet, true, tell), told);
  EXPECT_EQ(Said(Verbosity::kVerbose, true, tell), told + "palsort: x/a.bmp: left as it is with the rest of its set\n");
}

// What mending a stopped run's leftovers tells: a file restored even when
// quiet, before its own outcome; a leftover removed only with -v; a copy
// that cannot be trusted named as such; the restored files counted in the
// summary.
TEST(TextSinkTest, MendingIsTold) {
  FileOutcome restored = Sorted("a.bmp", kNoSet, Outcome::kRestored);
  restored.kept = "d/.palsort-undo-1-x-a.bmp";
  FileOutcome untrusted = Failed(Landing::kKept, "d/.palsort-undo-2-y-b.bmp");
  untrusted.path = "b.bmp";
  untrusted.error = FileError{FileProblem::kUntrustedCopy};
  RunNotice removed;
  removed.kind = NoticeKind::kLeftoverRemoved;
  removed.path = "d/.palsort-3-z";
  RunSummary summary;
  summary.sorted = 1;
  summary.failed = 1;
  summary.restored = 1;
  auto tell = [&](ReportSink& sink) {
    sink.Notice(removed);
    sink.FileDone(restored);
    sink.FileDone(Sorted("a.bmp", kNoSet));
    sink.FileDone(untrusted);
    sink.Finished(summary);
  };
  const std::string untrusted_line =
      "palsort: b.bmp: not sorted: an interrupted write left an undo copy that cannot be trusted (another owner, "
      "size or kind than palsort's own): d/.palsort-undo-2-y-b.bmp; both are left as they are\n";
  EXPECT_EQ(Said(Verbosity::kQuiet, false, tell),
            "palsort: a.bmp: restored from an interrupted write\n" + untrusted_line);
  EXPECT_EQ(Said(Verbosity::kVerbose, false, tell),
            "palsort: d/.palsort-3-z: removed: a temporary file of palsort's left by an interrupted run\n"
            "palsort: a.bmp: restored from an interrupted write\npalsort: a.bmp: sorted\n" +
                untrusted_line +
                "palsort: 1 sorted, 0 already in order, 0 left alone, 1 failed; 1 restored from an interrupted "
                "write\n");
}

// A check that went to its end says so when nothing, bitmap or palette
// file, would change or failed; nothing else does.
TEST(ReportTest, NothingToDoOnlyWhenACheckFindsNothing) {
  RunSummary tidy;
  tidy.check_only = true;
  tidy.in_order = 3;
  const auto with = [&](auto change) {
    RunSummary summary = tidy;
    change(&summary);
    return summary;
  };
  const struct {
    const char* what;
    RunSummary summary;
    std::string said;
    std::string line = said.empty() ? "" : "palsort: " + said + "\n";  // at the end of the run
  } cases[] = {
      {"check", tidy, "3 files in order"},
      {"one file", with([](RunSummary* s) { s->in_order = 1; }), "1 file in order"},
      {"a sort", with([](RunSummary* s) { s->check_only = false; }), ""},
      {"a file to sort", with([](RunSummary* s) { s->would_sort = 1; }), ""},
      {"a failure", with([](RunSummary* s) { s->failed = 1; }), ""},
      {"stopped", with([](RunSummary* s) { s->stopped = true; }), "", "palsort: failed\n"},
      {"a palette file to sort", with([](RunSummary* s) { s->palette_files.would_sort = 1; }), ""},
      {"a palette file failed", with([](RunSummary* s) { s->palette_files.failed = 1; }), ""},
      {"no file found", with([](RunSummary* s) { s->in_order = 0; }), "no BMP or PNG files found in art, 'my art'"},
      // A check over no bitmap at all (a text file named, left alone) has
      // no file in order to count.
      {"no bitmap", with([](RunSummary* s) { s->in_order = 0, s->left_alone = 1; }), ""},
      {"no file found by a sort", with([](RunSummary* s) { s->in_order = 0, s->check_only = false; }),
       "no BMP or PNG files found in art, 'my art'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NothingToDoText(c.summary, Language::kEnglish, {"art", "my art"}), c.said) << c.what;
    EXPECT_EQ(Said(Verbosity::kNormal, false, [&](ReportSink& sink) { sink.Finished(c.summary); }),
              c.line)
        << c.what;
  }
  EXPECT_EQ(Said(Verbosity::kQuiet, false, [&](ReportSink& sink) { sink.Finished(tidy); }), "");
}

}  // namespace
