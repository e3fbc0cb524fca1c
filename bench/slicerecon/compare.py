"""slicerecon against scikit-image's iradon on analytic phantom sinograms.

For each case (width W, projections R over 180 degrees with both ends, with
or without Poisson noise) the same sinogram, axis at column W//2, goes to
both: our tool as a whole process (reading and writing files included), and
iradon(filter_name='ramp', interpolation='linear', circle=True) as one call
in this process. Prints the RMS error against the true slice inside the
reconstruction circle for both, the RMS of their difference (a check that
both use the same grid and orientation), the best wall-clock and CPU times
of a few runs and the ratios (on a shared machine the CPU times are the
steadier figure); then a uniform disc's mean against its value.

    compare.py SLICERECON RUNS
"""
import subprocess
import sys
import tempfile
import os
import resource
import time

import numpy as np
from skimage.transform import iradon

import phantom as ph

tool, runs = sys.argv[1], int(sys.argv[2])
work = tempfile.mkdtemp(prefix="slicerecon_bench.")
photons = 1e4  # incident photons per detector pixel for the noisy cases


def noisy(sg, seed):
    counts = np.random.default_rng(seed).poisson(photons * np.exp(-sg))
    return -np.log(np.maximum(counts, 1) / photons)


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def ours(sg, width):
    path, out = os.path.join(work, "sg.bin"), os.path.join(work, "slice.bin")
    ph.write_array(path, sg)
    wall = cpu = 1e30
    for _ in range(runs):
        start, start_cpu = time.perf_counter(), children_cpu()
        subprocess.run([tool, path, "180", str(width // 2), out], check=True)
        wall = min(wall, time.perf_counter() - start)
        cpu = min(cpu, children_cpu() - start_cpu)
    return ph.read_array(out), wall, cpu


def anchor(sg, rows):
    theta = 180.0 * np.arange(rows) / (rows - 1)
    wall = cpu = 1e30
    for _ in range(runs):
        start, start_cpu = time.perf_counter(), time.process_time()
        image = iradon(sg.T, theta=theta, filter_name="ramp", interpolation="linear", circle=True)
        wall = min(wall, time.perf_counter() - start)
        cpu = min(cpu, time.process_time() - start_cpu)
    return image, wall, cpu


print("%5s %5s %5s | %10s %10s | %11s | %s" % (
    "W", "R", "noise", "rms ours", "rms iradon", "ours-iradon",
    "wall s: ours iradon ratio | cpu s: ours iradon ratio"))
for width, rows in [(256, 181), (256, 361), (512, 361), (512, 721)]:
    ellipses = ph.shepp_like(width)
    clean = ph.sinogram(ellipses, width, rows, 180.0, width // 2)
    truth = ph.image(ellipses, width)
    mask = ph.circle_mask(width)
    for noise in (False, True):
        sg = noisy(clean, width + rows) if noise else clean
        a, wa, ca = ours(sg, width)
        b, wb, cb = anchor(sg, rows)
        rms = lambda x, y: np.sqrt(np.mean((x - y)[mask] ** 2))
        print("%5d %5d %5s | %10.3e %10.3e | %11.3e | %6.3f %6.3f %5.3f | %6.3f %6.3f %5.3f" % (
            width, rows, "yes" if noise else "no", rms(a, truth), rms(b, truth), rms(a, b),
            wa, wb, wa / wb, ca, cb, ca / cb))

print()
print("uniform disc (radius 0.6 W/2, value 0.01): mean over its inner 80 %")
for width, rows in [(256, 181), (512, 721)]:
    ellipses = ph.disc(width)
    sg = ph.sinogram(ellipses, width, rows, 180.0, width // 2)
    a = ours(sg, width)[0]
    b = anchor(sg, rows)[0]
    c = width // 2
    y, x = np.mgrid[:width, :width] - c
    inner = x * x + y * y <= (0.8 * 0.6 * c) ** 2
    print("  W %d R %d: ours %.6f (%+.3f %%)   iradon %.6f (%+.3f %%)" % (
        width, rows, a[inner].mean(), 100 * (a[inner].mean() / 0.01 - 1),
        b[inner].mean(), 100 * (b[inner].mean() / 0.01 - 1)))
