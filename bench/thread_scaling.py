#!/usr/bin/env python3
"""Whole runs of gorsel and tavin on every CPU of the machine, side by side.

    python3 bench/thread_scaling.py [--build build/default] [--rounds 7]
                                    [--sections targets,scaling,large]

Three sections, printed as Markdown tables of median wall times (and the
ratio to the first row of each table), every command of a table run once per
round, in rotating order:
  targets  at 4096 x 4096: erosion m = 1 on all CPUs and under taskset -c 0,
           erosion and contrast enhancement at m = 5 (factors 0.5, 0.37,
           1.5 and 1: values with fractions and without), and each tavin
           transformation beside netpbm's pnmnorm, pnmgamma and pnmhisteq
           (skipped, saying so, where netpbm is not installed);
  scaling  erosion m = 1, contrast enhancement m = 5 (factors 1 and 0.5) and
           gamma correction at
           1, 2, 4, 8 and 16 threads, as far as the CPUs go, and on all of
           them (GREY_THREADS);
  large    erosion m = 1 at 16384 x 16384, all CPUs and taskset -c 0 (a
           1 GiB matrix; the image takes 256 MiB of the tmpfs).
The images are samples/camera.pgm tiled (bench/make_test_image), on a tmpfs
where there is one. Needs only the standard library and compare_peers.py.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_peers  # noqa: E402
from compare_peers import ROOT, run_measured  # noqa: E402

# compare_peers holds every command to one thread; here each command says
# its own count.
compare_peers.SINGLE_THREAD = {}


def all_cpus():
    return str(len(os.sched_getaffinity(0)))


def thread_counts():
    # 1, 2, 4, 8 and 16 as far as the CPUs go, and all of them.
    cpus = int(all_cpus())
    return sorted({t for t in (1, 2, 4, 8, 16) if t <= cpus} | {cpus})


def command(name, argv, answers=None, threads=None, stdout=None):
    # Both variables say the count wanted (all CPUs unless a count is given).
    count = str(threads) if threads else all_cpus()
    return {"name": name, "argv": argv, "answers": answers, "stdout": stdout, "times": [],
            "env": {"OMP_NUM_THREADS": count, "GREY_THREADS": count}}


def run_table(title, commands, rounds):
    for r in range(rounds):
        for c in commands[r % len(commands):] + commands[:r % len(commands)]:
            result = run_measured(c["argv"], c["answers"], c["stdout"], env=c["env"])
            if result is not None and result[2] == 0:
                c["times"].append(result[0])
    print(f"\n### {title}\n")
    print(f"| command | runs | median s | ratio to {commands[0]['name']} |")
    print("|---|---:|---:|---:|")
    first = statistics.median(commands[0]["times"]) if commands[0]["times"] else None
    for c in commands:
        if not c["times"]:
            print(f"| {c['name']} | 0 | failed | |")
            continue
        median = statistics.median(c["times"])
        ratio = f"{median / first:.2f}" if first else ""
        print(f"| {c['name']} | {len(c['times'])} | {median:.3f} | {ratio} |")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--sections", default="targets,scaling,large")
    args = parser.parse_args()
    sections = args.sections.split(",")
    gorsel = os.path.join(args.build, "morphology", "gorsel")
    tavin = os.path.join(args.build, "pointops", "tavin")
    make_image = os.path.join(args.build, "bench", "make_test_image")
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="grey-threads-", dir=base)
    try:
        image = os.path.join(work, "4096.pgm")
        run_measured([make_image, "4096", "4096", image])
        out = os.path.join(work, "out.pgm")
        erosion = lambda m, path=image: f"{path}\n1\n{m}\n{out}\n".encode()  # noqa: E731
        enhancement = lambda factor="1": f"{image}\n7\n5\n{factor}\n{out}\n".encode()  # noqa: E731
        rescaling = f"{image}\n0\n10\n200\n{out}\n".encode()
        gamma = f"{image}\n1\n2.2\n{out}\n".encode()
        equalization = f"{image}\n2\n{out}\n".encode()
        print(f"CPU: {cpu_name()}, {all_cpus()} CPUs this process may use, load average "
              f"{os.getloadavg()[0]:.1f} at the start")
        if "targets" in sections:
            run_table("erosion m = 1, 4096 x 4096", [
                command("gorsel, all CPUs", [gorsel], erosion(1)),
                command("gorsel, taskset -c 0", ["taskset", "-c", "0", gorsel], erosion(1))], args.rounds)
            run_table("erosion and contrast enhancement m = 5, 4096 x 4096", [
                command("gorsel erosion", [gorsel], erosion(5))] +
                [command(f"gorsel contrast enhancement, factor {f}", [gorsel], enhancement(f))
                 for f in ("0.5", "0.37", "1.5", "1")], args.rounds)
            peers = shutil.which("pnmnorm") and shutil.which("pnmgamma") and shutil.which("pnmhisteq")
            if not peers:
                print("\n(tavin beside netpbm skipped: pnmnorm, pnmgamma or pnmhisteq not installed)")
            for name, answers, peer in (("affine rescaling", rescaling, ["pnmnorm", image]),
                                        ("gamma correction", gamma, ["pnmgamma", "2.2", image]),
                                        ("histogram equalization", equalization, ["pnmhisteq", image])):
                if peers:
                    run_table(f"tavin {name} beside netpbm, 4096 x 4096", [
                        command(f"tavin {name}", [tavin], answers),
                        command(peer[0], peer, stdout=os.path.join(work, "peer.pgm"))], args.rounds)
        if "scaling" in sections:
            for name, program, answers in (("erosion m = 1", gorsel, erosion(1)),
                                           ("contrast enhancement m = 5, factor 1", gorsel, enhancement()),
                                           ("contrast enhancement m = 5, factor 0.5", gorsel, enhancement("0.5")),
                                           ("tavin gamma correction", tavin, gamma)):
                run_table(f"{name}, 4096 x 4096, by threads",
                          [command(f"{t} thread{'s' if t > 1 else ''}", [program], answers, threads=t)
                           for t in thread_counts()], args.rounds)
        if "large" in sections:
            large = os.path.join(work, "16384.pgm")
            run_measured([make_image, "16384", "16384", large])
            run_table("erosion m = 1, 16384 x 16384", [
                command("gorsel, all CPUs", [gorsel], erosion(1, large)),
                command("gorsel, taskset -c 0", ["taskset", "-c", "0", gorsel], erosion(1, large))],
                max(3, args.rounds // 2))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def cpu_name():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


if __name__ == "__main__":
    main()
