"""The product host on a test desktop, for the Python-driven functional tests:
a private home, the development backend, the tray's StatusNotifier watcher,
and helpers that look at the X server the way a user's eyes and mouse would
(window geometry, stacking, input shape, screen pixels, xdotool input).

Run the tests under with_display.sh, which provides the X server and the
session bus. Every process a session starts is ended when it closes.
"""

import ctypes
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent.parent
DEVBACKEND = REPO / "devbackend" / "main.py"
HOST_ORIGIN = "zorvi://localhost"
APP_FOLDER = "com.zorvi.app"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, what):
    """Polls until `predicate` answers something true and returns it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = predicate()
        except OSError:
            value = None
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def run(*args, check=True):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, check=check).stdout


# The X server as the user sees it.

class Geometry:
    def __init__(self, x, y, width, height, viewable):
        self.x, self.y, self.width, self.height, self.viewable = x, y, width, height, viewable

    @property
    def bottom(self):
        return self.y + self.height

    def __repr__(self):
        return f"{self.width}x{self.height}+{self.x}+{self.y}{'' if self.viewable else ' (unmapped)'}"


def top_level_windows():
    """(id, title) of the root's children, top-most first; ids in decimal."""
    found = []
    for line in run("xwininfo", "-root", "-children").splitlines():
        word, _, rest = line.strip().partition(" ")
        if not word.startswith("0x"):
            continue
        title = rest[1:rest.index('":')] if rest.startswith('"') and '":' in rest else None
        found.append((str(int(word, 16)), title))
    return found


def window_ids(name):
    """Ids of the windows titled exactly `name`."""
    return [wid for wid, title in top_level_windows() if title == name]


def geometry(wid):
    info = {}
    for line in run("xwininfo", "-id", wid, check=False).splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    if "Width" not in info:
        return None
    return Geometry(int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                    int(info["Width"]), int(info["Height"]), info.get("Map State") == "IsViewable")


def mapped_windows(name):
    """(id, geometry) of each mapped window titled `name`, top-most first."""
    found = []
    for wid in window_ids(name):
        g = geometry(wid)
        if g and g.viewable:
            found.append((wid, g))
    return found


def mapped_window(name):
    """(id, geometry) of the top-most mapped window titled `name`, or None."""
    found = mapped_windows(name)
    return found[0] if found else None


def shown(name, width, height):
    """Whether a window titled `name` of that size is mapped."""
    return any((g.width, g.height) == (width, height) for _, g in mapped_windows(name))


def stacking():
    """The root's children, top-most first, as decimal ids."""
    return [wid for wid, _ in top_level_windows()]


def wm_states(wid):
    return run("xprop", "-id", wid, "_NET_WM_STATE", check=False)


class _XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class InputShape:
    """Reads a window's input shape (the region that takes the pointer)."""
    SHAPE_INPUT = 2

    def __init__(self):
        self._x11 = ctypes.CDLL("libX11.so.6")
        self._xext = ctypes.CDLL("libXext.so.6")
        self._x11.XOpenDisplay.restype = ctypes.c_void_p
        self._x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._x11.XFree.argtypes = [ctypes.c_void_p]
        self._xext.XShapeGetRectangles.restype = ctypes.POINTER(_XRectangle)
        self._xext.XShapeGetRectangles.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        self._display = self._x11.XOpenDisplay(None)
        if not self._display:
            raise OSError("no X display")

    def rectangles(self, wid):
        count, ordering = ctypes.c_int(0), ctypes.c_int(0)
        rects = self._xext.XShapeGetRectangles(self._display, int(wid), self.SHAPE_INPUT,
                                               ctypes.byref(count), ctypes.byref(ordering))
        found = [(rects[i].x, rects[i].y, rects[i].width, rects[i].height) for i in range(count.value)]
        if rects:
            self._x11.XFree(rects)
        return found

    def takes_pointer(self, wid):
        return bool(self.rectangles(wid))

    def close(self):
        if self._display:
            self._x11.XCloseDisplay(self._display)
            self._display = None


class Screenshot:
    """The whole screen as composited, read pixel by pixel."""

    def __init__(self, path):
        self.path = Path(path)
        run("import", "-window", "root", self.path)
        size = run("identify", "-format", "%w %h", self.path).split()
        self.width, self.height = int(size[0]), int(size[1])
        self._rgb = subprocess.run(["convert", str(self.path), "-depth", "8", "rgb:-"],
                                   capture_output=True, check=True).stdout

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self._rgb[at:at + 3])

    def keep(self, folder, name):
        if folder:
            shutil.copy(self.path, Path(folder) / name)


def close_to(a, b, tolerance=6):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def pointer_to(x, y):
    run("xdotool", "mousemove", int(x), int(y))


# Processes.

class Child:
    """A started process whose output lines are collected as they come."""

    def __init__(self, args, env=None, cwd=None, log=None):
        self.lines = queue.Queue()
        self.seen = []
        self.proc = subprocess.Popen([str(a) for a in args], env=env, cwd=cwd, text=True,
                                     stdout=log or subprocess.PIPE, stderr=subprocess.STDOUT if log else
                                     subprocess.DEVNULL, start_new_session=True)
        if not log:
            threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def json_lines(self):
        while True:
            try:
                self.seen.append(json.loads(self.lines.get_nowait()))
            except queue.Empty:
                return self.seen
            except ValueError:
                continue

    def stop(self):
        if self.proc.poll() is not None:
            return
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(10)
        except ProcessLookupError:
            pass
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(5)


class Backend:
    """The development backend, reached the way the host's pages reach it: from the host's
    origin with the instance token the host started it with (read, as the same user, from
    the running backend's environment; a restart brings a new one)."""

    def __init__(self, port, pid_file):
        self.base = f"http://127.0.0.1:{port}"
        self.pid_file = Path(pid_file)

    def instance_token(self):
        pid = self.pid_file.read_text().split()[0]
        environ = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        prefix = b"ZORVI_SIDECAR_INSTANCE_TOKEN="
        return next(item[len(prefix):].decode() for item in environ if item.startswith(prefix))

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(
            self.base + path, data=data, method=method,
            headers={"Origin": HOST_ORIGIN, "Content-Type": "application/json",
                     "X-Zorvi-Desktop-Token": self.instance_token()},
        )
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read() or b"null")


class DesktopSession:
    """A private home with the desktop services; hosts are started into it.

    `extra_env` goes to every host launch (and through it to the backend)."""

    def __init__(self, host_binary, shots=None, extra_env=None, prefix="zorvi-desktop-"):
        self.host_binary = Path(host_binary).resolve()
        self.shots = Path(shots) if shots else None
        self.home = Path(tempfile.mkdtemp(prefix=prefix))
        self.children = []
        self.host = None
        self.host_log = None
        self.launches = 0
        self.port = free_port()
        # The host starts the backend in this folder, which keeps its files under data/.
        self.backend = Backend(self.port, self.home / "data" / ".pid")
        (self.home / "config").mkdir()
        (self.home / "config" / "config.yaml").write_text(f"web:\n  port: {self.port}\n")
        (self.home / "bin").mkdir()
        opener = self.home / "bin" / "xdg-open"
        opener.write_text("#!/bin/sh\nexit 0\n")
        opener.chmod(0o755)
        backend_script = self.home / "backend.sh"
        backend_script.write_text(f"#!/bin/sh\nexec /usr/bin/python3 '{DEVBACKEND}' \"$@\"\n")
        backend_script.chmod(0o755)
        self.env = {
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / "config-xdg"),
            "XDG_DATA_HOME": str(self.home / "data-xdg"),
            "XDG_CACHE_HOME": str(self.home / "cache"),
            "PATH": f"{self.home / 'bin'}:/usr/bin:/bin",
            "DISPLAY": os.environ["DISPLAY"],
            "DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", ""),
            "ZORVI_BACKEND_PATH": str(backend_script),
            "ZORVI_DEVBACKEND_DEV": "1",
            "SPDLOG_LEVEL": "info",
            **(extra_env or {}),
        }
        self.tray_dir = self.home / "tray"
        self.tray_dir.mkdir()
        self.services = None

    @property
    def app_config_dir(self):
        return Path(self.env["XDG_CONFIG_HOME"]) / APP_FOLDER

    def start(self, child):
        self.children.append(child)
        return child

    def start_services(self):
        """The StatusNotifier watcher and notification server the tray talks to."""
        self.services = self.start(Child(["/usr/bin/python3", HERE / "desktop_services.py", "serve",
                                          self.tray_dir]))
        wait_until(lambda: any(e.get("kind") == "ready" for e in self.services.json_lines()), 15,
                   "the desktop services")

    def start_backdrop(self, colour):
        """A solid-coloured desktop below every other window; answers its process."""
        backdrop = self.start(Child(["/usr/bin/python3", HERE / "desktop_backdrop.py", colour]))
        wait_until(lambda: any(e.get("kind") == "ready" for e in backdrop.json_lines()), 20,
                   "the desktop backdrop")
        return backdrop

    def start_compositor(self):
        self.start(Child(["/usr/bin/xcompmgr"]))

    def launch_host(self):
        self.launches += 1
        self.host_log = self.home / f"host-{self.launches}.log"
        self.host = self.start(Child([self.host_binary], env=self.env, cwd=self.home,
                                     log=open(self.host_log, "w")))
        return self.host

    def click_tray(self, label):
        (self.tray_dir / "click.tmp").write_text(label, encoding="utf-8")
        (self.tray_dir / "click.tmp").rename(self.tray_dir / "click")

    def quit_host(self, label="結束Zorvi", timeout=60):
        """Quits through the tray's quit item; answers the exit code."""
        self.click_tray(label)
        host = self.host
        wait_until(lambda: host.proc.poll() is not None, timeout, "the host to quit")
        return host.proc.returncode

    def screenshot(self, name):
        return Screenshot(self.home / name)

    def capture(self, name):
        """Saves a screenshot for people to look at, when a folder for them was given."""
        if self.shots:
            subprocess.run(["import", "-window", "root", str(self.shots / name)], check=False)

    def keep(self, shot, name):
        shot.keep(self.shots, name)

    def report_failure(self, err):
        print(f"FAILED: {err}", file=sys.stderr)
        if self.host_log and self.host_log.exists():
            sys.stderr.write(self.host_log.read_text(errors="replace")[-6000:])
        if self.shots:
            try:
                Screenshot(self.shots / "failure.png")
            except (OSError, subprocess.CalledProcessError):
                pass

    def close(self):
        for child in reversed(self.children):
            child.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
