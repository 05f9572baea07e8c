/*
 * Ties a non-blocking exclusive flock on a private file to one descriptor, which moves hand on and
 * where -1 means that no lock is owned.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/platform.hpp"
#include "shell/instance_lock.hpp"

namespace zorvi::shell {

std::expected<InstanceLock, InstanceLock::Failure> InstanceLock::acquire(
    const std::filesystem::path& file) {
    (void)platform::make_private_directories(file.parent_path());
    auto opened = platform::open_private_file(file);
    if (!opened) return std::unexpected(Failure::Unavailable);
    const int fd = opened->release();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close can overwrite errno; EWOULDBLOCK alone means that someone else holds
        // the lock.
        const int error = errno;
        ::close(fd);
        return std::unexpected(error == EWOULDBLOCK ? Failure::HeldElsewhere
                                                    : Failure::Unavailable);
    }
    return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far would otherwise leak and keep its file locked.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace zorvi::shell
