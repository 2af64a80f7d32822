#!/usr/bin/env python3
"""gorsel's erosion and dilation by every structuring element, pixel for pixel
against scipy.ndimage.grey_erosion and grey_dilation with the same footprint
and constant borders of +inf and -inf (the element clipped to the image).

Usage: elements_against_scipy.py GORSEL
Exits 77, the skip of CTest, where numpy or scipy cannot be imported."""
import math
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy import ndimage
except ImportError:
    print("numpy and scipy are not installed: nothing to compare with")
    sys.exit(77)


def round_half_away(x):
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


def footprint(text):
    """The element's pixels as a boolean array, rows downward, centre in the middle."""
    name, size = text.split(":")
    if name == "square":
        m = int(size)
        return np.ones((2 * m + 1, 2 * m + 1), bool)
    if name == "rectangle":
        w, h = (int(v) for v in size.split("x"))
        return np.ones((h, w), bool)
    if name in ("disk", "diamond"):
        r = int(size)
        y, x = np.mgrid[-r:r + 1, -r:r + 1]
        return (x * x + y * y <= r * r) if name == "disk" else (abs(x) + abs(y) <= r)
    length, degrees = size.split(",")
    k = (int(length) - 1) // 2
    a = math.radians(float(degrees))
    if abs(math.cos(a)) >= abs(math.sin(a)):
        pixels = [(t, -round_half_away(t * math.tan(a))) for t in range(-k, k + 1)]
    else:
        pixels = [(round_half_away(t * math.cos(a) / math.sin(a)), -t) for t in range(-k, k + 1)]
    rx = max(abs(dx) for dx, _ in pixels)
    ry = max(abs(dy) for _, dy in pixels)
    f = np.zeros((2 * ry + 1, 2 * rx + 1), bool)
    for dx, dy in pixels:
        f[dy + ry, dx + rx] = True
    return f


def write_pgm(path, image):
    with open(path, "wb") as out:
        out.write(b"P5\n%d %d\n255\n" % (image.shape[1], image.shape[0]))
        out.write(image.astype(np.uint8).tobytes())


def read_raster(path, shape):
    data = open(path, "rb").read()
    return np.frombuffer(data[len(data) - shape[0] * shape[1]:], np.uint8).reshape(shape)


def main():
    gorsel = sys.argv[1]
    elements = ["square:3", "rectangle:9x3", "rectangle:1x15", "disk:1", "disk:6", "disk:25",
                "diamond:2", "diamond:9", "line:1,0", "line:31,0", "line:31,90", "line:201,30"]
    elements += ["line:15,%s" % a for a in ("0", "30", "45", "60", "90", "135", "-20", "22.5", "-100")]
    rng = np.random.default_rng(31)
    # A small image, and one of more than one tile each way.
    shapes = [(23, 37), (230, 410)]
    failures = 0
    with tempfile.TemporaryDirectory() as directory:
        source = os.path.join(directory, "in.pgm")
        result = os.path.join(directory, "out.pgm")
        for shape in shapes:
            image = rng.integers(0, 256, shape)
            write_pgm(source, image)
            for element in elements:
                f = footprint(element)
                for operation, reference, border in (("erosion", ndimage.grey_erosion, math.inf),
                                                     ("dilation", ndimage.grey_dilation, -math.inf)):
                    subprocess.run([gorsel, operation, "-e", element, source, result], check=True)
                    got = read_raster(result, shape)
                    want = reference(image.astype(float), footprint=f, mode="constant", cval=border)
                    wrong = int(np.count_nonzero(got != want))
                    if wrong:
                        failures += 1
                        print("%s by %s on %d x %d: %d pixels differ" % (operation, element, shape[1], shape[0], wrong))
    total = len(shapes) * len(elements) * 2
    print("%d passed, %d failed" % (total - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
