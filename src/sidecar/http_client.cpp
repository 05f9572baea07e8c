/*
 * Performs blocking GET requests through one libcurl handle that each client owns and reuses. A
 * request configures the handle afresh, and while it runs curl calls back into this code: one
 * callback gathers the body up to the limit, the other polls the stop token. Both reach their data
 * through raw pointers, so that data must stay in place until the transfer returns. One client
 * must not run two requests at once, since they would share the handle.
 */
#include "sidecar/http_client.hpp"

#include <curl/curl.h>

#include <fmt/format.h>
#include <mutex>
#include <string_view>

namespace zorvi::sidecar {

struct HttpClient::Impl {
    CURL* curl = nullptr;
    std::chrono::milliseconds timeout{0};
    std::size_t max_body = HttpClient::kUnlimited;
    std::stop_token cancel;
    ~Impl() {
        // The handle is null when curl_easy_init failed in create, and the Impl is destroyed then
        // too.
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
};

namespace {

struct Collector {
    HttpResponse* response;
    std::size_t limit;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto& collector = *static_cast<Collector*>(user);
    const std::size_t n = size * count;
    std::string& body = collector.response->body;
    // The body never grows past the limit, so the subtraction cannot wrap, while adding n to the
    // size could when the limit is kUnlimited. With a limit of 10 and 8 bytes held, a chunk of 3
    // exceeds the remaining 2 and is dropped whole, so the body stays at 8; a chunk of 2 still
    // fits.
    if (n > collector.limit - body.size()) {
        // Returning less than was handed over ends the transfer.
        collector.response->body_too_large = true;
        return 0;
    }
    body.append(data, n);
    return n;
}

int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero result makes curl abort the transfer, which get then reports as an error.
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

}  // namespace

std::string status_with_reason(long status) {
    // The number is kept even without a known phrase: 599 gives "599 <unknown status code>".
    return fmt::format("{} {}", status, reason_phrase(status));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// A moved-from client holds no Impl, so it may only be assigned to or destroyed; get and
// set_cancel would dereference null.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
// Defaulted here and not in the header because deleting through the unique_ptr needs the complete
// Impl.
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create(std::chrono::milliseconds timeout,
                                                          std::size_t max_body) {
    static std::once_flag global_init;
    // Process-wide set-up has to come before the first handle; the static flag makes it run once
    // even when several threads create clients together.
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto impl = std::make_unique<Impl>();
    impl->curl = curl_easy_init();
    if (impl->curl == nullptr) return std::unexpected(std::string("curl_easy_init failed"));
    impl->timeout = timeout;
    impl->max_body = max_body;
    return HttpClient(std::move(impl));
}

void HttpClient::set_cancel(std::stop_token cancel) {
    // Takes effect at the next get. It must not be called during one, because curl then holds the
    // address of this member.
    m_impl->cancel = std::move(cancel);
}

std::expected<HttpResponse, std::string> HttpClient::get(const std::string& url) {
    CURL* curl = m_impl->curl;
    // Clears every option, including pointers to the previous call's locals, but keeps live
    // connections for reuse. Whatever a request needs must therefore be set again below.
    curl_easy_reset(curl);
    HttpResponse response;
    Collector collector{.response = &response, .limit = m_impl->max_body};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Loopback only: never through a proxy, never somewhere else by redirect.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for time-outs, which would be unsuitable in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // curl also reads 0 as no time limit, so a zero from create needs no special case.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_impl->timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collector);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // A default token can never be stopped, so the callback is left out. Otherwise NOPROGRESS must
    // be switched off, or curl would not call it. On an idle transfer curl calls it only about
    // once a second, so a stop may be noticed with that delay.
    if (m_impl->cancel.stop_possible()) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &check_cancel);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_impl->cancel);
    }
    const CURLcode code = curl_easy_perform(curl);
    // The collector's own refusal surfaces as a write error. The flag tells it from other write
    // errors and turns it into a normal response, so callers must check body_too_large before they
    // take the body as complete.
    if (code == CURLE_WRITE_ERROR && response.body_too_large) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        return response;
    }
    if (code != CURLE_OK) {
        return std::unexpected(error[0] != '\0' ? std::string(error)
                                                : std::string(curl_easy_strerror(code)));
    }
    // An HTTP error status is not a curl error: a 404 arrives here and is returned as a response,
    // so callers must look at the status.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace zorvi::sidecar
