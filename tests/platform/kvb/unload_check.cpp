// The compute stand-in, loaded and let go as the core does: it must stay mapped, because PoCL
// may still call its destructor callback on a worker thread after the last dlclose.
#include <dlfcn.h>
#include <gtest/gtest.h>

TEST(KvbLibrary, StaysMappedAfterItsLastClose) {
    void* library = dlopen(VXR_KVB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    ASSERT_EQ(0, dlclose(library));
    void* still = dlopen(VXR_KVB_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(nullptr, still) << "the library was unmapped";
    if (still != nullptr) dlclose(still);
}
