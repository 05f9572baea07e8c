#!/usr/bin/env python3
"""Start-up and memory figures of the desktop host, measured under Xvfb.

  exec -> splash mapped       from starting the host until the X server maps the splash window
                              (told by bench/map_watch, which the server informs of every map)
  start-up phases             when each milestone the host logs ("start-up: ...") passed,
                              counted from starting the host
  ready -> main mapped        from the backend's first healthy answer (the host's log)
                              until the X server maps the main window
  launch -> chat input ready  from starting the host until the main window's chat input
                              takes text (the page says so on the web engine's console,
                              which the host writes to its output here)
  PSS                         the host plus WebKit's processes (not the backend), four
                              windows open
  idle CPU                    the host process's CPU use over 10 s with the orb visible and
                              idle (its pass-through check runs every 50 ms meanwhile)
  web CPU                     the same 10 s, summed over the host's web processes (the orb
                              page draws its character every frame meanwhile)
  Chromium PSS                for comparison: the same four pages in Debian's Chromium, one
                              app-mode window each (--app), served by the development backend

Usage: bench_shell.py <host-binary> [runs]   (the host in <build>/src/lib, the watcher in <build>/bench)
"""
import os
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def watch_maps(host, env):
    """The map watcher, started and listening: it prints "<ms> <width> <title>" per mapped window."""
    build = os.path.dirname(os.path.dirname(os.path.dirname(host)))
    watcher = subprocess.Popen([f"{build}/bench/map_watch"], env=env, stdout=subprocess.PIPE, text=True)
    if watcher.stdout.readline().strip() != "watching":
        sys.exit("bench_shell.py: the map watcher did not start")
    return watcher


def next_map(watcher, deadline):
    """(instant in seconds, width, title) of the next mapped window, or None at the deadline."""
    while True:
        left = deadline - time.time()
        if left <= 0 or not select.select([watcher.stdout], [], [], left)[0]:
            return None
        line = watcher.stdout.readline()
        if not line:
            return None
        instant, width, title = (line.rstrip("\n").split(" ", 2) + [""])[:3]
        return float(instant) / 1000, int(width), title


def unmount_below(folder):
    # A FUSE file system a desktop service mounted in the home (the document
    # portal's, when there is no runtime folder) outlives the killed service;
    # removing the home would fail on it.
    with open("/proc/self/mounts") as f:
        points = [line.split()[1] for line in f]
    for point in sorted(points, key=len, reverse=True):
        point = point.replace("\\040", " ")
        if point == folder or point.startswith(folder + "/"):
            subprocess.run(["umount", "-l", point], capture_output=True)


PROCESS_KINDS = {"WebKitNetworkProcess": "network process", "WebKitWebProcess": "web process"}


def process_tree(pid):
    pids, frontier = {pid}, [pid]
    while frontier:
        parent = frontier.pop()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            if ppid == parent and int(entry) not in pids:
                pids.add(int(entry))
                frontier.append(int(entry))
    return pids


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_cpu_percent(pid, seconds=10.0):
    before, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - before) / (time.monotonic() - start)


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def tree_pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                total += next(int(l.split()[1]) for l in f if l.startswith("Pss:"))
        except (OSError, StopIteration):
            pass
    return total


def log_instant(stamp):
    return datetime.fromisoformat(stamp).replace(tzinfo=timezone.utc).timestamp()


def phase_instants(log_text):
    """The host's start-up milestones with the instant each was logged."""
    return [(m.group(2), log_instant(m.group(1)))
            for m in re.finditer(r"\[(\S+)Z info zorvi_lib\] start-up: (.+)", log_text)]


def session_bus(env):
    """A private session bus, with the accessibility bus already running as on a desktop."""
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = daemon.stdout.readline().strip()
    env = dict(env, DBUS_SESSION_BUS_ADDRESS=address)
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.a11y.Bus.GetAddress"], env=env, capture_output=True, timeout=10)
    return daemon, env


# The main page's console line once its chat input takes text.
CHAT_READY = "[zorvi] start-up: chat input ready"


def ready_instant(log_text):
    # "[2026-12-14T05:33:49.640Z info zorvi_lib::sidecar] 後端已就緒 (耗時 0.5秒)"
    m = re.search(r"\[(\S+)Z \w+ zorvi_lib::sidecar\] 後端已就緒", log_text)
    if not m:
        return None
    return log_instant(m.group(1))


def one_run(host, display):
    home = tempfile.mkdtemp(prefix="zorvi-bench-")
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
               XDG_DATA_HOME=f"{home}/.local/share", SPDLOG_LEVEL="info", ZORVI_WEBVIEW_CONSOLE="1",
               PATH="/usr/bin:" + os.environ.get("PATH", ""))
    env.pop("ZORVI_BACKEND_PATH", None)
    log = open(f"{home}/host.log", "w+")
    bus, env = session_bus(env)
    watcher = watch_maps(host, env)
    start = time.time()
    proc = subprocess.Popen([host], cwd=f"{ROOT}/devbackend", env=env,
                            stdout=log, stderr=subprocess.STDOUT)
    splash = main = None
    deadline = start + 60
    while splash is None or main is None:
        seen = next_map(watcher, deadline)
        if seen is None:
            break
        instant, width, title = seen
        if splash is None and title == "Zorvi" and width == 420:
            splash = instant - start
        if main is None and title == "Zorvi" and width == 1200:
            main = instant
    watcher.kill()
    watcher.wait()
    chat_ready = None
    while chat_ready is None and time.time() < deadline:
        with open(f"{home}/host.log", errors="replace") as f:
            if CHAT_READY in f.read():
                chat_ready = time.time() - start
        time.sleep(0.02)
    time.sleep(3)  # let every page finish loading
    # Only the host and what it started: not the D-Bus session and its services.
    hosts = [p for p in process_tree(proc.pid) if exe_of(p) == host]
    tree = process_tree(proc.pid)
    # The host and WebKit's processes; the backend it started is not ours to count.
    ours = [p for p in process_tree(hosts[0])
            if p == hosts[0] or "WebKit" in (exe_of(p) or "")] if hosts else []
    # Where it goes: the host, WebKit's network process, its web process(es);
    # read once, so that the parts add up to the total.
    parts = {}
    for p in ours:
        name = os.path.basename(exe_of(p) or "?")
        kind = "host" if p == hosts[0] else PROCESS_KINDS.get(name, name)
        parts[kind] = parts.get(kind, 0) + tree_pss_kib([p])
    pss = sum(parts.values()) if ours else None
    webs = [p for p in process_tree(hosts[0]) if (exe_of(p) or "").endswith("WebKitWebProcess")] if hosts else []
    web_before, web_start = sum(cpu_seconds(p) for p in webs), time.monotonic()
    idle = idle_cpu_percent(hosts[0]) if hosts else None
    web = (100.0 * (sum(cpu_seconds(p) for p in webs) - web_before) / (time.monotonic() - web_start)
           if webs else None)
    for pid in tree:
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    proc.wait()
    # The bus's own children (the accessibility bus) go with it.
    for pid in process_tree(bus.pid):
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    bus.wait()
    log.seek(0)
    text = log.read()
    ready = ready_instant(text)
    phases = [(name, instant - start) for name, instant in phase_instants(text)]
    unmount_below(home)
    shutil.rmtree(home, ignore_errors=True)
    if os.environ.get("BENCH_VERBOSE"):
        print(f"run: splash {splash} ready {ready} main {main}", file=sys.stderr)
    return splash, (main - ready if main and ready else None), pss, idle, web, phases, parts, chat_ready


def chromium_pss_kib(display):
    """PSS of Chromium showing the four pages of the host as app windows."""
    chromium = shutil.which("chromium") or "/usr/bin/chromium"
    if not os.path.exists(chromium):
        return None
    home = tempfile.mkdtemp(prefix="zorvi-bench-chromium-")
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        free_port = probe.getsockname()[1]
    env = dict(os.environ, DISPLAY=display, HOME=home, BACKEND_PORT=str(free_port),
               ZORVI_APP_DIR=home, PATH="/usr/bin:" + os.environ.get("PATH", ""))
    backend = subprocess.Popen(["/usr/bin/python3", f"{ROOT}/devbackend/main.py", "web"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    browser = None
    try:
        port = None
        for line in backend.stdout:
            if line.startswith("ZORVI_ACTUAL_PORT="):
                port = int(line.split("=", 1)[1])
                break
        if port is None:
            return None
        base = f"http://127.0.0.1:{port}"
        pages = ["/index.html", "/index.html?window=quick-action", "/splash.html", "/orb.html"]
        flags = [f"--user-data-dir={home}/profile", "--no-first-run", "--no-default-browser-check",
                 "--disable-gpu", "--password-store=basic"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        browser = subprocess.Popen([chromium, *flags, f"--app={base}{pages[0]}"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3)
        # Later launches hand their window to the running browser and end.
        for page in pages[1:]:
            subprocess.run([chromium, *flags, f"--app={base}{page}"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        time.sleep(5)
        if browser.poll() is not None:
            return None
        return tree_pss_kib(process_tree(browser.pid)) or None
    finally:
        for proc in (browser, backend):
            if proc is None:
                continue
            for pid in process_tree(proc.pid):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
            proc.wait()
        unmount_below(home)
        shutil.rmtree(home, ignore_errors=True)


def show(name, values, unit, scale=1.0):
    values = sorted(v * scale for v in values if v is not None)
    if not values:
        print(f"{name:28} no figure")
        return
    print(f"{name:28} min {values[0]:9.1f}  median {statistics.median(values):9.1f}  "
          f"max {values[-1]:9.1f} {unit}  (n={len(values)})")


def start_xvfb():
    """A private X server on a display number it picks itself, so that no other
    server (a test's, another bench's) is taken for ours."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        number = announced.readline().strip()
    if not number:
        xvfb.kill()
        sys.exit("bench_shell.py: the X server did not start")
    return xvfb, ":" + number


def main():
    host = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    xvfb, display = start_xvfb()
    try:
        results = [one_run(host, display) for _ in range(runs)]
        chromium = None if os.environ.get("BENCH_SKIP_CHROMIUM") else chromium_pss_kib(display)
    finally:
        xvfb.kill()
    show("exec -> splash mapped", [r[0] for r in results], "ms", 1000)
    names = []
    for r in results:
        names += [name for name, _ in r[5] if name not in names]
    for name in names:
        show(f"  {name}", [next((t for n, t in r[5] if n == name), None) for r in results], "ms", 1000)
    show("ready -> main mapped", [r[1] for r in results], "ms", 1000)
    show("launch -> chat input ready", [r[7] for r in results], "ms", 1000)
    show("PSS, four windows", [r[2] for r in results], "MB", 1 / 1024)
    kinds = []
    for r in results:
        kinds += [kind for kind in r[6] if kind not in kinds]
    for kind in sorted(kinds, key=lambda k: (k != "host", k)):
        show(f"  {kind}", [r[6].get(kind) for r in results], "MB", 1 / 1024)
    show("Chromium PSS, same four", [chromium], "MB", 1 / 1024)
    ours = statistics.median([r[2] for r in results if r[2] is not None] or [0])
    if chromium and ours:
        print(f"{'ours / Chromium':28} {ours / chromium:.2f}  (target at most 0.5)")
    show("host CPU, orb idle", [r[3] for r in results], "%")
    show("web CPU, orb idle", [r[4] for r in results], "%")


if __name__ == "__main__":
    main()
