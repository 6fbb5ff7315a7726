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


def changed_box(path_a, path_b, max_lines=None):
    """(x, y, w, h) of the box around every pixel that differs between A and B (in the
    top max_lines lines when given), or None when none does. Ends the script when the
    sizes differ."""
    aw, ah, a = read_ppm(path_a)
    bw, bh, b = read_ppm(path_b)
    if (aw, ah) != (bw, bh):
        sys.exit("the window changed its size")
    lines = ah if max_lines is None else min(ah, max_lines)
    row = aw * 3
    xs, ys = [], []
    for y in range(lines):
        if a[y * row:(y + 1) * row] == b[y * row:(y + 1) * row]:
            continue
        for x in range(aw):
            i = y * row + x * 3
            if a[i:i + 3] != b[i:i + 3]:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def write_picture(path, width, height):
    """The host's reference picture. Every pixel tells its own place (red grows to the
    right, green downwards), so a picture shown shifted, cut, scaled or with rows swapped
    cannot pass; blue chequers and thin white diagonals give edges that a blurred picture
    would lose."""
    out = bytearray(width * height * 3)
    i = 0
    for y in range(height):
        for x in range(width):
            if (x + 2 * y) % 61 < 2:
                r = g = b = 255
            else:
                r = x * 255 // (width - 1)
                g = y * 255 // (height - 1)
                b = 40 if ((x // 32) + (y // 32)) % 2 else 200
            out[i:i + 3] = (r, g, b)
            i += 3
    write_ppm(path, width, height, out)


def locate(shot_path, picture_path):
    """(x, y) where the picture lies in the screenshot (each channel within 6), or None."""
    sw, sh, shot = read_ppm(shot_path)
    pw, ph, pic = read_ppm(picture_path)

    def close(ox, oy, x, y):
        i = ((oy + y) * sw + ox + x) * 3
        j = (y * pw + x) * 3
        return all(abs(shot[i + k] - pic[j + k]) <= 6 for k in range(3))

    quick = [(1, 1), (pw - 2, 1), (1, ph - 2), (pw - 2, ph - 2), (pw // 2, ph // 2),
             (pw // 3, ph // 5), (pw // 5, 2 * ph // 3), (3 * pw // 4, ph // 4)]
    samples = [(x, y) for y in range(0, ph, 7) for x in range(0, pw, 13)]
    for oy in range(0, sh - ph + 1):
        for ox in range(0, sw - pw + 1):
            if all(close(ox, oy, x, y) for x, y in quick):
                good = sum(close(ox, oy, x, y) for x, y in samples)
                if good >= 0.98 * len(samples):
                    return ox, oy
    return None


def crop(shot_path, x0, y0, width, height, out_path):
    """Writes that part of the screenshot to out_path; ends the script when it lies outside."""
    sw, sh, shot = read_ppm(shot_path)
    if x0 < 0 or y0 < 0 or x0 + width > sw or y0 + height > sh:
        sys.exit("crop outside the screenshot")
    out = bytearray()
    for y in range(y0, y0 + height):
        out += shot[((y * sw) + x0) * 3:((y * sw) + x0 + width) * 3]
    write_ppm(out_path, width, height, out)


def main(argv):
    """The window scripts' pixel commands:
      picture FILE W H          writes the host's reference picture
      differing A B             prints how many pixels differ
      changed A B               prints "X Y W H" of the band of lines that changed most
      box A B [MAX_Y]           prints "X Y W H" around every differing pixel (in the
                                top MAX_Y lines), or fails when none differs
      locate SHOT REF           prints "X Y" where REF lies in SHOT, or fails
      crop SHOT X Y W H OUT     writes that part of SHOT to OUT"""
    cmd, args = argv[0], argv[1:]
    if cmd == "picture":
        write_picture(args[0], int(args[1]), int(args[2]))
    elif cmd == "differing":
        print(differing(args[0], args[1]))
    elif cmd == "changed":
        print(*changed_band(args[0], args[1]))
    elif cmd == "box":
        found = changed_box(args[0], args[1], int(args[2]) if len(args) > 2 else None)
        if found is None:
            sys.exit(1)
        print(*found)
    elif cmd == "locate":
        found = locate(args[0], args[1])
        if found is None:
            sys.exit(1)
        print(*found)
    elif cmd == "crop":
        crop(args[0], *(int(v) for v in args[1:5]), args[5])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv[1:])
