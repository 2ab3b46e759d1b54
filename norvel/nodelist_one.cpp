// One nodelist named on the command line, read without a configuration.
#include "norvel/nodelist_one.h"

#include "norvel/logger.h"
#include "norvel/nodelist_compile.h"

#define NV_MODULE "norvel/nodelist_one"

namespace {

// Relative names are taken from the current directory.
constexpr const char *kCurrentDirectory = "";

}  // namespace

nodelist_set nodelist_oneset(const char *path, ftn_addr mask) {
  NV_ASSERT(path != nullptr);
  nodelist_set set;
  set.directory = kCurrentDirectory;
  set.lists.push_back({path, mask});
  set.read_text = true;
  return set;
}

nodelist_handle *nodelist_openone(const char *path, ftn_addr mask) {
  NV_ASSERT(path != nullptr);
  char nodelist_path[NODELIST_PATH_SIZE];
  char index_path[NODELIST_PATH_SIZE];
  if (nodelist_makepaths(kCurrentDirectory, path, nodelist_path, index_path) != 0) return nullptr;
  return nodelist_openreadable(nodelist_path, index_path, &mask);
}
