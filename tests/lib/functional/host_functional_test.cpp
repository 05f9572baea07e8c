// The real host under Xvfb: windows as the X server sees them (xdotool), and
// the probe page's findings as the host's web view writes them to stdout.
#include "lib/functional/host_process.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <set>

#include "platform/linux.procfs.hpp"

namespace zorvi {
namespace {

// The web processes the host runs (WebKit names them in their command name)
// that have been running for at least `min_age`. WebKit aborts its own process
// when a web process dies before telling it its id, so a test must only end
// processes that are well past their start.
std::vector<platform::Pid> web_processes(platform::Pid host,
                                         std::chrono::milliseconds min_age = 0ms) {
    namespace procfs = platform::procfs;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const auto uptime_text = procfs::read_file("/proc/uptime");
    const double uptime = uptime_text ? std::strtod(uptime_text->c_str(), nullptr) : 0;
    std::vector<platform::Pid> found;
    // A process may end at any moment while it is looked at: then it is simply not listed.
    for (const platform::Pid pid : procfs::list_pids()) {
        const auto stat = procfs::read_stat(pid);
        if (!stat || stat->ppid != host || stat->ended()) continue;
        const auto name = procfs::read_file(("/proc/" + std::to_string(pid) + "/comm").c_str());
        if (!name || !name->starts_with("WebKitWebProces")) continue;
        const double age =
            uptime - static_cast<double>(stat->start_ticks) / static_cast<double>(ticks);
        if (age * 1000.0 >= static_cast<double>(min_age.count())) found.push_back(pid);
    }
    return found;
}

TEST_F(HostFunctional, StartupBridgeSecurityAndSingleInstance) {
    // An older backend's password file: removed, and only main is told.
    const fs::path legacy = m_home.write("backend/data/ADMIN_PASSWORD.txt", "secret\n");
    // Only a development build reads ZORVI_DEV_URL; this one serves its own pages.
    Host host(
        ZORVI_TEST_HOST, m_home.path(),
        {{"ZORVI_BACKEND_PATH", m_backend.string()}, {"ZORVI_DEV_URL", "http://127.0.0.1:9/"}});

    // Only the splash while the backend starts.
    ASSERT_TRUE(wait_until(splash_visible, 15s)) << host.output();
    EXPECT_FALSE(main_visible());
    EXPECT_FALSE(orb_visible());

    // Then main and the orb, and the splash is gone.
    ASSERT_TRUE(wait_until(main_visible, 20s)) << host.output();
    ASSERT_TRUE(wait_until(orb_visible, 5s));
    EXPECT_FALSE(splash_visible());

    // The probe's link is clicked by a user, with the pointer.
    ASSERT_TRUE(wait_until([&] { return host.report("link-ready").has_value(); }, 60s))
        << host.output();
    EXPECT_TRUE(click_in("Zorvi", 1200, 800, 100, 100));
    ASSERT_TRUE(wait_until([&] { return host.report("done").has_value(); }, 90s)) << host.output();
    // Main and quick-action both got the bridge.
    std::set<std::string> bridged;
    for (const auto& r : host.reports()) {
        if (r["kind"] == "start" && r["bridge"] == true)
            bridged.insert(r["href"].get<std::string>());
    }
    EXPECT_EQ(bridged, (std::set<std::string>{"zorvi://localhost/index.html",
                                              "zorvi://localhost/index.html?window=quick-action"}));

    // The backend-lock commands wait for the start-up task; the others do not,
    // and the status is answered from what is known meanwhile.
    const json concurrency = *host.report("concurrency");
    const auto& order = concurrency["order"];
    const auto position = [&](const char* name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    EXPECT_GT(position("check_backend_health"), position("get_system_info")) << concurrency.dump();
    EXPECT_GT(position("check_backend_health"), position("orb_clicked")) << concurrency.dump();
    EXPECT_EQ(concurrency["status"]["ok"]["running"], true) << concurrency.dump();
    EXPECT_EQ(concurrency["info"]["ok"]["os"], "linux");
    EXPECT_FALSE(concurrency["info"]["ok"]["arch"].get<std::string>().empty());
    EXPECT_EQ(concurrency["orb"]["ok"], nullptr);

    // A flood of calls while the lock is held: a bounded queue, the rest turned
    // away with a text, and the host answers on.
    const json flood = host.report("flood")->at("outcomes");
    int settled = 0;
    for (const auto& [outcome, count] : flood.items()) {
        settled += count.get<int>();
        EXPECT_TRUE(outcome == "ran" ||
                    outcome ==
                        "the host is busy: too many calls are waiting, check_backend_health "
                        "was not run")
            << outcome;
    }
    EXPECT_EQ(settled, 40000) << flood.dump();
    EXPECT_GT(flood.value("the host is busy: too many calls are waiting, check_backend_health "
                          "was not run",
                          0),
              0)
        << flood.dump();

    // Input no page should send comes back as rejections.
    const json hostile = *host.report("hostile");
    const struct {
        const char* name;
        const char* error;
    } refusals[] = {
        {"dialogNullAndNumberName",
         "invalid args `filters[0].name` for command `shell:open_file_dialog`: expected a string, "
         "got an integer"},
        {"dialogNumberExtension",
         "invalid args `filters[0].extensions[0]` for command `shell:open_file_dialog`: expected a "
         "string, got an integer"},
        {"deepArgs", "bridge message nested too deeply: at most 64 levels"},
        {"rawDeep", "bridge message nested too deeply: at most 64 levels"},
        {"hugeArgs", "bridge message too large: "},
        {"rawKindNumber", "the host bridge only answers the app's own pages"},
        {"rawArgsNull", "the host bridge only answers the app's own pages"},
        {"rawNotText", "the host bridge only answers the app's own pages"},
        {"fromFrame", "the host bridge only answers the app's own pages"},
        {"urlSpace", "not a valid address: it contains spaces or control characters"},
        {"urlNul", "not a valid address: it contains spaces or control characters"},
        {"urlNextLine", "not a valid address: it contains spaces or control characters"},
        {"urlRightToLeft", "not a valid address: it contains spaces or control characters"},
        {"urlNoHost", "not a valid address: https:///path"},
        {"urlLaunchFails", "could not open https://example.com/launch-fails: "},
    };
    for (const auto& r : refusals) {
        const json& result = hostile[r.name];
        const std::string error = result["err"].is_string() ? result["err"].get<std::string>() : "";
        EXPECT_TRUE(error.starts_with(r.error)) << r.name << ": " << result.dump();
    }
    EXPECT_EQ(hostile["urlOk"]["ok"], nullptr) << hostile.dump();
    const json serialiser = *host.report("serialiser");
    EXPECT_EQ(serialiser["sawKey"], false) << serialiser.dump();
    EXPECT_TRUE(serialiser["call"]["ok"].is_object()) << serialiser.dump();

    // The quick-action page sent screenshot-analyze to main, not to itself;
    // an event the host keeps for itself was refused.
    const json emitted = *host.report("page-emit");
    EXPECT_EQ(emitted["allowed"]["ok"], nullptr) << emitted.dump();
    EXPECT_EQ(emitted["refused"].value("err", ""),
              "event \"backend-ready\" may not be emitted by a page");
    EXPECT_TRUE(emitted["tooLarge"].value("err", "").starts_with("event payload too large: "))
        << emitted.dump();
    ASSERT_TRUE(wait_until([&] { return host.report("page-event").has_value(); }, 5s));
    const json heard = *host.report("page-event");
    EXPECT_EQ(heard["event"], "screenshot-analyze");
    EXPECT_EQ(heard["payload"], json::parse(R"({"from": "quick-action"})"));
    EXPECT_FALSE(host.report("self-heard").has_value());

    // The microphone only: no camera, no screen.
    const json capture = *host.report("capture");
    EXPECT_EQ(capture["microphone"], "granted") << capture.dump();
    EXPECT_EQ(capture["camera"], "NotAllowedError") << capture.dump();
    EXPECT_EQ(capture["both"], "NotAllowedError") << capture.dump();
    EXPECT_NE(capture["screen"], "granted") << capture.dump();
    EXPECT_EQ(capture["frameWithoutAllow"], "NotAllowedError") << capture.dump();
    EXPECT_EQ(capture["frameWithAllow"], "granted") << capture.dump();

    const json ready = *host.report("event");
    EXPECT_EQ(ready["event"], "backend-ready");
    EXPECT_EQ(ready["payload"]["status"], "connected");
    const json port = host.report("call", "port")->at("result");
    EXPECT_EQ(ready["payload"]["port"], port["ok"]);

    const struct {
        const char* name;
        const char* error;
    } rejections[] = {
        {"missing_body",
         "invalid args `payload.body` for command `send_notification`: missing required key "
         "`payload.body`"},
        {"wrong_type",
         "invalid args `pinned` for command `toggle_orb_pin`: expected a boolean, got a string"},
        {"unknown", "command no_such_command not found"},
        {"locale_fr", "unknown language: fr"},
        {"open_file_url", "only http and https addresses can be opened: file:///etc/passwd"},
    };
    for (const auto& r : rejections) {
        const json result = host.report("call", r.name)->at("result");
        EXPECT_EQ(result.value("err", ""), r.error) << r.name << ": " << result.dump();
        EXPECT_EQ(result.value("type", ""), "string") << r.name;
    }
    EXPECT_EQ(host.report("call", "locale_en")->at("result")["ok"], nullptr);
    std::ifstream locale(m_home.path() / "config" / "com.zorvi.app" / "locale");
    std::string stored;
    locale >> stored;
    EXPECT_EQ(stored, "en");
    EXPECT_EQ(host.report("call", "os_info")->at("result")["ok"]["os"], "linux");

    ASSERT_TRUE(wait_until([&] { return host.report("legacy").has_value(); }, 5s));
    const json notice = *host.report("legacy");
    EXPECT_EQ(notice["where"], "main");
    EXPECT_EQ(
        notice["payload"],
        json::parse(R"({"legacy_detected": true, "file_removed": true, "username": "admin"})"));
    EXPECT_FALSE(fs::exists(legacy));

    // The content security policy refuses a foreign socket and inline script.
    const json csp = *host.report("csp");
    EXPECT_FALSE(csp["inlineRan"].get<bool>()) << csp.dump();
    EXPECT_FALSE(csp["wsError"].is_null()) << csp.dump();
    std::string directives;
    for (const auto& v : csp["violations"]) directives += v["directive"].get<std::string>() + " ";
    EXPECT_NE(directives.find("connect-src"), std::string::npos) << csp.dump();
    EXPECT_NE(directives.find("script-src"), std::string::npos) << csp.dump();

    // Lookup order, MIME type, policy header and the fresh style nonce.
    const json lookup = *host.report("lookup");
    EXPECT_TRUE(lookup["settingsIsIndex"].get<bool>());
    EXPECT_TRUE(lookup["orbIsOrb"].get<bool>());
    EXPECT_EQ(lookup["orbType"], "text/html");
    EXPECT_TRUE(lookup["settingsPolicy"].get<std::string>().starts_with(
        "default-src 'self'; script-src 'self';"));
    const std::string nonce = lookup["orbNonce"].get<std::string>();
    EXPECT_EQ(nonce.size(), 24u);
    EXPECT_NE(lookup["orbPolicy"].get<std::string>().find("'unsafe-inline' 'nonce-" + nonce + "'"),
              std::string::npos);
    EXPECT_EQ(lookup["settingsPolicy"].get<std::string>().find("nonce-"), std::string::npos);
    // Every response carries the policy, and an SVG's own script does not run.
    EXPECT_EQ(lookup["svgPolicy"], lookup["settingsPolicy"]);
    EXPECT_EQ(lookup["scriptPolicy"], lookup["settingsPolicy"]);
    EXPECT_FALSE(host.report("svg-script-ran").has_value());

    // Neither a followed link nor a scripted redirect leaves the app; only the
    // link the user clicked goes to the browser (and the address the page asked
    // for by call); a scripted click does not. Nothing was downloaded.
    EXPECT_EQ(host.report("navigation")->at("href"), "zorvi://localhost/index.html");
    EXPECT_EQ(opened(), "https://example.com/opened-by-call\nhttps://example.com/followed-link\n");
    for (const auto& entry : fs::recursive_directory_iterator(m_home.path()))
        EXPECT_NE(entry.path().filename(), "saved-by-page.js") << entry.path();

    // The probe closed main at the end: it is hidden, not destroyed.
    ASSERT_TRUE(wait_until([] { return !main_visible(); }, 10s));
    // Its geometry was remembered; visibility is not part of it.
    const fs::path state_file = m_home.path() / "config" / "com.zorvi.app" / ".window-state.json";
    ASSERT_TRUE(wait_until([&] { return fs::exists(state_file); }, 5s));
    const json state = json::parse(std::ifstream(state_file));
    EXPECT_EQ(state["main"]["width"], 1200) << state.dump();
    EXPECT_EQ(state["main"]["height"], 800) << state.dump();
    EXPECT_EQ(state.size(), 1u) << state.dump();
    EXPECT_FALSE(state["main"].contains("visible"));
    // The host's files and folders are the user's alone.
    const fs::path config = m_home.path() / "config" / "com.zorvi.app";
    const auto mode = [](const fs::path& p) {
        return fs::status(p).permissions() & fs::perms::all;
    };
    EXPECT_EQ(mode(config), fs::perms::owner_all);
    EXPECT_EQ(mode(state_file), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(config / "locale"), fs::perms::owner_read | fs::perms::owner_write);

    // A second launch hands over to the first and ends; main comes back.
    Host second(ZORVI_TEST_HOST, m_home.path(), {{"ZORVI_BACKEND_PATH", m_backend.string()}});
    std::optional<platform::ExitStatus> ended;
    ASSERT_TRUE(wait_until([&] { return (ended = second.process().try_wait()).has_value(); }, 20s));
    EXPECT_EQ(ended->code, 0);
    ASSERT_TRUE(wait_until(main_visible, 10s));
    EXPECT_FALSE(host.process().try_wait().has_value());
    EXPECT_EQ(second.reports().size(), 0u);
    int legacy_reports = 0;
    for (const auto& r : host.reports()) legacy_reports += r["kind"] == "legacy";
    EXPECT_EQ(legacy_reports, 1);
    if (HasFailure()) std::cerr << host.output();
}

// Also without a reachable session bus: the lock file keeps one instance.
TEST_F(HostFunctional, MissingBackendAndNoSessionBus) {
    const std::vector<std::pair<std::string, std::string>> env{
        {"ZORVI_BACKEND_PATH", "/nonexistent/zorvi-backend"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    // Main comes back with its remembered geometry.
    m_home.write(
        "config/com.zorvi.app/.window-state.json",
        R"({"main": {"x": 40, "y": 30, "width": 1000, "height": 700, "maximized": false}})");
    const auto remembered_main_visible = [] { return visible("Zorvi", 1000, 700); };
    Host host(ZORVI_TEST_HOST, m_home.path(), env);
    ASSERT_TRUE(wait_until(remembered_main_visible, 15s)) << host.output();
    EXPECT_FALSE(splash_visible());

    ASSERT_TRUE(wait_until([&] { return host.report("done").has_value(); }, 90s)) << host.output();
    const json event = *host.report("event");
    EXPECT_EQ(event["event"], "backend-status");
    EXPECT_EQ(event["payload"], "disconnected");
    for (const auto& r : host.reports()) EXPECT_NE(r.value("event", ""), "backend-ready");
    const json status = host.report("after-ready")->at("status")["ok"];
    EXPECT_EQ(status["running"], false);
    EXPECT_FALSE(orb_visible());
    EXPECT_NE(host.output().find("啟動後端 sidecar 失敗"), std::string::npos);
    // No desktop to show the tray or notifications: the host runs on and says so.
    EXPECT_TRUE(
        wait_until([&] { return host.output().find("系統匣圖示未顯示") != std::string::npos; }, 5s))
        << host.output();
    EXPECT_NE(host.report("call", "notify")->at("result").value("err", "").find("通知發送失敗: "),
              std::string::npos);

    ASSERT_TRUE(wait_until([&] { return !remembered_main_visible(); }, 10s));
    // The lock and its socket are the user's alone.
    const fs::path local = m_home.path() / "data" / "com.zorvi.app";
    EXPECT_EQ(fs::status(local).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(local / "instance.lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(local / "instance.sock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    Host second(ZORVI_TEST_HOST, m_home.path(), env);
    std::optional<platform::ExitStatus> ended;
    ASSERT_TRUE(wait_until([&] { return (ended = second.process().try_wait()).has_value(); }, 20s));
    EXPECT_EQ(ended->code, 0);
    ASSERT_TRUE(wait_until(remembered_main_visible, 10s)) << second.output();
    EXPECT_FALSE(host.process().try_wait().has_value());
    if (HasFailure()) std::cerr << host.output();
}

TEST_F(HostFunctional, LocalStorageOutlivesTheProcessAndThePageCanExit) {
    const std::vector<std::pair<std::string, std::string>> env{
        {"ZORVI_BACKEND_PATH", "/nonexistent/zorvi-backend"}};
    const auto main_runs = [](Host& host) -> std::optional<int> {
        for (const auto& r : host.reports()) {
            if (r["kind"] == "start" && r["href"] == "zorvi://localhost/index.html")
                return r["runs"].get<int>();
        }
        return std::nullopt;
    };
    {
        Host first(ZORVI_TEST_HOST, m_home.path(), env);
        ASSERT_TRUE(wait_until([&] { return first.report("done").has_value(); }, 90s))
            << first.output();
        EXPECT_EQ(main_runs(first), 0);
        std::this_thread::sleep_for(1500ms);
    }
    Host again(ZORVI_TEST_HOST, m_home.path(), env);
    ASSERT_TRUE(wait_until([&] { return main_runs(again).has_value(); }, 20s)) << again.output();
    EXPECT_EQ(main_runs(again), 1);
    // On that run the page asks the shell to exit with code 7.
    std::optional<platform::ExitStatus> ended;
    ASSERT_TRUE(wait_until([&] { return (ended = again.process().try_wait()).has_value(); }, 40s));
    EXPECT_EQ(ended->code, 7);
}

// Both through the launcher (the product) and straight into the host.
TEST_F(HostFunctional, FatalStartupErrorIsAPanic) {
    for (const char* binary : {ZORVI_PRODUCT_HOST, ZORVI_TEST_HOST}) {
        SCOPED_TRACE(binary);
        const fs::path local = m_home.path() / "local";
        fs::remove_all(local);
        Host host(binary, m_home.path(), {{"DISPLAY", ""}, {"LOCALAPPDATA", local.string()}});
        std::optional<platform::ExitStatus> ended;
        ASSERT_TRUE(
            wait_until([&] { return (ended = host.process().try_wait()).has_value(); }, 20s));
        EXPECT_EQ(ended->code, 101);
        ASSERT_TRUE(
            wait_until([&] { return host.output().find("PANIC: ") != std::string::npos; }, 5s));
        EXPECT_NE(host.output().find("啟動Zorvi應用程式時發生錯誤: 無法開啟顯示器"),
                  std::string::npos)
            << host.output();
        std::ifstream log(local / "com.zorvi.app" / "logs" / "crash.log");
        std::ostringstream text;
        text << log.rdbuf();
        EXPECT_TRUE(text.str().starts_with("[epoch=")) << text.str();
        EXPECT_TRUE(text.str().ends_with("啟動Zorvi應用程式時發生錯誤: 無法開啟顯示器: \n---\n"))
            << text.str();
    }
}

// The web engine sets fatal-signal handlers of its own once it runs, which
// cannot run on an overflowed stack; the crash hook still reports a stack
// overflow after the pages have used the bridge.
TEST_F(HostFunctional, StackOverflowAfterTheBridgeWasUsedIsReported) {
    const fs::path local = m_home.path() / "local";
    Host host(ZORVI_TEST_HOST, m_home.path(),
              {{"ZORVI_BACKEND_PATH", m_backend.string()}, {"LOCALAPPDATA", local.string()}});
    ASSERT_TRUE(wait_until([&] { return host.report("concurrency").has_value(); }, 60s))
        << host.output();
    ASSERT_EQ(::kill(static_cast<pid_t>(host.pid()), SIGUSR1), 0);
    std::optional<platform::ExitStatus> ended;
    ASSERT_TRUE(wait_until([&] { return (ended = host.process().try_wait()).has_value(); }, 30s));
    EXPECT_EQ(ended->signal, SIGSEGV) << ended->to_string();
    std::ifstream log(local / "com.zorvi.app" / "logs" / "crash.log");
    std::ostringstream text;
    text << log.rdbuf();
    EXPECT_TRUE(text.str().starts_with("[epoch=")) << text.str() << host.output();
    EXPECT_NE(text.str().find("] fatal signal 11 "), std::string::npos) << text.str();
}

TEST_F(HostFunctional, ProductBinaryStarts) {
    Host host(ZORVI_PRODUCT_HOST, m_home.path(), {{"ZORVI_BACKEND_PATH", m_backend.string()}});
    ASSERT_TRUE(wait_until(splash_visible, 15s)) << host.output();
    ASSERT_TRUE(wait_until(main_visible, 20s)) << host.output();
    EXPECT_FALSE(splash_visible());
    EXPECT_NE(host.output().find("後端已就緒"), std::string::npos) << host.output();
    // The splash is drawn before anything else is built: the hidden windows,
    // the tray, the shortcuts and the backend come after it is mapped.
    const std::string out = host.output();
    std::size_t previous = 0;
    for (const char* phase : {"single instance checked", "display opened", "splash window created",
                              "splash mapped", "windows created", "setup done"}) {
        const std::size_t at = out.find(std::string("start-up: ") + phase);
        ASSERT_NE(at, std::string::npos) << phase << "\n" << out;
        EXPECT_GT(at, previous) << phase << "\n" << out;
        previous = at;
    }
    EXPECT_LT(previous, out.find("後端程序已啟動")) << out;

    // Pages draw in software, so the host loads no GL driver; its web process
    // does, so pages keep WebGL.
    const auto maps_driver = [](platform::Pid pid) {
        const auto maps =
            platform::procfs::read_file(("/proc/" + std::to_string(pid) + "/maps").c_str());
        return maps && maps->find("libEGL_mesa") != std::string::npos;
    };
    EXPECT_FALSE(maps_driver(host.pid()));
    const auto webs = web_processes(host.pid());
    ASSERT_FALSE(webs.empty());
    EXPECT_TRUE(std::ranges::any_of(webs, maps_driver));

    // A second launch shows no splash of its own: it hands over to the first and ends.
    Host second(ZORVI_PRODUCT_HOST, m_home.path(), {{"ZORVI_BACKEND_PATH", m_backend.string()}});
    std::optional<platform::ExitStatus> ended;
    ASSERT_TRUE(wait_until([&] { return (ended = second.process().try_wait()).has_value(); }, 20s))
        << second.output();
    EXPECT_EQ(ended->code, 0) << second.output();
    EXPECT_NE(second.output().find("another instance is already running"), std::string::npos)
        << second.output();
    EXPECT_EQ(second.output().find("start-up: splash"), std::string::npos) << second.output();
    EXPECT_FALSE(splash_visible());
    EXPECT_TRUE(main_visible());
    EXPECT_FALSE(host.process().try_wait().has_value());
}

TEST_F(HostFunctional, PagesComeBackAfterTheirProcessDiesButNotForever) {
    Host host(ZORVI_TEST_HOST, m_home.path(),
              {{"ZORVI_BACKEND_PATH", "/nonexistent/zorvi-backend"}});
    ASSERT_TRUE(wait_until([&] { return host.report("done").has_value(); }, 90s)) << host.output();
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (const auto& line : host.lines()) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    };
    // Each round ends the web processes until the host reports pages losing
    // theirs: a process killed while its pages are still loading may be
    // replaced by WebKit without a word, and that round is simply repeated.
    // A killed process may still be listed until the host has reaped it; it
    // is never taken for a fresh one.
    std::set<platform::Pid> killed;
    const auto fresh = [&](std::chrono::milliseconds min_age) {
        std::vector<platform::Pid> found;
        for (const auto pid : web_processes(host.pid(), min_age))
            if (!killed.contains(pid)) found.push_back(pid);
        return found;
    };
    for (std::size_t round = 1; round <= 4; ++round) {
        // What the log said when this round's processes were ended.
        std::optional<std::pair<std::size_t, std::size_t>> at_kill;
        ASSERT_TRUE(wait_until(
            [&] {
                if (at_kill && (count("web process ended; reloading") > at_kill->first ||
                                count("web process ended again; not reloading") > at_kill->second))
                    return true;
                // Fresh web processes, all settled, so that none is killed while it starts:
                // WebKit aborts the host when a web process dies before it has sent its
                // id, which on a loaded machine took more than 1.5 s once.
                const auto processes = fresh(0ms);
                if (!processes.empty() && fresh(3s) == processes) {
                    at_kill.emplace(count("web process ended; reloading"),
                                    count("web process ended again; not reloading"));
                    for (const auto pid : processes) platform::kill_process(pid);
                    killed.insert(processes.begin(), processes.end());
                }
                return false;
            },
            30s))
            << "round " << round << "\n"
            << host.output();
    }
    // The fourth end within a minute: the pages stay down instead of taking the process down again.
    EXPECT_TRUE(
        wait_until([&] { return count("web process ended again; not reloading") > 0; }, 10s))
        << host.output();
    // The last killed processes may take a moment to end on a busy machine;
    // then none comes back.
    EXPECT_TRUE(wait_until([&] { return web_processes(host.pid()).empty(); }, 10s));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(web_processes(host.pid()).empty());
    EXPECT_FALSE(host.process().try_wait().has_value());
}

}  // namespace
}  // namespace zorvi
