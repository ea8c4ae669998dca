#include "platform/process.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

// The size of the process's table of open files, as the system tells it.
std::size_t DescriptorTableSize() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("FDSize:", 0) == 0) return std::stoul(line.substr(7));
  }
  return 0;
}

// How many descriptors the process holds open (the listing's own among them).
std::size_t OpenDescriptors() {
  const std::filesystem::directory_iterator listing("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(listing), end(listing)));
}

// Room made for many files leaves the table that large and no descriptor
// open; a count past the limit is held to it.
TEST(ReserveOpenFilesTest, GrowsTheTableAndLeavesNothingOpen) {
  const std::size_t before = DescriptorTableSize();
  if (before == 0) GTEST_SKIP() << "the system does not tell the size of the table of open files";
  const std::size_t open = OpenDescriptors();
  const std::size_t wanted = std::min(before * 4, OpenFileLimit());
  ReserveOpenFiles(wanted);
  EXPECT_GE(DescriptorTableSize(), wanted);
  EXPECT_EQ(OpenDescriptors(), open);
  ReserveOpenFiles(OpenFileLimit() + 100);
  EXPECT_EQ(OpenDescriptors(), open);
}

}  // namespace
