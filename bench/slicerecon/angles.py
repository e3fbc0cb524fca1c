"""slicerecon with recorded angles (@FILE) against scikit-image's iradon
given the same angles, on analytic phantom sinograms taken at those angles.

Cases: angles jittered by up to +-0.4 degrees (uniform, seeded) around the
even grid of R steps over 0 .. 180 degrees with both ends, and a partial
range of R steps of 180 / R degrees (0 to 179.0055 for R = 181), without
noise and with Poisson noise of 1e5 and 1e4 incident photons per pixel.
Prints the RMS error against the true slice inside the reconstruction
circle for both and their ratio (ours / iradon: the goal is at most 1),
then how far the slice from evenly spaced angles in a file
lies from the `degrees` form's.

    angles.py SLICERECON
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from skimage.transform import iradon

import phantom as ph

tool = sys.argv[1]
work = tempfile.mkdtemp(prefix="slicerecon_angles.")


def noisy(sg, seed, photons):
    counts = np.random.default_rng(seed).poisson(photons * np.exp(-sg))
    return -np.log(np.maximum(counts, 1) / photons)


def ours(sg, width, degrees):
    path, out = os.path.join(work, "sg.bin"), os.path.join(work, "slice.bin")
    ph.write_array(path, sg)
    if isinstance(degrees, str):
        argument = degrees
    else:
        argument = "@" + os.path.join(work, "angles.txt")
        with open(argument[1:], "w") as f:
            f.writelines("%.17g\n" % a for a in degrees)
    subprocess.run([tool, path, argument, str(width // 2), out], check=True)
    return ph.read_array(out)


def rms(x, y, mask):
    return np.sqrt(np.mean((x - y)[mask] ** 2))


print("%5s %5s %-9s %7s | %10s %10s | %s" % (
    "W", "R", "angles", "photons", "rms ours", "rms iradon", "ours / iradon"))
worst = 0
for width, rows in [(256, 181), (512, 181)]:
    ellipses = ph.shepp_like(width)
    truth = ph.image(ellipses, width)
    mask = ph.circle_mask(width)
    even = 180.0 * np.arange(rows) / (rows - 1)
    jitter = np.random.default_rng(width + rows).uniform(-0.4, 0.4, rows)
    cases = [("jittered", even + jitter), ("partial", 180.0 * np.arange(rows) / rows)]
    for name, angles in cases:
        clean = ph.sinogram_at(ellipses, width, angles, width // 2)
        for photons in (None, 1e5, 1e4):
            sg = noisy(clean, width + rows, photons) if photons else clean
            a = ours(sg, width, angles)
            b = iradon(sg.T, theta=angles, filter_name="ramp", interpolation="linear", circle=True)
            ra, rb = rms(a, truth, mask), rms(b, truth, mask)
            worst = max(worst, ra / rb)
            print("%5d %5d %-9s %7s | %10.3e %10.3e | %6.4f" % (
                width, rows, name, "%.0e" % photons if photons else "-", ra, rb, ra / rb))
print("largest ratio ours / iradon: %.4f (goal <= 1)" % worst)


def noise_gain(angles):
    """How much span weights raise the noise of a slice over equal weights
    (iradon's): sqrt(R sum w^2) / sum w, w the spans on the half turn."""
    a = np.sort(np.mod(angles, 180.0))
    gaps = np.diff(np.concatenate([a, [a[0] + 180.0]]))
    spans = (gaps + np.roll(gaps, 1)) / 2
    return np.sqrt(len(spans) * np.sum(spans ** 2)) / np.sum(spans)


for rows in (181,):
    even = 180.0 * np.arange(rows) / (rows - 1)
    for width in (256, 512):
        jitter = np.random.default_rng(width + rows).uniform(-0.4, 0.4, rows)
        print("W %d: span weights raise the noise of the jittered slice by a factor %.4f "
              "over equal weights" % (width, noise_gain(even + jitter)))

width, rows = 256, 181
sg = ph.sinogram(ph.shepp_like(width), width, rows, 180.0, width // 2)
a = ours(sg, width, 180.0 * (np.arange(rows) / (rows - 1)))
b = ours(sg, width, "180")
print("evenly spaced angles from a file against the degrees form: largest difference %.1e "
      "(values up to %.1e)" % (np.abs(a - b).max(), np.abs(b).max()))
