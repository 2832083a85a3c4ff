#!/usr/bin/env python3
"""Makes the installer's pictures from the program's own: the welcome and finish
pages' side panel (164 x 314, a slice of the splash map with the icon on it) and
the header picture of the other pages (150 x 57, the icon on white), as the
24-bit BMP files that the installer's pages take.
Plain Python, no libraries: the same bytes on every run.
Usage: make-installer-pictures.py SPLASH.png ICON.png PANEL.bmp HEADER.bmp
"""
import struct
import sys
import zlib


def read_png(path):
    """(width, height, rows of (r, g, b, a)) of a non-interlaced 8-bit RGB, RGBA or palette PNG."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG picture")
    pos, idat, palette, alpha = 8, b"", [], []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or interlace or colour not in (2, 3, 6):
                raise SystemExit(f"{path}: only 8-bit non-interlaced RGB, RGBA or palette pictures")
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            alpha = list(body)
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    channels = {2: 3, 3: 1, 6: 4}[colour]
    stride = width * channels
    rows, prior = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prior[i]
            c = prior[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        prior = line
        if colour == 3:
            rows.append([palette[v] + ((alpha[v] if v < len(alpha) else 255),) for v in line])
        elif colour == 2:
            rows.append([tuple(line[i:i + 3]) + (255,) for i in range(0, stride, 3)])
        else:
            rows.append([tuple(line[i:i + 4]) for i in range(0, stride, 4)])
    return width, height, rows


def scaled(picture, x0, y0, w, h, width, height):
    """The box (x0, y0, w, h) of picture, scaled to width x height by averaging."""
    _, _, rows = picture
    out = []
    for y in range(height):
        ya, yb = y0 + y * h // height, max(y0 + (y + 1) * h // height, y0 + y * h // height + 1)
        line = []
        for x in range(width):
            xa, xb = x0 + x * w // width, max(x0 + (x + 1) * w // width, x0 + x * w // width + 1)
            cells = [rows[j][i] for j in range(ya, yb) for i in range(xa, xb)]
            line.append(tuple(sum(c[k] for c in cells) // len(cells) for k in range(4)))
        out.append(line)
    return out


def paste(target, picture, left, top):
    for y, line in enumerate(picture):
        for x, (r, g, b, a) in enumerate(line):
            tr, tg, tb, _ = target[top + y][left + x]
            target[top + y][left + x] = ((r * a + tr * (255 - a)) // 255, (g * a + tg * (255 - a)) // 255,
                                         (b * a + tb * (255 - a)) // 255, 255)


def write_bmp(path, rows):
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = b""
    for line in reversed(rows):  # BMP rows run bottom up
        row = b"".join(struct.pack("BBB", b, g, r) for r, g, b, _ in line)
        pixels += row + bytes(stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def main():
    splash_path, icon_path, panel_path, header_path = sys.argv[1:5]
    splash, icon = read_png(splash_path), read_png(icon_path)
    sw, sh, _ = splash
    # The panel: a slice of the map as tall as the splash, right of its name and
    # progress box, with the icon near its top.
    w = sh * 164 // 314
    panel = scaled(splash, sw - w - 50, 0, w, sh, 164, 314)
    white = (255, 255, 255, 255)
    badge = [[white] * 80 for _ in range(80)]
    paste(badge, scaled(icon, 0, 0, icon[0], icon[1], 72, 72), 4, 4)
    paste(panel, badge, 42, 24)
    write_bmp(panel_path, panel)
    header = [[white] * 150 for _ in range(57)]
    paste(header, scaled(icon, 0, 0, icon[0], icon[1], 48, 48), 98, 4)
    write_bmp(header_path, header)


main()
