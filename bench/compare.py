#!/usr/bin/env python3
"""Side-by-side benchmark of the shell against the floor of its platform: WebKitGTK's own MiniBrowser on the
same companion's console page, with the shell's heartbeat given to it through a loopback proxy. Runs on the
desktop in DISPLAY (bench/run starts a private one). Prints a Markdown report; --json keeps the raw runs."""

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import subjects
from proxy import HeartbeatProxy


# MiniBrowser opens at 1024 × 768 and ignores sizes given on its command line; with its 38-pixel toolbar this
# outer size shows the page at the shell's 1280 × 840.
FLOOR_WINDOW = (1280, 840 + 38)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def parse_env(pairs):
    env = {}
    for pair in pairs:
        name, sep, value = pair.partition("=")
        if not sep or not name:
            raise SystemExit(f"compare: --shell-env wants NAME=VALUE, not {pair!r}")
        env[name] = value
    return env


class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.shell_port = free_port()
        self.floor_port = free_port()
        script = subprocess.run([os.path.join(args.bench_bin, "bench_init_script"), "main"],
                                capture_output=True, check=True, text=True).stdout
        self.proxy = HeartbeatProxy(self.floor_port, script)
        self.shell_env = parse_env(args.shell_env)
        self.count = 0

    def _paths(self, name):
        self.count += 1
        stem = os.path.join(self.work, f"{self.count:02d}-{name}")
        return stem + ".record.jsonl", stem + ".log"

    def shell(self, home, full, extra=None, bin_dir=None):
        record, log = self._paths("shell")
        marks = record.replace(".record.", ".marks.")
        subjects.seed_port(home, self.shell_port)
        env = subjects.base_env(home, {"QUOR_COMPANION_RECORD": record, "QUOR_COMPANION_MARKS": marks,
                                       **self.shell_env, **(extra or {})})
        program = os.path.join(bin_dir or self.args.bin, "quor-mirel-desktop")
        return subjects.measure([program], env, record, log, self.args.settle, self.args.idle, full,
                                quit_title="Quor Mirel", marks=marks)

    def floor(self, home, full, extra=None):
        record, log = self._paths("floor")
        companion = subjects.Companion(self.args.bin, self.floor_port, record, log + ".companion")
        try:
            env = subjects.base_env(home, extra)
            return subjects.measure([self.args.minibrowser, self.proxy.url], env, record, log,
                                    self.args.settle, self.args.idle, full, size=FLOOR_WINDOW)
        finally:
            companion.stop()

    def warm_home(self, subject):
        return os.path.join(self.work, "home-" + subject)

    def fresh_home(self, name):
        self.count += 1
        return os.path.join(self.work, f"{self.count:02d}-home-{name}")


def progress(text):
    print(text, file=sys.stderr, flush=True)


def describe(run):
    if not run.get("ok"):
        return "FAILED: " + run.get("error", "?")
    parts = [f"cold {run['cold_ms']:.0f} ms"]
    if "anon_kib" in run:
        parts.append(f"anon {run['own_anon_kib'] / 1024:.1f} MiB")
        parts.append(f"cpu {run['own_cpu_pct']:.2f} % ({run.get('own_oncpu_pct', 0):.3f} % on a CPU)")
        parts.append(f"wakeups {run['own_wakeups_s']:.0f}/s")
    if "quit_ms" in run:
        parts.append(f"quit {run['quit_ms']:.0f} ms")
    return ", ".join(parts)


def side_by_side(bench, args):
    """The shell and the floor in turn; each --shell-variant NAME=DIR (another build's bin folder) takes its
    turn after them, with a warm home of its own."""
    launch = {"shell": bench.shell, "floor": bench.floor}
    for spec in args.shell_variant:
        name, _, folder = spec.partition("=")
        if not name or not folder or name in launch:
            raise SystemExit(f"compare: --shell-variant wants NAME=DIR with a new name, not {spec!r}")
        launch[name] = lambda home, full, folder=os.path.abspath(folder): bench.shell(home, full, bin_dir=folder)
    homes = {name: bench.warm_home(name) for name in launch}
    runs = {name: [] for name in launch}
    # The warm-up fills both homes' caches (GStreamer registry, WebKit caches, fonts) and the page cache.
    for i in range(-args.warmup, args.runs):
        for name in launch:
            run = launch[name](homes[name], full=i >= 0)
            label = f"warm-up {name}" if i < 0 else f"run {i + 1}/{args.runs} {name}"
            progress(f"{label}: {describe(run)}")
            if i >= 0:
                runs[name].append(run)
    return runs


def fresh_account(bench, args):
    """First start with a new HOME and XDG_CACHE_HOME, cold start only. Each --fresh-variant
    SUBJECT/NAME:VAR=VALUE,... is measured too: that subject with these variables added (a value may name
    {warm}, the warm home of the side-by-side runs of that subject)."""
    variants = [("shell", "shell", {}), ("floor", "floor", {})]
    for spec in args.fresh_variant:
        head, _, assignments = spec.partition(":")
        subject, _, name = head.partition("/")
        if subject not in ("shell", "floor") or not name:
            raise SystemExit(f"compare: --fresh-variant wants shell/NAME:... or floor/NAME:..., not {spec!r}")
        extra = parse_env(a for a in assignments.split(",") if a)
        extra = {k: v.replace("{warm}", bench.warm_home(subject)) for k, v in extra.items()}
        variants.append((name, subject, extra))
    runs = {name: [] for name, _, _ in variants}
    for i in range(args.fresh_runs):
        for name, subject, extra in variants:
            home = bench.fresh_home(name)
            run = getattr(bench, subject)(home, full=False, extra=extra)
            run["subject"] = subject
            progress(f"fresh account {i + 1}/{args.fresh_runs} {name}: {describe(run)}")
            runs[name].append(run)
            shutil.rmtree(home, ignore_errors=True)
    return runs, {name: (subject, extra) for name, subject, extra in variants}


def values(runs, key, scale=1.0):
    return [r[key] * scale for r in runs if r.get("ok") and key in r]


def cell(vals, digits):
    if not vals:
        return "–"
    return f"{statistics.median(vals):.{digits}f} ({min(vals):.{digits}f}–{max(vals):.{digits}f})"


def ratio(a, b):
    if not a or not b or statistics.median(b) == 0:
        return "–"
    return f"{statistics.median(a) / statistics.median(b):.2f}x"


def out_variants(out, runs, floor):
    others = [name for name in runs if name not in ("shell", "floor")]
    if not others:
        return
    out("")
    out("Other builds of the shell in the same run (--shell-variant), median (min–max) and the ratio to the floor:")
    out("")
    out("| build | cold start (ms) | ratio | server listening (ms) | first health request (ms) "
        "| page requested (ms) | anon without the server (MiB) | ratio | idle CPU without the server (%) "
        "| ratio | wakeups/s without the server | ratio |")
    out("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name in ["shell"] + others:
        r = runs[name]
        cold, anon, cpu = values(r, "cold_ms"), values(r, "own_anon_kib", 1 / 1024), values(r, "own_cpu_pct")
        wake = values(r, "own_wakeups_s")
        out(f"| {name} | {cell(cold, 0)} | {ratio(cold, values(floor, 'cold_ms'))} "
            f"| {cell(values(r, 'listening_ms'), 0)} | {cell(values(r, 'health_ms'), 0)} "
            f"| {cell(values(r, 'page_ms'), 0)} | {cell(anon, 1)} "
            f"| {ratio(anon, values(floor, 'anon_kib', 1 / 1024))} | {cell(cpu, 2)} "
            f"| {ratio(cpu, values(floor, 'cpu_pct'))} | {cell(wake, 0)} "
            f"| {ratio(wake, values(floor, 'wakeups_s'))} |")


def out_kinds(out, shell, floor):
    """Where the memory and the idle CPU sit: medians per kind of process."""
    kinds = []
    for run in shell + floor:
        for name in run.get("by_process", {}):
            if name not in kinds:
                kinds.append(name)
    if not kinds:
        return
    out("")
    out("Per kind of process, median over the runs (count × processes): Pss_Anon + Pss_Shmem in MiB, "
        "idle CPU (time on a CPU) in %, wakeups a second.")
    out("")
    out("| process | shell anon | shell CPU | shell wakeups/s | floor anon | floor CPU | floor wakeups/s |")
    out("|---|---|---|---|---|---|---|")

    def med(runs, name, key, scale, digits):
        found = [r["by_process"][name] for r in runs if key in r.get("by_process", {}).get(name, {})]
        if not found:
            return "–"
        count = statistics.median(f["count"] for f in found)
        value = statistics.median(f[key] * scale for f in found)
        return (f"{count:g} × " if count != 1 else "") + f"{value:.{digits}f}"

    for name in kinds:
        out(f"| {name} | {med(shell, name, 'anon_kib', 1 / 1024, 1)} | {med(shell, name, 'oncpu_pct', 1, 3)} "
            f"| {med(shell, name, 'wakeups_s', 1, 0)} | {med(floor, name, 'anon_kib', 1 / 1024, 1)} "
            f"| {med(floor, name, 'oncpu_pct', 1, 3)} | {med(floor, name, 'wakeups_s', 1, 0)} |")
    out("")


def out_threads(out, shell, floor):
    """Where the idle CPU and the wakeups go inside the processes: threads by name, mean over the runs, the
    busiest of either subject first."""
    def means(runs):
        total, count = {}, 0
        for run in runs:
            if "by_thread" not in run:
                continue
            count += 1
            for name, pct in run["by_thread"].items():
                total[name] = total.get(name, 0.0) + pct
        return {name: pct / count for name, pct in total.items()} if count else {}

    def wakeup_means(runs):
        """{name: (wakeups/s, threads of that name, the busiest one's wakeups/s)}, means over the runs."""
        total, count = {}, 0
        for run in runs:
            if "by_thread_wakeups" not in run:
                continue
            count += 1
            for name, entry in run["by_thread_wakeups"].items():
                sums = total.setdefault(name, [0.0, 0.0, 0.0])
                sums[0] += entry["wakeups_s"]
                sums[1] += entry["threads"]
                sums[2] += entry["busiest_s"]
        return {name: tuple(v / count for v in sums) for name, sums in total.items()} if count else {}

    def wake_cell(entry):
        if entry is None:
            return "0.0"
        rate, threads, busiest = entry
        if threads > 1.5:
            return f"{rate:.1f} ({threads:.0f} threads, busiest {busiest:.1f})"
        return f"{rate:.1f}"

    s, f = means(shell), means(floor)
    sw, fw = wakeup_means(shell), wakeup_means(floor)

    def cpu(n):
        return max(s.get(n, 0), f.get(n, 0))

    def woken(n):
        return max(sw.get(n, (0,))[0], fw.get(n, (0,))[0])

    names = sorted(set(s) | set(f) | set(sw) | set(fw), key=lambda n: (-cpu(n), -woken(n)))
    names = [n for n in names if cpu(n) >= 0.02 or woken(n) >= 1]
    if not names:
        return
    out("")
    out("Idle CPU (% of one core) and wakeups a second per thread (process/thread name), mean over the runs "
        "(threads under both 0.02 % and 1 wakeup a second left out; where several threads carry a name, how many "
        "and the busiest one's wakeups):")
    out("")
    out("| thread | shell CPU | floor CPU | shell wakeups/s | floor wakeups/s |")
    out("|---|---|---|---|---|")
    for name in names:
        out(f"| {name} | {s.get(name, 0):.3f} | {f.get(name, 0):.3f} | {wake_cell(sw.get(name))} "
            f"| {wake_cell(fw.get(name))} |")
    out("")


def report(runs, fresh, fresh_env, args, elapsed_s):
    shell, floor = runs.get("shell", []), runs.get("floor", [])
    mib = 1 / 1024
    lines = []
    out = lines.append
    if shell or floor:
        ok_shell = sum(1 for r in shell if r.get("ok"))
        ok_floor = sum(1 for r in floor if r.get("ok"))
        out(f"Side by side, interleaved, {args.runs} measured runs each after {args.warmup} warm-up "
            f"({ok_shell} + {ok_floor} succeeded); memory {args.settle:g} s after the first heartbeat, "
            f"idle CPU and wakeups over the {args.idle:g} s after that. Median (min–max).")
        out("")
        out("| figure | shell, whole tree | shell without the server | floor (MiniBrowser) "
            "| ratio shell / floor | target |")
        out("|---|---|---|---|---|---|")
        rows = [
            ("cold start to first heartbeat (ms)", "cold_ms", None, 1, 0, "≤ 1.1x"),
            ("· spawn → server started (ms)", "server_start_ms", None, 1, 0, ""),
            ("· spawn → server listening (ms)", "listening_ms", None, 1, 0, ""),
            ("· spawn → first health request (ms)", "health_ms", None, 1, 0, ""),
            ("· spawn → WebKit network process started (ms)", "network_ms", None, 1, 0, ""),
            ("· spawn → first web process started (ms)", "web1_ms", None, 1, 0, ""),
            ("· spawn → second web process started (ms)", "web2_ms", None, 1, 0, ""),
            ("· spawn → console page requested (ms)", "page_ms", None, 1, 0, ""),
            ("Pss (MiB)", "pss_kib", "own_pss_kib", mib, 1, ""),
            ("Pss_Anon + Pss_Shmem (MiB)", "anon_kib", "own_anon_kib", mib, 1, "≤ 1.1x (without the server)"),
            ("idle CPU, utime + stime (% of one core)", "cpu_pct", "own_cpu_pct", 1, 2,
             "≤ 1.1x (without the server)"),
            ("idle CPU, time on a CPU (% of one core)", "oncpu_pct", "own_oncpu_pct", 1, 3,
             "≤ 1.1x (without the server)"),
            ("idle wakeups a second (context switches/s)", "wakeups_s", "own_wakeups_s", 1, 0, ""),
        ]
        for label, whole, own, scale, digits, target in rows:
            s_whole = values(shell, whole, scale)
            s_own = values(shell, own, scale) if own else []
            f_vals = values(floor, whole, scale)
            compared = s_own if own else s_whole
            out(f"| {label} | {cell(s_whole, digits)} | {cell(s_own, digits) if own else '–'} "
                f"| {cell(f_vals, digits)} | {ratio(compared, f_vals)} | {target} |")
        quits = values(shell, "quit_ms")
        if quits:
            out(f"| quit: console window closed → shell exited (ms) | {cell(quits, 0)} | – | – | – | |")
        out_variants(out, runs, floor)
        out_kinds(out, shell, floor)
        if args.threads:
            out_threads(out, shell, floor)
        out("")
    if fresh:
        out(f"First start on a fresh account (new HOME and XDG_CACHE_HOME), {args.fresh_runs} runs each, "
            "cold start to first heartbeat in ms, median (min–max):")
        out("")
        out("| variant | subject | extra environment | cold start (ms) | ratio to the warm median "
            "| GStreamer registry there afterwards |")
        out("|---|---|---|---|---|---|")
        for name, vals in fresh.items():
            subject, extra = fresh_env[name]
            warm = values(runs.get(subject, []), "cold_ms")
            env = " ".join(f"`{k}={os.path.basename(v) if os.sep in v else v}`" for k, v in extra.items()) or "–"
            out(f"| {name} | {subject} | {env} | {cell(values(vals, 'cold_ms'), 0)} "
                f"| {ratio(values(vals, 'cold_ms'), warm)} | {registry_text(vals)} |")
        out("")
    out(f"Machine: {os.cpu_count()} cores, {platform_text()}; whole bench {elapsed_s / 60:.1f} min.")
    return "\n".join(lines)


def registry_text(runs):
    seen = {r.get("gst_registry") for r in runs if "gst_registry" in r}
    return "yes" if seen == {True} else "no" if seen == {False} else "mixed" if seen else "–"


def platform_text():
    try:
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libwebkit2gtk-4.1-0"],
                                 capture_output=True, text=True, timeout=5).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        version = ""
    return f"WebKitGTK {version or 'unknown'}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True, help="folder with quor-mirel-desktop and quor-mirel")
    parser.add_argument("--bench-bin", required=True, help="folder with bench_init_script")
    parser.add_argument("--minibrowser", default=subjects.MINIBROWSER)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--idle", type=float, default=20.0)
    parser.add_argument("--fresh-runs", type=int, default=3)
    parser.add_argument("--fresh-variant", action="append", default=[],
                        help="SUBJECT/NAME:VAR=VALUE,... a variant for the fresh-account measurement")
    parser.add_argument("--shell-env", action="append", default=[], help="VAR=VALUE for every shell run")
    parser.add_argument("--shell-variant", action="append", default=[],
                        help="NAME=DIR: another build of the shell (its bin folder), interleaved with the rest")
    parser.add_argument("--threads", action="store_true",
                        help="add idle CPU and wakeups per thread to the report")
    parser.add_argument("--json", help="write the raw runs here")
    parser.add_argument("--report", help="write the report here instead of standard output")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("compare: no DISPLAY; run it through bench/run or scripts/headless")
    if not os.access(args.minibrowser, os.X_OK):
        raise SystemExit(f"compare: {args.minibrowser} is missing (Debian package libwebkit2gtk-4.1-0)")

    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="qm-bench-")
    bench = Bench(args, work)
    try:
        runs = side_by_side(bench, args) if args.runs > 0 else {}
        fresh, fresh_env = fresh_account(bench, args) if args.fresh_runs > 0 else ({}, {})
    finally:
        bench.proxy.stop()
    text = report(runs, fresh, fresh_env, args, time.monotonic() - started)
    if args.report:
        with open(args.report, "w", encoding="utf-8") as f:
            f.write(text + "\n")
    else:
        print(text)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"runs": runs, "fresh": fresh}, f, indent=1)
    if os.environ.get("QM_BENCH_KEEP"):
        progress(f"compare: logs kept in {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    failed = [r for group in (runs, fresh) for rs in group.values() for r in rs if not r.get("ok")]
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
