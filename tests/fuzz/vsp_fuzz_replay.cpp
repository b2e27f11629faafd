// Replays a fuzz corpus through the stream parser fuzz entry without libFuzzer, so that the
// normal (sanitizer) test build checks every committed corpus file.
// Usage: vxr_fuzz_replay <file or folder>...  (folders are walked recursively)
#include <cstdio>
#include <filesystem>
#include <vector>

#include "support/testfiles.h"
#include "vsp_fuzz.h"

namespace fs = std::filesystem;

static size_t ReplayFile(const fs::path& path) {
    const std::vector<uint8_t> bytes = vxr::test::ReadFileBytes(path.string());
    VxrFuzzVideoStreamParser(bytes.data(), bytes.size());
    return 1;
}

int main(int argc, char** argv) {
    size_t files = 0;
    for (int i = 1; i < argc; i++) {
        const fs::path root(argv[i]);
        if (fs::is_directory(root)) {
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
                if (e.is_regular_file()) files += ReplayFile(e.path());
            }
        } else if (fs::is_regular_file(root)) {
            files += ReplayFile(root);
        } else {
            std::fprintf(stderr, "no such corpus: %s\n", argv[i]);
            return 1;
        }
    }
    std::printf("replayed %zu corpus files\n", files);
    return files > 0 ? 0 : 1;
}
