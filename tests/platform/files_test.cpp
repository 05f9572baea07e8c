/*
 * Checks how private files and folders are created, replaced and opened, looking at contents,
 * permission bits and symbolic links on a real file system. Each test works in its own folder
 * under /tmp with the umask cleared, so the modes seen are the ones the platform functions asked
 * for. The two helpers differ on links: one reads through them, the other reports the mode of the
 * link itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/platform.hpp"

namespace zorvi::platform {
namespace {

namespace fs = std::filesystem;

// A missing file gives an empty string rather than a failure, so callers compare with text that is
// not empty.
std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses symlink_status so that a link left in place of a file shows its own mode, not its target's.
// The mask keeps the permission bits, including set-id and sticky, so an unexpected one fails the
// comparison.
fs::perms mode(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::all;
}

class PrivateFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zorvi-files-XXXXXX";
        m_dir = mkdtemp(pattern);
        // The modes must not come from the umask.
        m_umask = ::umask(0);
    }
    // The umask belongs to the whole process and would otherwise stay cleared for later tests.
    void TearDown() override {
        ::umask(m_umask);
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
    mode_t m_umask = 0;
};

TEST_F(PrivateFiles, ReplaceCreatesPrivateFoldersAndFile) {
    const fs::path file = m_dir / "a" / "b" / "state.json";
    ASSERT_TRUE(replace_file(file, "one").has_value());
    // The second call covers replacing an existing file, where the folders are already there and
    // the mode must still end up as 0600.
    ASSERT_TRUE(replace_file(file, "two").has_value());
    EXPECT_EQ(read(file), "two");
    EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(m_dir / "a"), fs::perms::owner_all);
    EXPECT_EQ(mode(m_dir / "a" / "b"), fs::perms::owner_all);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "a" / "b"), {}), 1);
}

TEST_F(PrivateFiles, LinksInPlaceOfTheFileOrItsTemporaryAreNotFollowed) {
    const fs::path victim = m_dir / "victim";
    std::ofstream(victim) << "keep";
    const fs::path file = m_dir / "locale";
    fs::create_symlink(victim, file);
    // The fixed temporary name of a naive writer.
    fs::create_symlink(victim, m_dir / "locale.tmp");
    // Replacing swaps the directory entry: the link at "locale" gives way to a regular file, and
    // its target keeps its text.
    ASSERT_TRUE(replace_file(file, "en").has_value());
    EXPECT_EQ(read(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read(file), "en");

    const fs::path log = m_dir / "crash.log";
    fs::create_symlink(victim, log);
    // Opening has no entry to swap, so a link at the final name must make both calls fail instead
    // of reaching the target.
    EXPECT_FALSE(open_for_append(log).has_value());
    EXPECT_FALSE(open_private_file(log).has_value());
    EXPECT_EQ(read(victim), "keep");
}

TEST_F(PrivateFiles, AppendAndOpenCreateUserOnlyFiles) {
    auto log = open_for_append(m_dir / "crash.log");
    ASSERT_TRUE(log.has_value());
    ASSERT_EQ(::write(log->get(), "a", 1), 1);
    // The first descriptor is still open. The second must neither truncate the file nor start at
    // offset 0, or "ab" would come out as "b".
    auto again = open_for_append(m_dir / "crash.log");
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(::write(again->get(), "b", 1), 1);
    EXPECT_EQ(read(m_dir / "crash.log"), "ab");
    EXPECT_EQ(mode(m_dir / "crash.log"), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(open_private_file(m_dir / "instance.lock").has_value());
    EXPECT_EQ(mode(m_dir / "instance.lock"), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PrivateFiles, ExistingFoldersKeepTheirMode) {
    fs::create_directories(m_dir / "shared");
    fs::permissions(m_dir / "shared",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Only the missing last folder is created and gets 0700; "shared" was there before and stays
    // at 0750.
    EXPECT_TRUE(make_private_directories(m_dir / "shared" / "mine"));
    EXPECT_EQ(mode(m_dir / "shared"),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(mode(m_dir / "shared" / "mine"), fs::perms::owner_all);
    std::ofstream(m_dir / "file") << "x";
    // A regular file is refused both as the requested folder itself and as a parent on the way to
    // it.
    EXPECT_FALSE(make_private_directories(m_dir / "file"));
    EXPECT_FALSE(make_private_directories(m_dir / "file" / "below"));
}

}  // namespace
}  // namespace zorvi::platform
