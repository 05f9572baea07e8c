// The host's desktop facilities under Xvfb and a private session bus: the
// tray as a StatusNotifier host sees it, global shortcuts driven by xdotool,
// a notification server, the orb's click-through and the quit item.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>

#include "lib/functional/host_process.hpp"

namespace zorvi {
namespace {

using namespace std::chrono_literals;
using platform::Pid;
using testing::wait_until;

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Chooses a tray item through the StatusNotifier stand-in, by its label.
void click_tray(const fs::path& folder, const std::string& label) {
    std::ofstream(folder / "click.tmp") << label;
    fs::rename(folder / "click.tmp", folder / "click");
}

std::vector<Pid> descendants(Pid root) {
    std::vector<Pid> found{root};
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream status(entry.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.starts_with("PPid:") && std::stoi(line.substr(5)) == found[i]) {
                    found.push_back(std::stoi(name));
                }
            }
        }
    }
    found.erase(found.begin());
    return found;
}

std::string comm_of(Pid pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

bool alive(Pid pid) {
    return platform::process_start_time(pid).has_value();
}

void click_at(int x, int y) {
    // Move first: the pass-through task follows the cursor within a round.
    run_text(fmt::format("xdotool mousemove {} {}", x, y));
    std::this_thread::sleep_for(400ms);
    run_text("xdotool click 1");
}

class DesktopFunctional : public HostFunctional {};

TEST_F(DesktopFunctional, TrayShortcutsNotificationsOrbAndQuit) {
    // The desktop around the host: a StatusNotifier watcher with a
    // notification server, a compositor, and another program owning Alt+S.
    Process services({"/usr/bin/python3", ZORVI_DESKTOP_SERVICES, "serve", m_home.path().string()});
    ASSERT_TRUE(wait_until([&] { return services.line_with("\"ready\"").has_value(); }, 10s))
        << services.output();
    Process holder({"/usr/bin/python3", ZORVI_DESKTOP_SERVICES, "hold", "<Alt>s"});
    ASSERT_TRUE(wait_until([&] { return holder.line_with("\"bound\": true").has_value(); }, 10s))
        << holder.output();
    Process compositor({"/usr/bin/xcompmgr"});

    // A stand-in `ollama serve` that records its pid; one started by the user first.
    // A script keeps its own name as the process name, as the real server has.
    const fs::path fake_ollama = m_home.write(
        "bin/ollama",
        "#!/usr/bin/python3\nimport os, sys, time\nif sys.argv[1:] != ['serve']: sys.exit(2)\n"
        "open(os.environ['HOME'] + '/ollama.pids', 'a').write(f'{os.getpid()}\\n')\n"
        "time.sleep(600)\n");
    fs::permissions(fake_ollama, fs::perms::owner_all);
    Process users_ollama({fake_ollama.string(), "serve"}, {{"HOME", m_home.path().string()}});
    ASSERT_TRUE(wait_until([&] { return fs::exists(m_home.path() / "ollama.pids"); }, 5s));

    m_home.write("config/com.zorvi.app/locale", "ja");
    Host host(ZORVI_TEST_HOST, m_home.path(),
              {{"ZORVI_BACKEND_PATH", m_backend.string()}, {"FAKE_GRANDCHILD", "1"}});

    // The tray starts in Japanese, from the language file.
    ASSERT_TRUE(wait_until([&] { return services.line_with("\"tray\"").has_value(); }, 15s))
        << services.output() << host.output();
    const json ja = json::parse(*services.line_with("\"tray\""));
    EXPECT_EQ(ja["title"], "Zorvi - AI アシスタント");
    std::vector<std::string> labels;
    for (const auto& item : ja["items"]) labels.push_back(item["label"]);
    EXPECT_EQ(labels, (std::vector<std::string>{"メインウィンドウを開く", "意識ダッシュボード",
                                                "クイック操作", "", "意識モード", "知覚の概要", "",
                                                "Ollama: 確認中...", "", "Zorviを終了"}));
    EXPECT_EQ(ja["items"][4]["children"].size(), 3u);
    EXPECT_EQ(ja["items"][4]["children"][1]["label"], "集中モード");

    // Only the shortcut another program owns failed; the message names it.
    const std::string output = host.output();
    EXPECT_NE(output.find("註冊 Alt+S 快捷鍵失敗: "), std::string::npos) << output;
    for (const char* key : {"V", "M", "D", "P"}) {
        EXPECT_EQ(output.find(fmt::format("註冊 Alt+{} 快捷鍵失敗", key)), std::string::npos)
            << key;
    }

    ASSERT_TRUE(wait_until([&] { return host.report("done").has_value(); }, 90s)) << host.output();

    // The page's " en " rebuilt the tray in English and was remembered.
    // (The menu and the title change one after the other; the later state counts.)
    ASSERT_TRUE(wait_until([&] { return services.line_with("AI assistant").has_value(); }, 5s))
        << services.output();
    std::this_thread::sleep_for(500ms);
    json en;
    for (const auto& line : services.lines()) {
        if (line.find("\"tray\"") != std::string::npos) en = json::parse(line);
    }
    EXPECT_EQ(en["title"], "Zorvi - AI assistant");
    EXPECT_EQ(en["items"][0]["label"], "Open main window");
    EXPECT_EQ(en["items"][9]["label"], "Quit Zorvi");
    EXPECT_EQ(read_text(m_home.path() / "config/com.zorvi.app/locale"), "en");

    // The notification reached the server.
    EXPECT_EQ(host.report("call", "notify")->at("result"), json::parse(R"({"ok": null})"));
    const json note = json::parse(*services.line_with("\"notify\""));
    EXPECT_EQ(note["summary"], "A");
    EXPECT_EQ(note["body"], "B");
    ASSERT_TRUE(
        wait_until([&] { return services.line_with("\"summary\": \"C\"").has_value(); }, 5s))
        << services.output() << host.output();
    EXPECT_EQ(json::parse(*services.line_with("\"summary\": \"C\""))["body"], "D");
    // The tray, the notifications and WebKit share one bus connection that
    // stays open: connections made and dropped again at start-up are what
    // left the tray unregistered now and then.
    for (const auto& line : services.lines()) {
        if (line.find("\"bus-closed\"") == std::string::npos) continue;
        EXPECT_NE(json::parse(line)["pid"], host.process().pid()) << line;
    }

    // The model server: started once, then already running; unknown actions refused.
    EXPECT_EQ(host.report("call", "ollama_start")->at("result")["ok"], "Ollama 已啟動");
    EXPECT_EQ(host.report("call", "ollama_again")->at("result")["ok"], "Ollama 已在執行中");
    EXPECT_EQ(host.report("call", "ollama_restart")->at("result")["err"], "未知操作: restart");

    // The orb was kept on the screen and the screen is the whole display.
    EXPECT_EQ(host.report("call", "orb_place")->at("result")["ok"], nullptr);
    EXPECT_EQ(host.report("call", "orb_at")->at("result")["ok"], json::parse("[0, 0]"));
    EXPECT_EQ(host.report("call", "screen")->at("result")["ok"], json::parse("[0, 0, 1600, 1000]"));

    // The probe hid main; the tray item brings it back.
    ASSERT_TRUE(wait_until([] { return !main_visible(); }, 10s));
    click_tray(m_home.path(), "Open main window");
    ASSERT_TRUE(wait_until(main_visible, 10s)) << services.output();

    // The other menu items and shortcuts reach the pages as events; Alt+S
    // belongs to the other program.
    click_tray(m_home.path(), "Explore");
    ASSERT_TRUE(wait_until([&] { return host.reports_of("host-event").size() == 1; }, 5s));
    click_tray(m_home.path(), "Ollama: checking...");
    ASSERT_TRUE(wait_until([&] { return host.reports_of("host-event").size() == 2; }, 5s));
    click_tray(m_home.path(), "Perception overview");
    ASSERT_TRUE(wait_until([&] { return host.reports_of("host-event").size() == 3; }, 5s));
    run_text("xdotool key alt+s");
    run_text("xdotool key alt+v");
    ASSERT_TRUE(wait_until([&] { return host.reports_of("host-event").size() == 4; }, 5s));
    run_text("xdotool key alt+d");
    ASSERT_TRUE(wait_until([&] { return host.reports_of("host-event").size() == 5; }, 5s));
    std::vector<std::string> events;
    for (const auto& r : host.reports_of("host-event")) {
        events.push_back(r["event"].get<std::string>() + " " + r["payload"].dump());
    }
    EXPECT_EQ(events,
              (std::vector<std::string>{"set-consciousness-mode \"explore\"", "toggle-ollama null",
                                        "navigate \"dashboard\"", "toggle-voice-mode null",
                                        "navigate \"dashboard\""}));

    // Alt+V brought up the quick-action window, where voice input records (its
    // title in the tray's language, now English); the tray item hides it, and
    // again shows and hides it.
    const auto quick_action_visible = [] { return visible("Quick Action", 600, 400); };
    EXPECT_TRUE(wait_until(quick_action_visible, 5s));
    click_tray(m_home.path(), "Quick actions");
    EXPECT_TRUE(wait_until([&] { return !quick_action_visible(); }, 5s));
    click_tray(m_home.path(), "Quick actions");
    EXPECT_TRUE(wait_until(quick_action_visible, 5s));
    click_tray(m_home.path(), "Quick actions");
    EXPECT_TRUE(wait_until([&] { return !quick_action_visible(); }, 5s));

    // Alt+P centres the orb over main, above it, and tells the orb page.
    run_text("xdotool key alt+p");
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& r : host.reports_of("event")) {
                if (r["event"] == "pet-recall") return true;
            }
            return false;
        },
        5s))
        << host.output();
    ASSERT_TRUE(wait_until(orb_visible, 5s));
    // The 200 × 180 orb now spans (700, 410) to (900, 590); its disc is
    // centred at (800, 494) with a radius of 76.
    click_at(705, 415);
    ASSERT_TRUE(wait_until([&] { return host.report("click").has_value(); }, 5s)) << host.output();
    EXPECT_EQ(host.report("click")->at("where"), "main") << host.output();
    click_at(800, 494);
    ASSERT_TRUE(wait_until([&] { return host.reports_of("click").size() == 2; }, 5s))
        << host.output();
    EXPECT_EQ(host.reports_of("click")[1]["where"], "orb") << host.output();

    // While the page drags the orb, the whole window takes the cursor...
    ASSERT_TRUE(wait_until([&] { return host.report("orb-step").has_value(); }, 5s));
    EXPECT_EQ(host.report("orb-step")->at("result")["ok"], nullptr);
    click_at(705, 415);
    ASSERT_TRUE(wait_until([&] { return host.reports_of("click").size() == 3; }, 5s));
    EXPECT_EQ(host.reports_of("click")[2]["where"], "orb") << host.output();

    // ...and after the drag the corner passes through again. Meanwhile the
    // page grew the orb upwards, its bottom edge in place, and shrank it back.
    ASSERT_TRUE(wait_until([&] { return host.reports_of("orb-step").size() == 2; }, 5s));
    const json resized = host.reports_of("orb-step")[1];
    EXPECT_EQ(resized["off"]["ok"], nullptr);
    EXPECT_EQ(resized["before"]["ok"], json::parse("[700, 410]")) << resized.dump();
    EXPECT_EQ(resized["grow"]["ok"], nullptr);
    EXPECT_EQ(resized["grown"]["ok"], json::parse("[700, 230]")) << resized.dump();
    EXPECT_EQ(resized["back"]["ok"], json::parse("[700, 410]")) << resized.dump();
    EXPECT_EQ(resized["empty"]["err"], "調整光球尺寸失敗：寬度與高度必須大於 0");
    EXPECT_EQ(resized["hide"]["ok"], false);
    EXPECT_EQ(resized["show"]["ok"], true);
    // Kept on the 1600 × 1000 screen.
    EXPECT_EQ(resized["far"]["ok"], nullptr);
    EXPECT_EQ(resized["farAt"]["ok"], json::parse("[1400, 820]")) << resized.dump();
    click_at(705, 415);
    ASSERT_TRUE(wait_until([&] { return host.reports_of("click").size() == 4; }, 5s));
    EXPECT_EQ(host.reports_of("click")[3]["where"], "main") << host.output();

    // Alt+M hides main, and again shows it.
    run_text("xdotool key alt+m");
    EXPECT_TRUE(wait_until([] { return !main_visible(); }, 5s));
    run_text("xdotool key alt+m");
    EXPECT_TRUE(wait_until(main_visible, 5s));

    // Held past the key repeat delay, Alt+M still acts once: main goes and stays hidden.
    run_text("xdotool keydown alt+m");
    std::string seen;
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(100ms);
        seen += main_visible() ? '1' : '0';
    }
    run_text("xdotool keyup alt+m");
    EXPECT_EQ(seen.substr(seen.find('0')), std::string(15 - seen.find('0'), '0')) << seen;
    EXPECT_LT(seen.find('0'), 5u) << seen;

    // Quit: the backend's whole tree and the model server this host started
    // end, and so does the host, with code 0; the user's own server stays.
    std::set<Pid> ours;
    for (Pid pid : descendants(host.process().pid())) {
        if (!comm_of(pid).starts_with("WebKit")) ours.insert(pid);
    }
    std::set<Pid> servers;
    {
        std::ifstream pids(m_home.path() / "ollama.pids");
        Pid pid;
        while (pids >> pid) {
            if (pid != users_ollama.pid()) servers.insert(pid);
        }
    }
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_TRUE(ours.contains(*servers.begin()));
    EXPECT_GE(ours.size(), 3u);  // backend, its grandchild, the model server

    click_tray(m_home.path(), "Quit Zorvi");
    const auto status = host.process().wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0) << status->to_string() << host.output();
    EXPECT_TRUE(wait_until(
        [&] {
            for (Pid pid : ours) {
                if (alive(pid)) return false;
            }
            return true;
        },
        5s));
    for (Pid pid : ours) EXPECT_FALSE(alive(pid)) << comm_of(pid);
    EXPECT_TRUE(alive(users_ollama.pid()));
}

TEST_F(DesktopFunctional, QuitDuringTheWaitForTheBackendEndsAtOnce) {
    Process services({"/usr/bin/python3", ZORVI_DESKTOP_SERVICES, "serve", m_home.path().string()});
    ASSERT_TRUE(wait_until([&] { return services.line_with("\"ready\"").has_value(); }, 10s))
        << services.output();
    m_home.write("config/com.zorvi.app/locale", "en");
    // A backend that never announces its port: the start-up task would wait a minute.
    Host host(ZORVI_TEST_HOST, m_home.path(),
              {{"ZORVI_BACKEND_PATH", m_backend.string()}, {"FAKE_ANNOUNCE", "no"}});
    ASSERT_TRUE(wait_until([&] { return services.line_with("Quit Zorvi").has_value(); }, 15s))
        << services.output() << host.output();
    std::set<Pid> backend;
    ASSERT_TRUE(wait_until(
        [&] {
            for (Pid pid : descendants(host.process().pid())) {
                if (comm_of(pid).starts_with("python")) backend.insert(pid);
            }
            return !backend.empty();
        },
        15s))
        << host.output();
    ASSERT_TRUE(splash_visible());

    click_tray(m_home.path(), "Quit Zorvi");
    // Well before the minute of the wait is up.
    ASSERT_TRUE(wait_until([&] { return host.process().try_wait().has_value(); }, 15s))
        << host.output();
    EXPECT_EQ(host.process().try_wait()->code, 0);
    for (Pid pid : backend) EXPECT_FALSE(alive(pid)) << comm_of(pid);
}

// The session ends the host with a signal (logout, `systemctl --user stop`,
// Ctrl+C, a closed terminal): that is a quit. The backend, which here does not
// watch its parent, and what it started, also a descendant that left its
// session, end before the host does.
TEST_F(DesktopFunctional, EndSignalsQuitAndStopTheBackend) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        fs::remove(m_home.path() / "backend" / "grandchild.pid");
        // A home of its own: the probe page ends the host itself on its second run in one.
        TempDir home;
        Host host(ZORVI_TEST_HOST, home.path(),
                  {{"ZORVI_BACKEND_PATH", m_backend.string()},
                   {"FAKE_IGNORE_PARENT", "1"},
                   {"FAKE_GRANDCHILD", "escape"}});
        ASSERT_TRUE(wait_until([&] { return host.line_with("後端已就緒").has_value(); }, 60s))
            << host.output();
        std::set<Pid> ours;
        for (Pid pid : descendants(host.process().pid())) {
            if (!comm_of(pid).starts_with("WebKit")) ours.insert(pid);
        }
        std::ifstream escaped_file(m_home.path() / "backend" / "grandchild.pid");
        Pid escaped = 0;
        ASSERT_TRUE(escaped_file >> escaped);
        ours.insert(escaped);
        ASSERT_GE(ours.size(), 2u);  // the backend and the one that left its session

        ASSERT_EQ(::kill(static_cast<pid_t>(host.process().pid()), signal), 0);
        ASSERT_TRUE(wait_until([&] { return host.process().try_wait().has_value(); }, 30s))
            << host.output();
        EXPECT_EQ(host.process().try_wait()->code, 0) << host.process().try_wait()->to_string();
        for (Pid pid : ours) {
            EXPECT_FALSE(alive(pid)) << comm_of(pid);
            if (alive(pid)) platform::kill_process(pid);
        }
    }
}

}  // namespace
}  // namespace zorvi
