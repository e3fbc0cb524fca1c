"""axisfit against scikit-image's phase correlation on seeded simulated pairs.

    compare.py BIN_DIR MAKE_PAIR WORK_DIR CASES

Each case draws an axis offset (random fraction, up to 30 columns from the
centre), a tilt (0 to 0.5 degrees either way), a vertical shift (up to 3
rows), an open-beam count (1e3 to 1e5, log-uniform) and a detector (256 or
1024 square); every fifth sample is wider than the field of view. The anchor
is phase_cross_correlation(p0, fliplr(p180), upsample_factor=20), its column
shift turned into an axis column as axisfind's shift is: (W - 1 + s) / 2.
axisfit and axisfind run on the same pair and window (the narrowest that
covers the cases, then axisfind's usual 0.25 0.2); their CPU times (user +
system, whole processes; the median of three runs each, in turn) are
compared.
"""
import os
import random
import resource
import subprocess
import sys
import time

import numpy as np
from skimage.registration import phase_cross_correlation


def read_xp(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"\n")
    width, height = (int(v) for v in data[:end].split()[:2])
    samples = np.frombuffer(data[end + 1:end + 1 + 8 * width * height], "<f8")
    return samples.reshape(height, width)


def cpu_seconds(command):
    """Runs a command; returns its standard output and the CPU time it took."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return out, used


def timed_pair(bin_dir, p0, p180, rx, ry, runs=3):
    """axisfit's output, and the median CPU times of axisfit and axisfind on
    the pair and window, run in turn `runs` times each."""
    fit_times, find_times = [], []
    for _ in range(runs):
        text, used = cpu_seconds([os.path.join(bin_dir, "axisfit"), p0, p180, rx, ry])
        fit_times.append(used)
        find_times.append(cpu_seconds([os.path.join(bin_dir, "axisfind"), p0, p180, rx, ry])[1])
    return text, sorted(fit_times)[runs // 2], sorted(find_times)[runs // 2]


def parse_axisfit(text):
    fields = {line.split("\t")[0]: line.split("\t")[1:] for line in text.splitlines()}
    return {
        "C": float(fields["axis"][0]), "sC": float(fields["axis"][1]), "status": fields["axis"][2],
        "S": float(fields["shift"][0]), "sS": float(fields["shift"][1]),
        "T": float(fields["tilt"][0]), "sT": float(fields["tilt"][1]),
    }


def draw(rng, index):
    size = 256 if index % 2 == 0 else 1024
    return {
        "size": size,
        "offset": rng.uniform(-30, 30),
        "shift": rng.uniform(-3, 3),
        "tilt": rng.uniform(-0.5, 0.5),
        "counts": 10 ** rng.uniform(3, 5),
        "wide": index % 5 == 4,
    }


def window(size):
    """Rx and Ry covering 30 columns of axis offset and 3 rows of shift."""
    return ("0.3", "0.03") if size == 256 else ("0.08", "0.01")


def run_case(bin_dir, make_pair, work, index, case):
    p0, p180 = os.path.join(work, "0.xp"), os.path.join(work, "180.xp")
    size = case["size"]
    subprocess.run([make_pair, str(size), str(size), repr(case["offset"]), repr(case["shift"]),
                    repr(case["tilt"]), repr(case["counts"]), str(1000 + index),
                    "1.3" if case["wide"] else "0.8", p0, p180], check=True)
    rx, ry = window(size)
    # Whichever program first reads files just written pays for the kernel's
    # bookkeeping of them: write them back, then read them once untimed.
    os.sync()
    cpu_seconds([os.path.join(bin_dir, "axisfind"), p0, p180, rx, ry])
    fit_text, fit_cpu, find_cpu = timed_pair(bin_dir, p0, p180, rx, ry)
    # The same pair with axisfind's usual wide window (a quarter of the
    # width, a fifth of the rows), where the map costs more.
    _, fit_wide, find_wide = timed_pair(bin_dir, p0, p180, "0.25", "0.2")
    a, b = read_xp(p0), read_xp(p180)
    start = time.process_time()
    shift = phase_cross_correlation(a, np.fliplr(b), upsample_factor=20)[0]
    anchor_cpu = time.process_time() - start
    truth_c = (size - 1) / 2 + case["offset"]
    ours = parse_axisfit(fit_text)
    return {
        **case, **ours,
        "eC": ours["C"] - truth_c, "eS": ours["S"] - case["shift"], "eT": ours["T"] - case["tilt"],
        "aC": (size - 1 + shift[1]) / 2 - truth_c, "aS": shift[0] - case["shift"],
        "fit_cpu": fit_cpu, "find_cpu": find_cpu, "anchor_cpu": anchor_cpu,
        "fit_wide": fit_wide, "find_wide": find_wide,
    }


def mean(values):
    values = list(values)
    return sum(values) / len(values) if values else float("nan")


def summary(rows):
    absC = [abs(r["eC"]) for r in rows]
    anchorC = [abs(r["aC"]) for r in rows]
    fits = [r for r in rows if not r["wide"]]
    wide = [r for r in rows if r["wide"]]
    big = [r for r in rows if r["size"] == 1024]
    print()
    print(f"{'figure':52s} {'axisfit':>10s} {'anchor':>10s}  target")
    def line(name, ours, anchor, target):
        print(f"{name:52s} {ours:10.4f} {anchor:10.4f}  {target}")
    line("mean |C error| (px), all", mean(absC), mean(anchorC), "<= 0.05, <= anchor")
    line("max |C error| (px), sample within the field", max(abs(r["eC"]) for r in fits),
         max(abs(r["aC"]) for r in fits), "<= 0.25")
    line("max |C error| (px), sample wider than the field", max(abs(r["eC"]) for r in wide),
         max(abs(r["aC"]) for r in wide), "<= 0.25")
    line("mean |S error| (rows)", mean(abs(r["eS"]) for r in rows),
         mean(abs(r["aS"]) for r in rows), "<= 0.1")
    line("mean |T error| (deg), 1024 rows", mean(abs(r["eT"]) for r in big), float("nan"),
         "<= 0.01 (no tilt from the anchor)")
    line("mean |T error| (deg), 256 rows", mean(abs(r["eT"]) for r in rows if r["size"] == 256),
         float("nan"), "")
    within3 = mean(1.0 if abs(r["eC"]) <= 3 * r["sC"] else 0.0 for r in rows)
    within1 = mean(1.0 if abs(r["eC"]) <= r["sC"] else 0.0 for r in rows)
    line("share of |C error| <= 3 sC", within3, float("nan"), ">= 0.90")
    line("share of |C error| <= 1 sC", within1, float("nan"), "about 0.68")
    ratios = sorted(r["fit_cpu"] / r["find_cpu"] for r in rows)
    for size in (256, 1024):
        some = [r for r in rows if r["size"] == size]
        fit = mean(r["fit_cpu"] for r in some)
        find = mean(r["find_cpu"] for r in some)
        anchor = mean(r["anchor_cpu"] for r in some)
        print(f"{'CPU s per pair, ' + str(size) + ' px (axisfit, axisfind, anchor)':52s} "
              f"{fit:10.3f} {find:10.3f}  anchor {anchor:.3f}")
    print(f"{'CPU time axisfit / axisfind, median of pairs':52s} {ratios[len(ratios) // 2]:10.2f}"
          f" {'':10s}  <= 1.5 (goal set before the search over tilts)")
    for size in (256, 1024):
        some = sorted(r["fit_cpu"] / r["find_cpu"] for r in rows if r["size"] == size)
        if some:
            print(f"{'  the same, ' + str(size) + ' px pairs only':52s} {some[len(some) // 2]:10.2f}")
    wide = sorted(r["fit_wide"] / r["find_wide"] for r in rows)
    print(f"{'  the same with the window 0.25 0.2':52s} {wide[len(wide) // 2]:10.2f}")
    print(f"{'statuses':52s} " + ", ".join(
        f"{s} {sum(1 for r in rows if r['status'] == s)}"
        for s in ("ok", "edge", "flat", "overlap", "nofit")))


def main():
    bin_dir, make_pair, work, cases = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    rng = random.Random(12)
    rows = []
    print(f"{'#':>3s} {'size':>5s} {'counts':>7s} {'wide':>4s} {'C err':>8s} {'sC':>7s} "
          f"{'anchor':>8s} {'S err':>7s} {'T err':>8s} {'status':>6s} {'cpu fit/find':>12s}")
    for index in range(cases):
        r = run_case(bin_dir, make_pair, work, index, draw(rng, index))
        rows.append(r)
        print(f"{index:3d} {r['size']:5d} {r['counts']:7.0f} {'yes' if r['wide'] else 'no':>4s} "
              f"{r['eC']:8.4f} {r['sC']:7.4f} {r['aC']:8.4f} {r['eS']:7.4f} {r['eT']:8.4f} "
              f"{r['status']:>6s} {r['fit_cpu']:5.2f}/{r['find_cpu']:4.2f}", flush=True)
    summary(rows)


if __name__ == "__main__":
    main()
