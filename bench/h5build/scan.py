#!/usr/bin/python3
"""Data and numpy + h5py reference for the h5build benchmark.

  scan.py generate DIR SIZE PROJECTIONS [h5only]
      writes DIR/scan.h5 (NXtomo: 20 darks, 20 flats, PROJECTIONS
      projections, 20 flats, uint16, one frame per chunk, no filter) and,
      unless h5only, DIR/scan_deflate.h5 (the same with deflate level 1)
      and the same frames as HIS files with the tables d.tbl, i.tbl, t.tbl
      (times = frame indices)
  scan.py attenuate SCAN.h5 OUT [V1 V2]
      the same stack as h5build (whole frame, or rows V1..V2): burst means,
      levels interpolated in frame index between the nearest bursts, held
      outside them
  scan.py compare A B
      largest relative difference of two XP files of equal shape
"""
import sys

import h5py
import numpy as np

HEADER = 64
BURST = 20


def his_header(comment, width, height):
    h = np.zeros(HEADER, np.uint8)
    h[0:2] = (ord("I"), ord("M"))
    h[2:8] = np.array([comment, width, height], "<u2").view(np.uint8)
    h[12:14] = np.array([2], "<u2").view(np.uint8)
    h[14:18] = np.array([1], "<i4").view(np.uint8)
    return h.tobytes()


def generate(folder, size, projections, h5only=False):
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:size, 0:size] / size - 0.5
    level = 100 + 20 * rng.random((size, size))
    beam = 30000 * (1 - 0.3 * (x * x + y * y))
    thickness = np.clip(0.16 - (x - 0.05) ** 2 - y * y, 0, None) * 20
    keys = [2] * BURST + [1] * BURST + [0] * projections + [1] * BURST
    frames = len(keys)

    def frame(index, key):
        drift = 1 + 0.001 * index
        mean = level if key == 2 else level + beam * drift
        if key == 0:
            mean = level + beam * drift * np.exp(-thickness * (1 + 0.001 * index))
        return np.clip(rng.normal(mean, np.sqrt(mean)), 0, 65535).round().astype(np.uint16)

    comment = b"benchmark frame\0" * 4
    tables = {} if h5only else {2: open(f"{folder}/d.tbl", "w"), 1: open(f"{folder}/i.tbl", "w"),
                                0: open(f"{folder}/t.tbl", "w")}
    files = [(h5py.File(f"{folder}/scan.h5", "w"), {})]
    if not h5only:
        files.append((h5py.File(f"{folder}/scan_deflate.h5", "w"),
                      {"compression": "gzip", "compression_opts": 1}))
    sets = []
    for f, options in files:
        entry = f.create_group("entry")
        entry.attrs["NX_class"] = "NXentry"
        entry["definition"] = "NXtomo"
        detector = entry.create_group("instrument/detector")
        detector["image_key"] = np.array(keys, np.int32)
        entry["sample/rotation_angle"] = np.where(
            np.array(keys) == 0, np.cumsum(np.array(keys) == 0) - 1, 0) * 180.0 / max(projections - 1, 1)
        sets.append(detector.create_dataset("data", (frames, size, size), np.uint16,
                                            chunks=(1, size, size), **options))
    for index, key in enumerate(keys):
        pixels = frame(index, key)
        for data in sets:
            data[index] = pixels
        if h5only:
            continue
        path = f"{folder}/frame_{index:04d}.his"
        with open(path, "wb") as his:
            his.write(his_header(len(comment), size, size))
            his.write(comment)
            his.write(pixels.astype("<u2").tobytes())
        tables[key].write(f"{path} {index}\n")
    for table in tables.values():
        table.close()
    for f, _ in files:
        f.close()


def attenuate(scan_path, out_path, v1=None, v2=None):
    with h5py.File(scan_path, "r") as f:
        data = f["entry/instrument/detector/data"]
        rows = slice(None) if v1 is None else slice(int(v1), int(v2) + 1)
        keys = f["entry/instrument/detector/image_key"][()]
        bursts = {1: [], 2: []}
        k = 0
        while k < len(keys):
            end = k
            while end + 1 < len(keys) and keys[end + 1] == keys[k]:
                end += 1
            if keys[k] in bursts:
                total = np.zeros(data[k, rows].shape, np.float64)
                for i in range(k, end + 1):
                    total += data[i, rows]
                bursts[keys[k]].append(((k + end) / 2, total / (end - k + 1)))
            k = end + 1

        def level(kind, t):
            found = bursts[kind]
            if t <= found[0][0]:
                return found[0][1]
            if t >= found[-1][0]:
                return found[-1][1]
            j = 0
            while found[j + 1][0] <= t:
                j += 1
            (t0, a), (t1, b) = found[j], found[j + 1]
            w = (t - t0) / (t1 - t0)
            # A pixel the same in both bursts keeps its value at every index.
            return np.where(a == b, a, a * (1 - w) + b * w)

        projections = np.flatnonzero(keys == 0)
        with open(out_path, "wb") as out:
            height = bursts[1][0][1].shape[0]
            out.write(f"{data.shape[2]}\t{height}\t{len(projections)}\n".encode())
            with np.errstate(all="ignore"):
                for k in projections:
                    D = level(2, k)
                    I = level(1, k)
                    S = data[k, rows].astype(np.float64)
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


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "generate":
        generate(args[0], int(args[1]), int(args[2]), args[3:] == ["h5only"])
    elif command == "attenuate":
        attenuate(*args)
    elif command == "compare":
        sys.exit(compare(*args))
