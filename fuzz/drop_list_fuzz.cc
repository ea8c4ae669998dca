// Arbitrary text through the command-line splitting: every path starts and
// ends inside the text, nothing is read or written outside it, and the text
// outside the consumed separators is unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "drop/drop_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  const std::string original(reinterpret_cast<const char*>(input), size);
  std::string text = original;
  const std::size_t length = std::char_traits<char>::length(text.c_str());
  const char* begin = text.data();
  for (char* path : SplitDropList(&text)) {
    if (path < begin || path > begin + length) std::abort();
    const std::size_t path_length = std::char_traits<char>::length(path);
    if (path + path_length > begin + length) std::abort();
  }
  // Only blanks, quotes and the byte after a closing quote become
  // terminators; nothing past the first terminator is touched.
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == original[i]) continue;
    if (i >= length || text[i] != '\0') std::abort();
  }
  const char* rest = SkipProgramName(original.c_str());
  if (rest < original.c_str() || rest > original.c_str() + length) std::abort();
  return 0;
}
