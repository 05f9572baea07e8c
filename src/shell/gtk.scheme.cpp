// The app's own scheme: embedded assets with their type and policy headers.
#include <string>

#include "shell/content_policy.hpp"
#include "shell/gtk.impl.hpp"

namespace zorvi::shell {

void Shell::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->serve(request);
}

void Shell::Impl::serve(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const Asset* asset = assets.resolve(path ? path : "/");
    auto body = asset ? decompress(*asset) : std::unexpected<std::string>("no such file");
    if (!body) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, body.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string_view mime = mime_type_for(asset->path);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The response's own type does not reach the page's headers view; fetch() callers read it
    // there.
    soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
    // Every response carries the policy, not only HTML: an SVG or XML file
    // opened as a document must not run script either.
    std::string policy = options.content_policy;
    // Only pages that carry the placeholder get a nonce: a nonce in
    // style-src disables 'unsafe-inline', which pages without their
    // own inline style element may still rely on.
    if (mime == "text/html" && body->find(kStyleNoncePlaceholder) != std::string::npos) {
        const std::string nonce = make_style_nonce();
        *body = fill_style_nonce(*body, nonce);
        policy = policy_with_style_nonce(policy, nonce);
    }
    if (!policy.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    const auto size = static_cast<gint64>(body->size());
    auto* heap = new std::string(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(
        heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace zorvi::shell
