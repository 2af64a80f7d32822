#!/usr/bin/python3
"""Runs whose matrices do not fit in memory, against the same operation at a
size that does, with the disk's own sequential speed beside them.

    bench/out_of_core.py --build build/default --dir /var/tmp/NAME \
        --op contrast --size 45000 --baseline 30000

For each size: writes a PGM of noise over a gradient (streamed, never whole in
memory), runs the operation once with /proc sampled for the process's peak
resident anonymous memory (RssAnon) and its file pages (RssFile), and checks
the result: contrast enhancement on crops against scipy's grey-value filters,
gamma correction on every pixel against the table of a 256-value image run in
memory. Prints one Markdown row per run and deletes its images. A run of four
single-precision matrices at 45000^2 needs about 34 GB of disk besides the
images; hold a machine-wide lock around it where others share the machine.

Needs numpy (and scipy for contrast enhancement); without them it says so and
exits 0.
"""
import argparse
import os
import subprocess
import sys
import time

try:
    import numpy as np
except ImportError:
    print("numpy is not installed: nothing measured")
    sys.exit(0)


def write_image(path, nx, ny, seed):
    rng = np.random.default_rng(seed)
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (nx, ny))
        ramp = (np.arange(nx, dtype=np.int32) * 97 // max(nx, 1)).astype(np.int32)
        band = 512
        for j0 in range(0, ny, band):
            rows = min(band, ny - j0)
            noise = rng.integers(0, 159, size=(rows, nx), dtype=np.int32)
            f.write((noise + ramp[None, :]).astype(np.uint8).tobytes())


def read_raster(path, nx, ny):
    """The raster as a memory map, after the header of a file we wrote."""
    with open(path, "rb") as f:
        head = f.read(4096)
    # magic, comment lines, size line, maximum line
    at, lines = 0, 0
    while lines < 3:
        end = head.index(b"\n", at)
        if not head[at:end].startswith(b"#") or lines == 0:
            lines += 1
        at = end + 1
    return np.memmap(path, dtype=np.uint8, mode="r", offset=at, shape=(ny, nx))


def disk_speed(directory):
    """Sequential write and read of 2 GiB with direct I/O, in MB/s."""
    path = os.path.join(directory, "dd-probe")
    out = {}
    for what, args in (("write", ["if=/dev/zero", "of=" + path, "bs=1M", "count=2048", "oflag=direct"]),
                       ("read", ["if=" + path, "of=/dev/null", "bs=1M", "iflag=direct"])):
        r = subprocess.run(["dd"] + args, capture_output=True, text=True)
        line = r.stderr.strip().splitlines()[-1]
        seconds = float(line.split(",")[-2].split()[0])
        out[what] = 2048 * 1048576 / seconds / 1e6
    os.remove(path)
    return out


def run_sampled(command, env):
    """Wall seconds, exit status, peak RssAnon and RssFile in MiB, stderr."""
    start = time.monotonic()
    p = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak_anon = peak_file = 0
    while p.poll() is None:
        try:
            with open("/proc/%d/status" % p.pid) as f:
                for line in f:
                    if line.startswith("RssAnon:"):
                        peak_anon = max(peak_anon, int(line.split()[1]))
                    elif line.startswith("RssFile:"):
                        peak_file = max(peak_file, int(line.split()[1]))
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass
        time.sleep(0.2)
    errors = p.stderr.read().decode()
    return time.monotonic() - start, p.returncode, peak_anon // 1024, peak_file // 1024, errors


def check_contrast(src, dst, nx, ny, m, factor):
    from scipy import ndimage
    a, b = read_raster(src, nx, ny), read_raster(dst, nx, ny)
    size = 2 * m + 1
    margin = 4 * m + 2
    bad = 0
    for (j0, i0) in ((0, 0), (ny // 2, nx // 2), (ny - 300, nx - 300), (0, nx - 300), (ny - 300, 0)):
        j0, i0 = max(j0, 0), max(i0, 0)
        j1, i1 = min(j0 + 300, ny), min(i0 + 300, nx)
        cj0, ci0 = max(j0 - margin, 0), max(i0 - margin, 0)
        cj1, ci1 = min(j1 + margin, ny), min(i1 + margin, nx)
        u = np.asarray(a[cj0:cj1, ci0:ci1], dtype=np.float32)
        # The square clipped to the image: the extreme over its part inside,
        # which edge replication gives for a flat minimum or maximum.
        opened = ndimage.grey_dilation(ndimage.grey_erosion(u, size=size, mode="nearest"), size=size, mode="nearest")
        closed = ndimage.grey_erosion(ndimage.grey_dilation(u, size=size, mode="nearest"), size=size, mode="nearest")
        white, black = u - opened, closed - u
        value = ((white.astype(np.float64) - black) * np.float32(factor) + u).astype(np.float32)
        expected = np.clip(np.trunc(value), 0, 255).astype(np.uint8)
        # Only where the crop's own edges, which the whole image does not
        # have, lie beyond the reach of the filters.
        got = np.asarray(b[j0:j1, i0:i1])
        bad += int(np.count_nonzero(expected[j0 - cj0:j1 - cj0, i0 - ci0:i1 - ci0] != got))
    return bad


def check_table(src, dst, nx, ny, table):
    a, b = read_raster(src, nx, ny), read_raster(dst, nx, ny)
    bad = 0
    for j0 in range(0, ny, 1024):
        bad += int(np.count_nonzero(table[np.asarray(a[j0:j0 + 1024])] != np.asarray(b[j0:j0 + 1024])))
    return bad


def table_of(tavin, args, directory):
    """The bytes tavin makes of each grey value 0..255, from a 16 x 16 image."""
    src, dst = os.path.join(directory, "all-values.pgm"), os.path.join(directory, "all-values-out.pgm")
    with open(src, "wb") as f:
        f.write(b"P5\n16 16\n255\n" + bytes(range(256)))
    subprocess.run([tavin] + args + [src, dst], check=True)
    table = np.array(read_raster(dst, 16, 16)).reshape(256)
    os.remove(src)
    os.remove(dst)
    return table


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--dir", default="/var/tmp/out-of-core")
    parser.add_argument("--op", choices=["contrast", "gamma"], default="contrast")
    parser.add_argument("--size", type=int, action="append", help="side of a square image; more than one may be given")
    parser.add_argument("--baseline", type=int, help="a side whose run is in memory, measured first")
    parser.add_argument("--memory", help="GREY_MEMORY for the runs, to place them on disk at a small size")
    parser.add_argument("--no-disk-speed", action="store_true")
    a = parser.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    gorsel = os.path.join(a.build, "morphology", "gorsel")
    tavin = os.path.join(a.build, "pointops", "tavin")
    if a.op == "contrast":
        try:
            import scipy  # noqa: F401
        except ImportError:
            print("scipy is not installed: nothing measured")
            return 0
        m, factor = 2, 0.5
        program, args = gorsel, ["contrast-enhancement", "-m", str(m), "-f", str(factor)]
        matrix_bytes = 4 * 4
    else:
        program, args = tavin, ["gamma", "-g", "2.2"]
        matrix_bytes = 2  # the samples as read
        table = table_of(tavin, args, a.dir)
    if not a.no_disk_speed:
        speed = disk_speed(a.dir)
        print("disk under %s: sequential write %.0f MB/s, read %.0f MB/s (dd, direct I/O, 1 MiB blocks)"
              % (a.dir, speed["write"], speed["read"]))
    print("| operation | side | matrices (GB) | wall (s) | ns/pixel | vs baseline | peak RssAnon (MiB) | peak RssFile (MiB) | check |")
    print("|---|---|---|---|---|---|---|---|---|")
    base = None
    sizes = ([a.baseline] if a.baseline else []) + (a.size or [])
    env = dict(os.environ)
    if a.memory:
        env["GREY_MEMORY"] = a.memory
    for n in sizes:
        src, dst = os.path.join(a.dir, "in-%d.pgm" % n), os.path.join(a.dir, "out-%d.pgm" % n)
        write_image(src, n, n, n)
        try:
            run_env = env if base is not None or not a.baseline else dict(os.environ, GREY_MEMORY="")
            wall, status, anon, filepages, errors = run_sampled([program] + args + [src, dst], run_env)
            per = wall * 1e9 / (n * n)
            if base is None:
                base = per
            if status != 0:
                check = "exit %d: %s" % (status, errors.strip())
            elif a.op == "contrast":
                bad = check_contrast(src, dst, n, n, m, factor)
                check = "crops equal" if bad == 0 else "%d crop pixels differ" % bad
            else:
                bad = check_table(src, dst, n, n, table)
                check = "every pixel equal" if bad == 0 else "%d pixels differ" % bad
            print("| %s | %d | %.1f | %.1f | %.1f | %.2f | %d | %d | %s |"
                  % (args[0], n, matrix_bytes * (n + 2) ** 2 / 1e9, wall, per, per / base, anon, filepages, check),
                  flush=True)
        finally:
            for path in (src, dst):
                if os.path.exists(path):
                    os.remove(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
