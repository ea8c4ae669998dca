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
  tell(TextSinkOf(&sink));
  std::fclose(out);
  std::string said(text, size);
  std::free(text);
  return said;
}

// What the sink says of one outcome.
std::string Said(const FileOutcome& report, Verbosity verbosity) {
  return Said(verbosity, false, [&](const ReportSink& sink) { sink.file_done(sink.context, report); });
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
  auto tell = [&](const ReportSink& sink) {
    sink.set_formed(sink.context, SetInfo{1, 3, "a b.bmp"});
    sink.file_done(sink.context, Sorted("a b.bmp", 1));
    sink.file_done(sink.context, Sorted("c.bmp", 1, Outcome::kInOrder));
    sink.file_done(sink.context, Sorted("d.bmp", 1));
    sink.file_done(sink.context, Sorted("e.bmp", kNoSet));
    sink.finished(sink.context, summary);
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
  EXPECT_EQ(Said(Verbosity::kVerbose, true, [&](const ReportSink& sink) { sink.finished(sink.context, summary); }),
            "palsort: 4 sorted: 2 sets of files that share a palette, 0 files alone; 0 already in order, 0 left "
            "alone, 0 failed\n");
  // Without any set, every file was alone, and nothing says so.
  summary.sets = 0;
  summary.alone = 4;
  EXPECT_EQ(Said(Verbosity::kVerbose, true,
                 [&](const ReportSink& sink) {
                   sink.file_done(sink.context, Sorted("e.bmp", kNoSet));
                   sink.finished(sink.context, summary);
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
  file.left_whole = true;
  auto tell = [&](const ReportSink& sink) {
    sink.notice(sink.context, notice);
    sink.file_done(sink.context, file);
  };
  const std::string told =
      "palsort: set 2 (40 files, the first x/a.bmp) left as it is: its files lie in more folders named on the "
      "command line than palsort may hold open at once (limit of open files 64); name fewer, or raise the limit "
      "(ulimit -n)\n";
  EXPECT_EQ(Said(Verbosity::kQuiet, true, tell), told);
  EXPECT_EQ(Said(Verbosity::kVerbose, true, tell), told + "palsort: x/a.bmp: left as it is with the rest of its set\n");
}

}  // namespace
