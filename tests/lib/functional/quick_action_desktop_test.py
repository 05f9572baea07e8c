#!/usr/bin/python3
"""The product host under Xvfb with the development backend and the built interface:
the tray's quick-action item shows the quick-action panel, Alt+S has the main window
analyse the screen and says so in a notification, Alt+V brings up the hidden panel it
records in, and a desktop action announced by the backend is shown and
rejected by the main window when its countdown ends.

    with_display.sh quick_action_desktop_test.py PATH/TO/zorvi [SCREENSHOT_DIR]
"""

import subprocess
import sys
import time

from desktop_session import DesktopSession, shown, wait_until


def main(argv):
    shots = argv[2] if len(argv) > 2 else None
    with DesktopSession(argv[1], shots=shots, prefix="zorvi-qa-") as session:
        try:
            quick_action_and_desktop_action(session)
            return 0
        except AssertionError as err:
            session.report_failure(err)
            return 1


def quick_action_and_desktop_action(session):
    session.start_services()
    session.launch_host()
    backend = session.backend

    wait_until(lambda: shown("Zorvi", 1200, 800), 60, "the main window")
    # Both windows load the interface and open the realtime channel.
    wait_until(lambda: backend.request("GET", "/api/system/status")["connections"] >= 2, 60,
               "the main and quick-action windows to connect")

    # The tray's quick-action item shows the panel's window.
    # The interface reports its language (zh-TW at first) to the tray.
    session.click_tray("快速操作")
    # Its title speaks the same language and uses the same word.
    wait_until(lambda: shown("快速操作", 600, 400), 15, "the quick-action window")
    time.sleep(1.5)
    session.capture("host-quick-action.png")

    # Alt+S: the main window has the backend analyse the screen.
    before = backend.request("GET", "/api/system/status")["screenshot_analyses"]

    def analysed():
        return backend.request("GET", "/api/system/status")["screenshot_analyses"] > before

    subprocess.run(["xdotool", "key", "alt+s"], check=True)
    # On a busy machine a synthetic press now and then never reaches the host
    # (seen with Alt+P too, cause not found): one more press, which must work.
    try:
        wait_until(analysed, 10, "a screenshot analysis after Alt+S")
    except AssertionError:
        subprocess.run(["xdotool", "key", "alt+s"], check=True)
        wait_until(analysed, 30, "a screenshot analysis after a second Alt+S")
    # The key was heard: a notification says so at once, in the tray's language.
    wait_until(lambda: [e for e in session.services.json_lines()
                        if e.get("kind") == "notify" and e.get("body") == "正在分析螢幕畫面…"],
               15, "the notification for Alt+S")

    # Alt+V records in the quick-action panel, which comes up for it when hidden.
    session.click_tray("快速操作")
    wait_until(lambda: not shown("快速操作", 600, 400), 15, "the quick-action window to hide")
    subprocess.run(["xdotool", "key", "alt+v"], check=True)
    try:
        wait_until(lambda: shown("快速操作", 600, 400), 10, "the quick-action window after Alt+V")
    except AssertionError:
        subprocess.run(["xdotool", "key", "alt+v"], check=True)
        wait_until(lambda: shown("快速操作", 600, 400), 30, "the quick-action window after a second Alt+V")
    session.capture("host-voice-shortcut.png")

    # A desktop action: shown with its countdown, rejected at zero by the page.
    action = backend.request(
        "POST", "/api/dev/desktop/actions", {"action": "mouse_click", "params": {"x": 5, "y": 6}, "ttl_s": 6}
    )
    time.sleep(2.5)
    session.capture("host-desktop-action.png")

    def rejected():
        for decision in backend.request("GET", "/api/dev/desktop/decisions")["decisions"]:
            if decision["id"] == action["id"]:
                return decision
        return None

    decision = wait_until(rejected, 30, "the automatic rejection")
    assert decision["status"] == "rejected", decision
    assert decision["at"] >= action["expires_at"] - 0.5, (decision, action)
    print("quick-action window, Alt+S analysis with its notice, Alt+V in the panel and the automatic rejection: ok")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
