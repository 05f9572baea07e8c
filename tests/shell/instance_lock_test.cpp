/*
 * Takes a file lock, tries it again while it is held, and takes it once more after release,
 * telling a lock held elsewhere from a place where none can be made.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "shell/instance_lock.hpp"

namespace zorvi::shell {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLock, OneHolderAtATime) {
    char pattern[] = "/tmp/zorvi-lock-XXXXXX";
    const fs::path dir(mkdtemp(pattern));
    const fs::path file = dir / "sub" / "instance.lock";

    std::optional<InstanceLock> first;
    {
        auto lock = InstanceLock::acquire(file);
        ASSERT_TRUE(lock.has_value());
        // The moved-from lock is destroyed at the end of this block, and that must not release
        // what first now holds.
        first.emplace(std::move(*lock));
    }
    auto second = InstanceLock::acquire(file);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), InstanceLock::Failure::HeldElsewhere);

    first.reset();
    EXPECT_TRUE(InstanceLock::acquire(file).has_value());

    std::ofstream(dir / "plain") << "x";
    // A regular file stands where the folder should be.
    auto nowhere = InstanceLock::acquire(dir / "plain" / "instance.lock");
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(nowhere.error(), InstanceLock::Failure::Unavailable);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zorvi::shell
