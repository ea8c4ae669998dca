// The public BMP suite as a test fixture: its files copied into a folder,
// and what palsort must have made of them.
#ifndef PALSORT_TESTING_BMP_SUITE_H_
#define PALSORT_TESTING_BMP_SUITE_H_

#include <string>
#include <utility>
#include <vector>

#include "testing/bitmap_fixture.h"
#include "testing/temp_folder.h"

using NamedFiles = std::vector<std::pair<std::string, Bytes>>;

// Whether the suite is at hand (PALSORT_BMPSUITE_DIR).
bool HaveBmpSuite();

// Copies every file of the suite into folder, flat ("g-pal8.bmp" for
// g/pal8.bmp), and returns them with their bytes.
NamedFiles CopyBmpSuite(const TempFolder& folder);

// Checks the files in folder after palsort swept it, each sorted alone: the
// 8-bit files that paint every pixel (with low_depths, the 1-, 2- and 4-bit
// ones too) are rewritten, same length, same picture, palette in order of
// use (g/pal8-0.bmp exactly as the exchange sort says), but for those in
// order already; every other file is byte for byte as it was; no file came
// or went.
void ExpectBmpSuiteResult(const TempFolder& folder, const NamedFiles& files, bool low_depths);

#endif  // PALSORT_TESTING_BMP_SUITE_H_
