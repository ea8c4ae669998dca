#include "platform/rewrite_batch.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "platform/reading.h"
#include "testing/temp_folder.h"

namespace {

// The file at path, found as a run finds a path named on its command line,
// and its stamp as it is read.
void Locate(const std::string& path, Folder* folder, std::string* name, FileStamp* stamp) {
  PathKind kind;
  FileError error;
  ASSERT_EQ(OpenPath(path.c_str(), &kind, folder, name, &error), 0) << path;
  OwnedFile file;
  ASSERT_EQ(OpenForReading(*folder, *name, &file, stamp, &error), 0) << path;
}

// One file named twice in a batch. In the version its first rewrite was
// staged from, the second shares that rewrite and its result. In another
// version (another program wrote the file in between), the two must not be
// taken for one: the first, whose file changed, is refused, and the second,
// made from the file as it is now, is done.
TEST(RewriteBatchTest, AFileNamedAgainSharesAResultOnlyInTheSameVersion) {
  const Bytes first(8, 2), second(8, 3), theirs(12, 4);
  for (const bool written_between : {false, true}) {
    SCOPED_TRACE(written_between ? "written in between" : "the same version");
    TempFolder folder;
    const std::string path = folder.Write("a.bmp", Bytes(8, 1));
    Folder where;
    std::string name;
    FileStamp stamp;
    ASSERT_NO_FATAL_FAILURE(Locate(path, &where, &name, &stamp));
    RewriteBatch batch;
    OwnedFile none;
    AddRewrite(&batch, 0, where, name, stamp, &none, BytesInMemory(first.data(), first.size()));
    // Into the same file (the same inode), longer, so that its stamp
    // differs whatever the clock's grain.
    if (written_between) folder.Write("a.bmp", theirs);
    FileStamp again;
    ASSERT_NO_FATAL_FAILURE(Locate(path, &where, &name, &again));
    ASSERT_EQ(again == stamp, !written_between);
    AddRewrite(&batch, 1, where, name, again, &none, BytesInMemory(second.data(), second.size()));
    FlushBatch(&batch);

    ASSERT_EQ(batch.results.size(), 2u);
    const RewriteResult& one = batch.results[0].id == 0 ? batch.results[0] : batch.results[1];
    const RewriteResult& two = batch.results[0].id == 0 ? batch.results[1] : batch.results[0];
    ASSERT_EQ(one.id, 0u);
    ASSERT_EQ(two.id, 1u);
    if (written_between) {
      EXPECT_EQ(one.error.problem, FileProblem::kChanged);
      EXPECT_TRUE(Succeeded(two));
      EXPECT_EQ(ReadFileBytes(path), second);
    } else {
      EXPECT_TRUE(Succeeded(one));
      EXPECT_TRUE(Succeeded(two));
      EXPECT_EQ(ReadFileBytes(path), first);
    }
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bmp"});
  }
}

// Bytes made for a rewrite, on a stager or on the calling thread: once
// made they replace the file; when they cannot be made, the file stays as
// it was, with the maker's error as its result and nothing left beside it.
TEST(RewriteBatchTest, MadeBytesReplaceTheFileOrLeaveItAsItWas) {
  const Bytes old(8, 1), made(12, 5);
  for (const std::size_t stagers : {std::size_t{4}, std::size_t{0}}) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::to_string(stagers) + " stagers" + (fails ? ", the maker fails" : ""));
      TempFolder folder;
      const std::string path = folder.Write("a.bmp", old);
      Folder where;
      std::string name;
      FileStamp stamp;
      ASSERT_NO_FATAL_FAILURE(Locate(path, &where, &name, &stamp));
      RewriteBatch batch;
      batch.stagers = stagers;
      OwnedFile none;
      AddMadeRewrite(&batch, 7, where, name, stamp, &none, made.size(), [&](FileBytes* bytes, FileError* error) {
        if (fails) {
          *error = FileError{FileProblem::kTooLarge};
          return -1;
        }
        bytes->assign(made.begin(), made.end());
        return 0;
      });
      FlushBatch(&batch);

      ASSERT_EQ(batch.results.size(), 1u);
      const RewriteResult& result = batch.results[0];
      EXPECT_EQ(result.id, 7u);
      EXPECT_EQ(result.error.problem, fails ? FileProblem::kTooLarge : FileProblem::kNone);
      EXPECT_EQ(result.landing, fails ? Landing::kOldBytes : Landing::kNewBytes);
      EXPECT_EQ(ReadFileBytes(path), fails ? old : made);
      EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bmp"});
    }
  }
}

}  // namespace
