#include "run/folder_routes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "testing/temp_folder.h"

namespace {

// A subfolder remembered as a route is reached again through its parent
// only while it is the folder first found there: one swapped for another
// folder, or for a link to it, is refused (kChanged).
TEST(FolderRoutesTest, RouteReachesOnlyTheFolderFirstFound) {
  TempFolder temp;
  ASSERT_EQ(mkdir(temp.Path("sub").c_str(), 0755), 0);
  PathKind kind;
  Folder root, sub;
  PathString name;
  FileError error;
  ASSERT_EQ(OpenPath(temp.path().c_str(), &kind, &root, &name, &error), 0);
  ASSERT_EQ(OpenSubfolder(root, "sub", &sub, &error), 0);
  FolderRoutes routes = MakeFolderRoutes(true);
  FolderRoute held;
  held.identity = IdentifyFolder(root);
  held.open = root;
  routes.routes.push_back(held);
  routes.roots_held = 1;
  FolderRoute child;
  child.parent = 0;
  child.name = "sub";
  child.identity = IdentifyFolder(sub);
  routes.routes.push_back(child);
  sub.reset();

  Folder reached;
  ASSERT_EQ(ReachRoute(&routes, 1, &reached, &error), 0);
  EXPECT_TRUE(IdentifyFolder(reached) == routes.routes[1].identity);
  // Let go of again, as the sweep lets go of the least recently used.
  routes.routes[1].open.reset();
  routes.recent.clear();
  reached.reset();

  ASSERT_EQ(rename(temp.Path("sub").c_str(), temp.Path("old").c_str()), 0);
  ASSERT_EQ(mkdir(temp.Path("sub").c_str(), 0755), 0);
  EXPECT_EQ(ReachRoute(&routes, 1, &reached, &error), -1);
  EXPECT_EQ(error.problem, FileProblem::kChanged);

  ASSERT_EQ(rmdir(temp.Path("sub").c_str()), 0);
  ASSERT_EQ(symlink("old", temp.Path("sub").c_str()), 0);
  error = FileError{};
  EXPECT_EQ(ReachRoute(&routes, 1, &reached, &error), -1);
  EXPECT_EQ(error.problem, FileProblem::kChanged);

  // The folder itself, back by its name, is reached again.
  ASSERT_EQ(unlink(temp.Path("sub").c_str()), 0);
  ASSERT_EQ(rename(temp.Path("old").c_str(), temp.Path("sub").c_str()), 0);
  EXPECT_EQ(ReachRoute(&routes, 1, &reached, &error), 0);
}

}  // namespace
