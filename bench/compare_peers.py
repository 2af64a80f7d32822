#!/usr/bin/env python3
"""Whole runs of gorsel (and tavin, when built) beside the peers on this machine.

    python3 bench/compare_peers.py [--build build/default] [--size 4096]
                                   [--masks 1,5,20,60] [--rounds 5]
                                   [--sections kernels,erosion,tavin] [--quick]

The full run takes 144 s on the 15-core Intel Xeon of BENCHMARKS.md with
netpbm as the only peer, about ten minutes with ImageMagick, OpenCV, scipy
and libvips as well (the slow peers run once and are abandoned after --timeout). --quick
is the same comparison in a few minutes at most (14 s there): masks 1 and 5,
three rounds, one round of kernels, any command slower than 2 s run once.
Every run ends by saying how long it took.

Needs only the standard library. Installs nothing: every peer that is not on
the machine (ImageMagick convert, netpbm pgmmorphconv / pnmnorm / pnmgamma /
pnmhisteq, libvips's vips rank / scale / gamma / hist_equal, a python3 with
cv2 or scipy) is skipped and named as skipped, with the Debian package that
brings it.

Three sections, printed as Markdown tables:
  1. kernels in one process, single thread: gorsel's erosion (Google Benchmark,
     bench/morphology_bench) beside OpenCV's float32 and 8-bit erode on the
     same image;
  2. whole processes for erosion at every mask: gorsel through its dialogue on
     standard input, the memory floor (bench/memory_floor: read the file with
     one call, fill a float image in huge pages, two read-write passes over it,
     write the bytes back with one call), and each peer;
  3. whole processes for tavin's three transformations and their peers.
Commands of one table run interleaved, round after round, in a rotating
order; the tables give the median wall time, the ratio to gorsel (or tavin),
the peak resident memory, and whether the peer's raster equals ours.
Everything is single-threaded (OpenCV told so, ImageMagick and libvips
limited to one thread). The image is samples/camera.pgm tiled to size x size
(bench/make_test_image); files go to a tmpfs when there is one, so that the
disk does not enter the times.
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SINGLE_THREAD = {"OMP_NUM_THREADS": "1", "MAGICK_THREAD_LIMIT": "1", "OPENCV_FOR_THREADS_NUM": "1",
                 "VIPS_CONCURRENCY": "1"}

# Peers written in Python: name, module it needs, program text. argv: op m in out.
CV2_PEER = r"""
import sys, cv2, numpy as np
cv2.setNumThreads(1)
op, m, src, dst = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
img = cv2.imread(src, cv2.IMREAD_UNCHANGED)
if op in ("erode_u8", "erode_f32"):
    k = np.ones((2 * m + 1, 2 * m + 1), np.uint8)
    if op == "erode_u8":
        out = cv2.erode(img, k)
    else:
        out = np.clip(cv2.erode(img.astype(np.float32), k), 0, 255).astype(np.uint8)
elif op == "rescale":
    out = cv2.normalize(img, None, 0, 255, cv2.NORM_MINMAX)
elif op == "gamma":
    lut = (255.0 * (np.arange(256) / 255.0) ** (1 / 2.2)).astype(np.uint8)
    out = cv2.LUT(img, lut)
elif op == "histeq":
    out = cv2.equalizeHist(img)
cv2.imwrite(dst, out)
"""

SCIPY_PEER = r"""
import sys, numpy as np
from scipy import ndimage
op, m, src, dst = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
data = open(src, "rb").read()
fields, pos = [], 0
while len(fields) < 4:  # magic, width, height, maximum; comments skipped
    while data[pos:pos + 1].isspace(): pos += 1
    if data[pos:pos + 1] == b"#":
        pos = data.index(b"\n", pos) + 1; continue
    end = pos
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[pos:end]); pos = end
nx, ny = int(fields[1]), int(fields[2])
img = np.frombuffer(data, np.uint8, nx * ny, pos + 1).reshape(ny, nx)
out = ndimage.grey_erosion(img, size=(2 * m + 1, 2 * m + 1), mode="nearest")
with open(dst, "wb") as f:
    f.write(b"P5\n%d %d\n255\n" % (nx, ny)); f.write(out.tobytes())
"""

KERNEL_CV2 = r"""
import sys, time, cv2, numpy as np
cv2.setNumThreads(1)
m, src, reps = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
img = cv2.imread(src, cv2.IMREAD_UNCHANGED)
k = np.ones((2 * m + 1, 2 * m + 1), np.uint8)
for name, a in (("f32", img.astype(np.float32)), ("u8", img)):
    times = []
    for _ in range(reps):
        t = time.perf_counter(); cv2.erode(a, k); times.append(time.perf_counter() - t)
    print(name, sorted(times)[len(times) // 2])
"""


TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run_measured(argv, stdin_bytes=None, stdout_path=None, timeout=None, env=None):
    """Runs argv; returns (seconds, peak resident KiB or None, exit status) or None on time-out.

    The peak comes from GNU time, which starts the command from a process of
    its own: a child forked from this Python would count Python's pages too.
    """
    memory_file = None
    if TIME:
        fd, memory_file = tempfile.mkstemp(suffix=".rss")
        os.close(fd)
        argv = [TIME, "-f", "%M", "-o", memory_file, *argv]
    stdin = subprocess.PIPE if stdin_bytes is not None else subprocess.DEVNULL
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    full_env = dict(os.environ, **SINGLE_THREAD, **(env or {}))
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=stdin, stdout=out, stderr=subprocess.DEVNULL, env=full_env)
    timer = threading.Timer(timeout, proc.kill) if timeout else None
    if timer:
        timer.start()
    if stdin_bytes is not None:
        try:
            proc.stdin.write(stdin_bytes)
            proc.stdin.close()
        except BrokenPipeError:
            pass
    _, status, _ = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
    if timer:
        timer.cancel()
    if stdout_path:
        out.close()
    peak = None
    if memory_file:
        try:
            peak = int(open(memory_file).read().split()[-1])
        except (OSError, ValueError, IndexError):
            pass
        os.unlink(memory_file)
    if timeout and seconds >= timeout and proc.returncode != 0:
        return None
    return seconds, peak, proc.returncode


def raster_of(path):
    """The raster bytes of a binary PGM file, or None."""
    try:
        data = open(path, "rb").read()
    except OSError:
        return None
    fields, pos = [], 0
    while len(fields) < 4 and pos < len(data):
        while pos < len(data) and data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while end < len(data) and not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if len(fields) < 4:
        return None
    nx, ny = int(fields[1]), int(fields[2])
    return data[pos + 1:pos + 1 + nx * ny]


def find_imagemagick():
    """The real ImageMagick convert (a wrapper script of the same name is not it)."""
    for candidate in (shutil.which("magick"), "/usr/bin/convert", shutil.which("convert")):
        if not candidate or not os.path.exists(candidate):
            continue
        with open(candidate, "rb") as f:
            if f.read(4) != b"\x7fELF":
                continue
        try:
            version = subprocess.run([candidate, "-version"], capture_output=True, text=True, timeout=10).stdout
        except (OSError, subprocess.TimeoutExpired):
            continue
        if "ImageMagick" in version:
            return candidate, version.splitlines()[0]
    return None, None


def find_vips():
    """libvips's command-line program and its version ("vips-8.14.1"), or None."""
    vips = shutil.which("vips")
    if not vips:
        return None, None
    try:
        version = subprocess.run([vips, "--version"], capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return None, None
    return (vips, version) if version.startswith("vips") else (None, None)


def find_python_with(module):
    for candidate in ("/usr/bin/python3", shutil.which("python3"), sys.executable):
        if not candidate:
            continue
        probe = subprocess.run([candidate, "-c", f"import {module}; print({module}.__version__)"],
                               capture_output=True, text=True)
        if probe.returncode == 0:
            return candidate, probe.stdout.strip()
    return None, None


class Peer:
    def __init__(self, name, argv, stdin_bytes=None, stdout_path=None, output=None):
        self.name, self.argv, self.stdin_bytes, self.stdout_path = name, argv, stdin_bytes, stdout_path
        self.output = output or stdout_path
        self.times, self.memory, self.timed_out, self.failed = [], [], False, False


def run_table(peers, rounds, timeout, slow):
    """Interleaves the peers round after round; a peer slower than `slow` runs once."""
    for r in range(rounds):
        order = peers[r % len(peers):] + peers[:r % len(peers)]
        for peer in order:
            if peer.timed_out or peer.failed or (peer.times and peer.times[0] > slow):
                continue
            result = run_measured(peer.argv, peer.stdin_bytes, peer.stdout_path, timeout)
            if result is None:
                peer.timed_out = True
            elif result[2] != 0:
                peer.failed = True
            else:
                peer.times.append(result[0])
                peer.memory.append(result[1])


def print_table(title, peers, reference, timeout):
    print(f"\n### {title}\n")
    print("| command | runs | median s | ratio to " + reference.name + " | peak MiB | same raster |")
    print("|---|---:|---:|---:|---:|:---:|")
    ref_time = statistics.median(reference.times) if reference.times else None
    ref_raster = raster_of(reference.output) if reference.output else None
    for peer in peers:
        if peer.timed_out:
            print(f"| {peer.name} | 1 | > {timeout:.0f} | | | |")
            continue
        if peer.failed or not peer.times:
            print(f"| {peer.name} | 0 | failed | | | |")
            continue
        median = statistics.median(peer.times)
        ratio = f"{median / ref_time:.2f}" if ref_time else ""
        same = ""
        if peer.output and ref_raster is not None:
            same = "yes" if raster_of(peer.output) == ref_raster else "no"
        peaks = [k for k in peer.memory if k is not None]
        peak = f"{max(peaks) / 1024:.0f}" if peaks else ""
        print(f"| {peer.name} | {len(peer.times)} | {median:.3f} | {ratio} | {peak} | {same} |")


def kernel_section(args, bench, image, cv2_python, size):
    print("\n### Kernels, one process each, single thread (erosion of the whole image)\n")
    ours = {m: [] for m in args.masks}
    theirs = {m: {"f32": [], "u8": []} for m in args.masks}
    env = dict(os.environ, GREY_BENCH_SIZE=str(size))
    for _ in range(args.kernel_rounds):
        for m in args.masks:
            out = subprocess.run([bench, f"--benchmark_filter=^erosion/{m}$", "--benchmark_min_time=0.5",
                                  "--benchmark_format=json"], capture_output=True, text=True, env=env)
            for b in json.loads(out.stdout)["benchmarks"]:
                scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
                ours[m].append(b["real_time"] * scale)
            if cv2_python:
                out = subprocess.run([cv2_python, "-c", KERNEL_CV2, str(m), image, "5"], capture_output=True,
                                     text=True, env=dict(os.environ, **SINGLE_THREAD))
                for line in out.stdout.split("\n"):
                    if line:
                        name, seconds = line.split()
                        theirs[m][name].append(float(seconds))
    print("| m | gorsel erosion ms | OpenCV float32 ms | ratio gorsel / float32 | OpenCV 8-bit ms | "
          "ratio gorsel / 8-bit |")
    print("|---:|---:|---:|---:|---:|---:|")
    for m in args.masks:
        g = statistics.median(ours[m]) * 1000
        row = f"| {m} | {g:.1f} |"
        for name in ("f32", "u8"):
            if theirs[m][name]:
                t = statistics.median(theirs[m][name]) * 1000
                row += f" {t:.1f} | {g / t:.2f} |"
            else:
                row += " skipped | |"
        print(row)
    first, last = args.masks[0], args.masks[-1]
    print(f"\nerosion at m = {last} / erosion at m = {first}: "
          f"{statistics.median(ours[last]) / statistics.median(ours[first]):.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--masks", default="1,5,20,60")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--kernel-rounds", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=60, help="seconds after which a run is abandoned")
    parser.add_argument("--slow", type=float, default=5, help="a command slower than this runs once")
    parser.add_argument("--workdir", default=None)
    parser.add_argument("--sections", default="kernels,erosion,tavin", help="which of kernels, erosion, tavin to run")
    parser.add_argument("--quick", action="store_true", help="masks 1 and 5, 3 rounds: a few minutes at most")
    args = parser.parse_args()
    if args.quick:
        args.masks, args.rounds, args.kernel_rounds, args.slow = "1,5", 3, 1, 2
    started = time.monotonic()
    args.masks = [int(m) for m in args.masks.split(",")]
    sections = set(args.sections.split(","))

    gorsel = os.path.join(args.build, "morphology", "gorsel")
    tavin = os.path.join(args.build, "pointops", "tavin")
    bench_dir = os.path.join(args.build, "bench")
    for needed in (gorsel, os.path.join(bench_dir, "make_test_image"), os.path.join(bench_dir, "memory_floor")):
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: build with cmake --preset default && cmake --build --preset default")

    base = args.workdir or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    work = tempfile.mkdtemp(prefix="grey-peers-", dir=base)
    image = os.path.join(work, "in.pgm")
    subprocess.run([os.path.join(bench_dir, "make_test_image"), str(args.size), str(args.size), image], check=True)

    magick, magick_version = find_imagemagick()
    cv2_python, cv2_version = find_python_with("cv2")
    scipy_python, scipy_version = find_python_with("scipy")
    netpbm = {tool: shutil.which(tool) for tool in ("pgmmorphconv", "pnmnorm", "pnmgamma", "pnmhisteq")}
    vips, vips_version = find_vips()

    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
               platform.processor())
    print("## Side by side on this machine\n")
    print(f"- date: {datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M UTC')}")
    print(f"- cores (nproc): {os.cpu_count()}; CPU: {cpu}; every command single-threaded")
    print(f"- image: samples/camera.pgm tiled to {args.size} x {args.size}; files on {base or 'the default temp dir'}")
    print(f"- ImageMagick: {magick_version or 'skipped, not found (on Debian: imagemagick)'}")
    print(f"- netpbm: {', '.join(t for t, p in netpbm.items() if p) or 'skipped, not found (on Debian: netpbm)'}")
    print(f"- libvips: {vips_version + ' (' + vips + ')' if vips else 'skipped, vips not found (on Debian: libvips-tools)'}")
    print(f"- OpenCV: {cv2_version + ' (' + cv2_python + ')' if cv2_python else 'skipped, not found (on Debian: python3-opencv)'}")
    print(f"- scipy: {scipy_version + ' (' + scipy_python + ')' if scipy_python else 'skipped, not found (on Debian: python3-scipy)'}")
    print(f"- tavin: {tavin if os.path.exists(tavin) else 'skipped, not built'}")
    print(f"- medians of {args.rounds} interleaved rounds; a command slower than {args.slow:.0f} s runs once, "
          f"one slower than {args.timeout:.0f} s is abandoned (and not tried at larger m)")

    cv2_script = os.path.join(work, "cv2_peer.py")
    scipy_script = os.path.join(work, "scipy_peer.py")
    open(cv2_script, "w").write(CV2_PEER)
    open(scipy_script, "w").write(SCIPY_PEER)

    bench = os.path.join(bench_dir, "morphology_bench")
    if "kernels" in sections and os.path.exists(bench):
        kernel_section(args, bench, image, cv2_python, args.size)

    given_up = set()
    for m in (args.masks if "erosion" in sections else []):
        out = lambda name: os.path.join(work, f"{name}-{m}.pgm")
        reference = Peer("gorsel", [gorsel], f"{image}\n1\n{m}\n{out('gorsel')}\n".encode(), output=out("gorsel"))
        peers = [reference, Peer("memory floor", [os.path.join(bench_dir, "memory_floor"), image, out("floor")])]
        if magick:
            peers.append(Peer("ImageMagick convert", [magick, image, "-morphology", "Erode", f"Square:{m}",
                                                      out("magick")], output=out("magick")))
        if netpbm["pgmmorphconv"]:
            template = os.path.join(work, f"square-{m}.pbm")
            w = 2 * m + 1
            with open(template, "w") as f:  # every template pixel white: the whole square
                f.write(f"P1\n{w} {w}\n" + ("0 " * w + "\n") * w)
            peers.append(Peer("netpbm pgmmorphconv", [netpbm["pgmmorphconv"], "-erode", template, image],
                              stdout_path=out("netpbm")))
        if vips:
            # The smallest value of each (2m + 1)² window: the erosion by the
            # square; libvips repeats the edge pixels, which gives the
            # minimum over the part of the square inside the image. libvips
            # 8.14 gives one more than that minimum at some pixels from an
            # 11 x 11 window up (seen against scipy too): the last column
            # of the table says whether the rasters agree.
            w = str(2 * m + 1)
            peers.append(Peer("libvips rank", [vips, "rank", image, out("vips"), w, w, "0"], output=out("vips")))
        if cv2_python:
            for op in ("erode_f32", "erode_u8"):
                peers.append(Peer(f"OpenCV {op[6:]}", [cv2_python, cv2_script, op, str(m), image, out(op)],
                                  output=out(op)))
        if scipy_python:
            peers.append(Peer("scipy grey_erosion", [scipy_python, scipy_script, "erode", str(m), image,
                                                     out("scipy")], output=out("scipy")))
        skipped = [p.name for p in peers if p.name in given_up]
        peers = [p for p in peers if p.name not in given_up]
        run_table(peers, args.rounds, args.timeout, args.slow)
        given_up |= {p.name for p in peers if p.timed_out}
        print_table(f"Whole process, erosion, m = {m}", peers, reference, args.timeout)
        if skipped:
            print(f"\nnot run at this m (abandoned at a smaller one): {', '.join(skipped)}")
        floor = peers[1]
        if floor.times and reference.times:
            print(f"\ngorsel / memory floor: {statistics.median(reference.times) / statistics.median(floor.times):.2f}")

    if "tavin" in sections and os.path.exists(tavin):
        # libvips: scale stretches the smallest to 0 and the largest to 255,
        # gamma raises to 1 / exponent over the range of the type.
        transformations = [
            ("affine rescaling to 0 ... 255", "0\n0\n255\n", ("pnmnorm", ["-bpercent=0", "-wpercent=0"]),
             ["-auto-level"], ["scale"], "rescale"),
            ("gamma correction 2.2", "1\n2.2\n", ("pnmgamma", ["2.2"]), ["-gamma", "2.2"],
             ["gamma", "--exponent", "2.2"], "gamma"),
            ("histogram equalization", "2\n", ("pnmhisteq", []), ["-equalize"], ["hist_equal"], "histeq"),
        ]
        for title, answers, (tool, tool_args), magick_args, vips_args, op in transformations:
            out = lambda name: os.path.join(work, f"{name}-{op}.pgm")
            reference = Peer("tavin", [tavin], f"{image}\n{answers}{out('tavin')}\n".encode(), output=out("tavin"))
            peers = [reference]
            if netpbm[tool]:
                peers.append(Peer(f"netpbm {tool}", [netpbm[tool], *tool_args, image], stdout_path=out(tool)))
            if magick:
                peers.append(Peer("ImageMagick convert", [magick, image, *magick_args, out("magick")],
                                  output=out("magick")))
            if vips:
                peers.append(Peer(f"libvips {vips_args[0]}", [vips, vips_args[0], image, out("vips"), *vips_args[1:]],
                                  output=out("vips")))
            if cv2_python:
                peers.append(Peer("OpenCV", [cv2_python, cv2_script, op, "0", image, out("cv2")], output=out("cv2")))
            run_table(peers, args.rounds, args.timeout, args.slow)
            print_table(f"Whole process, {title}", peers, reference, args.timeout)

    shutil.rmtree(work, ignore_errors=True)
    print(f"\nthis comparison took {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    main()
