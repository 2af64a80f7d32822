#!/usr/bin/env python3
"""How many small faults in the library do the tests catch?

Draws random one-token mutations from the library folders (an equal share
from each), applies each to a copy of the repository, rebuilds it and runs
the whole test suite on one CPU. A mutant is killed when a test fails, and
survives when every test passes; one that does not compile is left out of
the score. Not a CTest test: a run takes many builds.

A mutant whose object files come out byte for byte as the source's (debug
information aside) changes no behaviour: the compiler saw through it. It is
reported as "same code" and left out of the score, and the suite is not run
on it. One whose line the preset does not compile at all (a branch of the
preprocessor for another build) is reported as "not compiled" and left out
too; --preset portable judges those of the portable vector code.

A mutant on a line whose only effect is a hint (a prefetch, advice on when
pages are read in; the rule is at HINT_ADVICE below) is judged as any other
and tagged "(hint only)"; the score is printed both with and without them.

    python3 tests/mutation_sample.py --count 60 --workers 6 [--seed N]

Each worker owns a copy of the tree under --scratch and one CPU (CPU k for
worker k, unless --cpus names others), so the suite runs single-threaded as
on a one-CPU machine and the workers do not share cores. Prints one line per
mutant (file:line, the change, killed/survived/no build, the first failing
test) and the score; --report writes the same as a table. The copies are
left in --scratch for a look at a survivor and reused by the next run.

A test that fails under load, or on this host, would kill mutants it has
nothing to do with. So each kill is checked: its test must fail again on the
mutant and pass on the tree without it. A test that does not is reported as
flaky, and the suite runs again on the mutant without it (--no-recheck takes
every first failure as it comes).
"""
import argparse
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# The CMake preset that builds and tests each mutant (--preset).
PRESET = "default"

LIBRARY_FOLDERS = ["safe_output", "threads", "outlets", "image", "console", "morphology", "pointops"]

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

# Lines whose only effect is a hint to the processor or the kernel: a
# prefetch, or advice on pages that changes when they are read in, never
# what they hold. A mutant there can change speed, no byte of any output, so
# it is judged as any other but also reported apart, with the score once
# more without it. The rule, checked by hand against each line it takes:
#   - a statement that calls __builtin_prefetch, alone or as the body of a
#     `for (...)` on the same line;
#   - a call of madvise with one of HINT_ADVICE whose result goes unused,
#     alone or after an `if (...)` on the same line;
#   - a call of a function of HINT_FUNCTIONS as a statement of its own, and
#     every line of that function's body: functions that return nothing and
#     do nothing but such hints.
# A line that only guards a hint on the line before is not taken: it counts
# as any other.
HINT_ADVICE = ("MADV_HUGEPAGE", "MADV_WILLNEED", "MADV_RANDOM", "MADV_NORMAL")
HINT_FUNCTIONS = {"prefetch_run": "image/raster_transfer.cpp", "rows_ahead": "image/storage.cpp",
                  "rows_pass": "image/storage.cpp"}
_GUARD = r"^\s*(?:(?:for|if)\s*\(.*\)\s*)?"
HINT_STATEMENT = re.compile(
    _GUARD + r"__builtin_prefetch\s*\(.*\);\s*$"
    + "|" + _GUARD + r"madvise\s*\([^;]*\b(?:" + "|".join(HINT_ADVICE) + r")\b[^;]*\);\s*$"
    + "|" + r"^\s*(?:" + "|".join(HINT_FUNCTIONS) + r")\s*\(.*\);\s*$")


def hint_lines(root, path):
    """The numbers of the lines of path that the rule above takes."""
    numbers = set()
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        lines = [line.split("//", 1)[0] for line in f]
    depth = None  # inside the body of a function of HINT_FUNCTIONS: its brace depth
    for number, code in enumerate(lines, 1):
        if depth is None and any(HINT_FUNCTIONS[name] == path and re.match(rf"^\s*(inline\s+)?void\s+{name}\s*\(", code)
                                 for name in HINT_FUNCTIONS):
            depth = 0
        if depth is not None:
            numbers.add(number)
            depth += code.count("{") - code.count("}")
            if depth == 0 and "}" in code:
                depth = None
        elif HINT_STATEMENT.match(code):
            numbers.add(number)
    return numbers


def on_hint_line(root, site, known={}):
    if site[0] not in known:
        known[site[0]] = hint_lines(root, site[0])
    return site[1] in known[site[0]]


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
    in_directive = False
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            stripped = line.strip()
            # The lines that continue a preprocessor directive belong to it.
            continued = in_directive
            in_directive = (continued or stripped.startswith("#")) and stripped.endswith("\\")
            if continued:
                continue
            if in_block_comment:
                if "*/" in stripped:
                    in_block_comment = False
                continue
            if stripped.startswith("/*") and "*/" not in stripped:
                in_block_comment = True
                continue
            # The checks of invariants are compiled out of the build the suite
            # runs: a change to one cannot fail a test there.
            if SKIP_LINE.match(line) or "static_assert" in line or "CHECK_INVARIANT" in line:
                continue
            # Leave string and character literals alone: a changed message
            # text is caught by other means than a changed decision. Blanked
            # first, so that a "//" inside one does not end the line's code.
            code_only = re.sub(r'"(\\.|[^"\\])*"' r"|'(\\.|[^'\\])*'", lambda m: " " * len(m.group(0)), line)
            code_only = re.sub(r"/\*.*?\*/", lambda m: " " * len(m.group(0)), code_only).split("//", 1)[0]
            if "template" in code_only or "#include" in code_only:
                continue
            for pattern, new in OPERATORS:
                for match in re.finditer(pattern, code_only):
                    sites.append((path, number, match.start(), match.group(0), new))
    return sites


def where(site):
    """file:line:column, the column counted from 1, as compilers give it."""
    return f"{site[0]}:{site[1]}:{site[2] + 1}"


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


def listed_sites(root, listing):
    """The sites named in a file of lines as this script prints them; each must
    still be a site of the source, or the run stops before it starts."""
    known = {(path, number, column + 1, old, new): (path, number, column, old, new)
             for folder in LIBRARY_FOLDERS for path in candidate_files(root, folder)
             for path, number, column, old, new in sites_in(root, path)}
    sites = []
    with open(listing) as f:
        for line in f:
            m = re.match(r"(\S+?):(\d+):(\d+): (\S+) -> (\S+?)(:|$)", line.strip())
            if not m:
                continue
            key = (m.group(1), int(m.group(2)), int(m.group(3)), m.group(4), m.group(5))
            if key not in known:
                sys.exit(f"{listing}: {line.strip()} is no longer a site of {root}")
            sites.append(known[key])
    return sites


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


def mutated_line(tree, site):
    path, number = site[0], site[1]
    with open(os.path.join(tree, path), encoding="utf-8", errors="surrogateescape") as f:
        return f.readlines()[number - 1].rstrip("\n")


def build_dir(tree):
    return os.path.join(tree, "build", PRESET)


def object_times(tree):
    """Each object file of the build and when it was last written."""
    times = {}
    for base, _, files in os.walk(build_dir(tree)):
        for name in files:
            if name.endswith(".o"):
                full = os.path.join(base, name)
                times[full] = os.stat(full).st_mtime_ns
    return times


def object_digest(path):
    """A digest of what an object file holds for the linker: its code, data,
    symbols and relocations, without the debug information and the compiler's
    note of its own version."""
    with tempfile.NamedTemporaryFile(suffix=".o") as stripped:
        subprocess.run(["objcopy", "--strip-debug", "--remove-section=.comment", path, stripped.name],
                       check=True, capture_output=True)
        with open(stripped.name, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()


def object_digests(tree):
    return {path: object_digest(path) for path in object_times(tree)}


def same_objects(tree, before, baseline):
    """Whether every object file this build wrote is byte for byte the one the
    unmutated source gives."""
    after = object_times(tree)
    written = [path for path, when in after.items() if before.get(path) != when]
    return all(path in baseline and object_digest(path) == baseline[path] for path in written)


def compiled_by_preset(tree, site):
    """Whether the preset compiles the mutated line at all: a stray "@" there
    fails the build unless the preprocessor leaves the line out."""
    path, number, column, old, _ = site
    apply(tree, (path, number, column, old, " @ "))
    try:
        return not build(tree)
    finally:
        restore(tree, site)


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
    subprocess.run(["cmake", "--preset", PRESET], cwd=tree, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", PRESET, "-j", "2"], cwd=tree, check=True,
                   stdout=subprocess.DEVNULL)


def first_failure(log):
    """The first test that did not pass, with how it ended; "?" if none is named."""
    for line in log.splitlines():
        m = re.search(r"Test\s+#\d+: (\S+) \.+\s*(\*\*\*)?(.*?)\s+[\d.]+ sec", line)
        if m and not m.group(3).startswith(("Passed", "Skipped")):
            return m.group(1)
    return "?"


def build(tree):
    return subprocess.run(["cmake", "--build", "--preset", PRESET, "-j", "2"], cwd=tree,
                          capture_output=True, text=True, errors="replace").returncode == 0


def run_tests(tree, cpu, timeout, only="", excluded=()):
    """Runs the suite (or the one test named by only) on one CPU with one
    thread, stopping at the first failure: (passed, first failing test)."""
    command = ["taskset", "-c", str(cpu), "ctest", "--preset", PRESET, "--stop-on-failure", "--timeout", "300"]
    if only:
        command += ["-R", f"^{re.escape(only)}$"]
    if excluded:
        command += ["-E", "|".join(f"^{re.escape(t)}$" for t in excluded)]
    env = dict(os.environ, GREY_THREADS="1")
    # The tests echo the bytes of hostile inputs, which need not be UTF-8.
    try:
        run = subprocess.run(command, cwd=tree, capture_output=True, text=True, errors="replace", env=env,
                             timeout=timeout)
    except subprocess.TimeoutExpired:
        return False, "(suite timed out)"
    if run.returncode == 0:
        return True, ""
    return False, first_failure(run.stdout)


def judge(tree, cpu, timeout, site, recheck, flaky, baseline):
    """The verdict on one mutant and the test that killed it. A mutant that
    leaves every object file as it was is "same code" (or "not compiled" when
    the preset leaves its line out), and no test runs. With recheck, a kill
    counts only when its test fails again on the mutant and passes without
    it; a test that does not is noted in flaky and the suite runs again
    without it."""
    excluded = []
    while True:
        # Build the source first, so that the objects the mutant writes are
        # told apart from those the last mutant's restore left to rebuild.
        build(tree)
        before = object_times(tree)
        apply(tree, site)
        try:
            if not build(tree):
                return "no build", ""
            if not excluded and same_objects(tree, before, baseline):
                restore(tree, site)
                return ("same code" if compiled_by_preset(tree, site) else "not compiled"), ""
            passed, test = run_tests(tree, cpu, timeout, excluded=excluded)
            if passed:
                return "survived", ""
            if not recheck or test.startswith(("?", "(")):
                return "killed", test
            again, _ = run_tests(tree, cpu, timeout, only=test)
        finally:
            restore(tree, site)
        if not again:
            if not build(tree):
                return "killed", test + " (unchecked: the source did not build)"
            alone, _ = run_tests(tree, cpu, timeout, only=test)
            if alone:
                return "killed", test
        flaky.add(test)
        excluded.append(test)
        if len(excluded) == 3:
            return "unsure", "flaky: " + ", ".join(excluded)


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
    parser.add_argument("--preset", default="default",
                        help="the CMake preset to build and test with: sanitize also kills a mutant that reads or "
                             "writes outside its storage, which the optimised build may not show")
    parser.add_argument("--no-recheck", action="store_true",
                        help="take each first failure as a kill, without running its test again")
    parser.add_argument("--sites", default="",
                        help="judge the mutants listed in this file instead of drawing them: lines as this script "
                             "prints them (path:line:column: old -> new, anything after ignored), e.g. the survivors "
                             "of an earlier run")
    parser.add_argument("--only", default="", help="draw only from files whose path matches this expression")
    args = parser.parse_args()

    global PRESET
    PRESET = args.preset
    if args.sites:
        mutants = listed_sites(args.source, args.sites)
        print(f"{len(mutants)} mutants from {args.sites}", flush=True)
    else:
        mutants = draw(args.source, args.count, args.seed, args.only)
        print(f"seed {args.seed}: {len(mutants)} mutants from {', '.join(LIBRARY_FOLDERS)}", flush=True)
    if args.list:
        for site in mutants:
            print(f"{where(site)}: {site[3]} -> {site[4]}")
        return 0

    cpus = [int(c) for c in args.cpus.split(",")] if args.cpus else list(range(args.workers))
    trees = [os.path.join(args.scratch, f"tree{k}") for k in range(args.workers)]
    os.makedirs(args.scratch, exist_ok=True)
    preparing = [threading.Thread(target=prepare, args=(args.source, tree)) for tree in trees]
    for t in preparing:
        t.start()
    for t in preparing:
        t.join()
    # The object files of the unmutated source, to tell which mutants the
    # compiler sees through.
    baselines = [object_digests(tree) for tree in trees]

    results = [None] * len(mutants)
    flaky = set()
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
            original = mutated_line(trees[k], site)
            try:
                verdict, test = judge(trees[k], cpus[k], args.timeout, site, not args.no_recheck, flaky, baselines[k])
            except Exception as error:  # one mutant lost, not the worker and the score
                verdict, test = "error", repr(error)
            hint = on_hint_line(args.source, site)
            results[i] = (site, original.strip(), verdict, test, hint)
            with lock:
                print(f"{where(site)}: {site[3]} -> {site[4]}: {verdict} {test}{' (hint only)' if hint else ''}",
                      flush=True)

    workers = [threading.Thread(target=work, args=(k,)) for k in range(args.workers)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    # Leave every tree built as its source, so the next run starts warm.
    for tree in trees:
        subprocess.run(["cmake", "--build", "--preset", PRESET, "-j", "2"], cwd=tree, capture_output=True)

    # A mutant whose verdict is unsure (its kills were all by flaky tests)
    # counts as a survivor; one lost to an error of this script, not at all.
    built = [r for r in results if r[2] not in ("no build", "error")]
    changed = [r for r in built if r[2] not in ("same code", "not compiled")]
    killed = [r for r in built if r[2] == "killed"]
    score = 100.0 * len(killed) / len(changed) if changed else 0.0
    raw = 100.0 * len(killed) / len(built) if built else 0.0
    same = sum(r[2] == "same code" for r in results)
    uncompiled = sum(r[2] == "not compiled" for r in results)
    print(f"killed {len(killed)} of {len(changed)} that change the object code ({score:.1f} %); "
          f"{same} gave the same object code, {uncompiled} are not compiled by the preset {PRESET}; "
          f"of all {len(built)} that built, {raw:.1f} % killed; "
          f"{sum(r[2] == 'no build' for r in results)} did not build", flush=True)
    hints = [r for r in changed if r[4]]
    beyond_hints = [r for r in changed if not r[4]]
    killed_beyond = [r for r in beyond_hints if r[2] == "killed"]
    filtered = 100.0 * len(killed_beyond) / len(beyond_hints) if beyond_hints else 0.0
    filtered_line = (f"without the {len(hints)} on hint-only lines: killed {len(killed_beyond)} of "
                     f"{len(beyond_hints)} ({filtered:.1f} %)")
    print(filtered_line, flush=True)
    if flaky:
        print("tests that failed once and then not, or also without the mutant: " + ", ".join(sorted(flaky)),
              flush=True)
    if args.report:
        with open(args.report, "w") as out:
            out.write(f"seed {args.seed}, preset {PRESET}: killed {len(killed)} of {len(changed)} that change the "
                      f"object code ({score:.1f} %); {same} same code, {uncompiled} not compiled; "
                      f"{len(killed)} of {len(built)} that built ({raw:.1f} %); {filtered_line}\n\n")
            if flaky:
                out.write("Flaky on one CPU: " + ", ".join(sorted(flaky)) + "\n\n")
            out.write("| site | change | line | verdict | first failing test |\n|---|---|---|---|---|\n")
            for site, line, verdict, test, hint in results:
                cell = line.replace("|", "\\|")
                out.write(f"| {where(site)} | `{site[3]}` → `{site[4]}` | `{cell}` | {verdict}{' (hint only)' if hint else ''} "
                          f"| {test} |\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
