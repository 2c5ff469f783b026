#!/usr/bin/env python3
"""Draws the images of the QNTAResource bundle (Korvanet's login and terms pages): our own simple shapes,
written as PNG with the standard library only. Run from anywhere: python3 draw_images.py"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from draw_shapes import circle, render as render_to, ring, rounded_rect, segment  # noqa: E402


def render(name, w, h, layers):
    render_to(os.path.join(HERE, name), w, h, layers)


def ring_rect(x0, y0, x1, y1, rad, width):
    outer = rounded_rect(x0, y0, x1, y1, rad)
    inner = rounded_rect(x0 + width, y0 + width, x1 - width, y1 - width, max(rad - width, 0))
    return lambda x, y: outer(x, y) and not inner(x, y)


SKY = (0x00 / 255, 0x91 / 255, 0xD8 / 255, 1.0)
PALE_SKY = (0x9C / 255, 0xD3 / 255, 0xEE / 255, 1.0)
NAVY = (0x0B / 255, 0x3D / 255, 0x6B / 255, 1.0)
GREY = (0.62, 0.62, 0.62, 1.0)
LIGHT_GREY = (0.85, 0.85, 0.85, 1.0)
DARK = (0.2, 0.2, 0.2, 1.0)
WHITE = (1.0, 1.0, 1.0, 1.0)
TOAST = (0.0, 0.0, 0.0, 0.75)

# Back button of the terms page, 30 points (shown as a white silhouette): a chevron pointing left.
render("close@3x.png", 90, 90, [
    (segment(58, 18, 31, 45, 7), DARK),
    (segment(31, 45, 58, 72, 7), DARK),
])

# Close button of a window, 24 points: a grey disc with a white cross.
render("windowclose@3x.png", 72, 72, [
    (circle(36, 36, 34), LIGHT_GREY),
    (segment(24, 24, 48, 48, 5), WHITE),
    (segment(48, 24, 24, 48, 5), WHITE),
])

# Logo, 60 points: a rounded sky square holding a white "K" of three strokes.
render("logo@3x.png", 180, 180, [
    (rounded_rect(6, 6, 174, 174, 36), SKY),
    (segment(62, 46, 62, 134, 16), WHITE),
    (segment(66, 92, 118, 46, 16), WHITE),
    (segment(78, 84, 120, 134, 16), WHITE),
])

# Login button backgrounds, 335 x 40 points: normal and disabled.
render("loginBtn_Nor@3x.png", 1005, 120, [(rounded_rect(0, 0, 1005, 120, 60), SKY)])
render("loginBtn_Dis@3x.png", 1005, 120, [(rounded_rect(0, 0, 1005, 120, 60), PALE_SKY)])

# Privacy checkbox, 12 points: ticked and empty.
render("checkBox_selected@3x.png", 36, 36, [
    (circle(18, 18, 17), SKY),
    (segment(9, 19, 15, 25, 3.5), WHITE),
    (segment(15, 25, 27, 12, 3.5), WHITE),
])
render("checkBox_unSelected@3x.png", 36, 36, [(ring(18, 18, 17, 2.5), GREY)])

# Background of the transient alert, 60 x 30 points: a dark translucent rounded box.
render("toast@3x.png", 180, 90, [(rounded_rect(0, 0, 180, 90, 18), TOAST)])

# Phone number field and code buttons of a number-and-code page, 300 x 44 and 100 x 44 points.
render("phoneTextfield@3x.png", 900, 132, [(ring_rect(0, 0, 900, 132, 18, 3), LIGHT_GREY)])
render("smsCodeBtn_Nor@3x.png", 300, 132, [(rounded_rect(0, 0, 300, 132, 18), NAVY)])
render("smsCodeBtn_Dis@3x.png", 300, 132, [(rounded_rect(0, 0, 300, 132, 18), LIGHT_GREY)])
