#!/usr/bin/env python3
"""Draws the program's pictures and cursors and writes extras.qrc.

Everything comes from one made-up world (an elevation field over longitude and
latitude) and one 16-colour palette, so the splash map, the About picture, the
spinning icon and the cursors match. Plain Python, no libraries: the output is
the same bytes on every run. Run it from anywhere; it writes beside itself.

    python3 resources/draw_resources.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------- PNG output


def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def _filtered(rows, step):
    """Each row with the PNG filter that gives the smallest sum of magnitudes."""
    out = bytearray()
    prior = bytes(len(rows[0]))
    for row in rows:
        best = None
        for kind in range(5):
            f = bytearray(len(row))
            for i, x in enumerate(row):
                a = row[i - step] if i >= step else 0
                b = prior[i]
                c = prior[i - step] if i >= step else 0
                if kind == 0:
                    p = 0
                elif kind == 1:
                    p = a
                elif kind == 2:
                    p = b
                elif kind == 3:
                    p = (a + b) >> 1
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else b if pb <= pc else c
                f[i] = (x - p) & 255
            cost = sum(v if v < 128 else 256 - v for v in f)
            if best is None or cost < best[0]:
                best = (cost, kind, f)
        out.append(best[1])
        out += best[2]
        prior = row
    return bytes(out)


def write_png(path, width, height, pixels, palette=None, hotspot=None):
    """pixels: rows of (r, g, b) tuples, or of palette indexes when palette is given.
    A palette picture uses 4 bits a pixel, and index 0 is transparent."""
    if palette is None:
        rows = [bytes(v for px in row for v in px) for row in pixels]
        header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
        step = 3
    else:
        rows = []
        for row in pixels:
            packed = bytearray()
            for i in range(0, width, 2):
                hi = row[i]
                lo = row[i + 1] if i + 1 < width else 0
                packed.append(hi << 4 | lo)
            rows.append(bytes(packed))
        header = struct.pack(">IIBBBBB", width, height, 4, 3, 0, 0, 0)
        step = 1
    data = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
    if palette is not None:
        data += _chunk(b"PLTE", bytes(v for rgb in palette for v in rgb))
        data += _chunk(b"tRNS", b"\x00")
    if hotspot is not None:
        data += _chunk(b"tEXt", b"Hotspot\x00%d,%d" % hotspot)
    data += _chunk(b"IDAT", zlib.compress(_filtered(rows, step), 9))
    data += _chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- the world

CLEAR, BLACK, WHITE, DEEP, OCEAN, SHALLOW, LOWLAND, UPLAND, HIGHLAND, PEAK, GREY, LIGHT, RED, YELLOW, SHADE, SKY = range(16)
PALETTE = [
    (0, 0, 0), (0, 0, 0), (255, 255, 255), (24, 52, 120),
    (40, 96, 176), (110, 168, 222), (70, 150, 70), (160, 184, 80),
    (168, 112, 60), (236, 232, 220), (128, 128, 128), (192, 192, 192),
    (200, 48, 32), (240, 200, 48), (40, 40, 72), (180, 210, 240),
]


def elevation(lon, lat):
    """Metres at a longitude and latitude in radians; whole multiples of the
    longitude keep it seamless round the globe."""
    h = (0.55 * math.sin(2 * lon + 0.7) * math.cos(1.5 * lat - 0.3)
         + 0.35 * math.sin(3 * lon - 1.1 + 1.2 * math.sin(2 * lat)) * math.cos(lat)
         + 0.25 * math.cos(5 * lon + 3 * lat + 0.4)
         + 0.12 * math.sin(7 * lon - 5 * lat))
    return 2600 * h - 700


# Depth and height bands: upper bound in metres, palette index, splash colour.
BANDS = [
    (-4000, DEEP, (22, 46, 108)),
    (-2500, DEEP, (30, 66, 140)),
    (-1000, OCEAN, (44, 96, 176)),
    (-200, OCEAN, (80, 136, 206)),
    (0, SHALLOW, (130, 184, 230)),
    (300, LOWLAND, (86, 160, 86)),
    (800, UPLAND, (150, 186, 92)),
    (1500, UPLAND, (196, 184, 110)),
    (2500, HIGHLAND, (170, 120, 70)),
    (None, PEAK, (236, 232, 222)),
]


def band(h):
    for i, (top, _, _) in enumerate(BANDS):
        if top is None or h < top:
            return i
    return len(BANDS) - 1


def globe(size, radius, centre, turn, tilt=math.radians(20)):
    """A globe of the world in palette indexes, the given longitude turned to
    the front, with a black rim; outside it index 0."""
    cx, cy = centre
    pixels = [[CLEAR] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            dx = (x + 0.5 - cx) / radius
            dy = (y + 0.5 - cy) / radius
            d = math.hypot(dx, dy)
            if d <= 1:
                z = math.sqrt(1 - d * d)
                up = -dy * math.cos(tilt) + z * math.sin(tilt)
                front = dy * math.sin(tilt) + z * math.cos(tilt)
                lat = math.asin(max(-1.0, min(1.0, up)))
                lon = math.atan2(dx, front) + turn
                pixels[y][x] = BANDS[band(elevation(lon, lat))][1]
            elif d * radius < radius + 1:
                pixels[y][x] = BLACK
    return pixels


# ---------------------------------------------------------------- drawing helpers


def inside(poly, x, y):
    hit = False
    for (x1, y1), (x2, y2) in zip(poly, poly[1:] + poly[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            hit = not hit
    return hit


def fill(pixels, poly, colour):
    for y in range(len(pixels)):
        for x in range(len(pixels[0])):
            if inside(poly, x + 0.5, y + 0.5):
                pixels[y][x] = colour


def outline(pixels, poly, colour):
    """The polygon's own pixels that touch the outside, in colour."""
    h, w = len(pixels), len(pixels[0])
    mine = {(x, y) for y in range(h) for x in range(w) if inside(poly, x + 0.5, y + 0.5)}
    for x, y in mine:
        if any((x + dx, y + dy) not in mine for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
            pixels[y][x] = colour


def blank(size):
    return [[CLEAR] * size for _ in range(size)]


# The classic pointer, its tip at the origin.
ARROW = [(0, 0), (0, 17), (4, 13), (7, 20), (10, 19), (7, 12), (12, 12)]

# ---------------------------------------------------------------- the pictures


def splash():
    """795 x 398: a banded relief map of the world with a graticule, the name
    at the top left and a light plate where the window writes its caption."""
    w, h = 795, 398
    rows = []
    bands = [[0] * w for _ in range(h)]
    for y in range(h):
        lat = math.radians(90 - (y + 0.5) * 180 / h)
        for x in range(w):
            lon = math.radians(-180 + (x + 0.5) * 360 / w)
            bands[y][x] = band(elevation(lon, lat))
    coast = (36, 52, 40)
    for y in range(h):
        row = []
        for x in range(w):
            b = bands[y][x]
            rgb = BANDS[b][2]
            land = BANDS[b][0] is None or BANDS[b][0] > 0
            for nx, ny in ((x + 1, y), (x, y + 1)):
                if nx < w and ny < h:
                    nb = bands[ny][nx]
                    if (BANDS[nb][0] is None or BANDS[nb][0] > 0) != land:
                        rgb = coast
            row.append(rgb)
        rows.append(row)
    # Graticule every 30 degrees, blended in.
    for deg in range(-150, 180, 30):
        x = round((deg + 180) * w / 360)
        for y in range(h):
            rows[y][x] = tuple((3 * c + 255) // 4 for c in rows[y][x])
    for deg in range(-60, 90, 30):
        y = round((90 - deg) * h / 180)
        for x in range(w):
            rows[y][x] = tuple((3 * c + 255) // 4 for c in rows[y][x])
    # The plate behind the caption (the window puts it at 325, 333, 146 x 16, one pixel in).
    for y in range(324, 358):
        for x in range(296, 500):
            edge = y in (324, 357) or x in (296, 499)
            rows[y][x] = (70, 70, 70) if edge else (246, 242, 228)
    # The name, in a blocky hand.
    glyphs = {
        "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
        "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
        "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
        "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
        "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
        "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
        "Z": ["#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"],
        " ": ["....."] * 7,
    }
    scale, left, top = 6, 28, 24
    for shadow, colour in ((3, (20, 30, 60)), (0, (255, 255, 255))):
        for i, ch in enumerate("TALVO MZ"):
            for gy, line in enumerate(glyphs[ch]):
                for gx, cell in enumerate(line):
                    if cell != "#":
                        continue
                    for yy in range(scale):
                        for xx in range(scale):
                            px = left + shadow + i * 6 * scale + gx * scale + xx
                            py = top + shadow + gy * scale + yy
                            rows[py][px] = colour
    write_png(os.path.join(HERE, "pictures", "splash.png"), w, h, rows)


def about_picture():
    """40 x 40: the globe with a yellow arrow pointing up, the upgrade."""
    pixels = globe(40, 16.5, (18, 18), math.radians(-20))
    arrow = [(32, 23), (39, 31), (35, 31), (35, 39), (29, 39), (29, 31), (25, 31)]
    fill(pixels, arrow, YELLOW)
    outline(pixels, arrow, BLACK)
    write_png(os.path.join(HERE, "pictures", "about.png"), 40, 40, pixels, PALETTE)


def icon_frames():
    """16 frames of 32 x 32: the globe turning once eastward."""
    for k in range(16):
        pixels = globe(32, 14.5, (16, 16), math.radians(-22.5 * k))
        write_png(os.path.join(HERE, "icons", "frame%02d.png" % k), 32, 32, pixels, PALETTE)


def kesh3d_cursors():
    """KESH3D_1..11: a thick pointer turning about its upright edge, from
    75 degrees one way to 75 degrees the other. The tip stays put."""
    tip, depth = (4, 1), 3
    for n in range(1, 12):
        turn = math.radians(-75 + 15 * (n - 1))
        front = [(tip[0] + x * math.cos(turn), tip[1] + y) for x, y in ARROW]
        back = [(tip[0] + x * math.cos(turn) - depth * math.sin(turn), tip[1] + y) for x, y in ARROW]
        pixels = blank(32)
        fill(pixels, back, OCEAN)
        for (a, b), (c, d) in zip(zip(front, front[1:] + front[:1]), zip(back, back[1:] + back[:1])):
            fill(pixels, [a, b, d, c], OCEAN)
        outline(pixels, back, BLACK)
        fill(pixels, front, SKY if abs(turn) < math.radians(40) else SHALLOW)
        outline(pixels, front, BLACK)
        pixels[tip[1]][tip[0]] = BLACK  # thin at a steep turn: the hot pixel is always drawn
        write_png(os.path.join(HERE, "cursors", "KESH3D_%d.png" % n), 32, 32, pixels, PALETTE, tip)


def orvek_cursors():
    """Orvek1..8: a small turning globe with a satellite going round it."""
    centre = 16
    for n in range(1, 9):
        pixels = globe(32, 7, (centre, centre), math.radians(-45 * (n - 1)))
        on_globe = {(x, y) for y in range(32) for x in range(32) if pixels[y][x] != CLEAR}

        def orbit(angle, tilt=math.radians(-20)):
            x, y = 13 * math.cos(angle), 4 * math.sin(angle)
            return centre + x * math.cos(tilt) - y * math.sin(tilt), centre + x * math.sin(tilt) + y * math.cos(tilt)

        # The ring, hidden where its far half passes behind the globe.
        for step in range(240):
            a = 2 * math.pi * step / 240
            px, py = (int(v) for v in orbit(a))
            if 0 <= px < 32 and 0 <= py < 32 and not (math.sin(a) < 0 and (px, py) in on_globe):
                pixels[py][px] = GREY
        a = math.radians(45 * (n - 1) + 90)
        x, y = orbit(a)
        sx, sy = int(x) - 1, int(y) - 1
        if not (math.sin(a) < 0 and any((sx + i, sy + j) in on_globe for i in range(3) for j in range(3))):
            for j in range(-1, 4):
                for i in range(-1, 4):
                    if 0 <= sx + i < 32 and 0 <= sy + j < 32:
                        edge = i in (-1, 3) or j in (-1, 3)
                        pixels[sy + j][sx + i] = BLACK if edge else YELLOW
        write_png(os.path.join(HERE, "cursors", "Orvek%d.png" % n), 32, 32, pixels, PALETTE, (centre, centre))


def sounder_cursors():
    """CURSOR_1..39: the pointer with a sounding dial whose sweep grows a
    little with each frame, a full turn at the last."""
    tip = (1, 1)
    pointer = [(tip[0] + x, tip[1] + y) for x, y in ARROW]
    cx, cy, r = 23.5, 23.5, 7.5
    for n in range(1, 40):
        pixels = blank(32)
        fill(pixels, pointer, WHITE)
        outline(pixels, pointer, BLACK)
        sweep = 2 * math.pi * n / 39
        for y in range(32):
            for x in range(32):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                d = math.hypot(dx, dy)
                if d > r + 1:
                    continue
                if d > r:
                    pixels[y][x] = BLACK
                    continue
                # Clockwise from twelve o'clock.
                a = math.atan2(dx, -dy) % (2 * math.pi)
                pixels[y][x] = OCEAN if a <= sweep else WHITE
        # The needle at the sweep's edge.
        for step in range(1, 8):
            x = int(cx + step * math.sin(sweep))
            y = int(cy - step * math.cos(sweep))
            pixels[y][x] = RED
        pixels[int(cy)][int(cx)] = BLACK
        pixels[tip[1]][tip[0]] = BLACK
        write_png(os.path.join(HERE, "cursors", "CURSOR_%d.png" % n), 32, 32, pixels, PALETTE, tip)


def qrc():
    lines = ['<!DOCTYPE RCC>', '<!-- Written by draw_resources.py. -->', '<RCC version="1.0">']
    lines.append('  <qresource prefix="/splash">')
    lines.append('    <file alias="Image1">pictures/splash.png</file>')
    lines.append('  </qresource>')
    lines.append('  <qresource prefix="/about">')
    lines.append('    <file alias="Image1">pictures/about.png</file>')
    for k in range(16):
        lines.append('    <file alias="ImageList1/%d">icons/frame%02d.png</file>' % (k, k))
    lines.append('  </qresource>')
    lines.append('  <qresource prefix="/cursors">')
    names = (["KESH3D_%d" % n for n in range(1, 12)] + ["Orvek%d" % n for n in range(1, 9)]
             + ["CURSOR_%d" % n for n in range(1, 40)])
    for name in names:
        lines.append('    <file alias="%s">cursors/%s.png</file>' % (name, name))
    lines.append('  </qresource>')
    lines.append('</RCC>')
    with open(os.path.join(HERE, "extras.qrc"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    splash()
    about_picture()
    icon_frames()
    kesh3d_cursors()
    orvek_cursors()
    sounder_cursors()
    qrc()
