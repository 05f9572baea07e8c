// A small desktop shell on GTK 3 + WebKitGTK: webview windows from a static
// table, the app's own scheme serving embedded assets, a script bridge with
// commands and events, single instance and remembered window geometry. It
// knows nothing of the application that configures it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/arguments.hpp"
#include "shell/assets.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace zorvi::shell {

struct Size {
    int width = 0;
    int height = 0;
};
struct Point {
    int x = 0;
    int y = 0;
};

// A line of text a window shows, centred, before its page is there.
struct Caption {
    std::string text;
    std::string colour;  // "#rrggbb"
    int size = 13;       // pixels
    bool bold = false;
};

struct WindowConfig {
    std::string label;
    std::string url;  // relative to the app's origin
    std::string title;
    Size size;
    std::optional<Size> min_size{};
    std::optional<Point> position{};  // none: centred
    bool visible = false;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool shadow = true;
    // What the view shows until its page first paints ("#rrggbb"); none: the
    // toolkit's default. Ignored for transparent windows.
    std::string background{};
    // Drawn over the background, one under the other, until the page has
    // loaded: a window that shows before the web engine is up is not empty.
    std::vector<Caption> captions{};
};

struct CommandCall {
    std::string command;
    nlohmann::ordered_json args;
    std::string window;  // label of the calling window
};

using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// Where a command runs. Workers are a bounded pool; a command that may wait
// long for a shared resource (a lock held across a backend start) runs on a
// pool of its own, so the other commands never queue behind it.
enum class RunOn { MainThread, Worker, WaitingWorker };

struct CommandSpec {
    std::string name;
    std::vector<ArgSpec> args;
    RunOn run_on = RunOn::Worker;
    std::function<CommandResult(const CommandCall&)> handler;
};

struct PageNotification {
    std::string window;
    std::string title;
    std::string body;
};

class Shell;

struct ShellOptions {
    std::string application_id;
    std::string scheme = "app";
    std::string host = "localhost";
    std::string content_policy;
    std::span<const Asset> assets;
    // Load pages from this base URL (a development server) instead of the assets.
    std::optional<std::string> dev_url{};
    std::vector<WindowConfig> windows;
    std::vector<CommandSpec> commands;
    // Host events a page may send to the other windows (`shell:emit_event`).
    std::set<std::string, std::less<>> page_events;
    // Composited (GPU) rendering of pages. Off, the pages draw in software,
    // which costs the web process far less memory.
    bool hardware_acceleration = true;
    // Stand-in cameras and microphones (tests, where the machine has none).
    bool mock_capture_devices = false;
    // Persistent web data (local storage, cookies) of all windows.
    std::filesystem::path web_data_dir;
    std::filesystem::path window_state_file;
    std::set<std::string, std::less<>> remembered_windows;
    // Windows whose close button hides them instead.
    std::set<std::string, std::less<>> hide_on_close;
    // Taken by the running instance; a later launch finds it held and knocks
    // on the socket beside it instead of starting.
    std::filesystem::path instance_lock_file;
    // The descriptor of that lock when the launch already holds it.
    int held_instance_lock = -1;
    // Windows of the table the launch made (and maybe showed) before the shell
    // ran, by label: the shell takes them over instead of making its own.
    std::map<std::string, GtkWidget*, std::less<>> frames;
    // Runs once, after the windows exist and before the loop; an error aborts.
    std::function<std::expected<void, std::string>(Shell&)> setup;
    // A later launch of the program asked the running one to show itself.
    std::function<void(Shell&)> on_second_launch;
    // The page's `new Notification(...)`.
    std::function<void(const PageNotification&)> on_notification;
    // Start-up milestones as they pass ("display opened", "splash mapped", …).
    std::function<void(std::string_view)> on_phase;
};

class Shell {
  public:
    // Call on the thread that will run the loop.
    explicit Shell(ShellOptions options);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell();

    // Creates the windows, runs setup and the loop. Returns the exit code, or
    // an error when start-up failed. A second instance returns 0 at once after
    // handing over to the first.
    std::expected<int, std::string> run();

    // Thread-safe. Each fails when the window does not exist.
    std::expected<void, std::string> show(std::string_view label);
    std::expected<void, std::string> hide(std::string_view label);
    std::expected<void, std::string> focus(std::string_view label);
    std::expected<void, std::string> unminimize(std::string_view label);
    // As the user's close: hides windows of `hide_on_close`, destroys the others.
    std::expected<void, std::string> close(std::string_view label);
    std::expected<bool, std::string> is_visible(std::string_view label);
    bool exists(std::string_view label);

    // Thread-safe; delivery failures are ignored.
    void emit(std::string_view event, const nlohmann::ordered_json& payload);
    void emit_to(std::string_view window, std::string_view event,
                 const nlohmann::ordered_json& payload);

    // Ends the loop; run() returns `code`.
    void quit(int code);

    // The app's own origin, e.g. "app://localhost".
    [[nodiscard]] std::string origin() const;

    // Main thread only: the native handles, for facilities built on top.
    GtkWindow* native_window(std::string_view label);
    WebKitWebView* native_view(std::string_view label);

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

// Whether `uri` belongs to `origin` ("scheme://host[:port]").
bool same_origin(std::string_view uri, std::string_view origin);

}  // namespace zorvi::shell
