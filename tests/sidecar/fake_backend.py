#!/usr/bin/env python3
"""A controllable stand-in for the backend service, for supervision tests.

Started like the real one (`<program> web`, environment from the host). Its
behaviour is chosen through FAKE_* variables:

  FAKE_ANNOUNCE      yes (default) | no | twice   print ZORVI_ACTUAL_PORT=<port>
  FAKE_FINGERPRINT   right (default) | wrong | none
  FAKE_HEALTH        ok (default) | hang | 500 | huge (32 MB of padding in the answer)
  FAKE_FAIL_FILE     while this file exists, /api/health answers 503
  FAKE_EXIT_AFTER    seconds until the process exits with code 3
  FAKE_PIDFILE       1: write data/.pid (pid, start time) in the working directory
  FAKE_STDOUT        text printed on stdout before serving (\\n separates lines)
  FAKE_STDERR        text printed on stderr before serving
  FAKE_FLOOD         bytes of plain lines written after an invalid UTF-8 line
  FAKE_GRANDCHILD    1: start a sleeping grandchild, its pid written to grandchild.pid;
                     holds-port: the same, and it inherits the listening socket;
                     orphan: the sleeper is double-forked, so its parent is not us;
                     escape: the sleeper's parent calls setsid first, so it is in
                     neither our process group nor our session
  FAKE_IGNORE_PARENT 1: keep running when the host (TAURI_PARENT_PID) is gone
  FAKE_BROKEN_FIRST  1: a line that is not UTF-8 before the port announcement
  FAKE_LONG_LINE     bytes of one line without a newline, then "after the long line"
  FAKE_ECHO_TOKEN    1: print the instance token in a line of stdout
  FAKE_MAIN_EXITS    1: the main thread ends once serving, the server threads go on
  FAKE_START_LOG     file that gets one line per start (to count launches)

Uses only the standard library, so any python3 runs it.
"""
import hashlib
import http.server
import json
import os
import socket
import subprocess
import sys
import threading
import time


def start_time():
    with open("/proc/stat") as f:
        btime = next(int(line.split()[1]) for line in f if line.startswith("btime "))
    with open("/proc/self/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return float(btime) + int(fields[19]) / os.sysconf("SC_CLK_TCK")


def bind(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind(("127.0.0.1", port))
    except OSError:
        sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    return sock


def main():
    env = os.environ
    token = env.get("ZORVI_SIDECAR_INSTANCE_TOKEN", "")
    mode = env.get("FAKE_FINGERPRINT", "right")
    fingerprint = {
        "right": hashlib.sha256(token.encode()).hexdigest()[:16],
        "wrong": "0123456789abcdef",
        "none": None,
    }[mode]
    health_mode = env.get("FAKE_HEALTH", "ok")
    fail_file = env.get("FAKE_FAIL_FILE")

    if env.get("FAKE_START_LOG"):
        with open(env["FAKE_START_LOG"], "a") as f:
            f.write(f"{os.getpid()} {env.get('BACKEND_PORT')}\n")

    sock = bind(int(env.get("BACKEND_PORT", "8080")))
    port = sock.getsockname()[1]

    if env.get("FAKE_PIDFILE") == "1":
        os.makedirs("data", exist_ok=True)
        with open("data/.pid", "w") as f:
            f.write(f"{os.getpid()}\n{start_time()}\n")

    grandchild = env.get("FAKE_GRANDCHILD")
    if grandchild in ("orphan", "escape"):
        setsid = "import os; os.setsid(); " if grandchild == "escape" else ""
        middle = subprocess.Popen(
            [sys.executable, "-c",
             setsid + "import subprocess; "
             "print(subprocess.Popen(['sleep', '300'], stdout=subprocess.DEVNULL).pid)"],
            stdout=subprocess.PIPE)
        orphan = middle.communicate()[0].decode().strip()
        with open("grandchild.pid", "w") as f:
            f.write(orphan)
    if grandchild in ("1", "holds-port"):
        kept = [sock.fileno()] if grandchild == "holds-port" else []
        child = subprocess.Popen(["sleep", "300"], pass_fds=kept)
        with open("grandchild.pid", "w") as f:
            f.write(str(child.pid))

    # Made before the announcement, so the answer goes out at once.
    huge_padding = b', "padding": "' + b"x" * (32 << 20) + b'"}' if health_mode == "huge" else b""

    out = sys.stdout.buffer
    if env.get("FAKE_BROKEN_FIRST") == "1":
        out.write(b"starting \xff\xfe up\n")
    if env.get("FAKE_ECHO_TOKEN") == "1":
        out.write(f"instance token {token} in use\n".encode())
    long_line = int(env.get("FAKE_LONG_LINE", "0"))
    if long_line:
        chunk = b"x" * (1 << 16)
        for _ in range(long_line // len(chunk)):
            out.write(chunk)
        out.write(b"\nafter the long line\n")
    announce = env.get("FAKE_ANNOUNCE", "yes")
    if announce in ("yes", "twice"):
        out.write(f"ZORVI_ACTUAL_PORT={port}\n".encode())
    if announce == "twice":
        out.write(b"ZORVI_ACTUAL_PORT=9\n")
    for line in filter(None, env.get("FAKE_STDOUT", "").split("\\n")):
        out.write(line.encode() + b"\n")
    for line in filter(None, env.get("FAKE_STDERR", "").split("\\n")):
        sys.stderr.buffer.write(line.encode() + b"\n")
    sys.stderr.buffer.flush()
    flood = int(env.get("FAKE_FLOOD", "0"))
    if flood:
        out.write(b"broken \xff\xfe line\n")
        chunk = b"x" * 1023 + b"\n"
        for _ in range(flood // 1024):
            out.write(chunk)
        out.write(b"after the flood\n")
    out.flush()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path == "/api/health":
                if health_mode == "hang":
                    time.sleep(3600)
                failing = health_mode == "500" or (fail_file and os.path.exists(fail_file))
                if failing:
                    self.send_response(500 if health_mode == "500" else 503)
                    self.end_headers()
                    return
                body = {"status": "ok", "version": "fake-1"}
                if fingerprint is not None:
                    body["instance_fingerprint"] = fingerprint
                data = json.dumps(body).encode()
                if health_mode == "huge":
                    data = data[:-1] + huge_padding
            elif self.path == "/api/system/consciousness":
                data = json.dumps({"mode": "explore", "energy": 0.5, "mood": "calm",
                                   "uptime_seconds": 12.5, "active_tasks": 2}).encode()
            else:
                self.send_response(404)
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler, bind_and_activate=False)
    server.socket.close()
    server.socket = sock
    server.daemon_threads = True

    def watch_parent():
        parent = int(env.get("TAURI_PARENT_PID", "0") or 0)
        if env.get("FAKE_IGNORE_PARENT") == "1":
            parent = 0
        deadline = time.monotonic() + float(env.get("FAKE_EXIT_AFTER", "1e9"))
        while time.monotonic() < deadline:
            if parent and not os.path.exists(f"/proc/{parent}"):
                os._exit(0)
            time.sleep(0.1)
        os._exit(3)

    threading.Thread(target=watch_parent, daemon=True).start()
    if env.get("FAKE_MAIN_EXITS") == "1":
        threading.Thread(target=server.serve_forever).start()
        import ctypes
        # Ends only the main thread (the interpreter would wait for the others).
        ctypes.CDLL(None).pthread_exit(None)
    server.serve_forever()


if __name__ == "__main__":
    main()
