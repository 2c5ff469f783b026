#!/usr/bin/env python3
"""Draws the images of the TesselResource bundle (login pages): our own simple shapes, written as PNG
with the standard library only. Run from anywhere: python3 draw_images.py"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4  # samples per pixel side


def write_png(path, w, h, rows):
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(name, w, h, layers):
    """layers: list of (inside(x, y) -> bool, (r, g, b, a)), painted in order, coordinates in pixels."""
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            r = g = b = a = 0.0
            for inside, (cr, cg, cb, ca) in layers:
                n = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                            n += 1
                if n == 0:
                    continue
                cov = ca * n / (SS * SS)
                # "over" compositing, straight alpha
                na = cov + a * (1 - cov)
                if na > 0:
                    r = (cr * cov + r * a * (1 - cov)) / na
                    g = (cg * cov + g * a * (1 - cov)) / na
                    b = (cb * cov + b * a * (1 - cov)) / na
                a = na
            row += [round(r * 255), round(g * 255), round(b * 255), round(a * 255)]
        rows.append(row)
    write_png(os.path.join(HERE, name), w, h, rows)


def rounded_rect(x0, y0, x1, y1, rad):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + rad), x1 - rad)
        cy = min(max(y, y0 + rad), y1 - rad)
        return (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad
    return inside


def circle(cx, cy, rad):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad


def ring(cx, cy, rad, width):
    return lambda x, y: (rad - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad


def segment(ax, ay, bx, by, width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


def hexagon(cx, cy, rad):
    pts = [(cx + rad * math.cos(math.pi / 3 * i + math.pi / 6), cy + rad * math.sin(math.pi / 3 * i + math.pi / 6))
           for i in range(6)]
    def inside(x, y):
        for i in range(6):
            (ax, ay), (bx, by) = pts[i], pts[(i + 1) % 6]
            if (bx - ax) * (y - ay) - (by - ay) * (x - ax) < 0:
                return False
        return True
    return inside


BLUE = (0x2F / 255, 0x7B / 255, 1.0, 1.0)
DARK_BLUE = (0x1D / 255, 0x5C / 255, 0xD6 / 255, 1.0)
TEAL = (0x1F / 255, 0xB8 / 255, 0xA6 / 255, 1.0)
GREY = (0.55, 0.55, 0.55, 1.0)
WHITE = (1.0, 1.0, 1.0, 1.0)

# Close / back button, 30 points: a grey cross.
render("shanchu-5@3x.png", 90, 90, [
    (segment(27, 27, 63, 63, 6), (0.35, 0.35, 0.35, 1.0)),
    (segment(63, 27, 27, 63, 6), (0.35, 0.35, 0.35, 1.0)),
])

# Logo, 160 x 45 points: three tessellated hexagons and a bar.
render("logozq@3x.png", 480, 135, [
    (hexagon(150, 48, 40), BLUE),
    (hexagon(220, 48, 40), TEAL),
    (hexagon(185, 88, 40), DARK_BLUE),
    (rounded_rect(270, 55, 340, 80, 12), (0.8, 0.85, 0.95, 1.0)),
])

# Login button backgrounds, 335 x 40 points: normal and pressed.
render("loginButton0@3x.png", 1005, 120, [(rounded_rect(0, 0, 1005, 120, 24), BLUE)])
render("loginButton1@3x.png", 1005, 120, [(rounded_rect(0, 0, 1005, 120, 24), DARK_BLUE)])

# Privacy checkbox, 14 points: ticked and empty.
render("selectBox@3x.png", 42, 42, [
    (circle(21, 21, 20), BLUE),
    (segment(11, 22, 18, 29, 4), WHITE),
    (segment(18, 29, 31, 14, 4), WHITE),
])
render("unSelectBox@3x.png", 42, 42, [(ring(21, 21, 20, 2.5), GREY)])
