#include "run/outcomes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What a sink was handed, in order.
class Recorder : public ReportSink {
 public:
  void FileDone(const FileOutcome& outcome) override { done.push_back(outcome); }
  std::vector<FileOutcome> done;
};

FileOutcome Of(Outcome outcome) {
  FileOutcome settled;
  settled.outcome = outcome;
  return settled;
}

// Outcomes settled out of order reach the sink in the order the files were
// found, each under its own path, and a file named again gets its leader's
// outcome when the leader's is settled.
TEST(OutcomeQueueTest, HandsOutInTheOrderFound) {
  Recorder sink;
  OutcomeQueue queue = MakeOutcomeQueue(&sink);
  const std::size_t a = AddPending(&queue, "a.bmp");
  const std::size_t b = AddPending(&queue, "b.bmp");
  const std::size_t again = AddPending(&queue, "./a.bmp");
  Follow(&queue, again, a);
  Settle(&queue, b, Of(Outcome::kInOrder));
  EXPECT_TRUE(sink.done.empty()) << "handed out before the file found first";
  Settle(&queue, {Settled{a, Of(Outcome::kSorted)}});
  FileOutcome known = Of(Outcome::kLeftAlone);
  known.path = "link.bmp";
  AddSettled(&queue, known);
  ASSERT_EQ(sink.done.size(), 4u);
  const struct {
    const char* path;
    Outcome outcome;
  } expected[] = {{"a.bmp", Outcome::kSorted},
                  {"b.bmp", Outcome::kInOrder},
                  {"./a.bmp", Outcome::kSorted},
                  {"link.bmp", Outcome::kLeftAlone}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sink.done[i].path, expected[i].path);
    EXPECT_EQ(sink.done[i].outcome, expected[i].outcome) << expected[i].path;
  }
  EXPECT_EQ(queue.summary.sorted, 2u);
  EXPECT_EQ(queue.summary.in_order, 1u);
  EXPECT_EQ(queue.summary.left_alone, 1u);
}

// A file refused, or protected on purpose, is left alone; any other trouble
// fails it; either way in the set it was of.
TEST(OutcomeQueueTest, TroubleOutcomeTellsLeftAloneFromFailed) {
  const struct {
    const char* what;
    FileTrouble trouble;
    Outcome outcome;
  } cases[] = {
      {"refused", FileTrouble{Refusal::kNotBmp, FileError{}}, Outcome::kLeftAlone},
      {"not a regular file", FileTrouble{Refusal::kNone, FileError{FileProblem::kNotRegular}}, Outcome::kLeftAlone},
      {"read-only", FileTrouble{Refusal::kNone, FileError{FileProblem::kReadOnly}}, Outcome::kLeftAlone},
      {"another's hard link", FileTrouble{Refusal::kNone, FileError{FileProblem::kForeignHardLink}},
       Outcome::kLeftAlone},
      {"changed", FileTrouble{Refusal::kNone, FileError{FileProblem::kChanged}}, Outcome::kFailed},
      {"left with its set", FileTrouble{Refusal::kNone, FileError{FileProblem::kLeftWithSet}}, Outcome::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FileOutcome outcome = TroubleOutcome(c.trouble, 3);
    EXPECT_EQ(outcome.outcome, c.outcome);
    EXPECT_EQ(outcome.refusal, c.trouble.refusal);
    EXPECT_EQ(outcome.error.problem, c.trouble.error.problem);
    EXPECT_EQ(outcome.set, 3u);
    EXPECT_EQ(outcome.plan, nullptr);
  }
}

}  // namespace
