/*
 * Builds the table of commands a page can call, pairing a name and argument shapes with the thread
 * to run on and a handler. The handlers are thin adapters: they pass the arguments to the
 * supervisor, the shell or a helper, then turn a failure into error text and a result into JSON.
 * They keep references to the shared state and its supervisor, so both must outlive the table.
 * Entries that may wait on the backend or the manager's lock are marked for a waiting worker.
 */
#include "lib/commands.hpp"

#include <fmt/format.h>

#include "lib/consciousness.hpp"
#include "lib/desktop.hpp"
#include "platform/platform.hpp"
#include "shell/os_info.hpp"
#include "sidecar/types.hpp"

namespace zorvi {

using json = nlohmann::ordered_json;
using shell::ArgSpec;
using shell::ArgType;
using shell::CommandCall;
using shell::CommandResult;
using shell::Presence;
using shell::RunOn;

namespace {

// The text is parsed before anything changes, so an unknown language leaves the stored value, the
// file and the tray as they were. Runs on the main thread, which alone may touch the tray icon.
CommandResult set_native_locale(AppState& state, const CommandCall& call) {
    const auto text = call.args["lang"].get<std::string>();
    const auto language = tray::parse_language(text);
    if (!language) return std::unexpected(fmt::format("unknown language: {}", text));
    // Null until the setup step fills it. The lock lasts for this statement alone, so it is free
    // again before the tray is touched.
    if (state.tray_language) *state.tray_language->lock() = *language;
    (void)tray::write_language_file(language_file(), *language);
    // The new language is already stored by now, so a tray failure is reported to the page but
    // undoes nothing.
    if (auto tray = retranslate_tray(state, *language); !tray) return std::unexpected(tray.error());
    return json(nullptr);
}

CommandResult orb_clicked(AppState& state, const CommandCall& call) {
    const auto action = call.args["action"].get<std::string>();
    // Any action other than these two leaves view null: no window moves, and the page still gets a
    // null result, not an error.
    const char* view = action == "show_chat"        ? "chat"
                       : action == "show_dashboard" ? "consciousness"
                                                    : nullptr;
    if (view) {
        bring_main_to_front(state);
        state.shell->emit("navigate", view);
    }
    return json(nullptr);
}

CommandResult system_info() {
    std::string host = platform::host_name();
    if (host.empty()) host = "unknown";
    return json{{"os", shell::os_name()}, {"arch", shell::machine_arch()}, {"hostname", host}};
}

}  // namespace

// Dereferences the supervisor at once, so that must exist before the call. The handlers below look
// the shell up only when they run, so it may still be null here.
std::vector<shell::CommandSpec> command_table(AppState& state) {
    auto& supervisor = *state.supervisor;
    std::vector<shell::CommandSpec> table{
        {"get_consciousness_status",
         {},
         RunOn::WaitingWorker,
         [&state](const CommandCall&) -> CommandResult {
             // Locked just to read the port, so the request does not keep other users of the
             // manager waiting. Taking the lock can itself wait: start-up holds it until the
             // backend is ready or has failed.
             const std::uint16_t port = state.manager->lock()->port();
             auto status = fetch_consciousness_status(port);
             if (!status) return std::unexpected(status.error());
             return *status;
         }},
        {"send_notification",
         {{.name = "payload",
           .type = ArgType::Object,
           .fields = {{.name = "title", .type = ArgType::Text},
                      {.name = "body", .type = ArgType::Text},
                      {.name = "icon", .type = ArgType::Text, .presence = Presence::Optional}}}},
         RunOn::WaitingWorker,
         [](const CommandCall& call) -> CommandResult {
             // On a const JSON object, operator[] must not meet a missing key, so title and body
             // have to be present before this runs.
             const json& payload = call.args["payload"];
             auto shown = show_notification(payload["title"].get<std::string>(),
                                            payload["body"].get<std::string>());
             if (!shown) return std::unexpected(fmt::format("通知發送失敗: {}", shown.error()));
             return json(nullptr);
         }},
        {"check_backend_health",
         {},
         RunOn::WaitingWorker,
         [&supervisor](const CommandCall&) -> CommandResult {
             auto health = supervisor.check_backend_health();
             if (!health) return std::unexpected(health.error());
             return sidecar::to_json(*health);
         }},
        {"manage_ollama",
         {{.name = "action", .type = ArgType::Text}},
         RunOn::WaitingWorker,
         [&state](const CommandCall& call) -> CommandResult {
             auto result = state.ollama->manage(call.args["action"].get<std::string>());
             if (!result) return std::unexpected(result.error());
             return json(*result);
         }},
        {"start_backend",
         {},
         RunOn::WaitingWorker,
         [&supervisor](const CommandCall&) -> CommandResult {
             auto started = supervisor.start_backend();
             if (!started) return std::unexpected(started.error());
             return json(*started);
         }},
        {"stop_backend",
         {},
         RunOn::WaitingWorker,
         [&supervisor](const CommandCall&) -> CommandResult {
             return json(supervisor.stop_backend());
         }},
        {"restart_backend",
         {},
         RunOn::WaitingWorker,
         [&supervisor](const CommandCall&) -> CommandResult {
             auto restarted = supervisor.restart_backend();
             if (!restarted) return std::unexpected(restarted.error());
             return json(*restarted);
         }},
        {"get_backend_status",
         {},
         RunOn::WaitingWorker,
         [&supervisor](const CommandCall&) -> CommandResult {
             return sidecar::to_json(supervisor.get_backend_status());
         }},
        {"get_backend_port",
         {},
         RunOn::WaitingWorker,
         [&supervisor](const CommandCall&) -> CommandResult {
             return json(supervisor.get_backend_port());
         }},
        {"get_system_info",
         {},
         RunOn::MainThread,
         [](const CommandCall&) { return system_info(); }},
        {"set_native_locale",
         {{.name = "lang", .type = ArgType::Text}},
         RunOn::MainThread,
         [&state](const CommandCall& call) { return set_native_locale(state, call); }},
        {"orb_clicked",
         {{.name = "action", .type = ArgType::Text}},
         RunOn::Worker,
         [&state](const CommandCall& call) { return orb_clicked(state, call); }},
    };
    // Appended as they come; a name already in the table is not looked for.
    for (auto& command : orb_commands(state)) table.push_back(std::move(command));
    return table;
}

}  // namespace zorvi
