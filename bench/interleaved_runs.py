#!/usr/bin/env python3
"""Whole runs of gorsel and tavin taking turns, for before/after tables.

    python3 bench/interleaved_runs.py [--rounds 5] [--warmup] LABEL=PROGRAM:IMAGE ...

Each command is one whole run through the dialogue on standard input: a
program whose name ends in "tavin" gets gamma correction 2.2, any other
(gorsel) erosion with m = 1; the output goes to /dev/shm, or to the temporary
directory where there is none, and is removed at the end. Every round runs
every command once, the order rotating from round to round, so that a change
in the machine's load falls on all of them alike. Prints, per command, the
median and range of the wall time, the median of the minor page faults and
the largest resident memory (from /usr/bin/time, Debian's package "time").

--warmup runs each command once, untimed, right before each timed run. On a
virtual machine whose memory goes back to its host while unused, a run that
takes more memory than the run before it pays the host's faults to clear the
rest (the first of three back-to-back tavin runs on 17000 x 16384 took 6.1 s,
4.5 s of it in the kernel, the next two 2.0 s); after a run of its own, every
timed run finds its memory as the one before left it.

Example, two builds on both sides of 2^31 bytes of matrix:
    python3 bench/interleaved_runs.py --warmup \\
        before=old/pointops/tavin:/dev/shm/a.pgm after=build/default/pointops/tavin:/dev/shm/a.pgm
"""

import argparse
import os
import statistics
import subprocess
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--warmup", action="store_true")
    parser.add_argument("commands", nargs="+", metavar="LABEL=PROGRAM:IMAGE")
    args = parser.parse_args()

    commands = []
    for given in args.commands:
        label, rest = given.split("=", 1)
        program, image = rest.split(":", 1)
        commands.append((label, program, image))

    directory = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
    output = os.path.join(directory, "interleaved-runs-%d.pgm" % os.getpid())
    results = {label: [] for label, _, _ in commands}
    try:
        for r in range(args.rounds):
            k = r % len(commands)
            for label, program, image in commands[k:] + commands[:k]:
                choice = "1\n2.2\n" if program.endswith("tavin") else "1\n1\n"
                answers = (image + "\n" + choice + output + "\n").encode()
                if args.warmup:
                    subprocess.run([program], input=answers, stdout=subprocess.DEVNULL, check=True)
                with tempfile.NamedTemporaryFile("r") as measured:
                    subprocess.run(["/usr/bin/time", "-o", measured.name, "-f", "%e %R %M", program], input=answers,
                                   stdout=subprocess.DEVNULL, check=True)
                    seconds, faults, kib = measured.read().split()
                results[label].append((float(seconds), int(faults), int(kib)))
    finally:
        if os.path.exists(output):
            os.remove(output)

    print("| command | median s | range s | minor faults | peak MiB |")
    print("|---|---:|---:|---:|---:|")
    for label, _, _ in commands:
        seconds = [x[0] for x in results[label]]
        faults = [x[1] for x in results[label]]
        peak = max(x[2] for x in results[label]) // 1024
        print("| %s | %.2f | %.2f-%.2f | %d | %d |" % (label, statistics.median(seconds), min(seconds), max(seconds),
                                                      statistics.median(faults), peak))


if __name__ == "__main__":
    main()
