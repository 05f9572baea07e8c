// A small blocking HTTP client for talking to loopback services: no proxy, no
// redirects, an optional time-out for the whole request.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace zorvi::sidecar {

struct HttpResponse {
    long status = 0;
    std::string body;
};

class HttpClient {
  public:
    // `timeout` of zero means none. The error is the reason the client cannot be made.
    static std::expected<HttpClient, std::string> create(std::chrono::milliseconds timeout);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // GET; an error only when no HTTP answer arrived (refused, reset, timed out).
    std::expected<HttpResponse, std::string> get(const std::string& url);

  private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// "404 Not Found"; "<unknown status code>" for the reason of an unlisted code.
std::string status_with_reason(long status);

}  // namespace zorvi::sidecar
