#!/usr/bin/env python3
"""Seeds a build's record of test times from another build's.

ctest starts the tests it has a time for longest first; a tree that has run
no tests yet starts them in the order they were declared, and a long test
declared late leaves the stage's last minutes to one processor. The
sanitizer builds run each GoogleTest program as one test where the plain
build runs each case as its own: a program's time here is the sum of its
cases' times there (the same program, by file name); an entry of the same
name in both (a script, or a case where both run cases) takes its time.
The sanitizers slow every program, not all alike; what ctest needs is the
order, which this keeps well enough to start the long ones first.

usage: program_test_times.py FROM_BUILD TO_BUILD
Writes TO_BUILD/Testing/Temporary/CTestCostData.txt unless it exists.
"""
import json
import os
import subprocess
import sys


def tests(build):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                         capture_output=True, text=True).stdout
    root = os.path.realpath(build) + os.sep
    found = []
    for t in json.loads(out)["tests"]:
        if t.get("command"):
            # Programs outside the build (an interpreter, cmake) are no program's cases.
            path = t["command"][0]
            found.append((t["name"], os.path.basename(path) if os.path.realpath(path).startswith(root) else None))
        else:
            # Not built yet: a program's own entry is named after it.
            found.append((t["name"], t["name"].rsplit(".", 1)[-1]))
    return found


def recorded_times(build):
    """ctest's record of each test's time in BUILD, by name; None without one."""
    times = {}
    try:
        with open(os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")) as f:
            for line in f:
                if line.startswith("---"):
                    break
                parts = line.split()
                if len(parts) == 3:
                    times[parts[0]] = float(parts[2])
    except OSError:
        return None
    return times


def main():
    source, target = sys.argv[1], sys.argv[2]
    record = os.path.join(target, "Testing", "Temporary", "CTestCostData.txt")
    if os.path.exists(record):
        return 0
    times = recorded_times(source)
    if times is None:
        print(f"no test times in {source}: {target}'s tests start in their declared order")
        return 0
    per_program = {}
    for name, program in tests(source):
        if name in times and program:
            per_program[program] = per_program.get(program, 0.0) + times[name]
    lines = []
    for name, program in tests(target):
        cost = times.get(name, per_program.get(program) if program else None)
        if cost is not None:
            lines.append(f"{name} 1 {cost:.3f}\n")
    os.makedirs(os.path.dirname(record), exist_ok=True)
    with open(record, "w") as f:
        f.writelines(lines)
        f.write("---\n")
    print(f"{len(lines)} test times for {target} from {source}'s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
