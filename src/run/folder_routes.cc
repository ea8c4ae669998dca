#include "run/folder_routes.h"

#include <algorithm>
#include <utility>

#include "platform/process.h"

namespace {

// The most subfolders held open at once besides the roots: fewer when the
// roots take the budget, but always one, for the folder at hand.
std::size_t SubfolderCapacity(const FolderRoutes& routes) {
  return routes.budget > routes.roots_held + 1 ? routes.budget - routes.roots_held : 1;
}

// Lets go of the least recently used subfolders until at most keep are
// held.
void ShedSubfolders(FolderRoutes* routes, std::size_t keep) {
  while (routes->recent.size() > keep) {
    FolderRoute& route = routes->routes[routes->recent.back()];
    route.open.reset();
    routes->recent.pop_back();
  }
}

// Holds folder open as route's, the most recently used.
void HoldSubfolder(FolderRoutes* routes, std::size_t index, Folder folder) {
  FolderRoute& route = routes->routes[index];
  if (route.open) routes->recent.erase(route.recent);
  route.open = std::move(folder);
  routes->recent.push_front(index);
  route.recent = routes->recent.begin();
  ShedSubfolders(routes, SubfolderCapacity(*routes));
}

// Marks route as just used.
void Touch(FolderRoutes* routes, std::size_t index) {
  FolderRoute& route = routes->routes[index];
  if (route.parent == kNoRoute || !route.open) return;
  routes->recent.splice(routes->recent.begin(), routes->recent, route.recent);
}

}  // namespace

FolderRoutes MakeFolderRoutes(bool keep_roots) {
  FolderRoutes routes;
  routes.budget = std::max<std::size_t>(2, OpenFileLimit() / 2);
  routes.keep_roots = keep_roots;
  return routes;
}

bool RouteLost(const FolderRoutes& routes, std::size_t route) {
  while (route != kNoRoute) {
    const FolderRoute& at = routes.routes[route];
    if (at.parent == kNoRoute) return at.lost;
    route = at.parent;
  }
  return true;
}

int ReachRoute(FolderRoutes* routes, std::size_t route, Folder* folder, FileError* error) {
  // The folders to open, the nearest held one's child last.
  std::vector<std::size_t> chain;
  std::size_t at = route;
  while (!routes->routes[at].open) {
    if (routes->routes[at].parent == kNoRoute) {
      *error = FileError{FileProblem::kChanged};
      return -1;
    }
    chain.push_back(at);
    at = routes->routes[at].parent;
  }
  Touch(routes, at);
  Folder current = routes->routes[at].open;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const FolderRoute& step = routes->routes[*it];
    Folder next;
    if (OpenSubfolder(current, step.name, &next, error) != 0) {
      // A link or anything but a folder in its place now.
      if (error->problem == FileProblem::kNotRegular) *error = FileError{FileProblem::kChanged};
      return -1;
    }
    if (!(IdentifyFolder(next) == step.identity)) {
      *error = FileError{FileProblem::kChanged};
      return -1;
    }
    HoldSubfolder(routes, *it, next);
    current = std::move(next);
  }
  *folder = std::move(current);
  return 0;
}

void LoseRoot(FolderRoutes* routes, std::size_t index) {
  FolderRoute& root = routes->routes[index];
  if (root.lost) return;
  root.lost = true;
  root.open.reset();
  --routes->roots_held;
}

std::size_t AddRoot(FolderRoutes* routes, Folder folder, bool swept) {
  const FolderIdentity identity = IdentifyFolder(folder);
  const bool identified = identity.volume != 0 || identity.file != 0;
  if (identified) {
    const auto found = routes->root_of.find({identity.volume, identity.file, swept});
    if (found != routes->root_of.end() && !routes->routes[found->second].lost) return found->second;
  } else if (!routes->routes.empty()) {
    // Without identities (Windows), a file of the folder of the path before
    // shares that one's route.
    for (std::size_t i = routes->routes.size(); i-- > 0;) {
      const FolderRoute& route = routes->routes[i];
      if (route.parent != kNoRoute) continue;
      if (!route.lost && route.swept == swept && SameFolder(route.open, folder)) return i;
      break;
    }
  }
  // Roots take at most all but one of the folders held.
  if (routes->roots_held + 1 >= routes->budget) {
    for (std::size_t i = 0; i < routes->routes.size() && routes->roots_held + 1 >= routes->budget; ++i) {
      if (routes->routes[i].parent == kNoRoute) LoseRoot(routes, i);
    }
  }
  FolderRoute root;
  root.identity = identity;
  root.open = std::move(folder);
  root.swept = swept;
  routes->routes.push_back(std::move(root));
  ++routes->roots_held;
  const std::size_t index = routes->routes.size() - 1;
  if (identified) routes->root_of[{identity.volume, identity.file, swept}] = index;
  ShedSubfolders(routes, SubfolderCapacity(*routes));
  return index;
}

std::size_t AddSubfolder(FolderRoutes* routes, std::size_t parent, PathString name, const Folder& folder) {
  FolderRoute route;
  route.parent = parent;
  route.name = std::move(name);
  route.identity = IdentifyFolder(folder);
  route.swept = true;
  routes->routes.push_back(std::move(route));
  const std::size_t index = routes->routes.size() - 1;
  HoldSubfolder(routes, index, folder);
  return index;
}
