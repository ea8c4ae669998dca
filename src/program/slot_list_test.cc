#include "program/slot_list.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct SlotListCase {
  const char* text;
  int result;
  std::string slots;  // the slots set, as "0 246 ..."
};

std::string Listed(const KeptSlots& slots) {
  std::string text;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) continue;
    if (!text.empty()) text += ' ';
    text += std::to_string(i);
  }
  return text;
}

TEST(SlotListTest, ParsesNumbersAndRangesAndRefusesEverythingElse) {
  const SlotListCase cases[] = {
      {"0", 0, "0"},
      {"255", 0, "255"},
      {"0-3,250-255", 0, "0 1 2 3 250 251 252 253 254 255"},
      {"7-7", 0, "7"},
      {"5,3,5", 0, "3 5"},
      {"007", 0, "7"},
      {"", -1, ""},
      {"256", -1, ""},
      {"99999999999999999999", -1, ""},
      {"x", -1, ""},
      {"5-2", -1, ""},
      {"1,", -1, ""},
      {",1", -1, ""},
      {"1,,2", -1, ""},
      {"1-", -1, ""},
      {"-1", -1, ""},
      {"1-2-3", -1, ""},
      {" 1", -1, ""},
      {"1 ", -1, ""},
      {"0x10", -1, ""},
  };
  for (const SlotListCase& c : cases) {
    KeptSlots slots;
    EXPECT_EQ(ParseSlotList(c.text, std::char_traits<char>::length(c.text), &slots), c.result) << c.text;
    EXPECT_EQ(Listed(slots), c.slots) << c.text;
  }
}

TEST(SlotListTest, WideTextAndNoByteBeyondSize) {
  KeptSlots slots;
  EXPECT_EQ(ParseSlotList(L"0-9,246-255", 11, &slots), 0);
  EXPECT_EQ(slots.count(), 20u);
  // Only the first size characters are read: "12" of "123".
  KeptSlots first;
  EXPECT_EQ(ParseSlotList("123", 2, &first), 0);
  EXPECT_EQ(Listed(first), "12");
}

}  // namespace
