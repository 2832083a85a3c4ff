#!/usr/bin/env python3
"""Draws the main window's pictures: the window icon (32 x 32, 16 colours), a
larger copy of it for desktop menus (128 x 128), and the picture beside the
text pane (100 x 100, 256 colours). Standard library only; run it from
anywhere, it writes next to itself."""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, palette, pixels, transparent=None):
    """An indexed PNG: palette is a list of (r, g, b), pixels a list of rows of indexes."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    depth = 8 if len(palette) > 16 else 4
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        if depth == 8:
            raw.extend(row)
        else:
            for i in range(0, width, 2):
                hi = row[i]
                lo = row[i + 1] if i + 1 < width else 0
                raw.append((hi << 4) | lo)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 3, 0, 0, 0))
    out += chunk(b"PLTE", bytes(c for rgb in palette for c in rgb))
    if transparent is not None:
        out += chunk(b"tRNS", bytes([255] * transparent + [0]))
    out += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    out += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(out)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


# Terrain of a made-up planet: a few smooth waves, negative is sea.
def height(lon, lat):
    x, y = math.radians(lon), math.radians(lat)
    return (0.55 * math.sin(2 * x + 0.6) * math.cos(1.5 * y - 0.3)
            + 0.35 * math.sin(3.2 * y + 1.1 * x)
            + 0.22 * math.cos(5 * x - 2 * y + 0.4)
            + 0.12 * math.sin(9 * x + 7 * y)
            - 0.08)


DEEP = (18, 52, 120)
SHALLOW = (80, 160, 220)
LOW = (70, 150, 70)
HIGH = (150, 120, 70)
PEAK = (235, 235, 225)
ARROW = (240, 140, 20)
ARROW_EDGE = (150, 70, 0)


def surface(h):
    if h < 0:
        return mix(SHALLOW, DEEP, min(1.0, -h / 0.8))
    if h < 0.6:
        return mix(LOW, HIGH, h / 0.6)
    return mix(HIGH, PEAK, min(1.0, (h - 0.6) / 0.35))


def globe_colour(u, v, graticule):
    """Colour at (u, v) in [-1, 1]^2 on an orthographic globe, or None outside."""
    r2 = u * u + v * v
    if r2 > 1:
        return None
    z = math.sqrt(1 - r2)
    lat0, lon0 = math.radians(25), math.radians(15)
    # Rotate the view point (lat0, lon0) to the centre.
    y = v * math.cos(lat0) + z * math.sin(lat0)
    zz = -v * math.sin(lat0) + z * math.cos(lat0)
    lat = math.degrees(math.asin(max(-1.0, min(1.0, y))))
    lon = math.degrees(math.atan2(u, zz) + lon0)
    c = surface(height(lon, lat))
    if graticule:
        step = 30
        dlat = abs((lat + step / 2) % step - step / 2)
        dlon = abs((lon + step / 2) % step - step / 2) * math.cos(math.radians(lat))
        if min(dlat, dlon) < graticule:
            c = mix(c, (255, 255, 255), 0.45)
    # Light from the upper left, and a darker rim.
    light = max(0.0, -0.5 * u + 0.55 * v + 0.67 * z)
    shade = 0.45 + 0.65 * light
    return tuple(min(255.0, ch * shade) for ch in c)


def in_arrow(x, y):
    """An upward arrow in the unit square (0,0 top left)."""
    if y < 0.5:
        return abs(x - 0.5) < (y - 0.02) * 0.95 and y > 0.02
    return 0.30 < x < 0.70 and y < 0.98


def render(size, globe_box, arrow_box, graticule, background, samples=4):
    """Supersampled RGBA rows; background None means transparent."""
    gx, gy, gs = globe_box
    ax, ay, asz = arrow_box
    img = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            cover = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = px + (sx + 0.5) / samples
                    y = py + (sy + 0.5) / samples
                    col = None
                    if asz:
                        qx, qy = (x - ax) / asz, (y - ay) / asz
                        if 0 <= qx <= 1 and 0 <= qy <= 1:
                            if in_arrow(qx, qy):
                                edge = not all(in_arrow(qx + dx, qy + dy) for dx, dy in
                                               ((0.07, 0), (-0.07, 0), (0, 0.07), (0, -0.07)))
                                col = ARROW_EDGE if edge else ARROW
                    if col is None:
                        u = (x - gx) / gs * 2 - 1
                        v = 1 - (y - gy) / gs * 2
                        col = globe_colour(u, v, graticule)
                    if col is None:
                        col = background
                    if col is not None:
                        cover += 1
                        for i in range(3):
                            acc[i] += col[i]
            n = samples * samples
            if background is None and cover * 2 < n:
                row.append(None)
            else:
                row.append(tuple(a / max(cover, 1) for a in acc))
        img.append(row)
    return img


def build_palette(img, count):
    """Median cut over the picture's colours."""
    colours = [c for row in img for c in row if c is not None]
    boxes = [colours]
    while len(boxes) < count:
        boxes.sort(key=lambda b: max(max(c[i] for c in b) - min(c[i] for c in b) for i in range(3)) if len(b) > 1 else -1)
        box = boxes.pop()
        if len(box) < 2:
            boxes.append(box)
            break
        axis = max(range(3), key=lambda i: max(c[i] for c in box) - min(c[i] for c in box))
        box.sort(key=lambda c: c[axis])
        mid = len(box) // 2
        boxes += [box[:mid], box[mid:]]
    palette = []
    for b in boxes:
        palette.append(tuple(int(round(sum(c[i] for c in b) / len(b))) for i in range(3)))
    return palette


def quantise(img, palette, transparent):
    cache = {}
    rows = []
    for row in img:
        out = []
        for c in row:
            if c is None:
                out.append(transparent)
                continue
            key = tuple(int(v) for v in c)
            if key not in cache:
                cache[key] = min(range(len(palette)),
                                 key=lambda i: sum((palette[i][k] - key[k]) ** 2 for k in range(3)))
            out.append(cache[key])
        rows.append(out)
    return rows


def picture(name, size, colours, globe_box, arrow_box, graticule, background):
    img = render(size, globe_box, arrow_box, graticule, background)
    transparent = None
    budget = colours
    if background is None:
        budget -= 1
    palette = build_palette(img, budget)
    if background is None:
        transparent = len(palette)
        palette.append((255, 255, 255))
    palette += [(0, 0, 0)] * (colours - len(palette))
    rows = quantise(img, palette, transparent)
    write_png(os.path.join(HERE, name), size, size, palette, rows, transparent)


if __name__ == "__main__":
    picture("talvo-upgrade.png", 32, 16, (1, 1, 28), (17, 15, 15), 0.0, None)
    picture("talvo-upgrade-128.png", 128, 256, (4, 4, 112), (68, 60, 60), 1.2, None)
    picture("image2.png", 100, 256, (2, 2, 96), (62, 58, 38), 1.0, (255, 255, 255))
