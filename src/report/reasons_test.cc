#include "report/reasons.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

// Every refusal and problem has a code of its own, and a message that is
// not the bare "failed" (but those told in the system's words).
TEST(ReasonsTest, EveryRowHasItsOwnCodeAndMessage) {
  std::set<std::string> codes;
  for (std::size_t i = 1; i < kReasonCount; ++i) {
    const ReasonRow& row = ReasonAt(i);
    ASSERT_NE(row.code, nullptr) << i;
    EXPECT_TRUE(codes.insert(row.code).second) << row.code;
    for (char c : std::string(row.code)) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << row.code;
    if (row.problem != FileProblem::kSystem && row.problem != FileProblem::kNotFound) {
      EXPECT_NE(row.message, Message::kFailure) << row.code;
    }
  }
  EXPECT_EQ(ReasonAt(0).code, nullptr);
}

// A refusal speaks before a problem; a problem's row is its own.
TEST(ReasonsTest, RowsAreFoundByRefusalThenProblem) {
  EXPECT_STREQ(ReasonCode(Refusal::kDamaged, FileError{FileProblem::kReadOnly}), "damaged");
  EXPECT_STREQ(ReasonCode(Refusal::kNone, FileError{FileProblem::kReadOnly}), "read_only");
  EXPECT_STREQ(ReasonCode(Refusal::kNone, FileError{FileProblem::kLeftWithSet}), "left_with_set");
  EXPECT_EQ(ReasonCode(Refusal::kNone, FileError{}), nullptr);
  EXPECT_EQ(ReasonText(Refusal::kNone, FileError{FileProblem::kUntrustedCopy}, "'x.bmp~'", Language::kEnglish),
            "not sorted: an interrupted write left an undo copy that cannot be trusted (another owner, size or kind "
            "than palsort's own): 'x.bmp~'; both are left as they are");
  EXPECT_EQ(ReasonText(Refusal::kNone, FileError{FileProblem::kSystem, "open", 2}, "", Language::kLocale),
            DescribeSystemError(2));
}

// The manual page lists every code a user's script may meet.
TEST(ReasonsTest, EveryCodeIsInTheManualPage) {
  std::ifstream manual(PALSORT_MANUAL_PAGE);
  ASSERT_TRUE(manual) << PALSORT_MANUAL_PAGE;
  const std::string text((std::istreambuf_iterator<char>(manual)), std::istreambuf_iterator<char>());
  for (std::size_t i = 1; i < kReasonCount; ++i) {
    EXPECT_NE(text.find(std::string(".B ") + ReasonAt(i).code + "\n"), std::string::npos) << ReasonAt(i).code;
  }
}
