// A lock file that keeps one instance per user.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace zorvi::shell {

class InstanceLock {
  public:
    enum class Failure { HeldElsewhere, Unavailable };

    // Takes an exclusive lock on `file` (created with its folder). The lock
    // lives as long as the object and is not inherited by child programs.
    static std::expected<InstanceLock, Failure> acquire(const std::filesystem::path& file);
    // Takes over a lock `acquire` took, handed on by `release`.
    static InstanceLock adopt(int fd) { return InstanceLock(fd); }
    // Gives up ownership of the lock without unlocking it: its descriptor.
    int release() && { return std::exchange(m_fd, -1); }

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

  private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace zorvi::shell
