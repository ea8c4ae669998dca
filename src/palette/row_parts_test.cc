#include "palette/row_parts.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "palette/test_task_runner.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct SharedCase {
  const char* what;
  std::size_t width, gap, rows, workers;
  std::size_t parts;  // what RowPartCount gives
};

// Rows shared out among threads, in parts that do not divide the rows
// evenly: the counts and the bytes of one plain pass, the gaps between rows
// neither counted nor written.
TEST(RowPartsTest, SharedRowsMatchOnePlainPass) {
  const SharedCase cases[] = {
      {"just below the threshold", kSharedRowBytes / 64 - 1, 3, 64, 8, 1},
      {"at the threshold, rows left over", 1021, 3, kSharedRowBytes / 1021 + 1, 8, 4},
      {"as many parts as workers", 4099, 1, 1027, 3, 3},
      {"at most kMaxRowParts", 8191, 5, 1031, 16, kMaxRowParts},
      {"fewer rows than parts", kSharedRowBytes, 2, 3, 8, 3},
      {"one row is never shared", 3 * kSharedRowBytes, 0, 1, 8, 1},
  };
  std::mt19937 rng(11);
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TaskRunner runner = ThreadedTestRunner(c.workers);
    ASSERT_EQ(RowPartCount(runner, c.width, c.rows), c.parts);
    const std::size_t stride = c.width + c.gap;
    Bytes rows(stride * c.rows, 0xa5);  // the gaps hold 0xa5 throughout
    ColorUseCount plain{};
    for (std::size_t row = 0; row < c.rows; ++row) {
      for (std::size_t x = 0; x < c.width; ++x) {
        rows[row * stride + x] = static_cast<std::uint8_t>(rng() % 200);
        ++plain[rows[row * stride + x]];
      }
    }
    RemapTable remap;
    for (std::size_t i = 0; i < remap.size(); ++i) remap[i] = static_cast<std::uint8_t>(rng());
    Bytes remapped = rows;
    for (std::size_t row = 0; row < c.rows; ++row) {
      for (std::size_t x = 0; x < c.width; ++x) remapped[row * stride + x] = remap[rows[row * stride + x]];
    }

    const std::size_t calls = ThreadedTestRunnerCalls();
    ColorUseCount counts{};
    AddIndexCountsShared(rows.data(), c.width, stride, c.rows, &counts, runner);
    EXPECT_EQ(counts, plain);
    RemapIndicesShared(rows.data(), c.width, stride, c.rows, remap, runner);
    EXPECT_TRUE(rows == remapped);
    // The runner is asked only when the rows are shared out.
    EXPECT_EQ(ThreadedTestRunnerCalls() - calls, c.parts > 1 ? 2u : 0u);
    // Without a runner's threads, the same.
    EXPECT_EQ(RowPartCount(TaskRunner{}, c.width, c.rows), 1u);
  }
}

}  // namespace
