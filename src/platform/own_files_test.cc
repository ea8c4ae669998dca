#include "platform/own_files.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct NameCase {
  const char* name;
  OwnFileKind kind;
  std::uint64_t process;
  UndoRecord record;
  const char* original;
};

// The names of palsort's own files (POSIX forms), and names like them that
// are another program's, an earlier version's, or kept for the user.
TEST(OwnFilesTest, NamesTakenApart) {
  const NameCase cases[] = {
      {".palsort-123-aB3dE9", OwnFileKind::kTemporary, 123, {}, ""},
      {".palsort-4194304-Zz", OwnFileKind::kTemporary, 4194304, {}, ""},
      {".palsort-undo-123-aB3dE9-1078-2049-77-a.bmp", OwnFileKind::kUndoCopy, 123, {1078, 2049, 77}, "a.bmp"},
      {"palsort-undo-123-aB3dE9-1078-2049-77-a.bmp", OwnFileKind::kUndoCopy, 123, {1078, 2049, 77}, "a.bmp"},
      {".palsort-undo-1-x-0-0-0-x-y-z.bmp", OwnFileKind::kUndoCopy, 1, {0, 0, 0}, "x-y-z.bmp"},
      {".palsort-undo-1-x-18446744073709551615-0-0-a", OwnFileKind::kUndoCopy, 1, {UINT64_MAX, 0, 0}, "a"},
      // Not palsort's own, or nothing a later run touches.
      {"a.bmp", OwnFileKind::kNone, 0, {}, ""},
      {".palsort-aB3dE9", OwnFileKind::kNone, 0, {}, ""},          // an earlier version's
      {".palsort-undo-aB3dE9-a.bmp", OwnFileKind::kNone, 0, {}, ""},  // an earlier version's
      {".palsort-kept-123-aB3dE9-a.bmp", OwnFileKind::kNone, 0, {}, ""},
      {".palsort-123", OwnFileKind::kNone, 0, {}, ""},
      {".palsort-123-", OwnFileKind::kNone, 0, {}, ""},
      {".palsort--aB3dE9", OwnFileKind::kNone, 0, {}, ""},
      {".palsort-123-abc.txt", OwnFileKind::kNone, 0, {}, ""},
      {".palsort-123-aB3dE9-more", OwnFileKind::kNone, 0, {}, ""},
      {".palsort-18446744073709551616-ab", OwnFileKind::kNone, 0, {}, ""},  // past 64 bits
      {"palsort-123-aB3dE9", OwnFileKind::kNone, 0, {}, ""},  // no dot: none of palsort's on POSIX
      {".palsort-undo-123-aB3dE9-1078-2049-77-", OwnFileKind::kNone, 0, {}, ""},
      {".palsort-undo-123-aB3dE9-1078-2049-a.bmp", OwnFileKind::kNone, 0, {}, ""},
      {".palsort-undo-123-aB3dE9-10x8-2049-77-a.bmp", OwnFileKind::kNone, 0, {}, ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const OwnFileName parsed = ParseOwnFileName(c.name);
    EXPECT_EQ(parsed.kind, c.kind);
    if (c.kind == OwnFileKind::kNone) continue;
    EXPECT_EQ(parsed.process, c.process);
    EXPECT_EQ(parsed.record, c.record);
    EXPECT_EQ(parsed.original, c.original);
  }
}

// An undo copy's name is made from the temporary name it had while it was
// being made, holds as much of its file's name as fits, and reads back as
// it was made; kept for the user, it loses its record.
TEST(OwnFilesTest, UndoCopyNamesReadBack) {
  const UndoRecord record{1078, 2049, 77};
  EXPECT_EQ(UndoCopyName(".palsort-123-aB3dE9", record, "a.bmp", true, 255),
            ".palsort-undo-123-aB3dE9-1078-2049-77-a.bmp");
  EXPECT_EQ(UndoCopyName(".palsort-123-aB3dE9", record, "a.bmp", false, 255),
            "palsort-undo-123-aB3dE9-1078-2049-77-a.bmp");
  const std::string long_name(300, 'n');
  const std::string cut = UndoCopyName(".palsort-123-aB3dE9", record, long_name, true, 255);
  EXPECT_EQ(cut.size(), 255u);
  const OwnFileName parsed = ParseOwnFileName(cut);
  EXPECT_EQ(parsed.kind, OwnFileKind::kUndoCopy);
  EXPECT_EQ(parsed.record, record);
  EXPECT_EQ(long_name.compare(0, parsed.original.size(), parsed.original), 0);
  EXPECT_EQ(KeptCopyName(".palsort-undo-123-aB3dE9-1078-2049-77-a-b.bmp"), ".palsort-kept-123-aB3dE9-a-b.bmp");
  EXPECT_EQ(KeptCopyName("palsort-undo-123-aB3dE9-1078-2049-77-a.bmp"), "palsort-kept-123-aB3dE9-a.bmp");
  EXPECT_EQ(ParseOwnFileName(KeptCopyName(cut)).kind, OwnFileKind::kNone);
  // Beside its file or in the temporary folder, it was made as the same
  // temporary file; a name that is no undo copy's has none.
  EXPECT_EQ(UndoTemporaryName(".palsort-undo-123-aB3dE9-1078-2049-77-a-b.bmp"), ".palsort-123-aB3dE9");
  EXPECT_EQ(UndoTemporaryName("palsort-undo-123-aB3dE9-1078-2049-77-a.bmp"), ".palsort-123-aB3dE9");
  EXPECT_EQ(UndoTemporaryName(cut), ".palsort-123-aB3dE9");
  EXPECT_EQ(UndoTemporaryName("palsort-kept-123-aB3dE9-a.bmp"), "palsort-kept-123-aB3dE9-a.bmp");
}

}  // namespace
