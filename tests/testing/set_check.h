// What a run over a set of files that share a palette must leave: one
// palette for all of them, ordered by their use together, and every
// picture as it was.
#ifndef PALSORT_TESTING_SET_CHECK_H_
#define PALSORT_TESTING_SET_CHECK_H_

#include <string>
#include <vector>

#include "testing/bitmap_fixture.h"

// Empty when after (the files of one set, afterwards) meets what before (the
// same files before, with one palette, or its entries in other orders) asks
// for; otherwise says what is
// wrong: every file shows the same colours as before; all share one
// palette; each slot in kept holds its old entry, and pixels of a kept slot
// keep their index; the other slots, lowest first, hold entries in order of
// their use over all the files (equal use keeping the old order), and those
// that no pixel uses are zero bytes. Slots of kept past the palette do not
// matter.
std::string SharedSetProblem(const std::vector<Bytes>& before, const std::vector<Bytes>& after,
                             const std::vector<int>& kept = {});

#endif  // PALSORT_TESTING_SET_CHECK_H_
