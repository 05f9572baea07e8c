#!/usr/bin/python3
"""The product host under Xvfb with the development backend and the built interface:
the tray's quick-action item shows the quick-action panel, Alt+S has the main window
analyse the screen, and a desktop action announced by the backend is shown and
rejected by the main window when its countdown ends.

    with_display.sh quick_action_desktop_test.py PATH/TO/zorvi [SCREENSHOT_DIR]
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent.parent
DEVBACKEND = REPO / "devbackend" / "main.py"
HOST_ORIGIN = "zorvi://localhost"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = predicate()
        except OSError:
            value = None
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


def visible(name, width, height):
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], capture_output=True, text=True)
    for wid in ids.stdout.split():
        title = subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout.strip()
        if title != name:
            continue
        geometry = subprocess.run(["xdotool", "getwindowgeometry", wid], capture_output=True, text=True).stdout
        if f"Geometry: {width}x{height}" in geometry:
            return True
    return False


class Backend:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(
            self.base + path, data=data, method=method,
            headers={"Origin": HOST_ORIGIN, "Content-Type": "application/json"},
        )
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read() or b"null")


def main(argv):
    host_binary = Path(argv[1]).resolve()
    shots = Path(argv[2]) if len(argv) > 2 else None
    home = Path(tempfile.mkdtemp(prefix="zorvi-qa-"))
    children = []
    try:
        port = free_port()
        (home / "config").mkdir()
        (home / "config" / "config.yaml").write_text(f"web:\n  port: {port}\n")
        (home / "bin").mkdir()
        opener = home / "bin" / "xdg-open"
        opener.write_text("#!/bin/sh\nexit 0\n")
        opener.chmod(0o755)
        backend_script = home / "backend.sh"
        backend_script.write_text(f"#!/bin/sh\nexec /usr/bin/python3 '{DEVBACKEND}' \"$@\"\n")
        backend_script.chmod(0o755)
        env = {
            "HOME": str(home),
            "XDG_CONFIG_HOME": str(home / "config-xdg"),
            "XDG_DATA_HOME": str(home / "data-xdg"),
            "XDG_CACHE_HOME": str(home / "cache"),
            "PATH": f"{home / 'bin'}:/usr/bin:/bin",
            "DISPLAY": os.environ["DISPLAY"],
            "DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", ""),
            "ZORVI_BACKEND_PATH": str(backend_script),
            "ZORVI_DEVBACKEND_DEV": "1",
            "SPDLOG_LEVEL": "info",
        }
        tray_dir = home / "tray"
        tray_dir.mkdir()
        services = subprocess.Popen(
            ["/usr/bin/python3", str(HERE / "desktop_services.py"), "serve", str(tray_dir)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
        )
        children.append(services)
        log = open(home / "host.log", "w")
        host = subprocess.Popen(
            [str(host_binary)], cwd=home, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True
        )
        children.append(host)
        backend = Backend(port)

        wait_until(lambda: visible("Zorvi", 1200, 800), 60, "the main window")
        # Both windows load the interface and open the realtime channel.
        wait_until(lambda: backend.request("GET", "/api/system/status")["connections"] >= 2, 60,
                   "the main and quick-action windows to connect")

        # The tray's quick-action item shows the panel's window.
        # The interface reports its language (zh-TW at first) to the tray.
        (tray_dir / "click.tmp").write_text("快速操作", encoding="utf-8")
        (tray_dir / "click.tmp").rename(tray_dir / "click")
        wait_until(lambda: visible("Quick Action", 600, 400), 15, "the quick-action window")
        time.sleep(1.5)
        if shots:
            subprocess.run(["import", "-window", "root", str(shots / "host-quick-action.png")], check=False)

        # Alt+S: the main window has the backend analyse the screen.
        before = backend.request("GET", "/api/system/status")["screenshot_analyses"]
        subprocess.run(["xdotool", "key", "alt+s"], check=True)
        wait_until(lambda: backend.request("GET", "/api/system/status")["screenshot_analyses"] > before, 30,
                   "a screenshot analysis after Alt+S")

        # A desktop action: shown with its countdown, rejected at zero by the page.
        action = backend.request(
            "POST", "/api/dev/desktop/actions", {"action": "mouse_click", "params": {"x": 5, "y": 6}, "ttl_s": 6}
        )
        time.sleep(2.5)
        if shots:
            subprocess.run(["import", "-window", "root", str(shots / "host-desktop-action.png")], check=False)

        def rejected():
            for decision in backend.request("GET", "/api/dev/desktop/decisions")["decisions"]:
                if decision["id"] == action["id"]:
                    return decision
            return None

        decision = wait_until(rejected, 30, "the automatic rejection")
        assert decision["status"] == "rejected", decision
        assert decision["at"] >= action["expires_at"] - 0.5, (decision, action)
        print("quick-action window, Alt+S analysis and the automatic rejection: ok")
        return 0
    except AssertionError as err:
        print(f"FAILED: {err}", file=sys.stderr)
        log_file = home / "host.log"
        if log_file.exists():
            sys.stderr.write(log_file.read_text(errors="replace")[-6000:])
        return 1
    finally:
        for child in reversed(children):
            if child.poll() is None:
                try:
                    os.killpg(child.pid, signal.SIGTERM)
                    child.wait(10)
                except (ProcessLookupError, subprocess.TimeoutExpired):
                    os.killpg(child.pid, signal.SIGKILL)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
