// A value that is only reachable while its lock is held.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

namespace zorvi::sidecar {

template <typename T>
class Guarded {
  public:
    class Lock {
      public:
        explicit Lock(Guarded& owner) : m_lock(owner.m_mutex), m_value(&owner.m_value) {}
        Lock(std::unique_lock<std::mutex> lock, T* value)
            : m_lock(std::move(lock)), m_value(value) {}
        T* operator->() const { return m_value; }
        T& operator*() const { return *m_value; }
        // Release early; the guard must not be used afterwards.
        void unlock() { m_lock.unlock(); }

      private:
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
    };

    template <typename... Args>
    explicit Guarded(Args&&... args) : m_value(std::forward<Args>(args)...) {}

    Lock lock() { return Lock(*this); }
    // The lock when it is free now; nothing while another holds it.
    std::optional<Lock> try_lock() {
        std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
        if (!lock.owns_lock()) return std::nullopt;
        return Lock(std::move(lock), &m_value);
    }

  private:
    std::mutex m_mutex;
    T m_value;
};

}  // namespace zorvi::sidecar
