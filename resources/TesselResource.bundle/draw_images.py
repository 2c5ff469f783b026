#!/usr/bin/env python3
"""Draws the images of the TesselResource bundle (login pages): our own simple shapes, written as PNG
with the standard library only. Run from anywhere: python3 draw_images.py"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from draw_shapes import circle, hexagon, render as render_to, ring, rounded_rect, segment  # noqa: E402


def render(name, w, h, layers):
    render_to(os.path.join(HERE, name), w, h, layers)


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
