// The script bridge: page messages, argument checks, commands on a worker or
// the main thread, the shell's own commands, and host events to the pages.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "shell/bridge_message.hpp"
#include "shell/gtk.impl.hpp"
#include "shell/main_thread.hpp"
#include "shell/os_info.hpp"

namespace zorvi::shell {

std::string make_bridge_key() {
    std::array<std::byte, 24> bytes{};
    if (!platform::fill_random(bytes)) return {};  // no key: the bridge answers nobody
    std::string key;
    // Two digits per byte keep the leading zero (0x0a gives "0a"), so the 24 bytes make a key of
    // 48 characters.
    for (const auto b : bytes) key += fmt::format("{:02x}", static_cast<unsigned>(b));
    return key;
}

// WebKit's URL patterns have no port: "http://localhost:5173" matches as
// "http://localhost/*"; the message handler still checks the full origin.
std::string Shell::Impl::script_pattern() const {
    std::string origin = page_origin;
    const auto host_start = origin.find("://");
    if (host_start != std::string::npos) {
        const auto colon = origin.find(':', host_start + 3);
        if (colon != std::string::npos) origin.resize(colon);
    }
    return origin + "/*";
}

// The reply is held in a shared handle because many commands answer only after this function has
// returned: from a worker's result, a dialog or a clipboard callback. TRUE tells WebKit that the
// message is handled here, now or later.
gboolean Shell::Impl::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto handle = std::make_shared<PendingReply>(reply, value);
    w->impl->receive(w, value, handle);
    return TRUE;
}

void Shell::Impl::receive(Window* w, JSCValue* value, const ReplyHandle& reply) {
    // Nothing a page sends may end the host: whatever escapes below becomes
    // the call's rejection.
    try {
        receive_checked(w, value, reply);
    } catch (const std::exception& error) {
        reply->answer(
            std::unexpected(fmt::format("the host could not handle this call: {}", error.what())));
    } catch (...) {
        reply->answer(std::unexpected(std::string("the host could not handle this call")));
    }
}

void Shell::Impl::receive_checked(Window* w, JSCValue* value, const ReplyHandle& reply) {
    // This is the address of the view's top page, whichever frame sent the message, so the key
    // handed to read_bridge_message is needed as well.
    const char* uri = w->view ? webkit_web_view_get_uri(w->view) : nullptr;
    if (!uri || !same_origin(uri, page_origin) || !jsc_value_is_string(value)) {
        reply->answer(
            std::unexpected(std::string("the host bridge only answers the app's own pages")));
        return;
    }
    char* text = jsc_value_to_string(value);
    // The message is read through a view into `text`, so the text may be freed only afterwards.
    auto message =
        read_bridge_message(text ? std::string_view(text) : std::string_view(), bridge_key);
    g_free(text);
    if (!message) {
        reply->answer(std::unexpected(message.error()));
        return;
    }
    if (message->kind == BridgeMessage::Kind::Ready) {
        // The page posts "ready" as the last step of its bridge script, when its dispatch function
        // exists, so the events held back by deliver can now run, oldest first. Each is removed
        // only after it was evaluated and its size taken off, since both use the front element in
        // place.
        w->bridge_ready = true;
        while (!w->pending.empty()) {
            evaluate(w, w->pending.front());
            w->pending_bytes -= w->pending.front().size();
            w->pending.pop_front();
        }
        reply->answer(json(nullptr));
        return;
    }
    // The label comes from the host's own window record and not from the message, so a handler can
    // rely on it to tell which window called.
    CommandCall call{std::move(message->command), std::move(message->args), w->config.label};
    dispatch(w, std::move(call), reply);
}

// Names that start with "shell:" are reserved: they go to shell_command before the table is
// searched, so a registered command with that prefix would never be reached. For the others, the
// arguments are checked here on the main thread, before the handler runs or is queued.
void Shell::Impl::dispatch(Window* w, CommandCall call, const ReplyHandle& reply) {
    if (call.command.starts_with("shell:")) {
        shell_command(w, call, reply);
        return;
    }
    auto it = commands.find(call.command);
    if (it == commands.end()) {
        reply->answer(std::unexpected(fmt::format("command {} not found", call.command)));
        return;
    }
    const CommandSpec& spec = it->second;
    if (auto checked = check_arguments(call.command, spec.args, call.args); !checked) {
        reply->answer(std::unexpected(checked.error()));
        return;
    }
    // The handler runs to its end before this returns, so a slow one holds up the windows and all
    // other messages.
    if (spec.run_on == RunOn::MainThread) {
        reply->answer(run_handler(spec.handler, call));
        return;
    }
    // Commands that may wait long (for a lock held across a backend start)
    // have a pool of their own, so the others never queue behind them.
    WorkerPool& pool = spec.run_on == RunOn::WaitingWorker ? *waiting_pool : *worker_pool;
    // Copied because `call` is moved into the job below, while the busy message still needs the
    // name.
    const std::string name = call.command;
    // The job owns copies of the handler and the reply handle, so it depends neither on the
    // command table nor on this stack frame. The handle kept here is what answers when the pool
    // turns the job away.
    const bool queued =
        pool.submit([handler = spec.handler, call = std::move(call), reply]() mutable {
            auto result = run_handler(handler, call);
            // The worker keeps no reference: the reply and its script context
            // are released on the main thread, after the answer.
            post_to_main(
                [reply = std::move(reply), result = std::move(result)] { reply->answer(result); });
        });
    if (!queued) {
        reply->answer(std::unexpected(
            fmt::format("the host is busy: too many calls are waiting, {} was not run", name)));
    }
}

// Turns an exception into an error result. On a worker the try block in receive is no longer
// around the handler, so this is where its exceptions have to be caught.
CommandResult Shell::Impl::run_handler(
    const std::function<CommandResult(const CommandCall&)>& handler, const CommandCall& call) {
    try {
        return handler(call);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    } catch (...) {
        return std::unexpected(std::string("the command failed"));
    }
}

// The shell's own facilities; each acts on the calling window.
void Shell::Impl::shell_command(Window* w, const CommandCall& call, const ReplyHandle& reply) {
    // The list of shell commands and their arguments, built on the first call. A new command needs
    // both an entry here and a branch below: without the entry it is answered as not found, and
    // without the branch it would reach the last line and report success without doing anything.
    static const std::map<std::string, std::vector<ArgSpec>, std::less<>> kSpecs{
        {"shell:window_show", {}},
        {"shell:window_hide", {}},
        {"shell:window_minimize", {}},
        {"shell:window_close", {}},
        {"shell:open_url", {{.name = "url", .type = ArgType::Text}}},
        {"shell:open_file_dialog",
         {{.name = "multiple", .type = ArgType::Boolean, .presence = Presence::Optional},
          {.name = "filters",
           .type = ArgType::Array,
           .presence = Presence::Optional,
           .fields = {{.name = "name", .type = ArgType::Text, .presence = Presence::Optional},
                      {.name = "extensions",
                       .type = ArgType::Array,
                       .presence = Presence::Optional,
                       .items = ArgType::Text}},
           .items = ArgType::Object}}},
        {"shell:clipboard_write", {{.name = "text", .type = ArgType::Text}}},
        {"shell:clipboard_read", {}},
        {"shell:exit", {{.name = "code", .type = ArgType::Int32, .presence = Presence::Optional}}},
        {"shell:restart", {}},
        {"shell:os_info", {}},
        {"shell:emit_event",
         {{.name = "event", .type = ArgType::Text},
          {.name = "payload", .type = ArgType::Any, .presence = Presence::Optional}}},
    };
    auto spec = kSpecs.find(call.command);
    if (spec == kSpecs.end()) {
        reply->answer(std::unexpected(fmt::format("command {} not found", call.command)));
        return;
    }
    if (auto checked = check_arguments(call.command, spec->second, call.args); !checked) {
        reply->answer(std::unexpected(checked.error()));
        return;
    }
    const std::string& name = call.command;
    GtkWindow* gw = GTK_WINDOW(w->window);
    if (name == "shell:window_show") {
        gtk_window_present(gw);
    } else if (name == "shell:window_hide") {
        gtk_widget_hide(w->window);
    } else if (name == "shell:window_minimize") {
        gtk_window_iconify(gw);
    } else if (name == "shell:window_close") {
        // Answer first: the window may be gone afterwards.
        reply->answer(json(nullptr));
        gtk_window_close(gw);
        return;
    } else if (name == "shell:open_url") {
        const auto url = call.args["url"].get<std::string>();
        if (auto valid = check_web_address(url); !valid) {
            reply->answer(std::unexpected(valid.error()));
            return;
        }
        // The page's promise settles only when the outcome is known, so the callback keeps its own
        // copies of the reply handle and the address.
        open_external(url, [reply, url](std::expected<void, std::string> opened) {
            if (opened) {
                reply->answer(json(nullptr));
            } else {
                reply->answer(
                    std::unexpected(fmt::format("could not open {}: {}", url, opened.error())));
            }
        });
        return;
    } else if (name == "shell:emit_event") {
        emit_from_page(w, call, reply);
        return;
    } else if (name == "shell:open_file_dialog") {
        open_file_dialog(w, call.args, reply);
        return;
    } else if (name == "shell:clipboard_write") {
        const auto text = call.args["text"].get<std::string>();
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                               static_cast<gint>(text.size()));
    } else if (name == "shell:clipboard_read") {
        // GTK passes the callback only a plain pointer, so a copy of the handle on the heap keeps
        // the reply alive until then, and the callback deletes it. The text is null when the
        // clipboard holds none, which the page sees as an empty string.
        auto* held = new ReplyHandle(reply);
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, const gchar* text, gpointer data) {
                auto* handle = static_cast<ReplyHandle*>(data);
                (*handle)->answer(json(text ? text : ""));
                delete handle;
            },
            held);
        return;
    } else if (name == "shell:exit") {
        // A missing or null code counts as 0. The reference is valid in both cases, because the
        // conditional yields a temporary whose life it extends. This branch sends no answer of its
        // own.
        const json& code = call.args.contains("code") ? call.args["code"] : json(nullptr);
        self->quit(code.is_number_integer() ? code.get<int>() : 0);
        return;
    } else if (name == "shell:restart") {
        restart(reply);
        return;
    } else if (name == "shell:os_info") {
        reply->answer(json{{"os", os_name()}, {"arch", machine_arch()}, {"version", os_version()}});
        return;
    }
    // Shared success answer for the branches that fall through: show, hide, minimize and
    // clipboard_write. A branch that answers itself, or leaves the answer to a callback, must
    // return before this line, or the call would be answered twice.
    reply->answer(json(nullptr));
}

// A page may send a few events of its own to the other windows (the
// quick-action panel asks main to analyse a screenshot); nothing else.
void Shell::Impl::emit_from_page(Window* w, const CommandCall& call, const ReplyHandle& reply) {
    const auto event = call.args["event"].get<std::string>();
    if (!options.page_events.contains(event)) {
        reply->answer(std::unexpected(
            fmt::format("event {} may not be emitted by a page",
                        json(event).dump(-1, ' ', false, json::error_handler_t::replace))));
        return;
    }
    // A missing payload counts as null. The limit applies to the serialised bytes, so the string
    // ab counts as 4 with its quotes. Invalid UTF-8 is replaced during serialisation, where the
    // default would throw.
    const auto payload = call.args.find("payload");
    const std::string text = (payload == call.args.end() ? json(nullptr) : *payload)
                                 .dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() > kPageEventLimit) {
        reply->answer(std::unexpected(fmt::format("event payload too large: {} bytes, at most {}",
                                                  text.size(), kPageEventLimit)));
        return;
    }
    const std::string script =
        event_script(event, payload == call.args.end() ? json(nullptr) : *payload);
    // The sender gets no copy of its own event. A window whose page is not ready yet has the event
    // queued by deliver.
    for (auto& [label, other] : windows) {
        if (other.get() != w && other->window) deliver(other.get(), script);
    }
    reply->answer(json(nullptr));
}

// On success execv replaces the process and does not return, so the page gets an answer only when
// the path is unknown or the exec fails. The path is looked up first, so that a failure there
// leaves the instance lock held.
void Shell::Impl::restart(const ReplyHandle& reply) {
    auto exe = platform::executable_path();
    if (!exe) {
        reply->answer(std::unexpected(std::string("cannot find the running program")));
        return;
    }
    // The instance lock goes with this image (close-on-exec),
    // so the new image becomes the one instance.
    instance_lock.reset();
    const std::string path = exe->string();
    // The new image gets its path as the only argument; those of the present launch are not passed
    // on.
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    reply->answer(std::unexpected(fmt::format("restart failed: {}", g_strerror(errno))));
}

// Runs the script in the page's main world, where the dispatch function lives. No callback is
// given, so neither its result nor an error in it comes back to the host.
void Shell::Impl::evaluate(Window* w, const std::string& script) {
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Runs the script at once when the bridge is ready and the view shows the app's own origin. A
// ready view that has moved to another origin loses the event, and one that is not ready has it
// queued until its "ready" message.
void Shell::Impl::deliver(Window* w, const std::string& script) {
    if (w->bridge_ready) {
        const char* uri = webkit_web_view_get_uri(w->view);
        if (uri && same_origin(uri, page_origin)) evaluate(w, script);
        return;
    }
    // The oldest give way: at most kPendingLimit events and kPendingBytesLimit bytes.
    w->pending.push_back(script);
    w->pending_bytes += script.size();
    // The byte limit applies only while more than one event waits, so a single event above it is
    // kept. When the next one arrives, the large one is the oldest and is dropped first.
    while (w->pending.size() > kPendingLimit ||
           (w->pending.size() > 1 && w->pending_bytes > kPendingBytesLimit)) {
        w->pending_bytes -= w->pending.front().size();
        w->pending.pop_front();
    }
}

// Name and payload are serialised as JSON and so arrive as quoted literals: event "a" without data
// ends in ("a", null). The test in front makes the script do nothing on a page that has no
// dispatch function.
std::string Shell::Impl::event_script(std::string_view event, const json& payload) {
    return fmt::format(
        "window.__ZORVI_DISPATCH__ && window.__ZORVI_DISPATCH__({}, {});",
        json(std::string(event)).dump(-1, ' ', false, json::error_handler_t::replace),
        payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The script is built on the calling thread, so `payload` need only live for this call, while the
// window table is read on the main thread alone. The task holds a plain pointer, so the Impl must
// still exist when it runs.
void Shell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    post_to_main([impl = m_impl.get(), script = Impl::event_script(event, payload)] {
        for (auto& [label, w] : impl->windows) {
            if (w->window) impl->deliver(w.get(), script);
        }
    });
}

void Shell::emit_to(std::string_view window, std::string_view event,
                    const nlohmann::ordered_json& payload) {
    // The label is copied because the caller's view may be gone when the task runs. An event for
    // an unknown label is dropped without an error.
    post_to_main([impl = m_impl.get(), label = std::string(window),
                  script = Impl::event_script(event, payload)] {
        if (Window* w = impl->find(label)) impl->deliver(w, script);
    });
}

}  // namespace zorvi::shell
