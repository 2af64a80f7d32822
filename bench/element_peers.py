#!/usr/bin/env python3
"""The structuring elements side by side, in one run on every CPU.

1. Kernels at 4096 x 4096 (element_bench): each element's erosion against
   rectangle:3x3 and the square of m = 25, taken in turns.
2. Whole processes at 2000 x 2000: gorsel erosion -e disk:25 against
   ImageMagick's convert -morphology Erode Disk:25, in turns, with the bytes
   of both outputs compared.

Usage: element_peers.py BUILD_DIRECTORY [--rounds N] [--work DIRECTORY]
Prints Markdown tables. convert is skipped where it is not installed."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

KERNEL_ELEMENTS = ["rectangle:3x3", "rectangle:201x3", "rectangle:3x201", "rectangle:201x201", "line:201,30",
                   "line:201,0", "line:201,90", "square:25", "disk:25", "diamond:25", "disk:100", "diamond:100"]


def kernels(build, rounds):
    bench = os.path.join(build, "bench", "element_bench")
    out = subprocess.run([bench, "-r", str(rounds)] + KERNEL_ELEMENTS, check=True, capture_output=True, text=True,
                         env=dict(os.environ, GREY_BENCH_SIZE="4096")).stdout.splitlines()
    seconds = {line.split()[0]: float(line.split()[1]) for line in out[1:]}
    print("Erosion at 4096 x 4096, median of %d rounds taken in turns (element_bench -r %d ...)\n" % (rounds, rounds))
    print("| element | seconds | / rectangle:3x3 | / square:25 |")
    print("|---|---|---|---|")
    for e in KERNEL_ELEMENTS:
        print("| `%s` | %.4f | %.2f | %.2f |" % (e, seconds[e], seconds[e] / seconds["rectangle:3x3"],
                                               seconds[e] / seconds["square:25"]))
    print()
    print("disk:100 / disk:25 = %.2f; diamond:100 / diamond:25 = %.2f\n" % (
        seconds["disk:100"] / seconds["disk:25"], seconds["diamond:100"] / seconds["diamond:25"]))


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def raster(path, pixels):
    with open(path, "rb") as f:
        data = f.read()
    return data[len(data) - pixels:]


def processes(build, rounds, work):
    convert = shutil.which("convert")
    image = os.path.join(work, "in2000.pgm")
    subprocess.run([os.path.join(build, "bench", "make_test_image"), "2000", "2000", image], check=True)
    gorsel = os.path.join(build, "morphology", "gorsel")
    ours, theirs = os.path.join(work, "gorsel.pgm"), os.path.join(work, "convert.pgm")
    pairs = [("gorsel erosion -e disk:25", [gorsel, "erosion", "-e", "disk:25", image, ours])]
    if convert:
        pairs.append(("convert -morphology Erode Disk:25", [convert, image, "-morphology", "Erode", "Disk:25", theirs]))
    times = {name: [] for name, _ in pairs}
    for _ in range(rounds):
        for name, command in pairs:
            times[name].append(timed(command))
    print("Whole process at 2000 x 2000, median of %d runs taken in turns\n" % rounds)
    print("| command | seconds |")
    print("|---|---|")
    for name, _ in pairs:
        print("| `%s` | %.3f |" % (name, statistics.median(times[name])))
    if convert:
        ratio = statistics.median(times[pairs[0][0]]) / statistics.median(times[pairs[1][0]])
        same = raster(ours, 2000 * 2000) == raster(theirs, 2000 * 2000)
        print("\ngorsel / convert = %.4f; the rasters are %s\n" % (ratio, "the same" if same else "DIFFERENT"))
    else:
        print("\nconvert is not installed: no comparison\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--peer-rounds", type=int, default=3)
    parser.add_argument("--work", help="where the images go (default: a temporary directory)")
    args = parser.parse_args()
    print("CPU: %s, %d CPUs\n" % (cpu_name(), os.cpu_count()))
    kernels(args.build, args.rounds)
    if args.work:
        os.makedirs(args.work, exist_ok=True)
        processes(args.build, args.peer_rounds, args.work)
    else:
        with tempfile.TemporaryDirectory() as work:
            processes(args.build, args.peer_rounds, work)


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


if __name__ == "__main__":
    sys.exit(main())
