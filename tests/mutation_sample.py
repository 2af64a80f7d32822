#!/usr/bin/env python3
"""How many small faults in the library do the tests catch?

Draws random one-token mutations from the library folders (an equal share
from each), applies each to a copy of the repository, rebuilds it and runs
the whole test suite on one CPU. A mutant is killed when a test fails, and
survives when every test passes; one that does not compile is left out of
the score. Not a CTest test: a run takes many builds.

    python3 tests/mutation_sample.py --count 60 --workers 6 [--seed N]

Each worker owns a copy of the tree under --scratch and one CPU (CPU k for
worker k, unless --cpus names others), so the suite runs single-threaded as
on a one-CPU machine and the workers do not share cores. Prints one line per
mutant (file:line, the change, killed/survived/no build, the first failing
test) and the score; --report writes the same as a table. The copies are
left in --scratch for a look at a survivor and reused by the next run.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time

LIBRARY_FOLDERS = ["safe_output", "image", "console", "morphology", "pointops"]

# (pattern, replacement) of one token; each match on a line is one site. The
# patterns keep to whole tokens so that "<=" is not also seen as "<".
OPERATORS = [
    (r"(?<= )==(?= )", "!="),
    (r"(?<= )!=(?= )", "=="),
    (r"(?<= )<=(?= )", "<"),
    (r"(?<= )>=(?= )", ">"),
    # Comparisons stand between spaces here; a template's brackets do not.
    (r"(?<= )<(?= )", "<="),
    (r"(?<= )>(?= )", ">="),
    (r"(?<= )&&(?= )", "||"),
    (r"(?<= )\|\|(?= )", "&&"),
    (r"(?<= )\+(?= )", "-"),
    (r"(?<= )-(?= )", "+"),
    (r"\btrue\b", "false"),
    (r"\bfalse\b", "true"),
    (r"(?<![\w.])1(?![\w.])", "0"),
    (r"(?<![\w.])0(?![\w.x])", "1"),
    (r"(?<![\w.])2(?![\w.])", "3"),
    (r"\+\+", "--"),
]

SKIP_LINE = re.compile(r"^\s*(#|//|\*|/\*)")


def candidate_files(root, folder):
    names = []
    for base, _, files in os.walk(os.path.join(root, folder)):
        for name in files:
            if name.endswith((".cpp", ".hpp")):
                names.append(os.path.relpath(os.path.join(base, name), root))
    return sorted(names)


def sites_in(root, path):
    """Every (path, line number, column, old, new) a mutation may take."""
    sites = []
    in_block_comment = False
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            stripped = line.strip()
            if in_block_comment:
                if "*/" in stripped:
                    in_block_comment = False
                continue
            if stripped.startswith("/*") and "*/" not in stripped:
                in_block_comment = True
                continue
            if SKIP_LINE.match(line) or "static_assert" in line:
                continue
            code = line.split("//", 1)[0]
            # Leave string and character literals alone: a changed message
            # text is caught by other means than a changed decision.
            code_only = re.sub(r'"(\\.|[^"\\])*"' r"|'(\\.|[^'\\])*'", lambda m: " " * len(m.group(0)), code)
            if "template" in code_only or "#include" in code_only:
                continue
            for pattern, new in OPERATORS:
                for match in re.finditer(pattern, code_only):
                    sites.append((path, number, match.start(), match.group(0), new))
    return sites


def draw(root, count, seed, only=""):
    rng = random.Random(seed)
    by_folder = {folder: [] for folder in LIBRARY_FOLDERS}
    for folder in LIBRARY_FOLDERS:
        for path in candidate_files(root, folder):
            if not only or re.search(only, path):
                by_folder[folder].extend(sites_in(root, path))
    chosen = []
    pools = {folder: rng.sample(sites, len(sites)) for folder, sites in by_folder.items() if sites}
    while len(chosen) < count and any(pools.values()):
        for folder in LIBRARY_FOLDERS:
            if pools.get(folder) and len(chosen) < count:
                chosen.append(pools[folder].pop())
    return chosen


def apply(tree, site):
    path, number, column, old, new = site
    full = os.path.join(tree, path)
    with open(full, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.readlines()
    line = lines[number - 1]
    assert line[column:column + len(old)] == old, (site, line)
    lines[number - 1] = line[:column] + new + line[column + len(old):]
    with open(full, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.writelines(lines)
    return line.rstrip("\n")


def restore(tree, site):
    subprocess.run(["git", "checkout", "--", site[0]], cwd=tree, check=True)


def prepare(source, tree):
    if not os.path.isdir(os.path.join(tree, ".git")):
        subprocess.run(["git", "clone", "--quiet", source, tree], check=True)
    subprocess.run(["git", "fetch", "--quiet", source, "HEAD"], cwd=tree, check=True)
    subprocess.run(["git", "reset", "--quiet", "--hard", "FETCH_HEAD"], cwd=tree, check=True)
    # Uncommitted work of the source tree counts too.
    diff = subprocess.run(["git", "diff", "HEAD"], cwd=source, capture_output=True, check=True).stdout
    if diff:
        subprocess.run(["git", "apply", "--whitespace=nowarn"], cwd=tree, input=diff, check=True)
        subprocess.run(["git", "commit", "--quiet", "-am", "uncommitted work"], cwd=tree, check=True,
                       env=dict(os.environ, GIT_AUTHOR_NAME="m", GIT_AUTHOR_EMAIL="m@m", GIT_COMMITTER_NAME="m",
                                GIT_COMMITTER_EMAIL="m@m"))
    subprocess.run(["cmake", "--preset", "default"], cwd=tree, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "default", "-j", "2"], cwd=tree, check=True,
                   stdout=subprocess.DEVNULL)


def first_failure(log):
    for line in log.splitlines():
        m = re.search(r"\d+/\d+ Test\s+#\d+: (\S+) \.+\*?\*?\*?(Failed|Timeout|Exception|.*Fault|Not Run)", line)
        if m:
            return m.group(1)
    return "?"


def judge(tree, cpu, timeout):
    build = subprocess.run(["cmake", "--build", "--preset", "default", "-j", "2"], cwd=tree,
                           capture_output=True, text=True)
    if build.returncode != 0:
        return "no build", ""
    env = dict(os.environ, GREY_THREADS="1")
    try:
        run = subprocess.run(["taskset", "-c", str(cpu), "ctest", "--preset", "default", "--stop-on-failure",
                              "--timeout", "300"], cwd=tree, capture_output=True, text=True, env=env,
                             timeout=timeout)
    except subprocess.TimeoutExpired:
        return "killed", "(suite timed out)"
    if run.returncode == 0:
        return "survived", ""
    return "killed", first_failure(run.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=60)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--cpus", default="", help="comma-separated CPUs, one per worker")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--scratch", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "grey-mutants"))
    parser.add_argument("--timeout", type=int, default=1800, help="seconds for one run of the suite")
    parser.add_argument("--report", default="", help="also write the results as a Markdown table here")
    parser.add_argument("--list", action="store_true", help="print the drawn mutations and stop")
    parser.add_argument("--only", default="", help="draw only from files whose path matches this expression")
    args = parser.parse_args()

    mutants = draw(args.source, args.count, args.seed, args.only)
    print(f"seed {args.seed}: {len(mutants)} mutants from {', '.join(LIBRARY_FOLDERS)}", flush=True)
    if args.list:
        for path, number, _, old, new in mutants:
            print(f"{path}:{number}: {old} -> {new}")
        return 0

    cpus = [int(c) for c in args.cpus.split(",")] if args.cpus else list(range(args.workers))
    trees = [os.path.join(args.scratch, f"tree{k}") for k in range(args.workers)]
    os.makedirs(args.scratch, exist_ok=True)
    preparing = [threading.Thread(target=prepare, args=(args.source, tree)) for tree in trees]
    for t in preparing:
        t.start()
    for t in preparing:
        t.join()

    results = [None] * len(mutants)
    lock = threading.Lock()
    next_index = [0]

    def work(k):
        while True:
            with lock:
                if next_index[0] >= len(mutants):
                    return
                i = next_index[0]
                next_index[0] += 1
            site = mutants[i]
            original = apply(trees[k], site)
            try:
                verdict, test = judge(trees[k], cpus[k], args.timeout)
            finally:
                restore(trees[k], site)
            results[i] = (site, original.strip(), verdict, test)
            path, number, _, old, new = site
            with lock:
                print(f"{path}:{number}: {old} -> {new}: {verdict} {test}", flush=True)

    workers = [threading.Thread(target=work, args=(k,)) for k in range(args.workers)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    # Leave every tree built as its source, so the next run starts warm.
    for tree in trees:
        subprocess.run(["cmake", "--build", "--preset", "default", "-j", "2"], cwd=tree, capture_output=True)

    built = [r for r in results if r[2] != "no build"]
    killed = [r for r in built if r[2] == "killed"]
    score = 100.0 * len(killed) / len(built) if built else 0.0
    print(f"killed {len(killed)} of {len(built)} that built ({score:.1f} %); "
          f"{len(results) - len(built)} did not build", flush=True)
    if args.report:
        with open(args.report, "w") as out:
            out.write(f"seed {args.seed}: killed {len(killed)} of {len(built)} ({score:.1f} %)\n\n")
            out.write("| site | change | line | verdict | first failing test |\n|---|---|---|---|---|\n")
            for (path, number, _, old, new), line, verdict, test in results:
                cell = line.replace("|", "\\|")
                out.write(f"| {path}:{number} | `{old}` → `{new}` | `{cell}` | {verdict} | {test} |\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
