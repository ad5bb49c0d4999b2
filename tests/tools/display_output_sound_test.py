#!/usr/bin/env python3
"""display_output_check.py's sound rows on synthetic plays of a periodic
tone: a gap the log records (its first played sample a zero crossing, which
a sample-by-sample match takes for inserted silence and counts one sample
too many), inserted silence, a gap the log does not record, and samples the
reference never held. Prints "FAIL: ..." for each verdict that is wrong.

  display_output_sound_test.py CHECKER
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]
TONE = [int(round(8000 * math.sin(2 * math.pi * k / 48))) for k in range(144160)]


def wav(samples):
    data = struct.pack(f"<{len(samples)}h", *samples)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, 48000, 96000, 2, 16) + b"data" +
            struct.pack("<I", len(data)) + data)


def verdict(played, skipped_samples):
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "shown.wav"), "wb") as f:
            f.write(wav(played))
        with open(os.path.join(d, "ref.pcm"), "wb") as f:
            f.write(struct.pack(f"<{len(TONE)}h", *TONE))
        with open(os.path.join(d, "log"), "w") as f:
            f.writelines(f"Audio skipped {2 * n} bytes\n" for n in skipped_samples)
        r = subprocess.run([sys.executable, CHECK, "sound", *(os.path.join(d, n) for n in ("shown.wav", "ref.pcm", "log"))],
                           capture_output=True, text=True)
        return r.returncode == 0, r.stdout.strip()


# A gap of 1455 samples whose first played sample is a zero of the tone.
start = 48 * 200 + 5
while TONE[start + 1455] != 0:
    start += 1
gap = TONE[:start] + TONE[start + 1455:]
cases = [
    ("gap logged as skipped", gap, [1455], True, "1455 of 144160 reference samples left out"),
    ("silence inserted", TONE[:5000] + [0] * 700 + TONE[5000:], [], True, "0 of 144160"),
    ("silence at the end", TONE + [0] * 300, [], True, "0 of 144160"),
    ("gap not logged", gap, [], False, "1455 of 144160 reference samples not played"),
    ("samples the reference never held", TONE[:5000] + [123, 456] + TONE[5000:], [], False, "played sample 5000"),
]
failed = False
for name, played, skipped, passes, text in cases:
    ok, out = verdict(played, skipped)
    if ok != passes or text not in out:
        print(f"FAIL: {name}: {'passed' if ok else 'failed'}, {out!r}")
        failed = True
print("sound rows: every case judged as expected" if not failed else "sound rows: wrong verdicts")
sys.exit(1 if failed else 0)
