#!/usr/bin/env python3
"""Runs a build's ctest entries as ctest would and tables what each cost.

ctest tells each test's wall time only; what a stage's processors went to
(user time, system time of page clearing or spinning, threads beyond a
test's share) needs each entry's own resource use. This runs the entries
ctest would run (its own selection, by --show-only), JOBS at a time,
longest first by the build's record of times, fixtures' set-up entries
before the entries that need them, PROCESSORS and RUN_SERIAL counted as
ctest counts them, and writes for each entry its wall, user and system
seconds (the entry and every process it waited for) and the most threads
its processes held at once, sampled every 0.2 s.

usage: test_cpu_table.py [--skip-listed TSV] BUILD JOBS OUT.tsv [ctest selection options...]
The selection options are ctest's (-R, -E, -FS ...); the environment is
the caller's, as ctest's would be. --skip-listed leaves out the entries
named in an earlier run's table (to finish an interrupted run).
"""
import json
import os
import re
import signal
import subprocess
import sys
import time

from program_test_times import recorded_times


def load(build, selection):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", *selection],
                         check=True, capture_output=True, text=True).stdout
    entries = []
    for t in json.loads(out)["tests"]:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        if not t.get("command"):
            continue
        entries.append({
            "name": t["name"], "command": t["command"],
            "cwd": props.get("WORKING_DIRECTORY", build),
            "env": props.get("ENVIRONMENT", []),
            "processors": int(props.get("PROCESSORS", 1)),
            "serial": bool(props.get("RUN_SERIAL", False)),
            "timeout": float(props.get("TIMEOUT", 1500)),
            "setup": props.get("FIXTURES_SETUP", []),
            "required": props.get("FIXTURES_REQUIRED", []),
            "skip_code": props.get("SKIP_RETURN_CODE"),
            "fail_re": props.get("FAIL_REGULAR_EXPRESSION", []),
        })
    return entries


def threads_by_group():
    """Threads of every process, summed by process group."""
    counts = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        group, threads = int(fields[2]), int(fields[17])
        counts[group] = counts.get(group, 0) + threads
    return counts


def main():
    args = sys.argv[1:]
    skip = set()
    if args[:1] == ["--skip-listed"]:
        with open(args[1]) as f:
            skip = {line.split("\t")[0] for line in f}
        args = args[2:]
    build, jobs, out_path = args[0], int(args[1]), args[2]
    entries = [e for e in load(build, args[3:]) if e["name"] not in skip]
    times = recorded_times(build) or {}
    entries.sort(key=lambda e: -times.get(e["name"], 0.0))
    pending_setup = {}
    for e in entries:
        for fx in e["setup"]:
            pending_setup[fx] = pending_setup.get(fx, 0) + 1
    waiting = list(entries)
    running = {}  # pid -> (entry, start, log file)
    results = []
    used = 0
    stage_start = time.monotonic()
    next_sample = stage_start
    while waiting or running:
        started = True
        while started:
            started = False
            for e in waiting:
                if any(pending_setup.get(fx, 0) for fx in e["required"]):
                    continue
                need = min(e["processors"], jobs)
                if e["serial"] and running:
                    break
                if any(r[0]["serial"] for r in running.values()):
                    break
                if used + need > jobs and running:
                    continue
                env = dict(os.environ)
                for kv in e["env"]:
                    k, _, v = kv.partition("=")
                    env[k] = v
                log = open(os.path.join("/tmp", f"cpu-table-{os.getpid()}-{len(results) + len(running)}.log"), "w+")
                proc = subprocess.Popen(e["command"], cwd=e["cwd"], env=env, stdout=log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
                # The Popen object is kept: one dropped while its process
                # runs is reaped by the module's own clean-up at the next
                # start, and its status and resource use are lost here.
                running[proc.pid] = [e, time.monotonic(), log, 1, need, proc]
                used += need
                waiting.remove(e)
                started = True
                break
        if time.monotonic() >= next_sample:
            counts = threads_by_group()
            for pid, r in running.items():
                r[3] = max(r[3], counts.get(pid, 0))
            next_sample = time.monotonic() + 0.2
        while True:
            try:
                pid, status, usage = os.wait4(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                break
            e, start, log, peak, need, proc = running.pop(pid)
            proc.returncode = os.waitstatus_to_exitcode(status)
            used -= need
            wall = time.monotonic() - start
            code = os.waitstatus_to_exitcode(status)
            log.seek(0)
            text = log.read()
            log.close()
            os.unlink(log.name)
            if e["skip_code"] is not None and code == int(e["skip_code"]):
                verdict = "skipped"
            elif code != 0 or any(re.search(p, text) for p in e["fail_re"]):
                verdict = "FAILED"
                sys.stderr.write(f"--- {e['name']} failed ({code})\n{text[-3000:]}\n")
            else:
                verdict = "passed"
            for fx in e["setup"]:
                pending_setup[fx] -= 1
            results.append((e["name"], wall, usage.ru_utime, usage.ru_stime, peak, verdict))
            print(f"{len(results):4d} {verdict:7s} {wall:7.1f}s wall {usage.ru_utime:7.1f} user "
                  f"{usage.ru_stime:6.1f} sys {peak:3d} thr  {e['name']}", flush=True)
        now = time.monotonic()
        for pid, r in running.items():
            if now - r[1] > r[0]["timeout"]:
                os.killpg(pid, signal.SIGKILL)
        time.sleep(0.01)
    wall = time.monotonic() - stage_start
    with open(out_path, "w") as f:
        f.write("name\twall\tuser\tsys\tthreads\tverdict\n")
        for r in results:
            f.write(f"{r[0]}\t{r[1]:.2f}\t{r[2]:.2f}\t{r[3]:.2f}\t{r[4]}\t{r[5]}\n")
    user = sum(r[2] for r in results)
    system = sum(r[3] for r in results)
    failed = sum(r[5] == "FAILED" for r in results)
    print(f"stage: {wall:.0f} s wall, {user:.0f} s user, {system:.0f} s sys, {len(results)} entries, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
