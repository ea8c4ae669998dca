#include "report/json_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// n replacement characters (U+FFFD).
std::string Replaced(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "\xef\xbf\xbd";
  return text;
}

struct TextCase {
  const char* name;
  std::string bytes;
  std::string shown;   // the "path" a JSON reader gets
  bool with_bytes;     // whether "path_bytes" is there
};

class SetTextFieldCases : public testing::TestWithParam<TextCase> {};

// Whatever the bytes, the line is valid JSON, and a reader gets them back
// exactly: from "path" when they are UTF-8, else from "path_bytes".
TEST_P(SetTextFieldCases, WritesValidJsonThatKeepsEveryByte) {
  const TextCase& c = GetParam();
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  SetTextField(&object, "path", c.bytes);
  const nlohmann::ordered_json read = nlohmann::ordered_json::parse(object.dump());
  EXPECT_EQ(read.at("path").get<std::string>(), c.shown);
  EXPECT_EQ(read.contains("path_bytes"), c.with_bytes);
  if (c.with_bytes) {
    EXPECT_EQ(read.at("path_bytes").get<std::string>(), Base64(c.bytes));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetTextFieldCases,
    testing::Values(TextCase{"Ascii", "sprites/a.bmp", "sprites/a.bmp", false},
                    TextCase{"Japanese", "絵/猫.bmp", "絵/猫.bmp", false},
                    TextCase{"ControlsAreValidUtf8", "a\nb\x1b.bmp", "a\nb\x1b.bmp", false},
                    TextCase{"Latin1Byte", "caf\xe9.bmp", "caf\xef\xbf\xbd.bmp", true},
                    TextCase{"Overlong", "\xc0\xaf", Replaced(2), true},
                    TextCase{"Surrogate", "\xed\xa0\x80", Replaced(3), true},
                    TextCase{"PastU10FFFF", "\xf4\x90\x80\x80", Replaced(4), true},
                    TextCase{"CutShort", "a\xe3\x81", "a\xef\xbf\xbd\xef\xbf\xbd", true}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(Base64, EncodesTheRfcVectors) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64(std::string_view("\xff\xfe\x00", 3)), "//4A");
}

TEST(SlotMap, GivesEachOldSlotItsNewSlot) {
  PaletteOrder order{};
  for (int i = 0; i < 256; ++i) order[i] = static_cast<std::uint8_t>(i);
  // New slot 0 holds old slot 2, new 1 old 0, new 2 old 1.
  order[0] = 2;
  order[1] = 0;
  order[2] = 1;
  EXPECT_EQ(SlotMap(order, 4), nlohmann::ordered_json::parse("[1, 2, 0, 3]"));
}

TEST(PaletteColors, WritesEachEntryAsHex) {
  const std::uint8_t entries[] = {0, 0, 255, 0, 0x10, 0x20, 0x30, 0};
  EXPECT_EQ(PaletteColors(entries, 2, 4), nlohmann::ordered_json::parse(R"(["#ff0000", "#302010"])"));
}

}  // namespace
