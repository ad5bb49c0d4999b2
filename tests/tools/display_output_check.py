#!/usr/bin/env python3
"""What transport-decoder's file devices recorded of a playback, against
the recording's own pictures and sound. Prints "FAIL: ..." for each fault
and ends 1 when there was one.

  display_output_check.py pictures SHOWN.y4m DECODED.y4m LOG
      Every picture shown is one the stream decoder made, in the stream's
      order, the last one included; a picture may stay on screen for
      several ticks, and a picture may be missing only for a drop that LOG
      records. With swapped fields (InvertFields in LOG) one field of each
      picture shown is the picture before's. Before the first picture the
      screen is blank, then may show the standby picture.
  display_output_check.py sound SHOWN.wav REFERENCE.pcm LOG
      The sound played, less the silence put in where the sound ran short,
      is the reference (16-bit mono) in order with only what LOG records
      as skipped left out; every channel carries it.
  display_output_check.py clock LOG
      Once settled, the video and audio clocks of the CLOCK lines keep
      within 0.1 s of each other, or the offset does not last: a reading
      beyond it is followed, before the reading after next, by the
      receiver's correction of that sign (sound inserted when it leads,
      skipped or flushed when it lags), or the next reading is back within
      0.1 s. A reading that the end of the recording ("end of file!")
      follows before the next one is not judged: the run did not last the
      time the receiver lets an offset persist before it corrects it.
"""
import hashlib
import mmap
import re
import struct
import sys

FAILED = False


def fail(text):
    global FAILED
    FAILED = True
    print("FAIL: " + text)


def read_y4m(path):
    """(width, height, chroma, frames): each frame planar Y, U, V."""
    with open(path, "rb") as f:
        # Mapped, not read: the frames are views into the file.
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    end = data.find(b"\n")
    if not data[:10] == b"YUV4MPEG2 " or end < 0:
        raise ValueError(f"{path}: not a YUV4MPEG2 file")
    fields = data[:end].split()[1:]
    params = {p[:1]: p[1:].decode() for p in fields}
    width, height = int(params[b"W"]), int(params[b"H"])
    chroma = params.get(b"C", "420")
    chroma_rows = height if chroma.startswith("422") else height // 2
    size = width * height + 2 * (width // 2) * chroma_rows
    frames = []
    view = memoryview(data)
    pos = end + 1
    while pos < len(data):
        line_end = data.find(b"\n", pos)
        if line_end < 0 or not data[pos:line_end].startswith(b"FRAME"):
            raise ValueError(f"{path}: frame {len(frames)} has no FRAME line")
        body = view[line_end + 1:line_end + 1 + size]
        if len(body) != size:
            raise ValueError(f"{path}: frame {len(frames)} is cut short")
        frames.append(body)
        pos = line_end + 1 + size
    return width, height, chroma, frames


def field_key(frame, width, height, chroma, parity, rows):
    """Lines parity, parity + 2, ... of the top `rows` lines of a frame, as
    a picture of 4:2:0 chroma shows them: a 4:2:2 frame (a 4:2:0 picture
    with its chroma lines doubled) gives the same lines of its chroma
    planes, a 4:2:0 frame its whole chroma planes."""
    luma = width * height
    cw = width // 2
    chroma_rows = height if chroma.startswith("422") else height // 2
    digest = hashlib.md5()
    for r in range(parity, rows, 2):
        digest.update(frame[r * width:(r + 1) * width])
    for p in range(2):
        plane = frame[luma + p * cw * chroma_rows:luma + (p + 1) * cw * chroma_rows]
        if chroma.startswith("422"):
            for r in range(parity, rows, 2):
                digest.update(plane[r * cw:(r + 1) * cw])
        else:
            digest.update(plane[:cw * (rows // 2)])
    return digest.digest()


def is_flat(frame, width, height):
    """One colour over the whole frame: the blank screen."""
    luma = width * height
    y, c = bytes(frame[:luma]), bytes(frame[luma:])
    return y == y[:1] * len(y) and c == c[:1] * len(c)


def logged_picture_drops(log):
    # A drop the output queue was asked for, or a decoded picture held back
    # from it.
    return len(re.findall(r"Drop frame requested|Frame ignored", log))


def swapped_field_parity(log):
    """The field the decoder shows from the picture before (InvertFields: 0
    none, 1 the odd lines, 2 the even lines), as the run logged it."""
    found = re.search(r"InvertFields=(\d+)", log)
    fields = int(found.group(1)) if found else 0
    return None if fields == 0 else fields & 1


def check_pictures(shown_path, decoded_path, log):
    sw, sh, sc, shown = read_y4m(shown_path)
    dw, dh, dc, decoded = read_y4m(decoded_path)
    if sw < dw or sh < dh:
        fail(f"pictures: shown at {sw}x{sh}, smaller than the stream's {dw}x{dh}")
        return
    if not shown or not decoded:
        fail("pictures: nothing shown or nothing decoded")
        return
    parity = swapped_field_parity(log)
    # What tick n of the screen holds when it shows picture n: with a
    # swapped field, that field comes from the picture before (a black one
    # before the first), the other from picture n. The pictures sit at the
    # top left of the output frame.
    black = bytes(dw * dh) + bytes([128]) * (dw * dh // 2)
    wanted = []
    for n, frame in enumerate(decoded):
        keys = []
        for p in (0, 1):
            source = frame if p != parity else (decoded[n - 1] if n > 0 else black)
            keys.append(field_key(source, dw, dh, dc, p, dh))
        wanted.append(tuple(keys))
    ticks = [tuple(field_key(f, sw, sh, sc, p, dh) for p in (0, 1)) for f in shown]

    # Before the first picture the screen is blank (the device runs before
    # the decoder does) and then shows the standby picture: at most two
    # runs of one frame each, the first of them flat.
    stream = set(wanted)
    first, runs = 0, []
    while first < len(ticks) and ticks[first] not in stream:
        if not runs or bytes(shown[first]) != bytes(shown[runs[-1]]):
            runs.append(first)
        first += 1
    if len(runs) > 2 or (runs and not is_flat(shown[runs[0]], sw, sh)):
        fail(f"pictures: before the first picture (tick {first}) the screen changes at ticks {runs[:8]}")
        return
    # Each tick shows the picture of the tick before again or a later one;
    # the sample repeats some pictures exactly, so each tick takes the
    # earliest picture it can be.
    at, used = 0, set()
    for tick in range(first, len(ticks)):
        n = at
        while n < len(wanted) and wanted[n] != ticks[tick]:
            n += 1
        if n == len(wanted):
            fail(f"pictures: tick {tick} shows no picture of the stream after picture {at}")
            return
        at = n
        used.add(n)
    if ticks[-1] != wanted[-1]:
        fail(f"pictures: the last tick does not show the stream's last picture ({len(decoded) - 1})")
    used.add(len(decoded) - 1)
    missing = len(decoded) - len(used)
    drops = logged_picture_drops(log)
    if missing > drops:
        fail(f"pictures: {missing} of {len(decoded)} pictures never shown, {drops} drops logged")
    print(f"pictures: {len(shown)} ticks ({first} before the first picture) showed "
          f"{len(used)} of {len(decoded)} pictures, {drops} drops logged")


def read_wav(path):
    """(rate, channels, samples as a tuple of channel tuples)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, pcm = 12, None, None
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif kind == b"data":
            pcm = body
        pos += 8 + size + (size & 1)
    if fmt is None or pcm is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, _, _, bits = fmt
    if tag != 1 or bits != 16 or channels < 1:
        raise ValueError(f"{path}: not 16-bit PCM")
    count = len(pcm) // 2
    samples = struct.unpack(f"<{count}h", pcm[:count * 2])
    return rate, channels, tuple(samples[c::channels] for c in range(channels))


# Samples of played sound that must agree with the reference before the
# match takes a position as the sound's own: a periodic tone repeats single
# values (zero crossings above all) far more often than runs of them.
ALIGNMENT_WINDOW = 32


def subsequence_with_inserted_silence(played, reference):
    """Matches `played` against `reference` in order: runs of played 0 that
    the reference does not hold there are inserted silence; reference
    samples passed over are left out. Where the two part, the match resumes
    only at a position where the next ALIGNMENT_WINDOW played samples (fewer
    at the end) equal the reference: the nearest such position after the
    silence, else the nearest after the samples left out. Returns (samples
    left out, None) or (None, index of the first played sample that matches
    nowhere)."""
    ref_bytes = struct.pack(f"<{len(reference)}h", *reference)
    n, m = len(reference), len(played)

    def agrees(i, k):
        w = min(ALIGNMENT_WINDOW, m - i)
        return k + w <= n and tuple(played[i:i + w]) == tuple(reference[k:k + w])

    def resume(i, j):
        """The first reference position k >= j where played[i:] agrees."""
        w = min(ALIGNMENT_WINDOW, m - i)
        window = struct.pack(f"<{w}h", *played[i:i + w])
        at = ref_bytes.find(window, 2 * j)
        while at >= 0 and at % 2:
            at = ref_bytes.find(window, at + 1)
        return None if at < 0 else at // 2

    i, j, left_out = 0, 0, 0
    while i < m:
        if j < n and reference[j] == played[i]:
            i += 1
            j += 1
            continue
        if played[i] == 0:
            z = i
            while z < m and played[z] == 0:
                z += 1
            if z == m or (j < n and agrees(z, j)):
                i = z  # silence, then the reference where it was
                continue
            k = resume(i, j)
            if k is not None:  # the zero is the reference's own, past a gap
                left_out += k - j
                i, j = i + 1, k + 1
                continue
            k = resume(z, j)
            if k is None:
                return None, z
            left_out += k - j
            i, j = z + 1, k + 1
            continue
        k = resume(i, j)
        if k is None:
            return None, i
        left_out += k - j
        i, j = i + 1, k + 1
    return left_out + (n - j), None


def check_sound(wav_path, reference_path, log, rate_wanted=48000):
    rate, channels, shown = read_wav(wav_path)
    with open(reference_path, "rb") as f:
        raw = f.read()
    reference = struct.unpack(f"<{len(raw) // 2}h", raw[:len(raw) // 2 * 2])
    if rate != rate_wanted:
        fail(f"sound: played at {rate} Hz, the recording is {rate_wanted} Hz")
    for c in range(1, channels):
        if shown[c] != shown[0]:
            fail(f"sound: channel {c} differs from channel 0")
    # Bytes the decoder logged as skipped, in sample frames of the device.
    skipped = sum(int(n) for n in re.findall(r"Audio skipped (\d+) bytes", log)) // (2 * channels)
    left_out, bad = subsequence_with_inserted_silence(shown[0], reference)
    if bad is not None:
        fail(f"sound: played sample {bad} ({shown[0][bad]}) does not follow the reference")
        return
    if left_out > skipped:
        fail(f"sound: {left_out} of {len(reference)} reference samples not played, {skipped} logged as skipped")
    print(f"sound: {len(shown[0])} samples played, {left_out} of {len(reference)} reference samples left out")


CLOCK_LINE = re.compile(r"CLOCK:\s+\|V=\s*(-?[\d.]+) A=\s*(-?[\d.]+) \[dif=(-?[\d.]+)\]")
# The receiver's corrections: silence put in where the sound leads the
# picture (dif < 0), sound left out or flushed where it lags (dif > 0).
SOUND_INSERTED = re.compile(r"Audio inserted \d+ bytes")
SOUND_SKIPPED = re.compile(r"Audio skipped \d+ bytes|AudioSubsystem flush!|Audio flush!")


def clock_events(log):
    """The CLOCK readings, corrections and the recording's end in the order
    logged: ("clock", (v, a, dif)), ("inserted", None), ("skipped", None)
    or ("end", None)."""
    events = []
    for line in log.splitlines():
        found = CLOCK_LINE.search(line)
        if found:
            events.append(("clock", tuple(float(x) for x in found.groups())))
        elif SOUND_INSERTED.search(line):
            events.append(("inserted", None))
        elif SOUND_SKIPPED.search(line):
            events.append(("skipped", None))
        elif line.startswith("end of file!"):
            events.append(("end", None))
    return events


# Settled: from the third CLOCK line on. The first comes at the decoder's
# first pass, before the recording's first frame; the second about a second
# later, when a lead of the sound may still wait out the second that a
# correction must persist before silence is put in.
SETTLING_LINES = 2
# The receiver's tolerance. It corrects an offset beyond it only once the
# offset has lasted (0.2 s, or 1 s without a recent sync issue), so one
# reading beyond it, taken while a loaded machine held up an output or the
# decoder, is no fault; an offset that lasts with no correction is. Readings
# come once a second: a correction due at the persistence time may be logged
# just after the next reading, and a reading the recording's end follows
# before the next one was not followed by the persistence time.
CLOCK_TOLERANCE = 0.1


def check_clock(log):
    events = clock_events(log)
    readings = [i for i, (kind, _) in enumerate(events) if kind == "clock"]
    settled = readings[SETTLING_LINES:]
    if not settled:
        fail(f"clock: {len(readings)} CLOCK lines, none after settling")
        return
    end = next((i for i, (kind, _) in enumerate(events) if kind == "end"), len(events))
    beyond = judged = 0
    for n, i in enumerate(settled):
        v, a, dif = events[i][1]
        following = settled[n + 1] if n + 1 < len(settled) else len(events)
        if following > end:
            # The recording ended before the next reading: too soon to judge.
            continue
        judged += 1
        if abs(dif) <= CLOCK_TOLERANCE + 1e-9:
            continue
        beyond += 1
        after_next = settled[n + 2] if n + 2 < len(settled) else len(events)
        wanted = "inserted" if dif < 0 else "skipped"
        corrected = any(kind == wanted for kind, _ in events[i + 1:after_next])
        back = following < len(events) and abs(events[following][1][2]) <= CLOCK_TOLERANCE + 1e-9
        if not (corrected or back):
            what = "the reading after next" if after_next < len(events) else "the end of the run"
            fail(f"clock: V={v} A={a} dif={dif} once settled, and no sound {wanted} before {what}")
    largest = max(abs(events[i][1][2]) for i in settled)
    print(f"clock: {len(settled)} settled CLOCK lines, {judged} judged, largest |dif| {largest:.2f}, "
          f"{beyond} beyond {CLOCK_TOLERANCE} s")


def main(argv):
    def text(path):
        with open(path, errors="replace") as f:
            return f.read()

    try:
        if len(argv) == 5 and argv[1] == "pictures":
            check_pictures(argv[2], argv[3], text(argv[4]))
        elif len(argv) == 5 and argv[1] == "sound":
            check_sound(argv[2], argv[3], text(argv[4]))
        elif len(argv) == 3 and argv[1] == "clock":
            check_clock(text(argv[2]))
        else:
            print(__doc__)
            return 2
    except (OSError, ValueError, KeyError, struct.error) as error:
        fail(str(error))
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
