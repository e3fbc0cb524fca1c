"""axisfit over detector shapes, tilts and windows: whether an `ok` is true.

    grid.py BIN_DIR MAKE_PAIR WORK_DIR

For each shape (256 x 256, 1024 x 128, 1024 x 64, 2048 x 128, 512 x 32) and
tilt (0, +-1, +-2, +-4 degrees) one seeded pair is drawn (axis up to 0.05 of
the width off centre, vertical shift up to 1.5 rows, 1e4 counts) and fitted
with the windows 0.25 x 0.2, 0.9 x 0.2 and 0.8 x 0.8. Prints one line per
case, then the figures: how many `ok` answers lie beyond 4 of their own
sigmas in C, S or T (target 0), the share of `ok` among the 0.25 x 0.2 cases
(target >= 0.8) and how often each status came.
"""
import os
import random
import subprocess
import sys

SHAPES = [(256, 256), (1024, 128), (1024, 64), (2048, 128), (512, 32)]
TILTS = [0, 1, -1, 2, -2, 4, -4]
WINDOWS = [("0.25", "0.2"), ("0.9", "0.2"), ("0.8", "0.8")]
STATUSES = ("ok", "edge", "flat", "overlap", "nofit")


def parse(text):
    fields = {line.split("\t")[0]: line.split("\t")[1:] for line in text.splitlines()}
    return {
        "C": float(fields["axis"][0]), "sC": float(fields["axis"][1]), "status": fields["axis"][2],
        "S": float(fields["shift"][0]), "sS": float(fields["shift"][1]),
        "T": float(fields["tilt"][0]), "sT": float(fields["tilt"][1]),
    }


def sigmas_off(r, truth):
    """The largest error in units of its own sigma over C, S and T."""
    worst = 0.0
    for key in ("C", "S", "T"):
        error = abs(r[key] - truth[key])
        sigma = r["s" + key]
        worst = max(worst, error / sigma if sigma > 0 else float("inf"))
    return worst


def main():
    bin_dir, make_pair, work = sys.argv[1:4]
    rng = random.Random(23)
    p0, p180 = os.path.join(work, "g0.xp"), os.path.join(work, "g180.xp")
    rows = []
    print(f"{'shape':>10s} {'tilt':>5s} {'window':>9s} {'C err':>9s} {'sC':>7s} {'S err':>8s} "
          f"{'sS':>7s} {'T err':>8s} {'sT':>7s} {'sigmas':>7s} {'status':>8s}")
    for index, (width, height) in enumerate(SHAPES):
        for tilt in TILTS:
            offset = rng.uniform(-0.05, 0.05) * width
            shift = rng.uniform(-1.5, 1.5)
            seed = 5000 + 100 * index + tilt
            subprocess.run([make_pair, str(width), str(height), repr(offset), repr(shift),
                            str(tilt), "1e4", str(seed), "0.8", p0, p180], check=True)
            truth = {"C": (width - 1) / 2 + offset, "S": shift, "T": tilt}
            for rx, ry in WINDOWS:
                out = subprocess.run([os.path.join(bin_dir, "axisfit"), p0, p180, rx, ry],
                                     check=True, capture_output=True, text=True).stdout
                r = parse(out)
                off = sigmas_off(r, truth)
                rows.append({"window": (rx, ry), "status": r["status"], "off": off})
                print(f"{width:5d}x{height:<4d} {tilt:5d} {rx + 'x' + ry:>9s} "
                      f"{r['C'] - truth['C']:9.4f} {r['sC']:7.4f} {r['S'] - truth['S']:8.4f} "
                      f"{r['sS']:7.4f} {r['T'] - truth['T']:8.4f} {r['sT']:7.4f} {off:7.1f} "
                      f"{r['status']:>8s}", flush=True)
    print()
    ok = [r for r in rows if r["status"] == "ok"]
    beyond = sum(1 for r in ok if r["off"] > 4)
    narrow = [r for r in rows if r["window"] == WINDOWS[0]]
    share = sum(1 for r in narrow if r["status"] == "ok") / len(narrow)
    print(f"{'ok answers beyond 4 of their sigmas in C, S or T':52s} {beyond:6d} of {len(ok)}"
          f"  target 0")
    print(f"{'share of ok, window 0.25 x 0.2':52s} {share:6.2f}          target >= 0.80")
    within = sum(1 for r in ok if r["off"] <= 1) / max(1, len(ok))
    print(f"{'share of ok answers within 1 sigma in all of C, S, T':52s} {within:6.2f}")
    for rx, ry in WINDOWS:
        some = [r for r in rows if r["window"] == (rx, ry)]
        print(f"{'statuses, window ' + rx + ' x ' + ry:52s} " + ", ".join(
            f"{s} {sum(1 for r in some if r['status'] == s)}" for s in STATUSES))


if __name__ == "__main__":
    main()
