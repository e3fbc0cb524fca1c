#!/usr/bin/python3
"""Data and numpy reference for the attenbuild benchmark.

  reference.py generate DIR SIZE DARK INCIDENT TRANSMITTED FRAMES_PER_FILE
      writes HIS files and the tables d.tbl, i.tbl, t.tbl into DIR
  reference.py attenuate D.TBL I.TBL T.TBL OUT
      the same attenuation stack as attenbuild (whole frame), vectorised
  reference.py compare A B
      largest relative difference of two XP files of equal shape
  reference.py frames PATH FRAMES SIZE GROUP
      one HIS file of FRAMES 16-bit SIZE x SIZE frames in groups of GROUP
"""
import sys

import numpy as np

HEADER = 64


def his_header(comment, width, height, frame_count=1, more=0, image_type=2):
    h = np.zeros(HEADER, np.uint8)
    h[0:2] = (ord("I"), ord("M"))
    h[2:8] = np.array([comment, width, height], "<u2").view(np.uint8)
    h[12:14] = np.array([image_type], "<u2").view(np.uint8)
    h[14:18] = np.array([frame_count], "<i4").view(np.uint8)
    h[18:20] = np.array([more], "<u2").view(np.uint8)
    return h.tobytes()


def write_his(path, frames, comment=b""):
    """One group of frames, each with the same comment block."""
    with open(path, "wb") as f:
        for n, frame in enumerate(frames):
            count = len(frames) if n == 0 else 0
            f.write(his_header(len(comment), frame.shape[1], frame.shape[0], count))
            f.write(comment)
            f.write(frame.astype("<u2").tobytes())


def generate(folder, size, dark, incident, transmitted, per_file):
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:size, 0:size] / size - 0.5
    level = 100 + 20 * rng.random((size, size))
    beam = 30000 * (1 - 0.3 * (x * x + y * y))
    thickness = np.clip(0.16 - (x - 0.05) ** 2 - y * y, 0, None) * 20
    comment = b"benchmark frame\0" * 4

    def noisy(mean):
        return np.clip(rng.normal(mean, np.sqrt(mean)), 0, 65535).round()

    def table(name, kind, times, make):
        with open(f"{folder}/{name}", "w") as t:
            for n, time in enumerate(times):
                path = f"{folder}/{kind}_{n:04d}.his"
                if n < per_file:  # later entries repeat the first files
                    write_his(path, [make(time)], comment)
                else:
                    path = f"{folder}/{kind}_{n % per_file:04d}.his"
                t.write(f"{path} {time}\n")

    half = dark // 2
    dark_times = [float(n) for n in range(half)] + [
        float(transmitted + 10 + n) for n in range(dark - half)]
    half = incident // 2
    incident_times = [0.5 + n for n in range(half)] + [
        transmitted + 10.5 + n for n in range(incident - half)]
    drift = lambda t: 1 + 0.001 * t
    table("d.tbl", "dark", dark_times, lambda t: noisy(level))
    table("i.tbl", "incident", incident_times, lambda t: noisy(level + beam * drift(t)))
    table("t.tbl", "transmitted", [5.0 + n for n in range(transmitted)],
          lambda t: noisy(level + beam * drift(t) * np.exp(-thickness * (1 + 0.001 * t))))


def read_table(path):
    entries = []
    for line in open(path):
        words = line.split()
        if len(words) < 2:
            break
        entries.append((words[0], float(words[1])))
    return entries


def read_frame(path):
    with open(path, "rb") as f:
        header = np.frombuffer(f.read(HEADER), np.uint8)
        comment, width, height = header[2:8].view("<u2")
        f.seek(int(comment), 1)
        pixels = np.fromfile(f, "<u2", int(width) * int(height))
    return pixels.astype(np.float64)


def levels(entries, first, last):
    """Frames of one time (a burst) averaged into one level, in time order."""
    by_time = {}
    for path, time in entries:
        by_time.setdefault(time, []).append(read_frame(path))
    frames = [(time, np.sum(group, axis=0) / len(group)) for time, group in sorted(by_time.items())]
    if len(frames) == 1:
        return [(first, frames[0][1]), (last, frames[0][1])]
    return frames


def blend(levels, t):
    k = len(levels) - 2
    while k > 0 and levels[k][0] > t:
        k -= 1
    (t0, p0), (t1, p1) = levels[k], levels[k + 1]
    w = 0.5 if t1 == t0 else (t - t0) / (t1 - t0)
    # A pixel the same in both frames keeps its value at every time.
    return np.where(p0 == p1, p0, p0 * (1 - w) + p1 * w)


def attenuate(d_path, i_path, t_path, out_path):
    tables = [read_table(p) for p in (d_path, i_path, t_path)]
    times = [t for table in tables for _, t in table]
    first, last = min(times), max(times)
    darks = levels(tables[0], first, last)
    incidents = levels(tables[1], first, last)
    with open(tables[2][0][0], "rb") as f:
        header = np.frombuffer(f.read(HEADER), np.uint8)
        width, height = header[4:8].view("<u2")
    with open(out_path, "wb") as out:
        out.write(f"{width}\t{height}\t{len(tables[2])}\n".encode())
        with np.errstate(all="ignore"):
            for path, t in tables[2]:
                D = blend(darks, t)
                I = blend(incidents, t)
                S = read_frame(path)
                value = np.where((I > D) & (S > D), (I - D) / (S - D), 1.0)
                np.log(value, out=value)
                value.astype("<f8", copy=False).tofile(out)


def compare(a_path, b_path, chunk=1 << 22):
    with open(a_path, "rb") as a, open(b_path, "rb") as b:
        if a.readline() != b.readline():
            print("headers differ")
            return 1
        worst = 0.0
        while True:
            x = np.frombuffer(a.read(8 * chunk), "<f8")
            y = np.frombuffer(b.read(8 * chunk), "<f8")
            if len(x) != len(y):
                print("lengths differ")
                return 1
            if len(x) == 0:
                break
            scale = np.maximum(np.abs(x), np.abs(y))
            diff = np.abs(x - y)
            rel = np.divide(diff, scale, out=np.zeros_like(diff), where=scale > 0)
            worst = max(worst, float(rel.max()))
    print(f"largest relative difference {worst:.3g}")
    return 0 if worst <= 1e-12 else 1


def frames(path, count, size, group):
    comment = b"frame walk benchmark\0" * 3
    pixels = (np.arange(size * size) % 4096).astype("<u2").tobytes()
    with open(path, "wb") as f:
        for n in range(count):
            opens = n % group == 0
            frame_count = min(group, count - n) if opens else 0
            more = 1 if opens and n + group < count else 0
            f.write(his_header(len(comment), size, size, frame_count, more))
            f.write(comment)
            f.write(pixels)


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "generate":
        generate(args[0], *map(int, args[1:]))
    elif command == "attenuate":
        attenuate(*args)
    elif command == "frames":
        frames(args[0], *map(int, args[1:]))
    elif command == "compare":
        sys.exit(compare(*args))
