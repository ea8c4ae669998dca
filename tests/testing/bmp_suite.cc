#include "testing/bmp_suite.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "testing/bmp_picture.h"

namespace fs = std::filesystem;

bool HaveBmpSuite() { return fs::is_directory(PALSORT_BMPSUITE_DIR); }

NamedFiles CopyBmpSuite(const TempFolder& folder) {
  NamedFiles files;
  for (const char* group : {"g", "q", "b", "x"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(PALSORT_BMPSUITE_DIR) / group)) {
      const std::string name = std::string(group) + "-" + entry.path().filename().string();
      files.emplace_back(name, ReadFileBytes(entry.path().string()));
      folder.Write(name, files.back().second);
    }
  }
  EXPECT_GT(files.size(), 50u);
  return files;
}

void ExpectBmpSuiteResult(const TempFolder& folder, const NamedFiles& files, bool low_depths) {
  // The 8-bit files a viewer shows in full. Left out: RLE8 files that skip
  // pixels (q/pal8rlecut, q/pal8rletrns), the 16-byte OS/2 header
  // (q/pal8os2v2-16) and every damaged file in b/.
  static const std::set<std::string> rewritten = {
      "g-pal8-0.bmp", "g-pal8.bmp", "g-pal8gs.bmp", "g-pal8nonsquare.bmp", "g-pal8os2.bmp", "g-pal8rle.bmp",
      "g-pal8topdown.bmp", "g-pal8v4.bmp", "g-pal8v5.bmp", "g-pal8w124.bmp", "g-pal8w125.bmp", "g-pal8w126.bmp",
      "q-pal8offs.bmp", "q-pal8os2-hs.bmp", "q-pal8os2-sz.bmp", "q-pal8os2sp.bmp", "q-pal8os2v2-40sz.bmp",
      "q-pal8os2v2-sz.bmp", "q-pal8os2v2.bmp", "q-pal8oversizepal.bmp"};
  // The 1-, 2- and 4-bit files that need sorting. g/pal1, g/pal1bg and
  // q/pal1p1 are in order already and stay as they are; the RLE4 files that
  // skip pixels (q/pal4rlecut, q/pal4rletrns), the Huffman one
  // (q/pal1huffmsb) and the damaged ones (b/badrle4*) are left alone.
  static const std::set<std::string> low_rewritten = {"g-pal1wb.bmp",   "g-pal4.bmp", "g-pal4gs.bmp",
                                                      "g-pal4rle.bmp",  "q-pal2.bmp", "q-pal2color.bmp"};
  for (const auto& [name, original] : files) {
    SCOPED_TRACE(name);
    const Bytes now = ReadFileBytes(folder.Path(name));
    if (!rewritten.count(name) && !(low_depths && low_rewritten.count(name))) {
      EXPECT_EQ(now, original);
      continue;
    }
    EXPECT_EQ(now.size(), original.size());
    EXPECT_NE(now, original);
    const auto before = DecodePicture(original), after = DecodePicture(now);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(SamePictureProblem(*before, *after), "");
    EXPECT_EQ(PaletteOrderProblem(*after), "");
    if (name == "g-pal8-0.bmp") {
      EXPECT_EQ(now, ExchangeSorted(original));
    }
  }
  EXPECT_EQ(folder.Names().size(), files.size());
}
