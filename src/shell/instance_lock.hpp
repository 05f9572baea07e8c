// A lock file that keeps one instance per user.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zorvi::shell {

class InstanceLock {
  public:
    enum class Failure { HeldElsewhere, Unavailable };

    // Takes an exclusive lock on `file` (created with its folder). The lock
    // lives as long as the object and is not inherited by child programs.
    static std::expected<InstanceLock, Failure> acquire(const std::filesystem::path& file);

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
