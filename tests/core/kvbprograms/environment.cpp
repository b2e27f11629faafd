// Per-process folders of the tests: the compute library's own compile cache and the
// application data folder (which holds the program-binary cache) point into a fresh
// temporary folder, removed at exit, so that nothing is written into the home folder.
#include <cstdlib>

#include "kvbprograms_support.h"

namespace vxr::test {

namespace {

struct ProcessFolders {
    ProcessFolders() {
        setenv("POCL_CACHE_DIR", root.File("pocl").c_str(), 1);
        vxr_set_application_data_root(TempDir::Wide(root.File("appdata")).c_str());
    }
    TempDir root;
};

ProcessFolders& Folders() {
    static ProcessFolders s_folders;
    return s_folders;
}

// Set up before any test runs.
const bool s_ready = (Folders(), true);

}  // namespace

std::string ProgramCacheFolder() { return Folders().root.File("appdata") + "/ZTX/cl.cache"; }

}  // namespace vxr::test
