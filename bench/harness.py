#!/usr/bin/env python3
"""Runs the goal benchmarks on the real path and writes bench/RESULTS.md with two plots.

    python3 bench/harness.py --build build [--quick] [--only RUN[,RUN...]] [--rounds N]

Each entry of RUNS is one measurement: a Google Benchmark binary of <build>/bench (its JSON goes to
<build>/bench-results/<run>.json) or a function of this file (its JSON goes to the same place). Each
entry of GOALS reads those results and gives the measured figure, the ratio against its target and the
command that measures it. A run that is not asked for (--only) keeps the results of its last run.

Adding a benchmark: put a run in RUNS (binary, filter, extra arguments, environment) and a goal in GOALS
whose `measure` reads `results[run]`, the benchmarks of that run by name (see `bench()`, `counter()`).
A goal's `measure(results)` returns (text, figure, met): the text for the table, the figure its target is
judged on, and True/False (None when not measured). `ratio_goal()` builds the common "A vs B = ratio" goal
from two benchmarks (CPU time per iteration, or a counter). The snapshot plot takes the benchmarks of the
run "snapshot" whose name starts with "BM_SnapshotCost" and that have a `views` counter; it draws the
median of each counter of SNAPSHOT_PLOT_COUNTERS that it finds (milliseconds) against `views`.
"""

import argparse
import datetime
import json
import os
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Address space each benchmark process may take: the machine is shared, and a runaway benchmark must fail
# alone rather than push others out of memory.
MEMORY_CAP_BYTES = 8 << 30


def cap_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP_BYTES, MEMORY_CAP_BYTES))


# The demo's web view runs a browser, which reserves far more address space than it uses and dies under
# an address-space cap; the demo is capped in the memory it can write to instead.
def cap_data():
    resource.setrlimit(resource.RLIMIT_DATA, (MEMORY_CAP_BYTES, MEMORY_CAP_BYTES))


PR_SET_CHILD_SUBREAPER = 36


def set_subreaper(on):
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1 if on else 0, 0, 0, 0)


def cpu_of_exited(pid):
    """CPU seconds of an exited, not yet reaped process, alone (without its children)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_process_tree(cmd, env, out, keep_pids):
    """Runs `cmd` to its end with this process as the subreaper of its tree, so that what the command
    leaves behind (its browser, killed with it) is reaped here and counted. Returns the exit status, the
    command's own rusage, its CPU alone and the CPU of the whole tree. `keep_pids` are other children
    of this process that must not be waited for."""
    p = subprocess.Popen(cmd, env=env, stdout=out, stderr=subprocess.STDOUT, preexec_fn=cap_data)
    os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
    alone = cpu_of_exited(p.pid)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    tree = usage.ru_utime + usage.ru_stime
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        orphans = []
        for d in os.listdir("/proc"):
            if not d.isdigit() or int(d) in keep_pids:
                continue
            try:
                with open(f"/proc/{d}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == os.getpid():
                        orphans.append(int(d))
            except (OSError, IndexError, ValueError):
                pass
        if not orphans:
            break
        for pid in orphans:
            try:
                got, _, ru = os.wait4(pid, os.WNOHANG)
            except ChildProcessError:
                continue
            if got:
                tree += ru.ru_utime + ru.ru_stime
        time.sleep(0.05)
    return status, usage, alone, tree
SNAPSHOT_PLOT_COUNTERS = ["main_ms", "main_cpu_ms", "queue_ms", "main_blocked_ms"]


# --- reading Google Benchmark JSON ---------------------------------------------------------------


def bench(results, run, name):
    """The iteration entries (not aggregates) of benchmark `name` (exact, or a prefix ending in '*')."""
    doc = results.get(run)
    if not doc:
        return []
    out = []
    for b in doc.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            continue
        n = b.get("run_name", b.get("name", ""))
        if n == name or (name.endswith("*") and n.startswith(name[:-1])):
            out.append(b)
    return out


def counter(results, run, name, key):
    """Median of `key` over the repetitions of benchmark `name`, or None."""
    values = [b[key] for b in bench(results, run, name) if key in b and not b.get("error_occurred")]
    return statistics.median(values) if values else None


def values(results, run, name, key):
    return [b[key] for b in bench(results, run, name) if key in b and not b.get("error_occurred")]


def cpu_ns(results, run, name):
    """Median CPU time per iteration in ns."""
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    v = [b["cpu_time"] * scale[b.get("time_unit", "ns")] for b in bench(results, run, name)
         if not b.get("error_occurred")]
    return statistics.median(v) if v else None


def ratio_goal(run_a, name_a, run_b, name_b, target, label, key=None, unit="ns"):
    """A goal function: `name_a` of run_a against `name_b` of run_b (CPU time per iteration, or the median of
    counter `key`), met when the ratio is at most `target`."""
    def measure(r):
        a = counter(r, run_a, name_a, key) if key else cpu_ns(r, run_a, name_a)
        b = counter(r, run_b, name_b, key) if key else cpu_ns(r, run_b, name_b)
        if a is None or b is None or not b:
            return "not measured", None, None
        ratio = a / b
        return f"{label} {fmt(a, 1)} vs {fmt(b, 1)} {unit} = {fmt(ratio)}x", ratio, ratio <= target
    return measure


def fmt(v, digits=2):
    if v is None:
        return "n/a"
    return f"{v:.{digits}f}"


# --- runs ----------------------------------------------------------------------------------------


def gbench_run(binary, filt, args=(), env=None, timeout=3600):
    return {"kind": "gbench", "binary": binary, "filter": filt, "args": list(args), "env": env or {},
            "timeout": timeout}


def command_text(run, build, rounds, quick):
    if run["kind"] == "gbench":
        env = " ".join(f"{k}={v}" for k, v in env_for(run, rounds, quick).items())
        args = " ".join(args_for(run, rounds))
        return f"{env + ' ' if env else ''}{build}/bench/{run['binary']} --benchmark_filter='{run['filter']}'" \
               f"{' ' + args if args else ''}"
    return run["command"]


def env_for(run, rounds, quick):
    env = {}
    for k, v in run["env"].items():
        if callable(v):
            v = v(quick)
        env[k] = str(v)
    return env


def args_for(run, rounds):
    return [a.replace("{rounds}", str(rounds)) for a in run["args"]]


def run_gbench(name, run, build, out_dir, rounds, quick):
    binary = os.path.join(build, "bench", run["binary"])
    if not os.access(binary, os.X_OK):
        print(f"harness: {binary} is missing", file=sys.stderr)
        return None
    out = os.path.join(out_dir, name + ".json")
    env = dict(os.environ)
    env.update(env_for(run, rounds, quick))
    env.setdefault("VT_BENCH_OUT_DIR", out_dir)
    cmd = [binary, f"--benchmark_filter={run['filter']}", f"--benchmark_out={out}",
           "--benchmark_out_format=json", "--benchmark_counters_tabular=true"] + args_for(run, rounds)
    print("harness: " + " ".join(cmd), flush=True)
    try:
        subprocess.run(cmd, env=env, timeout=run["timeout"], check=False, preexec_fn=cap_memory)
    except subprocess.TimeoutExpired:
        print(f"harness: {name} timed out", file=sys.stderr)
        return None
    try:
        with open(out) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


# The demo host, recorded and not, against a fresh reference server: peak RSS of the host process and
# CPU of the host with its web view's browser (the whole process tree; the server is not counted), rounds
# interleaved.
def run_demo_ab(name, build, out_dir, rounds, quick):
    server = os.path.join(build, "server", "vistrel-server")
    demo = os.path.join(build, "examples", "demo", "vistrel-demo")
    for b in (server, demo):
        if not os.access(b, os.X_OK):
            print(f"harness: {b} is missing", file=sys.stderr)
            return None
    work = tempfile.mkdtemp(prefix="vt-bench-demo-")
    set_subreaper(True)
    data = os.path.join(work, "server-data")
    os.makedirs(data)
    log = open(os.path.join(work, "server.log"), "w")
    srv = subprocess.Popen([server, "--data-dir", data, "--port", "0", "--bind", "127.0.0.1", "--framerate", "4",
                            "--can-switch-rendering-mode", "on"], stdout=subprocess.PIPE, stderr=log, text=True)
    rows = []
    try:
        line = srv.stdout.readline()
        m = re.match(r"listening on https://(\S+)", line)
        if not m:
            print("harness: the server did not start", file=sys.stderr)
            return None
        # The dashboard login link follows in the same write; the demo reads the API with its token.
        token = re.search(r"#token=(\S+)", srv.stdout.readline())
        env = dict(os.environ, VISTREL_MANAGER_HOST_PRODUCTION=m.group(1),
                   VISTREL_CA_BUNDLE=os.path.join(data, "ca.pem"),
                   VISTREL_DASHBOARD_TOKEN=token.group(1) if token else "")
        for r in range(rounds):
            for mode in ("plain", "record"):
                container = os.path.join(work, f"app-{mode}-{r}")
                cmd = [demo, "--container", container] + (["--no-sdk"] if mode == "plain" else [])
                out_path = os.path.join(work, f"demo-{mode}-{r}.out")
                t0 = time.monotonic()
                with open(out_path, "w") as out:
                    status, usage, alone, cpu = run_process_tree(cmd, env, out, {srv.pid})
                with open(out_path) as f:
                    text = f.read()
                app = [float(x) for x in re.findall(r"\[app\s+([0-9.]+)s\]", text)]
                app_s = max(app) if app else None
                per_min = (lambda v: v / (app_s / 60) if app_s and v is not None else None)
                rows.append({"mode": mode, "round": r, "rc": os.waitstatus_to_exitcode(status),
                             "real_s": time.monotonic() - t0, "peak_mb": usage.ru_maxrss / 1024, "cpu_s": cpu,
                             "app_s": app_s, "cpu_s_per_min": per_min(cpu),
                             "demo_cpu_s_per_min": per_min(alone),
                             "browser_cpu_s_per_min": per_min(cpu - alone if alone is not None else None)})
                print(f"harness: demo {mode} round {r}: peak {usage.ru_maxrss / 1024:.1f} MB, cpu {cpu:.2f} s "
                      f"(demo alone {fmt(alone)} s), app {app_s} s", flush=True)
        return {"rows": rows}
    finally:
        srv.send_signal(signal.SIGTERM)
        try:
            srv.wait(timeout=30)
        except subprocess.TimeoutExpired:
            srv.kill()
        set_subreaper(False)
        log.close()
        shutil.rmtree(work, ignore_errors=True)


def demo_stats(results, mode, key):
    doc = results.get("demo_ab")
    if not doc:
        return None
    v = [r[key] for r in doc["rows"] if r["mode"] == mode and r.get(key) is not None and r["rc"] == 0]
    return statistics.median(v) if v else None


def long_seconds(quick):
    return 600 if quick else 3600


def ab_seconds(quick):
    return 180 if quick else 600


RUNS = {
    # Host app of ~200 views recorded against the reference server beside the same app unrecorded.
    "recording_ab": gbench_run("Recording_bench", "BM_RecordingMemory/",
                               ["--benchmark_repetitions={rounds}"],
                               {"VT_BENCH_APP_SECONDS": ab_seconds}),
    # One recorded session of 60 minutes of app time, sampled every 10 s (RSS, live heap).
    "long_session": gbench_run("Recording_bench", "BM_LongSessionMemory/", [],
                               {"VT_BENCH_LONG_SECONDS": long_seconds}),
    # 2000 events per half second of app time: analytics are flushed, segments rotate and upload.
    "tracking": gbench_run("Recording_bench", "BM_Track",
                           ["--benchmark_repetitions={rounds}", "--benchmark_min_time=0.5"]),
    "writer": gbench_run("VideoWriter_bench", "BM_ProductionFrame",
                         ["--benchmark_repetitions={rounds}", "--benchmark_enable_random_interleaving=true"]),
    # Every snapshot case; the view-count plot reads BM_SnapshotCost/50,200,800 from it.
    "snapshot": gbench_run("Snapshot_bench", ".", ["--benchmark_repetitions={rounds}"]),
    # /0 unhooked and /1 through the SDK's hooks, both while a session records, interleaved.
    "hooks": gbench_run("Hooks_bench", ".", ["--benchmark_repetitions={rounds}",
                                             "--benchmark_enable_random_interleaving=true",
                                             "--benchmark_min_time=0.2"]),
    "runtime": gbench_run("Runtime_bench", "SetNeedsLayout", ["--benchmark_repetitions={rounds}"]),
    "detector": gbench_run("VTChangesDetector_bench", "BM_SetNeedsLayout", ["--benchmark_repetitions={rounds}"]),
    # Wireframe walks (warm and cold), drawing, and the demo's upload rate by rendering kind.
    "wireframe": gbench_run("Wireframe_bench", "BM_Wireframe", ["--benchmark_repetitions={rounds}"]),
    "wireframe_upload": gbench_run("Wireframe_bench", "BM_DemoUploadRate"),
    # The session list API with 10,000 stored sessions (SQLite; bench/session-list.sh adds PostgreSQL).
    "session_list": gbench_run("SessionList_bench", "BM_SessionList"),
    "demo_ab": {"kind": "function", "function": run_demo_ab,
                "command": "python3 bench/harness.py --only demo_ab (vistrel-demo with and without --no-sdk)"},
}


# --- goals ---------------------------------------------------------------------------------------


def goal_memory_flat(r):
    a, b = counter(r, "long_session", "BM_LongSessionMemory*", "rss_5min_MB"), \
        counter(r, "long_session", "BM_LongSessionMemory*", "rss_end_MB")
    h5, he = counter(r, "long_session", "BM_LongSessionMemory*", "heap_5min_MB"), \
        counter(r, "long_session", "BM_LongSessionMemory*", "heap_end_MB")
    mins = counter(r, "long_session", "BM_LongSessionMemory*", "app_min")
    if a is None or b is None:
        return "not measured", None, None
    d = b - a
    return (f"RSS {fmt(a, 1)} MB at 5 min, {fmt(b, 1)} MB at {fmt(mins, 0)} min ({d:+.1f} MB); live heap "
            f"{fmt(h5, 1)} -> {fmt(he, 1)} MB", d, d <= 2)


def goal_peak_rss(r):
    parts, figures = [], []
    v = values(r, "recording_ab", "BM_RecordingMemory*", "added_peak_MB")
    if v:
        m = statistics.median(v)
        plain = counter(r, "recording_ab", "BM_RecordingMemory*", "plain_peak_MB")
        rec = counter(r, "recording_ab", "BM_RecordingMemory*", "rec_peak_MB")
        parts.append(f"recording bench: +{fmt(m, 1)} MB ({fmt(rec, 1)} vs {fmt(plain, 1)} MB, median of {len(v)})")
        figures.append(m)
    dp, dr = demo_stats(r, "plain", "peak_mb"), demo_stats(r, "record", "peak_mb")
    if dp is not None and dr is not None:
        parts.append(f"demo: +{fmt(dr - dp, 1)} MB ({fmt(dr, 1)} vs {fmt(dp, 1)} MB)")
        figures.append(dr - dp)
    if not figures:
        return "not measured", None, None
    return "; ".join(parts), max(figures), max(figures) <= 8


def goal_encoding(r):
    # Both sides without their one-frame start-up (the writer's own figure if an older bench lacks it).
    ours = counter(r, "writer", "BM_ProductionFrame/writer*", "net_cpu_ms_per_frame")
    if ours is None:
        ours = counter(r, "writer", "BM_ProductionFrame/writer*", "cpu_ms_per_frame")
    theirs = counter(r, "writer", "BM_ProductionFrame/ffmpeg*", "net_cpu_ms_per_frame")
    err = counter(r, "writer", "BM_ProductionFrame/writer*", "rate_error_pct")
    if ours is None or theirs is None:
        return "not measured", None, None
    ratio = ours / theirs
    return (f"{fmt(ours, 3)} vs {fmt(theirs, 3)} CPU ms per frame = {fmt(ratio)}x; bit rate {err:+.1f}% of target",
            ratio, ratio <= 0.6 and abs(err) <= 10)


def goal_cpu(r):
    parts, figures = [], []
    p = counter(r, "recording_ab", "BM_RecordingMemory*", "plain_cpu_s_per_min")
    q = counter(r, "recording_ab", "BM_RecordingMemory*", "rec_cpu_s_per_min")
    if p is not None and q is not None:
        parts.append(f"recording bench: {fmt(q, 3)} vs {fmt(p, 3)} CPU-s per app minute ({q - p:+.3f})")
        figures.append(q - p)
    dp, dr = demo_stats(r, "plain", "cpu_s_per_min"), demo_stats(r, "record", "cpu_s_per_min")
    if dp is not None and dr is not None:
        # The browser's share grows with the run's real time, which the virtual clock does not keep equal
        # between the runs (a recorded run takes longer), so the figure judged is the demo process's own.
        ap, ar = demo_stats(r, "plain", "demo_cpu_s_per_min"), demo_stats(r, "record", "demo_cpu_s_per_min")
        if ap is not None and ar is not None:
            parts.append(f"demo process: {fmt(ar, 3)} vs {fmt(ap, 3)} ({ar - ap:+.3f})")
            figures.append(ar - ap)
        parts.append(f"with its browser: {fmt(dr, 3)} vs {fmt(dp, 3)} ({dr - dp:+.3f})")
    if not figures:
        return "not measured", None, None
    return "; ".join(parts), max(figures), max(figures) <= 0.15


def goal_cache_writes(r):
    first = counter(r, "long_session", "BM_LongSessionMemory*", "written_kb_per_min_first")
    last = counter(r, "long_session", "BM_LongSessionMemory*", "written_kb_per_min_last")
    if first is None or last is None:
        return "not measured", None, None
    ratio = last / first if first > 0 else None
    return (f"process writes (files and sockets) {fmt(first, 1)} kB/min in the first quarter, {fmt(last, 1)} kB/min in the last", ratio,
            ratio is not None and ratio <= 1.25)


def goal_tracking(r):
    c = cpu_ns(r, "tracking", "BM_TrackCustomEvent")
    t = cpu_ns(r, "tracking", "BM_TrackTouchEvent")
    if c is None and t is None:
        return "not measured", None, None
    worst = max(v for v in (c, t) if v is not None) / 1000
    return f"custom {fmt(c and c / 1000)} us, touch {fmt(t and t / 1000)} us CPU per event", worst, worst <= 1


def goal_session_list(r):
    rows = [b for b in bench(r, "session_list", "BM_SessionList*") if not b.get("error_occurred")]
    if not rows:
        return "not measured", None, None
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}
    mean = {b["name"].split("/")[1]: b["real_time"] * scale[b.get("time_unit", "ms")] for b in rows}
    slowest = max(mean, key=mean.get)
    single = max(b.get("max_ms", 0) for b in rows)
    return f"slowest kind {slowest} {fmt(mean[slowest], 1)} ms mean, slowest single answer {fmt(single, 1)} ms " \
           f"({len(rows)} kinds)", mean[slowest], single < 100


def goal_snapshot_main(r):
    # Both sides are CPU time of the main thread, from the same rounds of one process: the snapshot's
    # main-thread steps and a bare walk of the same window's layers (run names carry their arguments, e.g.
    # "BM_NativeSnapshotPlain/min_time:2.000").
    name = "BM_NativeSnapshotPlain*"
    main = counter(r, "snapshot", name, "main_cpu_ms")
    walk = counter(r, "snapshot", name, "walk_cpu_ms")
    ratio = counter(r, "snapshot", name, "main_vs_walk")
    if main is None:
        return "not measured", None, None
    wall = counter(r, "snapshot", name, "main_ms")
    if walk is None or not ratio:
        return f"{fmt(main, 3)} CPU ms per snapshot (no bare-walk figure)", None, None
    return (f"{fmt(main, 3)} vs bare walk {fmt(walk, 3)} CPU ms on the main thread = {fmt(ratio)}x "
            f"(wall {fmt(wall, 3)} ms)"), ratio, ratio <= 4


SNAPSHOT_CASES = ["BM_NativeSnapshotPlain*", "BM_NativeSnapshotSensitive*", "BM_SnapshotCost*"]


def goal_main_wait(r):
    # The longest single wait of the main thread for the layer tree's lock while snapshots draw, over every
    # snapshot case (plain, sensitive, 50/200/800 views) and repetition.
    waits = [w for name in SNAPSHOT_CASES for w in values(r, "snapshot", name, "lock_wait_max_ms")]
    if not waits:
        return "not measured", None, None
    blocked = [v for name in SNAPSHOT_CASES for v in values(r, "snapshot", name, "main_blocked_ms")]
    reads = [v for name in SNAPSHOT_CASES for v in values(r, "snapshot", name, "read_max_ms")]
    worst = max(waits)
    text = (f"longest single lock wait {fmt(worst, 3)} ms over {len(waits)} runs; blocked per snapshot at most "
            f"{fmt(max(blocked) if blocked else None, 3)} ms; longest host read (scheduling included) "
            f"{fmt(max(reads) if reads else None, 3)} ms")
    return text, worst, worst <= 0.2


def goal_hooks(r):
    plain = cpu_ns(r, "hooks", "BM_SetNeedsLayout/0")
    hooked = cpu_ns(r, "hooks", "BM_SetNeedsLayout/1")
    if plain is None or hooked is None:
        return "not measured", None, None
    ratio = hooked / plain
    return f"setNeedsLayout {fmt(hooked, 1)} vs {fmt(plain, 1)} ns = {fmt(ratio)}x", ratio, ratio <= 1.2


def goal_hooks_subviews(r):
    plain = cpu_ns(r, "hooks", "BM_AddRemoveSubview/0")
    hooked = cpu_ns(r, "hooks", "BM_AddRemoveSubview/1")
    if plain is None or hooked is None:
        return "not measured", None, None
    ratio = hooked / plain
    return f"addSubview+removeFromSuperview {fmt(hooked, 0)} vs {fmt(plain, 0)} ns = {fmt(ratio)}x", ratio, ratio <= 1.5


def goal_send_action(r):
    plain = cpu_ns(r, "hooks", "BM_SendAction/0")
    hooked = cpu_ns(r, "hooks", "BM_SendAction/1")
    click = cpu_ns(r, "hooks", "BM_TrackClickEvent")
    if hooked is None:
        return "not measured", None, None
    us = hooked / 1000
    return (f"{fmt(us)} us CPU per call (unhooked {fmt(plain, 0)} ns); tracking the click alone "
            f"{fmt(click and click / 1000)} us", us, us <= 1)


def goal_wireframe_walk(r):
    warm = [counter(r, "wireframe", f"BM_WireframeWalkWarm/{m}", "main_ms") for m in (2, 3, 4)]
    cold = [counter(r, "wireframe", f"BM_WireframeWalkCold/{m}", "main_ms") for m in (2, 3, 4)]
    draw = [counter(r, "wireframe", f"BM_WireframeDraw/{m}", "queue_ms") for m in (2, 3, 4)]
    if any(v is None for v in warm):
        return "not measured", None, None
    text = (f"warm {'/'.join(fmt(v, 3) for v in warm)} ms, cold {'/'.join(fmt(v, 3) for v in cold)} ms, "
            f"snapshot queue {'/'.join(fmt(v, 2) for v in draw)} ms (blueprint/colour/annotated)")
    return text, max(warm), max(warm) <= 0.3


def goal_wireframe_upload(r):
    wire = counter(r, "wireframe_upload", "BM_DemoUploadRate*", "wireframe_KB_s")
    native = counter(r, "wireframe_upload", "BM_DemoUploadRate*", "native_KB_s")
    if wire is None or native is None:
        return "not measured", None, None
    ratio = wire / native if native else None
    return (f"wireframe {fmt(wire, 2)} KB/s, native {fmt(native, 2)} KB/s (ratio {fmt(ratio, 2)})", wire,
            wire <= 1.5 and ratio is not None and ratio <= 0.2)


GOALS = [
    {"goal": "Memory flat over a 60-minute recorded session", "target": "RSS at 60 min within 2 MB of RSS at 5 min",
     "runs": ["long_session"], "measure": goal_memory_flat},
    {"goal": "Peak RSS added by recording", "target": "<= 8 MB", "runs": ["recording_ab", "demo_ab"],
     "measure": goal_peak_rss},
    {"goal": "Encoding a production frame (window size in, video size out) vs the ffmpeg command line",
     "target": "<= 0.6x, bit rate within 10%", "runs": ["writer"], "measure": goal_encoding},
    {"goal": "CPU of recording per minute of app time", "target": "<= +0.15 CPU-s",
     "runs": ["recording_ab", "demo_ab"], "measure": goal_cpu},
    {"goal": "Session cache writes per minute", "target": "constant over the session (last/first <= 1.25)",
     "runs": ["long_session"], "measure": goal_cache_writes},
    {"goal": "Tracking one event on the caller's thread", "target": "<= 1 us", "runs": ["tracking"],
     "measure": goal_tracking},
    {"goal": "Session list answer with 10,000 stored sessions (filters, sorts, pages; SQLite)",
     "target": "< 100 ms", "runs": ["session_list"], "measure": goal_session_list},
    {"goal": "Main-thread time per native snapshot (200 views) vs a bare walk", "target": "<= 4x",
     "runs": ["snapshot"], "measure": goal_snapshot_main},
    {"goal": "Main-thread wireframe walk of 200 views, warm caches", "target": "<= 0.3 ms", "runs": ["wireframe"],
     "measure": goal_wireframe_walk},
    {"goal": "Bytes uploaded per second of wireframe recording in the demo", "target": "<= 1.5 KB/s and <= 1/5 of native",
     "runs": ["wireframe_upload"], "measure": goal_wireframe_upload},
    {"goal": "Longest main-thread wait while a snapshot draws", "target": "<= 0.2 ms", "runs": ["snapshot"],
     "measure": goal_main_wait},
    {"goal": "Hooked platform call (setNeedsLayout) vs unhooked, while recording", "target": "<= 1.2x",
     "runs": ["hooks"], "measure": goal_hooks},
    {"goal": "Hooked addSubview+removeFromSuperview vs unhooked, while recording", "target": "<= 1.5x",
     "runs": ["hooks"], "measure": goal_hooks_subviews},
    {"goal": "sendAction recording a click, caller's thread", "target": "<= 1 us", "runs": ["hooks"],
     "measure": goal_send_action},
]


# --- plots ---------------------------------------------------------------------------------------


def gnuplot(script):
    if not shutil.which("gnuplot"):
        print("harness: gnuplot is missing (scripts/install-deps.sh installs it)", file=sys.stderr)
        return False
    return subprocess.run(["gnuplot"], input=script, text=True).returncode == 0


def plot_memory(out_dir, png):
    samples = os.path.join(out_dir, "long_session_samples.tsv")
    if not os.path.exists(samples):
        return False
    return gnuplot(f"""
set terminal pngcairo size 900,500 font 'DejaVu Sans,10' noenhanced
set output '{png}'
set title 'Host memory over a recorded session (virtual clock)'
set xlabel 'app time (min)'
set ylabel 'MB'
set key top left
set grid
plot '{samples}' using ($1/60):($2/1024) with lines lw 2 title 'host RSS', \\
     '' using ($1/60):($3/1024) with lines lw 2 title 'live heap'
""")


def plot_snapshot(results, out_dir, png):
    rows = [b for b in bench(results, "snapshot", "BM_SnapshotCost*") if "views" in b and not b.get("error_occurred")]
    if not rows:
        return False
    keys = [k for k in SNAPSHOT_PLOT_COUNTERS if any(k in b for b in rows)]
    data = os.path.join(out_dir, "snapshot_views.tsv")
    by_views = {}
    for b in rows:
        by_views.setdefault(b["views"], []).append(b)
    with open(data, "w") as f:  # median over the repetitions
        for views in sorted(by_views):
            med = [statistics.median([b[k] for b in by_views[views] if k in b] or [float("nan")]) for k in keys]
            f.write("\t".join([str(views)] + [str(v) for v in med]) + "\n")
    lines = ", ".join(f"'{data}' using 1:{i + 2} with linespoints lw 2 title '{k}'" for i, k in enumerate(keys))
    return gnuplot(f"""
set terminal pngcairo size 900,500 font 'DejaVu Sans,10' noenhanced
set output '{png}'
set title 'Native snapshot cost against view count'
set xlabel 'views'
set ylabel 'ms per snapshot'
set key top left
set grid
set xtics (50, 200, 800)
set xrange [0:850]
set yrange [0:*]
plot {lines}
""")


# --- report --------------------------------------------------------------------------------------


def write_report(results, build, rounds, quick, path, plots):
    lines = ["# Benchmark results", "",
             f"Written by `make bench` (`python3 bench/harness.py --build {os.path.relpath(build, ROOT)}"
             f"{' --quick' if quick else ''}`) on {datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC, "
             f"commit {git_head()} (each row names the commit its runs measured), {rounds} round(s) per A/B figure (median), on a shared machine "
             f"(load average {os.getloadavg()[0]:.1f}).", "",
             "| Goal | Target | Measured | Figure | Met | Commit | Command |", "|---|---|---|---|---|---|---|"]
    for g in GOALS:
        try:
            text, figure, met = g["measure"](results)
        except Exception as e:  # one broken result must not lose the others
            text, figure, met = f"error: {e}", None, None
        cmds = "; ".join(f"`{command_text(RUNS[r], os.path.relpath(build, ROOT), rounds, quick)}`" for r in g["runs"])
        verdict = "n/a" if met is None else ("yes" if met else "**no**")
        commits = ", ".join(sorted({run_commit(build, r) for r in g["runs"]}))
        lines.append(f"| {g['goal']} | {g['target']} | {text} | {fmt(figure)} | {verdict} | {commits} | {cmds} |")
    lines += ["", "## Plots", ""]
    for title, name, ok in plots:
        lines.append(f"### {title}" if ok else f"### {title} (not measured in this run)")
        lines.append("")
        if ok:
            lines += [f"![{title}]({name})", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def run_commit(build, run):
    try:
        with open(os.path.join(build, "bench-results", run + ".commit")) as f:
            return f.read().strip() or "?"
    except OSError:
        return "?"


def git_head():
    try:
        return subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True).stdout.strip() or "?"
    except OSError:
        return "?"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--quick", action="store_true", help="shorter sessions (10 min instead of 60)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--only", default="", help="comma-separated runs; the others keep their last results")
    ap.add_argument("--no-run", action="store_true", help="only rewrite the report from the last results")
    ap.add_argument("--report", default=os.path.join(ROOT, "bench", "RESULTS.md"))
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    out_dir = os.path.join(build, "bench-results")
    os.makedirs(out_dir, exist_ok=True)
    only = [s for s in a.only.split(",") if s]
    for s in only:
        if s not in RUNS:
            sys.exit(f"harness: no run named {s}; runs: {', '.join(RUNS)}")
    results = {}
    for name, run in RUNS.items():
        path = os.path.join(out_dir, name + ".json")
        if not a.no_run and (not only or name in only):
            if run["kind"] == "gbench":
                doc = run_gbench(name, run, build, out_dir, a.rounds, a.quick)
            else:
                doc = run["function"](name, build, out_dir, a.rounds, a.quick)
                if doc is not None:
                    with open(path, "w") as f:
                        json.dump(doc, f)
            # Which tree measured it, so a report mixing old and new runs says so per row.
            with open(os.path.join(out_dir, name + ".commit"), "w") as f:
                f.write(git_head() + "\n")
        else:
            doc = None
            if os.path.exists(path):
                with open(path) as f:
                    try:
                        doc = json.load(f)
                    except ValueError:
                        doc = None
        if doc is not None:
            results[name] = doc
    bench_dir = os.path.dirname(a.report)
    plots = [("Host RSS and live heap over a 60-minute recorded session", "memory-over-session.png",
              plot_memory(out_dir, os.path.join(bench_dir, "memory-over-session.png"))),
             ("Snapshot cost against view count", "snapshot-cost-views.png",
              plot_snapshot(results, out_dir, os.path.join(bench_dir, "snapshot-cost-views.png")))]
    write_report(results, build, a.rounds, a.quick, a.report, plots)
    print(f"harness: wrote {a.report}")


if __name__ == "__main__":
    main()
