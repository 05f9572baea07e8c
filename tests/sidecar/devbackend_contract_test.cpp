// The development backend speaks the launch contract the host relies on: it is
// found and run in development mode, announces its port, proves its instance
// token, and records itself in data/.pid so that a leftover is recognised.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fast_timing.hpp"
#include "platform/platform.hpp"
#include "sidecar/manager.hpp"
#include "support/test_support.hpp"

namespace zorvi::sidecar {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;

std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DevelopmentBackend, KeepsTheLaunchContract) {
    TempDir data;
    ScopedEnv no_override("ZORVI_BACKEND_PATH", std::nullopt);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(ZORVI_DEVBACKEND_DIR);

    SidecarManager manager(
        SidecarManager::Options{.resource_dir = data.path(), .timing = fast_timing()});
    manager.app_dir = data.path();
    ASSERT_TRUE(manager.spawn().has_value());
    std::filesystem::current_path(cwd);
    EXPECT_EQ(manager.backend_image_names, platform::python_image_names());

    const auto ready = manager.wait_until_ready(30s);
    ASSERT_TRUE(ready.has_value()) << ready.error();
    const auto health = manager.check_health();
    ASSERT_TRUE(health.has_value()) << health.error();
    EXPECT_EQ(health->instance_fingerprint, manager.expected_fingerprint);

    // The PID file names the backend with the creation time the host reads.
    const auto pid_file = data.path() / "data" / ".pid";
    ASSERT_TRUE(wait_until([&] { return parse_pid_file(read_all(pid_file)).has_value(); }));
    const auto record = parse_pid_file(read_all(pid_file));
    EXPECT_EQ(record->pid, manager.child->pid());
    ASSERT_TRUE(manager.current_identity->started_at.has_value());
    EXPECT_NEAR(record->started_at, *manager.current_identity->started_at, 0.001);

    // So a host that lost track of it recognises it as its own by the PID file alone.
    const CleanupContext lost_track{
        .tracked_identities = {},
        .pid_file = pid_file,
        .backend_image_names = manager.backend_image_names,
    };
    const auto port = manager.port();
    EXPECT_TRUE(kill_stale_backend_on_port(port, lost_track));
    EXPECT_TRUE(wait_until([&] { return platform::port_is_free(port); }));
    manager.stop();
}

}  // namespace
}  // namespace zorvi::sidecar
