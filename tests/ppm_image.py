"""Binary 8-bit PPM pictures (ImageMagick's `convert x.png -depth 8 x.ppm`) for the
scripts that compare screenshots of real windows."""

import sys


def read_ppm(path):
    """Returns (width, height, RGB bytes) of a P6 picture; ends the script on anything else."""
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6" or fields[3] != b"255":
        sys.exit("%s: not an 8-bit binary PPM" % path)
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def write_ppm(path, width, height, pixels):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(bytes(pixels))


def differing(path_a, path_b):
    """How many pixels differ between two pictures (all of them when the sizes differ)."""
    aw, ah, a = read_ppm(path_a)
    bw, bh, b = read_ppm(path_b)
    if (aw, ah) != (bw, bh):
        return max(aw * ah, bw * bh)
    if a == b:
        return 0
    return sum(a[i:i + 3] != b[i:i + 3] for i in range(0, len(a), 3))


def changed_band(path_a, path_b):
    """(x, y, w, h) of the band of lines that changed most from A to B: the row that
    became selected, not the faint tint of one that lost focus. Ends the script when
    the sizes differ or nothing changed."""
    aw, ah, a = read_ppm(path_a)
    bw, bh, b = read_ppm(path_b)
    if (aw, ah) != (bw, bh):
        sys.exit("the window changed its size")
    row = aw * 3
    counts = []
    for y in range(ah):
        line_a, line_b = a[y * row:(y + 1) * row], b[y * row:(y + 1) * row]
        # How much the line changed, not how many pixels: the row that lost the focus
        # keeps a light tint of it, while the selected one turns to the strong highlight.
        counts.append(0 if line_a == line_b else
                      sum(abs(p - q) for p, q in zip(line_a, line_b)))
    most = max(counts)
    if most == 0:
        sys.exit("nothing changed")
    # The longest run of lines that changed nearly as much as the most changed one.
    best, start = (0, 0), None
    for y in range(ah + 1):
        strong = y < ah and counts[y] >= 0.6 * most
        if strong and start is None:
            start = y
        elif not strong and start is not None:
            if y - start > best[1] - best[0]:
                best = (start, y)
            start = None
    y0, y1 = best
    xs = [x for y in range(y0, y1) for x in range(aw)
          if a[y * row + 3 * x:y * row + 3 * x + 3] != b[y * row + 3 * x:y * row + 3 * x + 3]]
    return min(xs), y0, max(xs) - min(xs) + 1, y1 - y0
