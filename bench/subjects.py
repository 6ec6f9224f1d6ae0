"""The two subjects of the side-by-side run, started the way a user starts them, and the figures of one run:
cold start to the first heartbeat, memory of the process tree after it settled, and CPU and wakeups while it
idles."""

import json
import os
import select
import signal
import subprocess
import time

import procfs

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
IDENTIFIER = "org.quormirel.QuorMirel"


def now_ms():
    return time.time_ns() / 1e6


def home_env(home):
    """A user of their own: home, XDG folders and runtime directory under `home`."""
    os.makedirs(os.path.join(home, "runtime"), mode=0o700, exist_ok=True)
    return {
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
    }


def base_env(home, extra=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QUOR_", "LC_", "GST_")) and k != "LANGUAGE"}
    env["LANG"] = "C.UTF-8"
    # The shell sets this for itself when it is absent; the floor gets the same renderer.
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    env.update(home_env(home))
    env.update(extra or {})
    return env


def seed_port(home, port):
    data = os.path.join(home, "data", IDENTIFIER)
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "desktop.toml"), "w", encoding="utf-8") as f:
        f.write(f"port = {port}\n")


def _records(record):
    try:
        with open(record, encoding="utf-8") as f:
            lines = f.readlines()
    except FileNotFoundError:
        return []
    entries = []
    for line in lines:
        try:
            entries.append(json.loads(line))
        except ValueError:
            pass
    return entries


def _is_heartbeat(entry):
    return (entry.get("method") == "POST" and entry.get("path") == "/api/desktop/alive"
            and entry.get("client") == "main")


class Helpers:
    """The WebKit helper processes a subject starts, seen while it comes up: their kind and when each
    started, from /proc (10 ms resolution). Only the subject's own children are read, so looking costs the
    machine next to nothing."""

    def __init__(self, pid):
        self.pid = pid
        self.root_start = procfs.start_ticks(pid)
        self.seen = {}  # pid: (comm, start ticks)

    def look(self):
        for child in procfs.children(self.pid):
            if child in self.seen:
                continue
            name, start = procfs.comm(child), procfs.start_ticks(child)
            if name and start is not None and name.startswith("WebKit"):
                self.seen[child] = (name, start)

    def milestones(self):
        """ms after the subject's own start: the network process, then the first and second web process."""
        if self.root_start is None:
            return {}
        found = {}
        web = sorted(start for name, start in self.seen.values() if name.startswith("WebKitWebProces"))
        net = sorted(start for name, start in self.seen.values() if name.startswith("WebKitNetworkPr"))
        tick_ms = 1000 / procfs.CLOCK_TICKS
        if net:
            found["network_ms"] = (net[0] - self.root_start) * tick_ms
        for key, starts in (("web1_ms", web[:1]), ("web2_ms", web[1:2])):
            if starts:
                found[key] = (starts[0] - self.root_start) * tick_ms
        return found


def first_heartbeat(record, timeout_s, process, helpers=None):
    """The companion's record up to the first heartbeat of the main page, or None when none came in time."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if helpers:
            helpers.look()
        entries = _records(record)
        for i, entry in enumerate(entries):
            if _is_heartbeat(entry):
                return entries[:i + 1]
        if process.poll() is not None:
            return None
        time.sleep(0.01)
    return None


def server_marks(marks, start):
    """When, after `start` (ms since the epoch), the companion started and announced that it listens."""
    found = {}
    for entry in _records(marks) if marks else []:
        key = {"start": "server_start_ms", "listening": "listening_ms"}.get(entry.get("mark"))
        if key and key not in found and entry.get("t", 0) >= start - 1:
            found[key] = entry["t"] - start
    return found


def milestones(entries, start):
    """When, after `start` (ms since the epoch), the first health request, the first request for the console
    page and the first heartbeat reached the companion."""
    found = {}
    for entry in entries:
        key = None
        if entry.get("method") == "GET" and entry.get("path") == "/api/health":
            key = "health_ms"
        elif entry.get("method") == "GET" and entry.get("path") == "/":
            key = "page_ms"
        elif _is_heartbeat(entry):
            key = "cold_ms"
        if key and key not in found and entry["t"] >= start - 1:
            found[key] = entry["t"] - start
    return found


class Companion:
    """The development companion started by the bench for the floor, on a fixed port, recording requests."""

    def __init__(self, bin_dir, port, record, log):
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUOR_")}
        env["QUOR_COMPANION_RECORD"] = record
        self._log = open(log, "ab")
        self.process = subprocess.Popen(
            [os.path.join(bin_dir, "quor-mirel"), "--hostname", "127.0.0.1", "--port", str(port),
             "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._log, env=env, start_new_session=True)
        if not self._wait_listening(10):
            self.stop()
            raise RuntimeError("the companion did not start listening")

    def _wait_listening(self, timeout_s):
        deadline = time.monotonic() + timeout_s
        out = self.process.stdout
        text = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([out], [], [], 0.1)
            if ready:
                chunk = os.read(out.fileno(), 4096)
                if not chunk:
                    return False
                text += chunk
                if b"quor-mirel: listening " in text:
                    return True
        return False

    def stop(self):
        try:
            self.process.stdin.close()
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.process.stdout.close()
        self._log.close()


def _window_of(pid, env, title=None):
    try:
        out = subprocess.run(["wmctrl", "-lp"], env=env, capture_output=True, text=True, timeout=5).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    for line in out.splitlines():
        parts = line.split(None, 4)
        if len(parts) >= 3 and parts[2] == str(pid) and (title is None or parts[-1] == title):
            return parts[0]
    return None


def resize(pid, env, width, height):
    """Gives the subject's window this outer size through the window manager; False when it has none."""
    window = _window_of(pid, env)
    if not window:
        return False
    done = subprocess.run(["xdotool", "windowsize", window, str(width), str(height)], env=env, timeout=5)
    return done.returncode == 0


def stop(process, env, close_title=None):
    """Ends a subject and everything it started. With `close_title`, the way a user quits: the window manager
    closes that window; answers the time from the close request to the exit (ms), or None."""
    members = procfs.tree(process.pid)
    quit_ms = None
    window = _window_of(process.pid, env, close_title) if close_title else None
    if window:
        start = now_ms()
        subprocess.run(["wmctrl", "-i", "-c", window], env=env, timeout=5)
        try:
            process.wait(10)
            quit_ms = now_ms() - start
        except subprocess.TimeoutExpired:
            pass
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    # Helpers normally follow their parent within a moment; stragglers are ended by id.
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(procfs.comm(p) is not None for p in members):
        time.sleep(0.05)
    for pid in members:
        if procfs.comm(pid) is not None:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    return quit_ms


def total(per_thread, pids):
    """A count of every thread of `pids` (as procfs.between gives them per process), summed."""
    return sum(count for pid in pids for _, count in per_thread.get(pid, {}).values())


def by_process(pids, anon, ticks0, ticks1, switches, runtime, seconds):
    """Anonymous memory (as sampled), idle CPU and wakeups a second per kind of process (command name),
    summed over its processes."""
    kinds = {}
    for pid in pids:
        name = procfs.comm(pid) or "?"
        entry = kinds.setdefault(name, {"count": 0, "anon_kib": 0, "cpu_pct": 0.0, "oncpu_pct": 0.0,
                                        "wakeups_s": 0.0})
        entry["count"] += 1
        entry["anon_kib"] += anon.get(pid, 0)
        entry["cpu_pct"] += 100 * (ticks1.get(pid, 0) - ticks0.get(pid, 0)) / procfs.CLOCK_TICKS / seconds
        entry["oncpu_pct"] += 100 * total(runtime, [pid]) / 1e9 / seconds
        entry["wakeups_s"] += total(switches, [pid]) / seconds
    return kinds


def by_thread(pids, threads0, threads1, seconds):
    """Idle CPU per kind of process and thread name ("WebKitWebProces/gmain"), summed over the processes."""
    found = {}
    for pid in pids:
        kind = procfs.comm(pid) or "?"
        before = threads0.get(pid, {})
        for name, ticks in threads1.get(pid, {}).items():
            key = f"{kind}/{name}"
            used = 100 * (ticks - before.get(name, 0)) / procfs.CLOCK_TICKS / seconds
            found[key] = found.get(key, 0.0) + used
    return found


def wakeups_by_thread(pids, switches, seconds):
    """Wakeups a second per kind of process and thread name, summed over the processes, with how many
    threads carry that name and the busiest one's figure (the shell's own threads all carry its name):
    {"WebKitWebProces/gmain": {"wakeups_s": .., "threads": .., "busiest_s": ..}}."""
    found = {}
    for pid in pids:
        kind = procfs.comm(pid) or "?"
        for name, count in switches.get(pid, {}).values():
            entry = found.setdefault(f"{kind}/{name}", {"wakeups_s": 0.0, "threads": 0, "busiest_s": 0.0})
            entry["wakeups_s"] += count / seconds
            entry["threads"] += 1
            entry["busiest_s"] = max(entry["busiest_s"], count / seconds)
    return found


def measure(argv, env, record, log, settle_s, idle_s, full=True, quit_title=None, size=None, marks=None):
    """One run of a subject. Cold start is from the spawn to the first heartbeat in `record`; memory is taken
    `settle_s` after that heartbeat; CPU and context switches are counted over the `idle_s` after that. With
    `size`, the window gets that outer size right after the first heartbeat, so the page is laid out and
    painted at the size the other subject shows it. With `marks`, the companion's own marks file
    (QUOR_COMPANION_MARKS) adds when the server started and listened."""
    with open(log, "ab") as out:
        start = now_ms()
        process = subprocess.Popen(argv, env=env, stdout=out, stderr=out, stdin=subprocess.DEVNULL)
    result = {"ok": False}
    try:
        helpers = Helpers(process.pid)
        entries = first_heartbeat(record, 60, process, helpers)
        if entries is None:
            result["error"] = "no heartbeat (exit status %s)" % process.poll()
            return result
        result.update(milestones(entries, start))
        result.update(server_marks(marks, start))
        result.update(helpers.milestones())
        beat = start + result["cold_ms"]
        if full and size:
            result["resized"] = resize(process.pid, env, *size)
        if full:
            time.sleep(max(0.0, beat / 1000 + settle_s - time.time()))
            everything = procfs.tree(process.pid)
            own = procfs.tree(process.pid, skip=procfs.is_server)
            result["pss_kib"], result["anon_kib"] = procfs.memory(everything)
            result["own_pss_kib"], result["own_anon_kib"] = procfs.memory(own)
            anon_each = {pid: procfs.memory([pid])[1] for pid in everything}
            t0 = time.monotonic()
            tree0 = procfs.tree(process.pid)
            ticks0 = procfs.cpu_ticks(tree0)
            own0 = procfs.cpu_ticks(procfs.tree(process.pid, skip=procfs.is_server))
            each0 = {pid: procfs.cpu_ticks([pid]) for pid in everything}
            threads0 = {pid: procfs.thread_ticks(pid) for pid in everything}
            switches0 = {pid: procfs.thread_switches(pid) for pid in tree0}
            runtime0 = {pid: procfs.thread_runtime(pid) for pid in tree0}
            time.sleep(idle_s)
            tree1 = procfs.tree(process.pid)
            ticks1 = procfs.cpu_ticks(tree1)
            own_tree1 = procfs.tree(process.pid, skip=procfs.is_server)
            own1 = procfs.cpu_ticks(own_tree1)
            each1 = {pid: procfs.cpu_ticks([pid]) for pid in everything}
            threads1 = {pid: procfs.thread_ticks(pid) for pid in everything}
            switches = {pid: procfs.between(switches0.get(pid, {}), procfs.thread_switches(pid))
                        for pid in tree1}
            runtime = {pid: procfs.between(runtime0.get(pid, {}), procfs.thread_runtime(pid)) for pid in tree1}
            seconds = time.monotonic() - t0
            result["cpu_pct"] = 100 * (ticks1 - ticks0) / procfs.CLOCK_TICKS / seconds
            result["own_cpu_pct"] = 100 * (own1 - own0) / procfs.CLOCK_TICKS / seconds
            result["oncpu_pct"] = 100 * total(runtime, tree1) / 1e9 / seconds
            result["own_oncpu_pct"] = 100 * total(runtime, own_tree1) / 1e9 / seconds
            result["wakeups_s"] = total(switches, tree1) / seconds
            result["own_wakeups_s"] = total(switches, own_tree1) / seconds
            result["by_process"] = by_process(everything, anon_each, each0, each1, switches, runtime, seconds)
            result["by_thread"] = by_thread(everything, threads0, threads1, seconds)
            result["by_thread_wakeups"] = wakeups_by_thread(everything, switches, seconds)
        result["ok"] = process.poll() is None
        if not result["ok"]:
            result["error"] = "ended during the run (exit status %s)" % process.poll()
    finally:
        quit_ms = stop(process, env, quit_title)
        if quit_ms is not None:
            result["quit_ms"] = quit_ms
        # GStreamer keeps its plugin registry there unless GST_REGISTRY names another file.
        registry = env.get("GST_REGISTRY") or os.path.join(env["XDG_CACHE_HOME"], "gstreamer-1.0")
        result["gst_registry"] = os.path.exists(registry)
    return result
