"""Analytic phantoms for the slicerecon benchmark and its checks.

A phantom is a list of ellipses (x0, y0, a, b, phi_degrees, mu): centre in
pixels right of and below the rotation axis, semi-axes in pixels, rotation,
attenuation per pixel added inside. Sinograms are exact line integrals
averaged over each detector pixel (closed form); the true slice is the
phantom averaged over each slice pixel (sub-sampled). Geometry as slicerecon
takes it: at angle theta a point (X, Y) is seen at detector coordinate
axis + X cos(theta) - Y sin(theta); slice pixel (x, y) lies at
(x - W//2, y - W//2).
"""
import numpy as np


def shepp_like(width):
    """A few ellipses filling most of the reconstruction circle."""
    r = width / 2
    return [
        (0.0, 0.0, 0.80 * r, 0.62 * r, 0.0, 0.010),
        (0.0, 0.02 * r, 0.74 * r, 0.56 * r, 0.0, -0.004),
        (0.24 * r, -0.10 * r, 0.12 * r, 0.30 * r, 18.0, 0.004),
        (-0.25 * r, 0.05 * r, 0.16 * r, 0.22 * r, -18.0, 0.003),
        (0.05 * r, 0.35 * r, 0.10 * r, 0.10 * r, 0.0, 0.005),
        (-0.08 * r, -0.40 * r, 0.05 * r, 0.04 * r, 0.0, 0.006),
        (0.10 * r, -0.40 * r, 0.04 * r, 0.05 * r, 30.0, 0.006),
    ]


def disc(width, radius_fraction=0.6, mu=0.01):
    r = width / 2 * radius_fraction
    return [(0.0, 0.0, r, r, 0.0, mu)]


def _chord_integral(s, tau):
    """Integral of sqrt(s^2 - u^2) du from -s to tau (clipped)."""
    tau = np.clip(tau, -s, s)
    return 0.5 * (tau * np.sqrt(np.maximum(s * s - tau * tau, 0)) + s * s * np.arcsin(tau / s)) \
        + 0.25 * np.pi * s * s


def sinogram(ellipses, width, rows, degrees, axis):
    """rows x width: detector pixel j covers [j - 1/2, j + 1/2]."""
    return sinogram_at(ellipses, width, degrees * np.arange(rows) / max(rows - 1, 1), axis)


def sinogram_at(ellipses, width, angles, axis):
    """One row per angle (degrees, in the order given)."""
    theta = np.deg2rad(np.asarray(angles, dtype=float))[:, None]
    rows = theta.shape[0]
    j = np.arange(width)[None, :]
    out = np.zeros((rows, width))
    for (x0, y0, a, b, phi, mu) in ellipses:
        p = np.deg2rad(phi)
        nx, ny = np.cos(theta), -np.sin(theta)          # t = X nx + Y ny
        nu = nx * np.cos(p) + ny * np.sin(p)            # along the a axis
        nv = -nx * np.sin(p) + ny * np.cos(p)           # along the b axis
        s = np.sqrt((a * nu) ** 2 + (b * nv) ** 2)
        t0 = axis + x0 * nx + y0 * ny
        lo, hi = j - 0.5 - t0, j + 0.5 - t0
        # Line integral 2 mu a b sqrt(s^2 - u^2) / s^2, averaged over the pixel.
        out += 2 * mu * a * b / (s * s) * (_chord_integral(s, hi) - _chord_integral(s, lo))
    return out


def image(ellipses, width, sub=4):
    """The phantom averaged over each slice pixel, sub x sub samples each."""
    c = width // 2
    offsets = (np.arange(sub) + 0.5) / sub - 0.5
    x = (np.arange(width)[None, :, None, None] - c + offsets[None, None, None, :])
    y = (np.arange(width)[:, None, None, None] - c + offsets[None, None, :, None])
    out = np.zeros((width, width))
    for (x0, y0, a, b, phi, mu) in ellipses:
        p = np.deg2rad(phi)
        u = (x - x0) * np.cos(p) + (y - y0) * np.sin(p)
        v = -(x - x0) * np.sin(p) + (y - y0) * np.cos(p)
        out += mu * ((u / a) ** 2 + (v / b) ** 2 <= 1).mean(axis=(2, 3))
    return out


def circle_mask(width):
    c = width // 2
    y, x = np.mgrid[:width, :width] - c
    return x * x + y * y <= c * c


def write_array(path, a):
    with open(path, "wb") as f:
        f.write(b"%d\t%d\n" % (a.shape[1], a.shape[0]))
        f.write(np.ascontiguousarray(a, dtype="<f8").tobytes())


def read_array(path):
    with open(path, "rb") as f:
        header = f.readline().split()
        body = np.frombuffer(f.read(), dtype="<f8")
    cols, rows = int(header[0]), int(header[1])
    count = int(header[2]) if len(header) > 2 else 1
    return body[: cols * rows * count].reshape(count, rows, cols) if len(header) > 2 \
        else body[: cols * rows].reshape(rows, cols)
