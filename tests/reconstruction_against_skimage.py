"""gorsel's reconstruction operations against scikit-image, pixel for pixel.

Run as: python3 reconstruction_against_skimage.py GORSEL
Exits 77 (skipped) where numpy or scikit-image cannot be imported. Each
operation runs on random, smooth and corridor images of 8 and 16 bits, at
both connectivities, and is compared with:
  reconstruction(seed, mask, method, footprint)  for the reconstructions,
  local_maxima / local_minima(allow_borders=True) for the regional extrema.
"""
import subprocess
import sys

try:
    import numpy as np
    from skimage.morphology import erosion, dilation, local_maxima, local_minima, reconstruction
except ImportError as missing:
    print(f"skipped: {missing}")
    sys.exit(77)

SQUARE = np.ones((3, 3), dtype=bool)
CROSS = np.array([[0, 1, 0], [1, 1, 1], [0, 1, 0]], dtype=bool)


def pgm(image, maxval):
    ny, nx = image.shape
    data = image.astype(">u2" if maxval > 255 else "u1").tobytes()
    return b"P5\n%d %d\n%d\n" % (nx, ny, maxval) + data


def run_gorsel(gorsel, words, image, maxval):
    done = subprocess.run([gorsel] + words, input=pgm(image, maxval), capture_output=True, check=True)
    data = done.stdout
    # Header: P5, comment lines, sizes, maxval, then the raster.
    lines, at = [], 0
    while len(lines) < 3:
        end = data.index(b"\n", at)
        line = data[at:end]
        at = end + 1
        if not line.startswith(b"#"):
            lines.append(line)
    ny, nx = image.shape
    dtype = ">u2" if maxval > 255 else "u1"
    return np.frombuffer(data[at:], dtype=dtype).reshape(ny, nx).astype(np.float64)


def written(values, maxval):
    """The values as the programs write them: clamped to 0..maxval, truncated."""
    return np.trunc(np.clip(values, 0, maxval))


def expected(word, image, footprint, h, maxval, square):
    f = image.astype(np.float64)
    if word == "opening-by-reconstruction":
        return reconstruction(erosion(f, square), f, method="dilation", footprint=footprint)
    if word == "closing-by-reconstruction":
        return reconstruction(dilation(f, square), f, method="erosion", footprint=footprint)
    if word == "fill-holes":
        if min(f.shape) <= 2:
            return f
        seed = f.copy()
        seed[1:-1, 1:-1] = f.max()
        return reconstruction(seed, f, method="erosion", footprint=footprint)
    if word == "h-maxima":
        return reconstruction(f - h, f, method="dilation", footprint=footprint)
    if word == "h-minima":
        return reconstruction(f + h, f, method="erosion", footprint=footprint)
    connectivity = 2 if footprint is SQUARE else 1
    if word == "regional-maxima":
        return local_maxima(image, connectivity=connectivity, allow_borders=True) * float(maxval)
    return local_minima(image, connectivity=connectivity, allow_borders=True) * float(maxval)


def images():
    rng = np.random.default_rng(32)
    yield "random", rng.integers(0, 256, (61, 83)), 255
    yield "random of few levels", rng.integers(0, 5, (40, 57)), 255
    y, x = np.mgrid[0:70, 0:90]
    smooth = 120 + 60 * np.sin(x / 9.0) * np.cos(y / 7.0) + 40 * np.sin((x + y) / 23.0)
    yield "smooth", np.round(smooth).astype(int), 255
    corridor = np.full((41, 51), 200)
    corridor[1:-1:2, 1:-1] = 10
    for k, row in enumerate(range(2, 40, 2)):
        corridor[row, 49 if k % 2 == 0 else 1] = 10
    corridor[1, 0] = 10
    yield "serpentine", corridor, 255
    yield "16-bit random", rng.integers(0, 65536, (37, 45)), 65535
    yield "one row", rng.integers(0, 9, (1, 30)), 255
    yield "one column", rng.integers(0, 9, (30, 1)), 255


def main():
    gorsel = sys.argv[1]
    failures = 0
    runs = 0
    for name, image, maxval in images():
        for footprint, c in ((SQUARE, "8"), (CROSS, "4")):
            for word, extra in (
                ("opening-by-reconstruction", ["-m", "2"]),
                ("closing-by-reconstruction", ["-m", "1"]),
                ("fill-holes", []),
                ("h-maxima", ["-H", "20"]),
                ("h-minima", ["-H", "3"]),
                ("regional-maxima", []),
                ("regional-minima", []),
            ):
                h = float(extra[1]) if word.startswith("h-") else 0.0
                m = int(extra[1]) if word.endswith("reconstruction") else 0
                square = np.ones((2 * m + 1, 2 * m + 1), dtype=bool)
                ours = run_gorsel(gorsel, [word, "-c", c] + extra, image, maxval)
                theirs = written(expected(word, image, footprint, h, maxval, square), maxval)
                runs += 1
                if not np.array_equal(ours, theirs):
                    failures += 1
                    differ = np.argwhere(ours != theirs)
                    y, x = differ[0]
                    print(f"{word} -c {c} on {name}: {len(differ)} pixels differ, first at row {y} column {x}:"
                          f" {ours[y, x]} instead of {theirs[y, x]}")
    print(f"{runs - failures} of {runs} runs equal scikit-image's pixel for pixel")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
