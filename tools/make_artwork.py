#!/usr/bin/env python3
"""Draws Sivra's artwork: the two mascot animations, the tray icons and the program icon.

Every picture is a vector drawing in ImageMagick's MVG language, rendered to PNG by `convert`;
the animations are put together by `img2webp` (Debian's `webp` package). Standard library only.

    python3 tools/make_artwork.py            # writes into assets/ and resources/icons/
    python3 tools/make_artwork.py --out DIR  # writes the same tree below DIR

The mascot is one character, a round pink cat-like creature: it peeks over an edge and waves
(sivra-mascot-peek.webp) and types on a laptop (sivra-mascot-type.webp).
"""

import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile

# Palette, matched to the start page.
BRAND = "#e85d75"
BRAND_DARK = "#b83a55"
BRAND_LIGHT = "#f58ea0"
FACE = "#ffe3e8"
INK = "#2b1b25"
CHEEK = "#ff8fa3"
WHITE = "#ffffff"
EDGE = "#d9dde3"
EDGE_DARK = "#b9bfc8"
LAPTOP = "#c9ced6"
LAPTOP_DARK = "#8f96a1"

PEEK = {"size": (352, 320), "frames": 30}
TYPE = {"size": (856, 812), "frames": 24}
FRAME_MS = 80
PROGRAM_ICON_SIZES = (256, 128, 64, 48, 32, 16)

# Supersampling for the small icons: drawn this many times larger, then scaled down.
ICON_OVERSAMPLE = 4


def fmt(value):
    """A coordinate with two decimals, so that the drawings are byte-for-byte repeatable."""
    return f"{value:.2f}"


def pt(x, y):
    return f"{fmt(x)},{fmt(y)}"


class Drawing:
    """A list of MVG primitives in one coordinate system."""

    def __init__(self):
        self.lines = []

    def add(self, text):
        self.lines.append(text)

    def style(self, fill="none", stroke="none", width=0.0):
        self.add(f"fill '{fill}'")
        self.add(f"stroke '{stroke}'")
        self.add(f"stroke-width {fmt(width)}")

    def ellipse(self, cx, cy, rx, ry, fill, stroke="none", width=0.0, angle=0.0):
        self.add("push graphic-context")
        self.style(fill, stroke, width)
        self.add(f"translate {pt(cx, cy)}")
        if angle:
            self.add(f"rotate {fmt(angle)}")
        self.add(f"ellipse 0,0 {pt(rx, ry)} 0,360")
        self.add("pop graphic-context")

    def circle(self, cx, cy, r, fill, stroke="none", width=0.0):
        self.ellipse(cx, cy, r, r, fill, stroke, width)

    def path(self, d, fill="none", stroke="none", width=0.0):
        self.add("push graphic-context")
        self.style(fill, stroke, width)
        self.add("stroke-linecap round")
        self.add("stroke-linejoin round")
        self.add(f"path '{d}'")
        self.add("pop graphic-context")

    def rounded(self, x0, y0, x1, y1, r, fill, stroke="none", width=0.0):
        self.add("push graphic-context")
        self.style(fill, stroke, width)
        self.add(f"roundrectangle {pt(x0, y0)} {pt(x1, y1)} {pt(r, r)}")
        self.add("pop graphic-context")

    def text(self):
        return "\n".join(self.lines) + "\n"


def ear(d, cx, cy, r, side, fill, stroke, width, inner):
    """One rounded, slightly tilted ear on the head of radius r centred at (cx, cy)."""
    base_in = (cx + side * 0.18 * r, cy - 0.86 * r)
    base_out = (cx + side * 0.80 * r, cy - 0.50 * r)
    tip = (cx + side * 0.74 * r, cy - 1.22 * r)
    d.path(f"M {pt(*base_in)} Q {pt(cx + side * 0.45 * r, cy - 1.30 * r)} {pt(*tip)} "
           f"Q {pt(cx + side * 0.95 * r, cy - 0.95 * r)} {pt(*base_out)} Z", fill, stroke, width)
    if inner:
        d.path(f"M {pt(cx + side * 0.34 * r, cy - 0.86 * r)} Q {pt(cx + side * 0.52 * r, cy - 1.12 * r)} "
               f"{pt(cx + side * 0.70 * r, cy - 1.10 * r)} Q {pt(cx + side * 0.78 * r, cy - 0.90 * r)} "
               f"{pt(cx + side * 0.70 * r, cy - 0.70 * r)} Z", inner)


def head(d, cx, cy, r, blink=0.0, look=(0.0, 0.0), mouth="smile", tilt=0.0):
    """The character's head. blink: 0 open to 1 shut; look: pupil offset in head radii."""
    width = 0.045 * r
    d.add("push graphic-context")
    d.add(f"translate {pt(cx, cy)}")
    if tilt:
        d.add(f"rotate {fmt(tilt)}")
    for side in (-1, 1):
        ear(d, 0, 0, r, side, BRAND, BRAND_DARK, width, BRAND_LIGHT)
    d.circle(0, 0, r, BRAND, BRAND_DARK, width)
    # Lighter face patch and a shine on the crown.
    d.ellipse(0, 0.22 * r, 0.70 * r, 0.52 * r, FACE)
    d.ellipse(-0.38 * r, -0.58 * r, 0.20 * r, 0.10 * r, BRAND_LIGHT, angle=-30)
    # Eyes.
    for side in (-1, 1):
        ex, ey = side * 0.34 * r, 0.02 * r
        open_ = max(0.0, 1.0 - blink)
        if open_ > 0.15:
            ry = 0.17 * r * open_
            d.ellipse(ex + look[0] * r, ey + look[1] * r, 0.13 * r, ry, INK)
            d.circle(ex + look[0] * r - 0.045 * r, ey + look[1] * r - 0.07 * r * open_, 0.045 * r, WHITE)
        else:
            d.path(f"M {pt(ex - 0.13 * r, ey)} Q {pt(ex, ey + 0.08 * r)} {pt(ex + 0.13 * r, ey)}",
                   stroke=INK, width=0.05 * r)
    # Cheeks.
    for side in (-1, 1):
        d.ellipse(side * 0.55 * r, 0.30 * r, 0.12 * r, 0.07 * r, CHEEK)
    # Nose and mouth.
    d.ellipse(0, 0.22 * r, 0.05 * r, 0.035 * r, BRAND_DARK)
    if mouth == "open":
        d.path(f"M {pt(-0.10 * r, 0.30 * r)} Q {pt(0, 0.48 * r)} {pt(0.10 * r, 0.30 * r)} Z", INK)
    else:
        d.path(f"M {pt(-0.14 * r, 0.30 * r)} Q {pt(-0.07 * r, 0.38 * r)} {pt(0, 0.30 * r)} "
               f"Q {pt(0.07 * r, 0.38 * r)} {pt(0.14 * r, 0.30 * r)}", stroke=INK, width=0.035 * r)
    d.add("pop graphic-context")


def paw(d, cx, cy, r):
    d.ellipse(cx, cy, r, 0.78 * r, BRAND, BRAND_DARK, 0.16 * r)
    for dx in (-0.35, 0.0, 0.35):
        d.path(f"M {pt(cx + dx * r, cy - 0.55 * r)} L {pt(cx + dx * r, cy - 0.15 * r)}",
               stroke=BRAND_DARK, width=0.10 * r)


def blink_at(i, frames, at, length=3):
    """Blink amount for frame i: a shut eye in the middle of a blink starting at frame `at`."""
    k = (i - at) % frames
    return {0: 0.6, 1: 1.0, 2: 0.6}.get(k, 0.0) if k < length else 0.0


def peek_frame(i):
    """Peeking over an edge: the head bobs up and down, the right paw waves, the eyes blink."""
    w, h = PEEK["size"]
    n = PEEK["frames"]
    phase = 2 * math.pi * i / n
    d = Drawing()
    d.add(f"viewbox 0 0 {w} {h}")
    r = 104
    cx = w / 2
    cy = 178 - 14 * math.sin(phase)
    look = (0.03 * math.sin(phase), -0.02)
    head(d, cx, cy, r, blink=blink_at(i, n, 18), look=look, tilt=4 * math.sin(phase))
    # The edge it peeks over: a rounded ledge across the bottom.
    d.rounded(10, 246, w - 10, 300, 22, EDGE, EDGE_DARK, 3)
    d.rounded(10, 246, w - 10, 262, 8, WHITE)
    # Left paw rests on the ledge; the right one waves above it.
    paw(d, cx - 86, 250, 26)
    wave = math.sin(2 * phase)
    d.add("push graphic-context")
    d.add(f"translate {pt(cx + 116, 238)}")
    d.add(f"rotate {fmt(-20 + 24 * wave)}")
    d.path(f"M 0,0 L 0,-46", stroke=BRAND_DARK, width=34)
    d.path(f"M 0,0 L 0,-46", stroke=BRAND, width=27)
    paw(d, 0, -56, 26)
    d.add("pop graphic-context")
    return d.text()


def type_frame(i):
    """Typing on a laptop: paws tap in turn, the head nods a little, keys spark."""
    w, h = TYPE["size"]
    n = TYPE["frames"]
    phase = 2 * math.pi * i / n
    d = Drawing()
    d.add(f"viewbox 0 0 {w} {h}")
    cx = w / 2
    # Body behind the laptop.
    d.ellipse(cx, 560, 250, 210, BRAND, BRAND_DARK, 10)
    d.ellipse(cx, 600, 150, 140, FACE)
    # Head, looking down at the screen.
    bob = 8 * math.sin(2 * phase)
    head(d, cx, 290 + bob, 210, blink=blink_at(i, n, 14), look=(0.0, 0.06),
         mouth="open" if (i // 6) % 2 else "smile", tilt=3 * math.sin(phase))
    # Laptop: the lid seen from behind, then the base.
    d.path(f"M {pt(cx - 270, 690)} L {pt(cx - 230, 470)} L {pt(cx + 230, 470)} L {pt(cx + 270, 690)} Z",
           LAPTOP, LAPTOP_DARK, 8)
    d.circle(cx, 585, 34, WHITE)
    d.circle(cx, 585, 18, BRAND_LIGHT)
    d.rounded(cx - 330, 680, cx + 330, 730, 20, LAPTOP, LAPTOP_DARK, 8)
    # Paws tapping in turn, four taps a loop each.
    for side, offset in ((-1, 0.0), (1, math.pi)):
        lift = max(0.0, math.sin(4 * phase + offset))
        paw(d, cx + side * 150, 668 - 34 * lift, 44)
    # Little sparks over the keys on the downbeat.
    spark = (i % 6) / 6
    if spark < 0.5:
        for k, (sx, sy) in enumerate(((cx - 250, 600), (cx + 250, 590), (cx - 40, 440))):
            s = 18 + 10 * spark + 4 * k
            d.path(f"M {pt(sx - s, sy)} L {pt(sx + s, sy)} M {pt(sx, sy - s)} L {pt(sx, sy + s)}",
                   stroke=BRAND_LIGHT, width=8)
    return d.text()


def icon_drawing(size, template=False, tile=False):
    """The head alone, filling a square of `size`. template: black silhouette; tile: on a rounded square."""
    d = Drawing()
    d.add(f"viewbox 0 0 {size} {size}")
    s = size / 96.0
    if tile:
        d.rounded(4 * s, 4 * s, 92 * s, 92 * s, 20 * s, FACE, BRAND_LIGHT, 2 * s)
        head(d, 48 * s, 55 * s, 28 * s)
        return d.text()
    if template:
        d.add("push graphic-context")
        d.add(f"translate {pt(48 * s, 55 * s)}")
        for side in (-1, 1):
            ear(d, 0, 0, 36 * s, side, "black", "black", 1.5 * s, None)
        d.circle(0, 0, 36 * s, "black")
        d.add("pop graphic-context")
        return d.text()
    head(d, 48 * s, 55 * s, 36 * s)
    return d.text()


def template_holes(size):
    """The eyes and mouth cut out of the template silhouette."""
    d = Drawing()
    d.add(f"viewbox 0 0 {size} {size}")
    s = size / 96.0
    r = 36 * s
    cx, cy = 48 * s, 55 * s
    for side in (-1, 1):
        d.ellipse(cx + side * 0.36 * r, cy + 0.02 * r, 0.14 * r, 0.19 * r, "black")
    d.path(f"M {pt(cx - 0.18 * r, cy + 0.32 * r)} Q {pt(cx - 0.09 * r, cy + 0.44 * r)} {pt(cx, cy + 0.32 * r)} "
           f"Q {pt(cx + 0.09 * r, cy + 0.44 * r)} {pt(cx + 0.18 * r, cy + 0.32 * r)}", stroke="black", width=0.08 * r)
    return d.text()


PNG_CLEAN = ["-strip", "-define", "png:exclude-chunks=date,time"]


def run(args):
    subprocess.run(args, check=True)


def render(mvg_text, size, out_png, workdir, name):
    """Renders one MVG drawing onto a transparent canvas of size (w, h)."""
    # Kept beside the frames for looking into; the drawing goes on the command line, since
    # Debian's ImageMagick policy refuses "@file" arguments.
    with open(os.path.join(workdir, name + ".mvg"), "w", encoding="ascii") as f:
        f.write(mvg_text)
    w, h = size
    run(["convert", "-size", f"{w}x{h}", "xc:none", "-draw", mvg_text] + PNG_CLEAN + ["PNG32:" + out_png])


def animation(frame_fn, spec, out_webp, workdir, name, quality):
    frames = []
    for i in range(spec["frames"]):
        png = os.path.join(workdir, f"{name}-{i:02d}.png")
        render(frame_fn(i), spec["size"], png, workdir, f"{name}-{i:02d}")
        frames.append(png)
    args = ["img2webp", "-loop", "0", "-kmax", "8", "-lossy", "-q", str(quality), "-m", "6", "-d", str(FRAME_MS)]
    run(args + frames + ["-o", out_webp])


def icon(out_png, size, workdir, name, template=False, tile=False):
    big = size * ICON_OVERSAMPLE
    src = os.path.join(workdir, name + "-big.png")
    render(icon_drawing(big, template=template, tile=tile), (big, big), src, workdir, name)
    if template:
        holes = os.path.join(workdir, name + "-holes.png")
        render(template_holes(big), (big, big), holes, workdir, name + "-holes")
        cut = os.path.join(workdir, name + "-cut.png")
        run(["convert", src, holes, "-compose", "DstOut", "-composite"] + PNG_CLEAN + ["PNG32:" + cut])
        src = cut
    resize = ["-filter", "Lanczos", "-resize", f"{size}x{size}"]
    if template:
        # Black only: the colour channels are zero, the shape lives in alpha.
        run(["convert", src] + resize + ["-channel", "RGB", "-evaluate", "set", "0", "+channel"]
            + PNG_CLEAN + ["-define", "png:color-type=4", "PNG:" + out_png])
    else:
        run(["convert", src] + resize + PNG_CLEAN + ["PNG32:" + out_png])


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--out", default=root, help="root of the tree to write (default: the project)")
    args = parser.parse_args(argv)

    for tool in ("convert", "img2webp"):
        if not shutil.which(tool):
            sys.exit(f"make_artwork: {tool} not found (scripts/setup installs imagemagick and webp)")

    assets = os.path.join(args.out, "assets")
    icons = os.path.join(args.out, "resources", "icons")
    os.makedirs(assets, exist_ok=True)
    os.makedirs(icons, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="sivra-artwork-") as work:
        animation(peek_frame, PEEK, os.path.join(assets, "sivra-mascot-peek.webp"), work, "peek", 80)
        animation(type_frame, TYPE, os.path.join(assets, "sivra-mascot-type.webp"), work, "type", 70)
        icon(os.path.join(assets, "tray-icon.png"), 96, work, "tray")
        icon(os.path.join(assets, "tray-icon-template.png"), 88, work, "template", template=True)
        for size in PROGRAM_ICON_SIZES:
            icon(os.path.join(icons, f"sivra-{size}.png"), size, work, f"program-{size}", tile=True)

    for path in sorted([os.path.join(assets, n) for n in os.listdir(assets) if n.endswith((".webp", ".png"))]
                       + [os.path.join(icons, n) for n in os.listdir(icons)]):
        print(f"{os.path.getsize(path):>9,}  {os.path.relpath(path, args.out)}")


if __name__ == "__main__":
    main()
