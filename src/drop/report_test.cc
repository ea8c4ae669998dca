#include "drop/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// What the reporter says of one finished report, at the given verbosity.
std::string Said(const FileReport& report, Verbosity verbosity) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  Reporter reporter;
  reporter.out = out;
  reporter.verbosity = verbosity;
  SortRun run;
  AddReport(&run, report);
  ReportFinished(&reporter, &run);
  std::fclose(out);
  std::string said(text, size);
  std::free(text);
  return said;
}

FileReport Failed(Landing landing, std::string kept = "") {
  FileReport report;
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
  FileReport link;
  link.path = "l.bmp";
  link.outcome = Outcome::kLeftAlone;
  link.error = FileError{FileProblem::kLink};
  const struct {
    const char* what;
    FileReport report;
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

}  // namespace
