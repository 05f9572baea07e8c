/*
 * Replaces files whole, opens files for appending or private use, reads the start of a file and
 * gives a thread its signal stack. replace_file rests on make_private_directories and write_all;
 * the two open functions create the file but not its folder. Opened descriptors are handed to
 * UniqueFd, and failures come back as text or false.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.hpp"

namespace zorvi::platform {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must run before another call can change it; replace_file therefore builds its
// message before unlink.
std::string error_text(const char* what, const fs::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// write may take only part of the data: if it takes 4 of 10 bytes, the next round offers the other
// 6. A signal's interruption is retried.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Creates missing parents first: with only /a present, /a/b/c makes b, then c. Folders that
// already exist keep their mode. An empty path fails, so replace_file needs a path with a folder
// part.
bool make_private_directories(const fs::path& dir) {
    if (dir.empty()) return false;
    struct stat info {};
    if (::stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && !make_private_directories(parent)) return false;
    // mkdir's mode is masked by the umask; chmod sets what was asked.
    if (::mkdir(dir.c_str(), 0700) == 0) {
        ::chmod(dir.c_str(), 0700);
        return true;
    }
    // Another process may have made the folder since the first stat; that counts as success if it
    // is a directory.
    return errno == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::expected<void, std::string> replace_file(const fs::path& file, std::string_view contents) {
    if (!make_private_directories(file.parent_path()))
        return std::unexpected(error_text("cannot create the folder of", file));
    // mkstemp makes a fresh file with a unique name (O_EXCL: never through a
    // link) and mode 0600.
    std::string pattern = file.string() + ".XXXXXX";
    // Writes the chosen name into pattern, which the later calls use. The file lies beside its
    // target because rename cannot cross file systems.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(error_text("cannot create a temporary file for", file));
    UniqueFd out(fd);
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (!write_all(fd, contents) || ::fsync(fd) != 0) {
        const std::string error = error_text("cannot write", pattern);
        ::unlink(pattern.c_str());
        return std::unexpected(error);
    }
    if (::rename(pattern.c_str(), file.c_str()) != 0) {
        const std::string error = error_text("cannot replace", file);
        ::unlink(pattern.c_str());
        return std::unexpected(error);
    }
    return {};
}

std::expected<UniqueFd, std::string> open_for_append(const fs::path& file) {
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(error_text("cannot open", file));
    return UniqueFd(fd);
}

std::expected<UniqueFd, std::string> open_private_file(const fs::path& file) {
    // Without O_TRUNC an existing file keeps its contents. A link as the last path component makes
    // the open fail.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(error_text("cannot open", file));
    return UniqueFd(fd);
}

std::expected<FilePrefix, std::string> read_file_prefix(const fs::path& file, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(error_text("cannot open", file));
    const UniqueFd in(fd);
    struct stat info {};
    // Checks the open descriptor, not the path, so the file tested is the one read.
    if (::fstat(fd, &info) != 0) return std::unexpected(error_text("cannot read", file));
    if (!S_ISREG(info.st_mode)) return std::unexpected("not a regular file: " + file.string());
    FilePrefix prefix;
    // One byte more than the limit tells whether the file goes on.
    prefix.text.resize(limit + 1);
    std::size_t filled = 0;
    while (filled < prefix.text.size()) {
        const ssize_t n = ::read(fd, prefix.text.data() + filled, prefix.text.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error_text("cannot read", file));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    // With a limit of 4, a 4-byte file fills 4 and is whole; a longer one fills 5, is marked
    // truncated and is cut back to 4.
    prefix.truncated = filled > limit;
    prefix.text.resize(std::min(filled, limit));
    return prefix;
}

// A signal stack belongs to one thread, so each thread that needs one must call this itself. Later
// calls on that thread return early, and if malloc fails the thread goes without.
void install_signal_stack() {
    // Large enough for the crash report (formatting and file output); kept
    // for the life of the thread.
    constexpr std::size_t kSize = 256 * 1024;
    thread_local void* memory = nullptr;
    if (memory) return;
    memory = std::malloc(kSize);
    if (!memory) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kSize;
    stack.ss_flags = 0;
    ::sigaltstack(&stack, nullptr);
}

}  // namespace zorvi::platform
