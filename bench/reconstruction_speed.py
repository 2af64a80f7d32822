#!/usr/bin/env python3
"""The reconstruction operations of gorsel beside the filters they are built
from, on one machine in one run, with the ratios the operations are held to.

    python3 bench/reconstruction_speed.py [--build build/default] [--size 4096]
                                          [--rounds 5] [--threads N]

Whole processes of gorsel, each reading a file from a tmpfs and writing one
there, run interleaved round after round in a rotating order; the tables give
the median wall time and its ratio to the reference run of the same table:
  1. opening-by-reconstruction -e square:2 beside opening -m 2, and fill-holes
     and h-maxima -H 20 beside erosion -m 1, on the camera sample tiled to
     size x size (bench/make_test_image) and on random bytes of that size;
  2. fill-holes on a serpentine, one corridor of width one winding through
     the whole image and open to the border at one end, so that the front
     travels all of it, beside fill-holes on random bytes;
  3. h-maxima -H 20 on 2000 x 2000 random bytes beside scikit-image's
     reconstruction(image - 20, image) in one process (the call alone, the
     image already in memory), where a Python with scikit-image is found
     (/usr/bin/python3 first); their pixels are compared.
Every gorsel run takes --threads threads (GREY_THREADS; default: every CPU
the process may use). The machine, its CPUs and its load are printed first.
Needs numpy for the images; installs nothing.
"""

import argparse
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SKIMAGE_RUN = r"""
import sys, time, numpy as np
from skimage.morphology import reconstruction
src, dst, h = sys.argv[1], sys.argv[2], float(sys.argv[3])
data = open(src, "rb").read()
header, at = [], 0
while len(header) < 3:
    end = data.index(b"\n", at)
    line = data[at:end]; at = end + 1
    if not line.startswith(b"#"): header.append(line)
nx, ny = map(int, header[1].split())
image = np.frombuffer(data[at:], dtype=np.uint8).reshape(ny, nx).astype(np.float64)
start = time.perf_counter()
result = reconstruction(image - h, image, method="dilation")
print(time.perf_counter() - start)
out = np.trunc(np.clip(result, 0, 255)).astype(np.uint8)
open(dst, "wb").write(b"P5\n%d %d\n255\n" % (nx, ny) + out.tobytes())
"""


def write_pgm(path, image):
    import numpy as np
    ny, nx = image.shape
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (nx, ny))
        f.write(np.asarray(image, dtype=np.uint8).tobytes())


def raster(path):
    data = open(path, "rb").read()
    lines, at = 0, 0
    while lines < 3:
        end = data.index(b"\n", at)
        if not data[at:end].startswith(b"#"):
            lines += 1
        at = end + 1
    return data[at:]


def serpentine(n):
    import numpy as np
    s = np.full((n, n), 255, np.uint8)
    s[1:n - 1:2, 1:n - 1] = 10
    for k, row in enumerate(range(2, n - 2, 2)):
        s[row, n - 2 if k % 2 == 0 else 1] = 10
    s[1, 0] = 10
    return s


def timed(command, env):
    start = time.perf_counter()
    subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def table(title, reference, commands, rounds, env):
    """commands: (label, argv) pairs; the first is the reference of the ratios."""
    times = {label: [] for label, _ in commands}
    for r in range(rounds):
        turn = commands[r % len(commands):] + commands[:r % len(commands)]
        for label, argv in turn:
            times[label].append(timed(argv, env))
    base = statistics.median(times[reference])
    print(f"\n{title}\n")
    print("| run | median s | ratio to " + reference + " |")
    print("|---|---:|---:|")
    for label, _ in commands:
        m = statistics.median(times[label])
        print(f"| {label} | {m:.3f} | {m / base:.2f} |")
    return {label: statistics.median(t) for label, t in times.items()}


def find_skimage_python():
    for python in ("/usr/bin/python3", sys.executable, "python3"):
        try:
            done = subprocess.run([python, "-c", "import skimage, numpy"], capture_output=True)
        except OSError:
            continue
        if done.returncode == 0:
            return python
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    args = parser.parse_args()
    try:
        import numpy as np
    except ImportError:
        print("numpy is needed for the images: run with /usr/bin/python3")
        return 77
    gorsel = os.path.join(args.build, "morphology", "gorsel")
    maker = os.path.join(args.build, "bench", "make_test_image")
    env = dict(os.environ, GREY_THREADS=str(args.threads))
    started = time.perf_counter()

    cpu = platform.processor() or "?"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    print(f"{cpu}, {os.cpu_count()} CPUs, {len(os.sched_getaffinity(0))} allowed, gorsel on {args.threads} threads;"
          f" load average {open('/proc/loadavg').read().split()[0]} at the start")

    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(prefix="reconstruction-speed-", dir=scratch) as d:
        n = args.size
        camera, noise, corridor = (os.path.join(d, name) for name in ("camera.pgm", "random.pgm", "serpentine.pgm"))
        out = os.path.join(d, "out.pgm")
        subprocess.run([maker, str(n), str(n), camera], check=True)
        rng = np.random.default_rng(32)
        write_pgm(noise, rng.integers(0, 256, (n, n)))
        write_pgm(corridor, serpentine(n))

        for name, image in (("camera sample tiled", camera), ("random bytes", noise)):
            table(f"{n} x {n}, {name}: opening by reconstruction", "opening -m 2",
                  [("opening -m 2", [gorsel, "opening", "-m", "2", image, out]),
                   ("opening-by-reconstruction -e square:2",
                    [gorsel, "opening-by-reconstruction", "-e", "square:2", image, out])], args.rounds, env)
            table(f"{n} x {n}, {name}: fill-holes and h-maxima", "erosion -m 1",
                  [("erosion -m 1", [gorsel, "erosion", "-m", "1", image, out]),
                   ("fill-holes", [gorsel, "fill-holes", image, out]),
                   ("h-maxima -H 20", [gorsel, "h-maxima", "-H", "20", image, out])], args.rounds, env)
        table(f"{n} x {n}: fill-holes along one winding corridor", "fill-holes, random bytes",
              [("fill-holes, random bytes", [gorsel, "fill-holes", noise, out]),
               ("fill-holes, serpentine", [gorsel, "fill-holes", corridor, out])], args.rounds, env)

        python = find_skimage_python()
        if python is None:
            print("\nscikit-image is not installed: its table is skipped")
        else:
            small, ours, theirs = (os.path.join(d, name) for name in ("r2000.pgm", "ours.pgm", "theirs.pgm"))
            write_pgm(small, rng.integers(0, 256, (2000, 2000)))
            gorsel_times, skimage_times = [], []
            for _ in range(args.rounds):
                gorsel_times.append(timed([gorsel, "h-maxima", "-H", "20", small, ours], env))
            for _ in range(min(args.rounds, 3)):
                done = subprocess.run([python, "-c", SKIMAGE_RUN, small, theirs, "20"], capture_output=True,
                                      text=True, check=True)
                skimage_times.append(float(done.stdout.strip()))
            g, s = statistics.median(gorsel_times), statistics.median(skimage_times)
            same = raster(ours) == raster(theirs)
            print("\n2000 x 2000 random bytes: h-maxima -H 20 beside scikit-image\n")
            print("| run | median s | ratio to scikit-image |")
            print("|---|---:|---:|")
            print(f"| scikit-image reconstruction(image - 20, image), the call alone | {s:.3f} | 1.00 |")
            print(f"| gorsel h-maxima -H 20, the whole process | {g:.3f} | {g / s:.3f} |")
            print(f"\nthe same pixels: {'yes' if same else 'NO'}")
    print(f"\n(all of it took {time.perf_counter() - started:.0f} s; load average"
          f" {open('/proc/loadavg').read().split()[0]} at the end)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
