#include "run/arrivals.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"
#include "testing/gone_process.h"

namespace {

// What the run meets as each file the sweep found arrives: an outcome the
// sweep knew is told and the file not looked at; a temporary file of a
// writer gone is removed (unless the run only checks) and told, and never
// looked at; a plain file is looked at, with nothing told.
TEST(ArrivalsTest, MeetFoundTellsWhatTheRunIsToDo) {
  const struct {
    const char* what;
    bool known;
    bool temporary;
    bool change;
    bool look;
    bool told;
    bool notice;
  } cases[] = {
      {"a link the sweep knows", true, false, true, false, true, false},
      {"a stale temporary file", false, true, true, false, false, true},
      {"a stale temporary file in a check", false, true, false, false, false, false},
      {"a file to look at", false, false, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    PathKind kind;
    Folder folder;
    PathString name;
    FileError error;
    ASSERT_EQ(OpenPath(temp.path().c_str(), &kind, &folder, &name, &error), 0);
    Arrivals arrivals = StartArrivals({}, SweepOptions{}, true, c.change);
    FoundFile found;
    found.route = AddRoot(&arrivals.routes, folder, true);
    found.name = c.temporary ? ".palsort-" + std::to_string(GonePid()) + "-Zz09aB" : "a.bmp";
    found.shown = temp.Path(found.name);
    found.temporary = c.temporary;
    found.known = c.known;
    found.outcome = Outcome::kLeftAlone;
    found.error = FileError{FileProblem::kLink};
    const std::string path = temp.Write(found.name, Bytes{1, 2, 3});
    const Arrival arrival = MeetFound(&arrivals, found);
    EXPECT_EQ(arrival.look, c.look);
    EXPECT_EQ(arrival.told, c.told);
    if (c.told) {
      EXPECT_EQ(arrival.outcome.path, found.shown);
      EXPECT_EQ(arrival.outcome.outcome, Outcome::kLeftAlone);
      EXPECT_EQ(arrival.outcome.error.problem, FileProblem::kLink);
    }
    ASSERT_EQ(arrival.notices.size(), c.notice ? 1u : 0u);
    if (c.notice) {
      EXPECT_EQ(arrival.notices[0].kind, NoticeKind::kLeftoverRemoved);
      EXPECT_EQ(arrival.notices[0].path, found.shown);
    }
    EXPECT_EQ(access(path.c_str(), F_OK) != 0, c.notice) << "removed, or left";
  }
}

}  // namespace
