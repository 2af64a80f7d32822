#!/usr/bin/env python3
"""Whole runs of gorsel and tavin from 4096 x 4096 up to 35000 x 35000, side by
side with libvips where it is installed, in ns per pixel.

    python3 bench/large_sizes.py [--build build/default] [--rounds 3]
                                 [--sizes 8192,16384,25000,30000,35000]
                                 [--contrast-sizes 8192,30000] [--threads N]
                                 [--dir /dev/shm] [--lock FILE]

For each size the image (samples/camera.pgm tiled, bench/make_test_image) is
written to --dir, a memory file system by default, and these run once per
round, in rotating order:
  gorsel erosion -m 2 -s           beside  vips rank IN OUT 5 5 0
  tavin gamma -g 2.2               beside  vips gamma IN OUT --exponent 2.2
  gorsel contrast-enhancement -m 2 -f 0.5 -s   (at --contrast-sizes only)
At 4096 x 4096 erosion and contrast enhancement (factor 0.5 and factor 1)
run at m = 5 as well. Each table, headed by the load average at its start,
gives the median wall time, ns per pixel, the CPU time over the wall time
(how many CPUs the run kept busy), the median system time (mostly the
kernel clearing fresh pages) and the ratio to the first row; a summary puts
each size's cost per pixel beside the
smallest size's, and each run beside its libvips peer. The image and the
outputs are deleted before the next size.

gorsel and tavin run with GREY_THREADS set to --threads (every CPU this
process may use, unless given; 0 leaves the programs' own rule, which takes
fewer threads on a busy machine), and libvips takes every CPU as it does by
default. A 30000 x 30000 float matrix holds 3.6 GB and contrast enhancement
needs three of them; with --lock FILE every run above 8192 x 8192 holds that
file's lock (flock(1)) while it runs, so that such runs on a shared machine
take turns. Needs only the standard library; libvips-tools for the peers.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def all_cpus():
    return len(os.sched_getaffinity(0))


def cpu_name():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def children_cpu():
    """(user + system, system) seconds of the finished children so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime, usage.ru_stime


def timed(argv, env):
    """(wall, CPU, system seconds) of one run, or None where it failed."""
    cpu, system = children_cpu()
    start = time.perf_counter()
    result = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if result.returncode != 0:
        print(f"(failed with status {result.returncode}: {' '.join(argv)})", file=sys.stderr)
        return None
    cpu_after, system_after = children_cpu()
    return wall, cpu_after - cpu, system_after - system


class Command:
    def __init__(self, name, argv, env):
        self.name, self.argv, self.env = name, argv, env
        self.walls, self.cpus, self.systems = [], [], []

    def median(self):
        return statistics.median(self.walls) if self.walls else None


def take_turns(commands, rounds, lock):
    for r in range(rounds):
        for c in commands[r % len(commands):] + commands[:r % len(commands)]:
            argv = (["flock", lock] if lock else []) + c.argv
            result = timed(argv, c.env)
            if result is not None:
                c.walls.append(result[0])
                c.cpus.append(result[1])
                c.systems.append(result[2])


def print_table(title, commands, pixels):
    print(f"\n### {title}\n")
    print(f"| command | runs | median s | ns per pixel | CPU / wall | system s | ratio to {commands[0].name} |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    first = commands[0].median()
    for c in commands:
        median = c.median()
        if median is None:
            print(f"| {c.name} | 0 | failed | | | | |")
            continue
        busy = statistics.median(cpu / wall for cpu, wall in zip(c.cpus, c.walls))
        ratio = f"{median / first:.2f}" if first else ""
        system = statistics.median(c.systems)
        print(f"| {c.name} | {len(c.walls)} | {median:.3f} | {median / pixels * 1e9:.2f} | {busy:.1f} "
              f"| {system:.2f} | {ratio} |")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sizes", default="8192,16384,25000,30000,35000")
    parser.add_argument("--contrast-sizes", default="8192,30000")
    parser.add_argument("--threads", type=int, default=all_cpus())
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    parser.add_argument("--lock", default=None)
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",") if s]
    contrast_sizes = {int(s) for s in args.contrast_sizes.split(",") if s}
    gorsel = os.path.join(args.build, "morphology", "gorsel")
    tavin = os.path.join(args.build, "pointops", "tavin")
    make_image = os.path.join(args.build, "bench", "make_test_image")
    vips = shutil.which("vips")
    env = dict(os.environ)
    for name in ("GREY_THREADS", "OMP_NUM_THREADS"):
        env.pop(name, None)
    ours = dict(env, GREY_THREADS=str(args.threads)) if args.threads > 0 else env
    print(f"CPU: {cpu_name()}, {all_cpus()} CPUs this process may use, load average "
          f"{os.getloadavg()[0]:.1f} at the start; gorsel and tavin on "
          f"{args.threads if args.threads > 0 else 'their own count of'} threads")
    if not vips:
        print("\n(libvips not installed: the peers are skipped; install libvips-tools)")
    work = tempfile.mkdtemp(prefix="grey-sizes-", dir=args.dir)
    per_pixel = {}  # (what, size) -> ns per pixel
    try:
        image, out, peer_out = (os.path.join(work, name) for name in ("in.pgm", "out.pgm", "peer.v.pgm"))
        subprocess.run([make_image, "4096", "4096", image], check=True)
        erosion5 = Command("gorsel erosion m = 5", [gorsel, "erosion", "-m", "5", "-s", image, out], ours)
        halves = Command("gorsel contrast enhancement m = 5, factor 0.5",
                         [gorsel, "contrast-enhancement", "-m", "5", "-f", "0.5", "-s", image, out], ours)
        ones = Command("gorsel contrast enhancement m = 5, factor 1",
                       [gorsel, "contrast-enhancement", "-m", "5", "-f", "1", "-s", image, out], ours)
        take_turns([erosion5, halves, ones], max(args.rounds, 5), None)
        print_table("4096 x 4096, m = 5", [erosion5, halves, ones], 4096 * 4096)
        for size in sizes:
            pixels = size * size
            lock = args.lock if size > 8192 else None
            subprocess.run((["flock", args.lock] if lock else []) + [make_image, str(size), str(size), image],
                           check=True)
            erosion = Command("gorsel erosion m = 2", [gorsel, "erosion", "-m", "2", "-s", image, out], ours)
            gamma = Command("tavin gamma 2.2", [tavin, "gamma", "-g", "2.2", image, out], ours)
            commands = [erosion]
            if vips:
                rank = Command("vips rank 5 5 0", [vips, "rank", image, peer_out, "5", "5", "0"], env)
                commands.append(rank)
            commands.append(gamma)
            if vips:
                vgamma = Command("vips gamma 2.2", [vips, "gamma", image, peer_out, "--exponent", "2.2"], env)
                commands.append(vgamma)
            contrast = None
            if size in contrast_sizes:
                contrast = Command("gorsel contrast enhancement m = 2, factor 0.5",
                                   [gorsel, "contrast-enhancement", "-m", "2", "-f", "0.5", "-s", image, out], ours)
                commands.append(contrast)
            load = os.getloadavg()[0]
            take_turns(commands, args.rounds, lock)
            print_table(f"{size} x {size} (load {load:.1f} at its start, {time.strftime('%H:%M')})", commands,
                        pixels)
            for c in commands:
                if c.median() is not None:
                    per_pixel[(c.name, size)] = c.median() / pixels * 1e9
            for path in (image, out, peer_out):
                if os.path.exists(path):
                    os.remove(path)
        print_summary(sizes, per_pixel)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def print_summary(sizes, per_pixel):
    if not sizes:
        return
    base = sizes[0]
    print(f"\n### Summary: ns per pixel, against {base} x {base} and against libvips\n")
    print("| size | erosion | × at " + str(base) + " | × vips rank | gamma | × at " + str(base) +
          " | × vips gamma | contrast 0.5 × erosion |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")

    def cell(value, digits=2):
        return f"{value:.{digits}f}" if value is not None else ""

    def ratio(a, b):
        return a / b if a is not None and b else None

    for size in sizes:
        e = per_pixel.get(("gorsel erosion m = 2", size))
        g = per_pixel.get(("tavin gamma 2.2", size))
        print(f"| {size}² | {cell(e)} | {cell(ratio(e, per_pixel.get(('gorsel erosion m = 2', base))))} "
              f"| {cell(ratio(e, per_pixel.get(('vips rank 5 5 0', size))))} | {cell(g)} "
              f"| {cell(ratio(g, per_pixel.get(('tavin gamma 2.2', base))))} "
              f"| {cell(ratio(g, per_pixel.get(('vips gamma 2.2', size))))} "
              f"| {cell(ratio(per_pixel.get(('gorsel contrast enhancement m = 2, factor 0.5', size)), e))} |")


if __name__ == "__main__":
    main()
