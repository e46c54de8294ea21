#!/usr/bin/env python3
"""Generate the bundled three-page sample TIFF (res/samples/sample.tif).

Run from anywhere:
    python3 scripts/make-sample.py [OUTPUT]        # default: res/samples/sample.tif

Needs Python 3.8+ (standard library only) and the libtiff command-line tools
(`tiffcp`, `tiffset`; Debian package: libtiff-tools). `tiffinfo sample.tif` shows the result.

The pages are drawn here as raw pixels and written as uncompressed TIFFs that
already carry every tag we want; tiffcp then only compresses and joins them, so
the output stays identical between runs (no clock, no seeded-by-time noise).
PageNumber follows TIFF's own convention: first value counts from 0.

  page 1  2400 x 1600 RGB, LZW + horizontal predictor, 300 dpi: a sunset scene
  page 2  1728 x 2200 bilevel, CCITT G4, 204 x 196 dpi: a fax-like letter
  page 3  1200 x 1600 8-bit grey, Deflate + predictor, 150 dpi: test chart
"""

import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

PAGES = 3
SOFTWARE = "Norvale Viewer sample generator"


# --------------------------------------------------------------------------
# A tiny monoline stroke font. Glyphs live on a grid where capitals are 10 units
# tall (y grows downwards, baseline at y=10, descenders to y=13). Strokes are
# polylines, so text scales to any size and anti-aliases cleanly.

def _arc(cx, cy, rx, ry, a0, a1, n=None):
    if n is None:
        n = max(6, int(abs(a1 - a0) / 12))
    pts = []
    for i in range(n + 1):
        a = math.radians(a0 + (a1 - a0) * i / n)
        pts.append((cx + rx * math.cos(a), cy + ry * math.sin(a)))
    return pts


def _ring(cx, cy, rx, ry):
    return _arc(cx, cy, rx, ry, 0, 360, max(36, int(max(rx, ry) / 3)))


def _build_font():
    f = {}
    f["A"] = (6, [[(0, 10), (3, 0), (6, 10)], [(1.1, 6.5), (4.9, 6.5)]])
    f["B"] = (6, [[(0, 5), (0, 0), (3.3, 0)] + _arc(3.3, 2.5, 2.4, 2.5, -90, 90) + [(0, 5), (3.6, 5)]
                  + _arc(3.6, 7.5, 2.6, 2.5, -90, 90) + [(0, 10), (0, 5)]])
    f["C"] = (6.5, [_arc(3.6, 5, 3.6, 5, -40, -320)])
    f["D"] = (6.5, [[(2.2, 10), (0, 10), (0, 0), (2.2, 0)] + _arc(2.2, 5, 4.3, 5, -90, 90)])
    f["E"] = (5.2, [[(5.2, 0), (0, 0), (0, 10), (5.2, 10)], [(0, 5), (4.4, 5)]])
    f["F"] = (5, [[(5, 0), (0, 0), (0, 10)], [(0, 5), (4.2, 5)]])
    f["G"] = (7, [_arc(3.6, 5, 3.6, 5, -40, -360) + [(7.2, 9.2)], [(7.2, 5.6), (4.2, 5.6)]])
    f["H"] = (6, [[(0, 0), (0, 10)], [(6, 0), (6, 10)], [(0, 5), (6, 5)]])
    f["I"] = (0, [[(0, 0), (0, 10)]])
    f["J"] = (4.5, [[(4.5, 0), (4.5, 7.2)] + _arc(2.25, 7.2, 2.25, 2.8, 0, 180)])
    f["K"] = (5.8, [[(0, 0), (0, 10)], [(5.6, 0), (0, 6.2)], [(2, 4), (5.8, 10)]])
    f["L"] = (5, [[(0, 0), (0, 10), (5, 10)]])
    f["M"] = (7.4, [[(0, 10), (0, 0), (3.7, 7), (7.4, 0), (7.4, 10)]])
    f["N"] = (6.2, [[(0, 10), (0, 0), (6.2, 10), (6.2, 0)]])
    f["O"] = (7.4, [_ring(3.7, 5, 3.7, 5)])
    f["P"] = (5.8, [[(0, 10), (0, 0), (3.2, 0)] + _arc(3.2, 2.75, 2.6, 2.75, -90, 90) + [(0, 5.5)]])
    f["Q"] = (7.4, [_ring(3.7, 5, 3.7, 5), [(4.4, 7), (7.4, 10.6)]])
    f["R"] = (6, [[(0, 10), (0, 0), (3.2, 0)] + _arc(3.2, 2.75, 2.6, 2.75, -90, 90) + [(0, 5.5)],
                  [(3, 5.5), (6, 10)]])
    f["S"] = (5.8, [_arc(2.9, 2.6, 2.8, 2.6, -25, -270) + _arc(2.9, 7.4, 2.9, 2.6, -90, 155)])
    f["T"] = (6, [[(0, 0), (6, 0)], [(3, 0), (3, 10)]])
    f["U"] = (6, [[(0, 0), (0, 7)] + _arc(3, 7, 3, 3, 180, 0) + [(6, 0)]])
    f["V"] = (6.4, [[(0, 0), (3.2, 10), (6.4, 0)]])
    f["W"] = (9, [[(0, 0), (2.25, 10), (4.5, 2.5), (6.75, 10), (9, 0)]])
    f["X"] = (6, [[(0, 0), (6, 10)], [(6, 0), (0, 10)]])
    f["Y"] = (6.2, [[(0, 0), (3.1, 5.2), (6.2, 0)], [(3.1, 5.2), (3.1, 10)]])
    f["Z"] = (6, [[(0, 0), (6, 0), (0, 10), (6, 10)]])
    f["0"] = (6, [_ring(3, 5, 3, 5)])
    f["1"] = (4, [[(0.6, 2), (3.4, 0), (3.4, 10)]])
    f["2"] = (6, [_arc(3, 3, 3, 3, -165, 25) + [(0, 10), (6, 10)]])
    f["3"] = (6, [_arc(3, 2.6, 2.8, 2.6, -160, 90) + _arc(3, 7.4, 3, 2.6, -90, 160)])
    f["4"] = (6.2, [[(4.6, 10), (4.6, 0), (0, 7), (6.2, 7)]])
    f["5"] = (6, [[(5.6, 0), (1, 0), (0.5, 4.6)] + _arc(3, 6.9, 3, 3.1, -140, 150)])
    six = _arc(3.3, 5, 3.1, 5, -65, -180) + [(0.2, 7)] + _arc(3.1, 7, 2.9, 3, 180, 540)
    f["6"] = (6, [six])
    f["9"] = (6, [[(6 - x, 10 - y) for (x, y) in six]])
    f["7"] = (6, [[(0, 0), (6, 0), (2, 10)]])
    f["8"] = (6, [_ring(3, 2.5, 2.6, 2.5), _ring(3, 7.4, 3, 2.6)])
    f["a"] = (5.6, [_ring(2.8, 6.5, 2.8, 3.5), [(5.6, 3), (5.6, 10)]])
    f["e"] = (6, [[(0, 6.4), (6, 6.4)] + _arc(3, 6.5, 3, 3.5, 0, -318)])
    f["g"] = (5.6, [_ring(2.8, 6.5, 2.8, 3.5), [(5.6, 3), (5.6, 11)] + _arc(2.8, 11, 2.8, 2, 0, 165)])
    f["-"] = (3.4, [[(0, 6), (3.4, 6)]])
    f["."] = (0, [[(0, 9.8), (0, 10)]])
    f[":"] = (0, [[(0, 3.8), (0, 4)], [(0, 9.8), (0, 10)]])
    f["/"] = (4, [[(0, 10.5), (4, -0.5)]])
    f[" "] = (3.2, [])
    return f


FONT = _build_font()


def _text_layout(text, size, weight, xscale):
    """Return ([(polyline in pixels)...], width) for text whose caps are `size` px tall,
    starting at origin (0,0) = top-left of the caps."""
    s = size / 10.0
    gap = 2.2 + weight / s  # letter spacing in font units grows with the pen
    lines, x = [], 0.0
    for ch in text:
        w, strokes = FONT[ch]
        for poly in strokes:
            lines.append([((x + px) * s * xscale, py * s) for (px, py) in poly])
        x += w + gap
    return lines, (x - gap) * s * xscale


# --------------------------------------------------------------------------
# Canvases: one byte per sample, interleaved.

class Canvas:
    def __init__(self, w, h, channels, fill):
        self.w, self.h, self.c = w, h, channels
        self.px = bytearray(bytes(fill) * (w * h))

    def blend(self, x, y, colour, a):
        if a <= 0 or x < 0 or y < 0 or x >= self.w or y >= self.h:
            return
        i = (y * self.w + x) * self.c
        p = self.px
        if a >= 1:
            p[i:i + self.c] = bytes(colour)
            return
        for k in range(self.c):
            p[i + k] = int(p[i + k] + (colour[k] - p[i + k]) * a + 0.5)

    def fill_rect(self, x0, y0, x1, y1, colour):
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(x1)), min(self.h, int(y1))
        if x1 <= x0:
            return
        run = bytes(colour) * (x1 - x0)
        for y in range(y0, y1):
            i = (y * self.w + x0) * self.c
            self.px[i:i + len(run)] = run

    def stroke(self, polylines, width, colour, dx=0.0, dy=0.0, alpha=1.0):
        """Anti-aliased round-capped strokes. Coverage is gathered first so that
        overlapping segments of one shape are not blended twice."""
        hw = width / 2.0
        cov = {}
        for poly in polylines:
            pts = [(px + dx, py + dy) for (px, py) in poly]
            if len(pts) == 1:
                pts = pts * 2
            for (ax, ay), (bx, by) in zip(pts, pts[1:]):
                vx, vy = bx - ax, by - ay
                ll = vx * vx + vy * vy
                xs = range(max(0, int(min(ax, bx) - hw - 1)), min(self.w, int(max(ax, bx) + hw + 2)))
                for y in range(max(0, int(min(ay, by) - hw - 1)), min(self.h, int(max(ay, by) + hw + 2))):
                    cy = y + 0.5
                    for x in xs:
                        cx = x + 0.5
                        t = 0.0 if ll == 0 else ((cx - ax) * vx + (cy - ay) * vy) / ll
                        t = 0.0 if t < 0 else (1.0 if t > 1 else t)
                        ex, ey = ax + t * vx - cx, ay + t * vy - cy
                        a = hw + 0.5 - math.sqrt(ex * ex + ey * ey)
                        if a > 0:
                            k = (x, y)
                            if a > cov.get(k, 0):
                                cov[k] = a
        for (x, y), a in cov.items():
            self.blend(x, y, colour, min(1.0, a) * alpha)

    def text(self, s, x, y, size, weight, colour, xscale=1.0, alpha=1.0):
        lines, w = _text_layout(s, size, weight, xscale)
        self.stroke(lines, weight, colour, x, y, alpha)
        return w

    def text_width(self, s, size, weight, xscale=1.0):
        return _text_layout(s, size, weight, xscale)[1]


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else (hi if v > hi else v)


def lerp3(a, b, t):
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t)


def gradient(stops, t):
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            return lerp3(c0, c1, clamp((t - t0) / (t1 - t0)))
    return stops[-1][1]


# --------------------------------------------------------------------------
# Page 1: a sunset over mountains and a lake.

def draw_landscape(W=2400, H=1600):
    rnd = random.Random(1)
    horizon = 1030
    sun_x, sun_y, sun_r = 1620.0, 735.0, 82.0
    sky = [(0.0, (16, 34, 86)), (0.42, (62, 92, 168)), (0.78, (206, 140, 146)), (1.0, (255, 190, 120))]
    glow_col = (255, 214, 150)

    def ridge(base, amp, octaves):
        phases = [(rnd.uniform(0, 6.283), rnd.uniform(0.8, 1.25)) for _ in range(octaves)]
        out = []
        for x in range(W):
            v, a, f = 0.0, 1.0, 0.0016
            for ph, fm in phases:
                # a folded sine gives sharper peaks than a plain one
                v += a * (1.0 - abs(math.sin(x * f * fm + ph))) - 0.5 * a
                a *= 0.47
                f *= 2.3
            out.append(base - amp * v)
        return out

    layers = [  # back to front: ridge, colour at the crest, colour near the water
        (ridge(800, 240, 5), (124, 104, 150), (196, 150, 150)),
        (ridge(905, 150, 5), (76, 72, 122), (140, 112, 138)),
        (ridge(985, 70, 4), (38, 48, 78), (82, 78, 104)),
    ]

    img = Canvas(W, H, 3, (0, 0, 0))
    px = img.px
    for y in range(horizon):
        base = gradient(sky, y / horizon)
        dy2 = (y + 0.5 - sun_y) ** 2
        row = bytearray(W * 3)
        for x in range(W):
            d = math.sqrt((x + 0.5 - sun_x) ** 2 + dy2)
            g = 0.85 * math.exp(-d / 230.0) + 0.25 * math.exp(-d / 900.0)
            c = lerp3(base, glow_col, clamp(g))
            s = clamp(sun_r + 0.5 - d)
            if s > 0:
                c = lerp3(c, (255, 246, 222), s)
            for rg, top, bottom in layers:
                r = rg[x]
                a = clamp(y + 1 - r)
                if a > 0:
                    t = clamp((y - r) / max(1.0, horizon - r))
                    c = lerp3(c, lerp3(top, bottom, t * t), a)
            row[3 * x] = int(c[0])
            row[3 * x + 1] = int(c[1])
            row[3 * x + 2] = int(c[2])
        px[y * W * 3:(y + 1) * W * 3] = row

    # Mirror the upper half into the lake, shifting rows a little for ripples and
    # pulling everything towards a deep water blue further down.
    water = (20, 40, 70)
    for y in range(horizon, H):
        k = y - horizon
        src = max(0, horizon - 1 - int(k * 1.05))
        shift = int(round((2 + k * 0.02) * math.sin(k * 0.9) * math.sin(k * 0.07)))
        line = px[src * W * 3:(src + 1) * W * 3]
        if shift > 0:
            line = line[:3 * shift] + line[:-3 * shift]
        elif shift < 0:
            line = line[-3 * shift:] + line[3 * shift:]
        t = 0.28 + 0.5 * clamp(k / (H - horizon))
        row = bytearray(W * 3)
        for i in range(0, W * 3, 3):
            row[i] = int(line[i] + (water[0] - line[i]) * t)
            row[i + 1] = int(line[i + 1] + (water[1] - line[i + 1]) * t)
            row[i + 2] = int(line[i + 2] + (water[2] - line[i + 2]) * t)
        px[y * W * 3:(y + 1) * W * 3] = row

    # A dark shore in the foreground with a few pines.
    shore = (14, 22, 30)
    shore_y = [H - 150 + 55 * math.sin(x / 260.0 + 1.0) - 35 * math.sin(x / 97.0) for x in range(W)]
    for x in range(W):
        top = shore_y[x]
        img.blend(x, int(top), shore, 1 - (top - int(top)))
        img.fill_rect(x, int(top) + 1, x + 1, H, shore)

    def pine(cx, base, h):
        trunk_w = h * 0.05
        img.fill_rect(cx - trunk_w / 2, base - h * 0.2, cx + trunk_w / 2 + 1, base + 10, shore)
        tiers = 4
        for i in range(tiers):
            top = base - h + i * h * 0.2
            th = h * 0.38
            half = h * (0.16 + 0.05 * i)
            for y in range(int(top), int(top + th) + 1):
                wy = half * clamp((y + 0.5 - top) / th)
                for x in range(int(cx - wy) - 1, int(cx + wy) + 2):
                    img.blend(x, y, shore, clamp(wy + 0.5 - abs(x + 0.5 - cx)))

    for cx, h in [(170, 330), (300, 250), (395, 190), (1980, 290), (2110, 380), (2250, 240)]:
        pine(cx, shore_y[cx] + 12, h)

    # Caption first (it sits on the dark shore), then the title with a soft shadow.
    caption = "NORVALE VIEWER SAMPLE  -  COLOUR PICTURE  -  2400 X 1600 RGB  -  LZW  -  300 DPI"
    img.text(caption, W - 90 - img.text_width(caption, 28, 4.5), H - 68, 28, 4.5, (214, 222, 232))
    title = _text_layout("Page 1", 250, 38, 1.0)[0]
    for grow, alpha in ((14, 0.18), (9, 0.28), (5, 0.38)):
        img.stroke(title, 38 + grow, (8, 14, 40), 150 + 6, 150 + 8, alpha)
    img.text("Page 1", 150, 150, 250, 38, (255, 255, 255))
    return img


# --------------------------------------------------------------------------
# Page 2: a faxed letter, drawn in grey and thresholded to one bit.

def draw_fax(W=1728, H=2200, xdpi=204, ydpi=196):
    # Fax pixels are not square; widening the drawing keeps letters and the
    # stamp round once a viewer honours the resolution.
    xs = xdpi / ydpi
    rnd = random.Random(2)
    img = Canvas(W, H, 1, (255,))
    black = (0,)
    margin = 150

    img.text("Page 2", margin, 130, 190, 30, black, xs)
    img.text("NORVALE VIEWER SAMPLE  -  SCANNED DOCUMENT", margin, 420, 30, 5, black, xs)
    img.fill_rect(margin, 480, W - margin, 485, black)

    # Fake text: word-sized blocks with the odd ascender, like a blurry scan.
    def words(x0, y, x1, last=False, height=15):
        x = x0
        end = x1 if not last else x0 + (x1 - x0) * rnd.uniform(0.35, 0.8)
        while True:
            w = rnd.choice((18, 26, 34, 44, 52, 64, 78, 96, 120)) * xs
            if x + w > end:
                break
            img.fill_rect(x, y + rnd.choice((0, 0, 0, -6)), x + w, y + height, black)
            x += w + 14 * xs

    y = 540
    words(W - margin - 300 * xs, y, W - margin, last=True)  # date
    for i in range(4):  # address
        words(margin, y, margin + 480 * xs, last=True)
        y += 34
    y += 50
    line = 36
    for lines in (5, 7, 4):
        for i in range(lines):
            words(margin + (50 * xs if i == 0 else 0), y, W - margin, last=(i == lines - 1))
            y += line
        y += 30

    # A ruled table: thin rules are the first casualty of poor scaling.
    tx0, tx1, ty0, rows, rh = margin, W - margin, y + 20, 5, 48
    col = [tx0, tx0 + (tx1 - tx0) * 0.45, tx0 + (tx1 - tx0) * 0.7, tx1]
    for r in range(rows + 1):
        img.fill_rect(tx0, ty0 + r * rh, tx1 + 3, ty0 + r * rh + (4 if r in (0, 1, rows) else 2), black)
    for cx in col:
        img.fill_rect(cx, ty0, cx + 3, ty0 + rows * rh + 2, black)
    for r in range(rows):
        for c in range(3):
            words(col[c] + 18, ty0 + r * rh + 18, col[c + 1] - 18, last=True, height=14)
    y = ty0 + rows * rh + 60

    # Signature over a line, and a round "received" stamp.
    # A prolate cycloid loops like joined-up handwriting.
    sig = []
    for i in range(161):
        t = i / 160 * 7 * math.pi
        env = 1.0 - 0.45 * i / 160
        sig.append((margin + 50 + (16 * t - 26 * math.sin(t)) * xs,
                    y + 75 - 42 * env * math.cos(t) - 10 * math.sin(t * 0.37)))
    img.stroke([sig], 5, black)
    img.fill_rect(margin, y + 130, margin + 460 * xs, y + 133, black)
    words(margin, y + 150, margin + 300 * xs, last=True)
    scx, scy, sr = W - margin - 190 * xs, y + 90, 130
    img.stroke([_ring(scx, scy, sr * xs, sr), _ring(scx, scy, (sr - 18) * xs, sr - 18)], 6, black)
    tw = img.text_width("RECEIVED", 24, 5, xs)
    img.text("RECEIVED", scx - tw / 2, scy - 12, 24, 5, black, xs)

    foot = "1-BIT  -  CCITT G4  -  1728 X 2200  -  204 X 196 DPI"
    img.text(foot, margin, H - 100, 24, 4, black, xs)
    return img


# --------------------------------------------------------------------------
# Page 3: a grey test chart in a different size and orientation.

def draw_chart(W=1200, H=1600):
    img = Canvas(W, H, 1, (236,))
    ink = (30,)
    img.text("Page 3", 110, 110, 170, 26, ink)
    img.text("8-BIT GREY  -  DEFLATE  -  1200 X 1600  -  150 DPI", 110, 370, 24, 4, (70,))

    # Smooth ramp and a 16-step wedge: banding or a wrong tone curve shows here.
    x0, x1 = 110, W - 110
    for y in range(440, 540):
        row = bytes(int(255 * (x - x0) / (x1 - x0 - 1)) for x in range(x0, x1))
        img.px[y * W + x0:y * W + x1] = row
    step = (x1 - x0) / 16
    for i in range(16):
        img.fill_rect(x0 + i * step, 560, x0 + (i + 1) * step + 1, 660, (i * 17,))
    img.fill_rect(x0 - 3, 437, x1 + 3, 440, ink)
    img.fill_rect(x0 - 3, 660, x1 + 3, 663, ink)

    # Concentric rings reveal squashed aspect ratios and resampling artefacts.
    cx, cy = W / 2 - 60, 1120
    for r in range(40, 341, 30):
        img.stroke([_ring(cx, cy, r, r)], 6 if r % 60 == 40 else 3, ink)
    img.stroke([[(cx - 380, cy), (cx + 380, cy)], [(cx, cy - 380), (cx, cy + 380)]], 3, ink)

    # An arrow that says which way is up, for checking rotation.
    ax, ay = W - 130, 1150
    img.stroke([[(ax, ay + 170), (ax, ay - 170)], [(ax - 50, ay - 110), (ax, ay - 170), (ax + 50, ay - 110)]], 14, ink)
    tw = img.text_width("TOP", 34, 6)
    img.text("TOP", ax - tw / 2, ay - 250, 34, 6, ink)
    return img


# --------------------------------------------------------------------------
# Minimal uncompressed TIFF writer; tiffcp does the compressing.

def write_tiff(path, w, h, spp, bps, photometric, data, xres, yres, page, name, description):
    SHORT, LONG, RATIONAL, ASCII = 3, 4, 5, 2
    entries = [
        (254, LONG, [2]),  # NewSubfileType: one page of a multi-page document
        (256, LONG, [w]), (257, LONG, [h]),
        (258, SHORT, [bps] * spp),
        (259, SHORT, [1]),
        (262, SHORT, [photometric]),
        (270, ASCII, description),
        (273, LONG, [0]),  # patched below
        (274, SHORT, [1]),
        (277, SHORT, [spp]),
        (278, LONG, [h]),
        (279, LONG, [len(data)]),
        (282, RATIONAL, [(xres, 1)]), (283, RATIONAL, [(yres, 1)]),
        (284, SHORT, [1]),
        (285, ASCII, name),
        (296, SHORT, [2]),
        (297, SHORT, [page, PAGES]),
        (305, ASCII, SOFTWARE),
    ]
    header = 8
    ifd_size = 2 + 12 * len(entries) + 4
    extra = bytearray()
    extra_base = header + ifd_size
    ifd = bytearray(struct.pack("<H", len(entries)))
    fixups = []
    for tag, typ, val in entries:
        if typ == ASCII:
            raw = val.encode("ascii") + b"\0"
            count = len(raw)
        elif typ == SHORT:
            raw = struct.pack("<%dH" % len(val), *val)
            count = len(val)
        elif typ == LONG:
            raw = struct.pack("<%dI" % len(val), *val)
            count = len(val)
        else:
            raw = b"".join(struct.pack("<II", n, d) for n, d in val)
            count = len(val)
        if tag == 273:
            fixups.append(len(ifd) + 8)
        if len(raw) <= 4:
            ifd += struct.pack("<HHI", tag, typ, count) + raw.ljust(4, b"\0")
        else:
            if len(extra) % 2:
                extra += b"\0"
            ifd += struct.pack("<HHII", tag, typ, count, extra_base + len(extra))
            extra += raw
    ifd += struct.pack("<I", 0)
    data_off = extra_base + len(extra)
    for pos in fixups:
        ifd[pos:pos + 4] = struct.pack("<I", data_off)
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", header))
        f.write(ifd)
        f.write(extra)
        f.write(data)


def pack_bits_min_is_white(img):
    """8-bit grey -> 1 bit per pixel, 1 = black."""
    table = bytes((ord("1") if v < 128 else ord("0")) for v in range(256))
    out = bytearray()
    nbytes = (img.w + 7) // 8
    for y in range(img.h):
        bits = img.px[y * img.w:(y + 1) * img.w].translate(table).ljust(nbytes * 8, b"0")
        out += int(bits, 2).to_bytes(nbytes, "big")
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "res", "samples", "sample.tif")
    tiffcp, tiffset = shutil.which("tiffcp"), shutil.which("tiffset")
    if not (tiffcp and tiffset):
        sys.exit("tiffcp/tiffset not found: install libtiff-tools")

    with tempfile.TemporaryDirectory(prefix="norvale-sample-") as tmp:
        def stage(n, compression, **kw):
            raw = os.path.join(tmp, "raw%d.tif" % n)
            packed = os.path.join(tmp, "page%d.tif" % n)
            write_tiff(raw, page=n - 1, **kw)
            subprocess.run([tiffcp, "-c", compression, raw, packed], check=True)
            return packed

        print("page 1 ...", flush=True)
        p1 = draw_landscape()
        f1 = stage(1, "lzw:2", w=p1.w, h=p1.h, spp=3, bps=8, photometric=2, data=bytes(p1.px),
                   xres=300, yres=300, name="Page 1 - Colour picture",
                   description="Sunset over mountains and a lake")
        print("page 2 ...", flush=True)
        p2 = draw_fax()
        f2 = stage(2, "g4", w=p2.w, h=p2.h, spp=1, bps=1, photometric=0, data=pack_bits_min_is_white(p2),
                   xres=204, yres=196, name="Page 2 - Scanned document",
                   description="Fax-style letter")
        print("page 3 ...", flush=True)
        p3 = draw_chart()
        f3 = stage(3, "zip:2", w=p3.w, h=p3.h, spp=1, bps=8, photometric=1, data=bytes(p3.px),
                   xres=150, yres=150, name="Page 3 - Grey test chart",
                   description="Grey ramp, step wedge and rings")

        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        tmp_out = os.path.join(tmp, "sample.tif")
        subprocess.run([tiffcp, f1, f2, f3, tmp_out], check=True)
        # tiffcp renumbers joined pages as "n of 0"; put the real count back.
        for n in range(PAGES):
            subprocess.run([tiffset, "-d", str(n), "-s", "297", str(n), str(PAGES), tmp_out], check=True)
        shutil.copyfile(tmp_out, out)
    print("wrote %s (%d bytes)" % (out, os.path.getsize(out)))


if __name__ == "__main__":
    main()
