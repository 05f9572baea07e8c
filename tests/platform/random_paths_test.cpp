/*
 * Covers random bytes, per-user folders, host name, executable path and environment lookup, using
 * the live process and kernel as reference. Tests that depend on environment variables change them
 * for the whole process through ScopedEnv guards, so the functions must be called while the guard
 * is alive, and nothing else may use the environment concurrently.
 */
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "support.hpp"

namespace zorvi::platform {
namespace {

TEST(FillRandom, GivesFreshBytesOfAnyLength) {
    std::array<std::byte, 32> first{};
    std::array<std::byte, 32> second{};
    ASSERT_TRUE(fill_random(first));
    ASSERT_TRUE(fill_random(second));
    // Two independent draws of 256 bits agree with probability 2^-256, so equality means the
    // source repeated itself.
    EXPECT_NE(first, second);
    EXPECT_NE(first, (std::array<std::byte, 32>{}));

    // Large requests may be served in pieces; all of it must be filled.
    std::vector<std::byte> large(4 << 20);
    ASSERT_TRUE(fill_random(large));
    // Of 4194304 random bytes about 16384 are zero, and the limit is 32768. An unfilled stretch
    // much longer than 16384 bytes exceeds it; a shorter one at the end is caught by the
    // comparison of the last 32 bytes.
    const auto zero_bytes = std::count(large.begin(), large.end(), std::byte{0});
    EXPECT_LT(zero_bytes, static_cast<long>(large.size() / 128)) << "about 1/256 expected";
    EXPECT_NE(std::vector<std::byte>(large.end() - 32, large.end()), std::vector<std::byte>(32))
        << "the tail was filled";

    EXPECT_TRUE(fill_random({}));
}

// Sets or unsets an environment variable for one test, restoring it afterwards.
class ScopedEnv {
  public:
    // The old value is read in the initialiser list, before the body changes the variable. A null
    // value unsets the variable, while an empty string sets it to empty.
    ScopedEnv(const char* name, const char* value) : m_name(name), m_old(env(name)) {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    // A copy would restore the variable a second time, possibly after other code had changed it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the guard; string literals do.
    const char* m_name;
    // Empty when the variable was not set before, which makes the destructor unset it again.
    std::optional<std::string> m_old;
};

TEST(Folders, FollowTheXdgVariablesWithHomeDefaults) {
    const ScopedEnv home("HOME", "/home/someone");
    struct Case {
        const char* variable;
        std::filesystem::path (*folder)();
        const char* set;
        const char* expected;
    };
    // Unset, empty and relative values all fall back to the default under HOME; only an absolute
    // path is taken as it is.
    const Case cases[] = {
        {"XDG_CONFIG_HOME", roaming_data_dir, nullptr, "/home/someone/.config"},
        {"XDG_CONFIG_HOME", roaming_data_dir, "", "/home/someone/.config"},
        {"XDG_CONFIG_HOME", roaming_data_dir, "relative/cfg", "/home/someone/.config"},
        {"XDG_CONFIG_HOME", roaming_data_dir, "/srv/cfg", "/srv/cfg"},
        {"XDG_DATA_HOME", local_data_dir, nullptr, "/home/someone/.local/share"},
        {"XDG_DATA_HOME", local_data_dir, "/srv/data", "/srv/data"},
    };
    for (const auto& c : cases) {
        const ScopedEnv variable(c.variable, c.set);
        EXPECT_EQ(c.folder(), std::filesystem::path(c.expected))
            << c.variable << "=" << (c.set ? c.set : "(unset)");
    }
}

TEST(Folders, LocalAppDataOnlyWhenSet) {
    {
        // The inner scope ends this guard before the next one records the old value.
        const ScopedEnv unset("LOCALAPPDATA", nullptr);
        EXPECT_FALSE(local_app_data_env());
    }
    const ScopedEnv set("LOCALAPPDATA", "/tmp/appdata");
    EXPECT_EQ(local_app_data_env(), std::filesystem::path("/tmp/appdata"));
}

TEST(Names, HostExecutableAndEnvironment) {
    std::string kernel_host_name;
    std::getline(std::ifstream("/proc/sys/kernel/hostname"), kernel_host_name);
    EXPECT_FALSE(kernel_host_name.empty());
    EXPECT_EQ(host_name(), kernel_host_name);

    const auto exe = executable_path();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->is_absolute());
    // Tied to the name of the test binary, so renaming that target breaks this line.
    EXPECT_EQ(exe->filename(), "platform_tests");

    const ScopedEnv set("ZORVI_PLATFORM_TEST_VALUE", "some value");
    EXPECT_EQ(env("ZORVI_PLATFORM_TEST_VALUE"), "some value");
    // A variable set to nothing must stay distinguishable from one that is not set.
    const ScopedEnv empty("ZORVI_PLATFORM_TEST_EMPTY", "");
    EXPECT_EQ(env("ZORVI_PLATFORM_TEST_EMPTY"), "");
    const ScopedEnv unset("ZORVI_PLATFORM_TEST_UNSET", nullptr);
    EXPECT_FALSE(env("ZORVI_PLATFORM_TEST_UNSET"));
}

}  // namespace
}  // namespace zorvi::platform
