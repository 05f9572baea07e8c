// Single instance: the running instance holds a lock file, and a socket
// beside it carries a later launch's request to show the running instance.
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "shell/gtk.impl.hpp"

namespace zorvi::shell {

std::string Shell::Impl::knock_socket() const {
    auto path = options.instance_lock_file;
    path.replace_extension(".sock");
    return path.string();
}

// Called by the lock holder only, so a leftover socket file is stale.
void Shell::Impl::listen_for_knocks() {
    const std::string path = knock_socket();
    ::unlink(path.c_str());
    GSocketAddress* address = g_unix_socket_address_new(path.c_str());
    knock_service = g_socket_service_new();
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(knock_service), address,
                                       G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                       nullptr, &error)) {
        std::fprintf(stderr, "single instance: cannot listen on %s: %s\n", path.c_str(),
                     error->message);
        g_error_free(error);
    } else {
        // Only this user may knock (the folder is private as well).
        ::chmod(path.c_str(), 0600);
    }
    g_object_unref(address);
    g_signal_connect(
        knock_service, "incoming",
        G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            if (!impl->started) {
                impl->knocked = true;
            } else if (impl->options.on_second_launch) {
                impl->options.on_second_launch(*impl->self);
            }
            return FALSE;
        }),
        this);
    g_socket_service_start(knock_service);
}

// A later launch asks the running instance to show itself.
void Shell::Impl::knock() const {
    GSocketAddress* address = g_unix_socket_address_new(knock_socket().c_str());
    GSocketClient* client = g_socket_client_new();
    GSocketConnection* connection =
        g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    std::fprintf(stderr, "another instance is already running%s\n",
                 connection ? "; asked it to show its window" : "");
    if (connection) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(connection);
    }
    g_object_unref(client);
    g_object_unref(address);
}

}  // namespace zorvi::shell
