// A small blocking HTTP client for talking to loopback services: no proxy, no
// redirects, an optional time-out for the whole request.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>

namespace zorvi::sidecar {

struct HttpResponse {
    long status = 0;
    // At most the client's body limit.
    std::string body;
    // The answer had more than the limit; reading stopped there.
    bool body_too_large = false;
};

class HttpClient {
  public:
    static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

    // `timeout` of zero means none. At most `max_body` bytes of an answer are
    // kept; reading stops at the first byte past them, so whoever answers cannot
    // make this process hold more. The error is the reason the client cannot be made.
    static std::expected<HttpClient, std::string> create(std::chrono::milliseconds timeout,
                                                         std::size_t max_body = kUnlimited);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // A stop request on `cancel` ends a request under way (as an error).
    void set_cancel(std::stop_token cancel);

    // GET; an error only when no HTTP answer arrived (refused, reset, timed out,
    // cancelled).
    std::expected<HttpResponse, std::string> get(const std::string& url);

  private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// "404 Not Found"; "<unknown status code>" for the reason of an unlisted code.
std::string status_with_reason(long status);

}  // namespace zorvi::sidecar
