#!/usr/bin/env python3
"""Batches of small images, where a run's start and its threads weigh most.

    python3 bench/small_runs.py [--build build/default] [--rounds 3]
                                [--images 60] [--side 1024] [--runs 200]
                                [--load-images 30]

Three tables, each of commands that take turns round after round (the order
rotating), with the median wall time of the rounds and the ratios:

  1. the batch: IMAGES random SIDE x SIDE images, `gorsel opening -m 3` on
     each, one after another and under `xargs -P $(nproc)`, with the default
     threads against GREY_THREADS=1;
  2. the start of a run: RUNS runs in a row on one random 64 x 64 image of
     `gorsel opening -m 3` against netpbm's `pgmmorphconv -open` with a 7 x 7
     template, and of `tavin gamma -g 2.2` against `pnmgamma 2.2`, every
     command writing its image to a file (a peer that is not installed is
     named and skipped; on Debian both come with the package netpbm), with
     the CPU time of the runs beside their wall time: on a machine that other
     work keeps busy, the wall time holds the waits for a CPU as well. Every
     program is named by its full path, so that no side pays a search of
     PATH.

  3. the load: LOAD_IMAGES random 2048 x 2048 images under xargs, the
     default against GREY_THREADS=4 (the count their size alone gives) and
     GREY_THREADS=1, with the CPU time of the batch beside its wall time.

Needs only the standard library and, for table 1, xargs. The images go to
/dev/shm where there is one, so that a disk does not enter the times, and
are removed at the end. Other programs running on the machine slow the
batch under xargs most: say so beside its figures.
"""

import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# RUNS runs of a command in a row, each writing standard output to OUT.
LOOP = 'n=$1; out=$2; shift 2; i=0; while [ "$i" -lt "$n" ]; do "$@" > "$out" || exit 1; i=$((i + 1)); done'


def random_pgm(path, side, rng):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (side, side))
        f.write(rng.randbytes(side * side))


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(command, env):
    """Wall and CPU seconds (user and system, every process it started)."""
    cpu = children_cpu()
    start = time.perf_counter()
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start, children_cpu() - cpu


def take_turns(commands, rounds, cpu=False):
    """commands: (label, argv, extra environment). Median wall seconds per
    label, or with cpu the medians of wall and CPU seconds."""
    times = {label: [] for label, _, _ in commands}
    for label, argv, extra in commands:  # one untimed run each
        subprocess.run(argv, env={**os.environ, **extra}, check=True, stdout=subprocess.DEVNULL)
    for r in range(rounds):
        k = r % len(commands)
        for label, argv, extra in commands[k:] + commands[:k]:
            times[label].append(timed(argv, {**os.environ, **extra}))
    if cpu:
        return {label: (statistics.median(w for w, _ in t), statistics.median(c for _, c in t))
                for label, t in times.items()}
    return {label: statistics.median(w for w, _ in t) for label, t in times.items()}


def without_thread_variables():
    env = dict(os.environ)
    env.pop("GREY_THREADS", None)
    env.pop("OMP_NUM_THREADS", None)
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--images", type=int, default=60)
    parser.add_argument("--side", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--load-images", type=int, default=30,
                        help="images of 2048 x 2048 for the table of the load (0: none)")
    args = parser.parse_args()

    gorsel = os.path.join(args.build, "morphology", "gorsel")
    tavin = os.path.join(args.build, "pointops", "tavin")
    for program in (gorsel, tavin):
        if not os.access(program, os.X_OK):
            sys.exit("%s is not built (cmake --preset default && cmake --build --preset default)" % program)
    os.environ.clear()
    os.environ.update(without_thread_variables())
    cpus = os.cpu_count() or 1
    rng = random.Random(28)
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="small-runs-", dir=base)
    began = time.perf_counter()
    try:
        pairs = []
        for k in range(args.images):
            source = os.path.join(work, "in%02d.pgm" % k)
            random_pgm(source, args.side, rng)
            pairs += [source, os.path.join(work, "out%02d.pgm" % k)]
        listing = os.path.join(work, "pairs")
        with open(listing, "w") as f:
            f.write("\n".join(pairs) + "\n")

        def batch(parallel, pairs_file=listing):
            return ["sh", "-c", 'xargs -P "$1" -n 2 "$2" opening -m 3 < "$3"', "sh", str(parallel), gorsel, pairs_file]

        one = {"GREY_THREADS": "1"}
        results = take_turns([
            ("one after another, default", batch(1), {}),
            ("one after another, GREY_THREADS=1", batch(1), one),
            ("xargs -P %d, default" % cpus, batch(cpus), {}),
            ("xargs -P %d, GREY_THREADS=1" % cpus, batch(cpus), one),
        ], args.rounds)
        print("## %d images of %d x %d, gorsel opening -m 3, %d CPUs, median of %d rounds\n"
              % (args.images, args.side, args.side, cpus, args.rounds))
        print("| how | default threads | GREY_THREADS=1 | default / one thread |")
        print("|---|---|---|---|")
        for how in ("one after another", "xargs -P %d" % cpus):
            d, o = results[how + ", default"], results[how + ", GREY_THREADS=1"]
            print("| %s | %.3f s | %.3f s | %.2f |" % (how, d, o, d / o))

        small = os.path.join(work, "small.pgm")
        random_pgm(small, 64, rng)
        template = os.path.join(work, "square7.pbm")
        with open(template, "w") as f:  # netpbm's template: the white pixels are the square
            f.write("P1\n7 7\n" + " ".join(["0"] * 49) + "\n")
        out = os.path.join(work, "small-out.pgm")

        def loop(*command):
            return ["sh", "-c", LOOP, "sh", str(args.runs), out] + list(command)

        rows = [("gorsel opening -m 3", [gorsel, "opening", "-m", "3", small, "-"],
                 "pgmmorphconv -open (7 x 7)", "pgmmorphconv", ["-open", template, small]),
                ("tavin gamma -g 2.2", [tavin, "gamma", "-g", "2.2", small, "-"],
                 "pnmgamma 2.2", "pnmgamma", ["2.2", small])]
        print("\n## %d runs in a row on 64 x 64, median of %d rounds\n" % (args.runs, args.rounds))
        print("| ours | wall ms a run | CPU ms a run | peer | wall ms a run | CPU ms a run "
              "| ours / peer, wall | ours / peer, CPU |")
        print("|---|---|---|---|---|---|---|---|")
        for ours_label, ours, peer_label, peer_program, peer_args in rows:
            peer_path = shutil.which(peer_program)
            if peer_path is None:
                print("| %s | | | %s: not installed, skipped | | | | |" % (ours_label, peer_label))
                continue
            t = take_turns([("ours", loop(*ours), {}), ("peer", loop(peer_path, *peer_args), {})], args.rounds,
                           cpu=True)
            (ow, oc), (pw, pc) = t["ours"], t["peer"]
            print("| %s | %.2f | %.2f | %s | %.2f | %.2f | %.2f | %.2f |"
                  % (ours_label, 1000 * ow / args.runs, 1000 * oc / args.runs, peer_label, 1000 * pw / args.runs,
                     1000 * pc / args.runs, ow / pw, oc / pc))

        if args.load_images > 0:
            # Images that pay for four threads each on an idle machine: under
            # xargs the load, not the size, keeps each run on fewer.
            big = []
            for k in range(args.load_images):
                source = os.path.join(work, "big%02d.pgm" % k)
                random_pgm(source, 2048, rng)
                big += [source, os.path.join(work, "big-out%02d.pgm" % k)]
            big_listing = os.path.join(work, "big-pairs")
            with open(big_listing, "w") as f:
                f.write("\n".join(big) + "\n")
            t = take_turns([
                ("default", batch(cpus, big_listing), {}),
                ("4", batch(cpus, big_listing), {"GREY_THREADS": "4"}),
                ("1", batch(cpus, big_listing), one),
            ], args.rounds, cpu=True)
            print("\n## %d images of 2048 x 2048 under xargs -P %d, gorsel opening -m 3, median of %d rounds\n"
                  % (args.load_images, cpus, args.rounds))
            print("| threads | wall | CPU | wall / default | CPU / default |")
            print("|---|---|---|---|---|")
            for label, name in (("default", "default"), ("4", "GREY_THREADS=4 (what the size alone gives)"),
                                ("1", "GREY_THREADS=1")):
                w, c = t[label]
                print("| %s | %.3f s | %.2f s | %.2f | %.2f |" % (name, w, c, w / t["default"][0], c / t["default"][1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("\n%.0f s in all" % (time.perf_counter() - began))


if __name__ == "__main__":
    main()
