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

}  // namespace
