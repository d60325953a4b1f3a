#!/usr/bin/python3
"""Draws the program's icons into Release/ (run from this directory).

The PNGs are committed; run this again only when a picture should change.
Needs Pillow. Everything is drawn with plain shapes at 4x size and scaled
down, so the output is deterministic.
"""
from PIL import Image, ImageDraw

SCALE = 4


def canvas(size):
    return Image.new("RGBA", (size * SCALE, size * SCALE), (0, 0, 0, 0))


def finish(img, size, name):
    img.resize((size, size), Image.LANCZOS).save(f"Release/{name}", optimize=False)


def box(*coords):
    return [c * SCALE for c in coords]


def open_icon():
    img = canvas(32)
    d = ImageDraw.Draw(img)
    # Folder back with tab, then the open front leaf.
    d.polygon(box(2, 8, 12, 8, 14, 11, 28, 11, 28, 26, 2, 26), fill=(196, 140, 32, 255), outline=(120, 80, 10, 255))
    d.polygon(box(6, 14, 31, 14, 27, 27, 2, 27), fill=(250, 204, 80, 255), outline=(150, 100, 20, 255))
    finish(img, 32, "open.png")


def save_icon():
    img = canvas(32)
    d = ImageDraw.Draw(img)
    # A floppy disk: body, metal shutter, label.
    d.rounded_rectangle(box(3, 3, 29, 29), radius=2 * SCALE, fill=(40, 70, 150, 255), outline=(20, 35, 90, 255), width=SCALE)
    d.rectangle(box(9, 4, 23, 12), fill=(205, 210, 220, 255))
    d.rectangle(box(18, 5, 21, 11), fill=(40, 70, 150, 255))
    d.rectangle(box(7, 17, 25, 28), fill=(250, 250, 245, 255))
    for y in (20, 23, 26):
        d.line(box(9, y, 23, y), fill=(150, 160, 180, 255), width=SCALE // 2)
    finish(img, 32, "save.png")


def exit_icon():
    img = canvas(32)
    d = ImageDraw.Draw(img)
    # A door frame with an arrow leaving it.
    d.rectangle(box(4, 3, 18, 29), fill=(150, 95, 60, 255), outline=(80, 45, 25, 255), width=SCALE)
    d.ellipse(box(14, 15, 16, 17), fill=(240, 210, 90, 255))
    d.rectangle(box(15, 14, 25, 18), fill=(200, 30, 30, 255))
    d.polygon(box(24, 10, 31, 16, 24, 22), fill=(200, 30, 30, 255))
    finish(img, 32, "Exit.png")


def nucleus(d, cx, cy, rx, ry, fill, rim):
    d.ellipse(box(cx - rx, cy - ry, cx + rx, cy + ry), fill=fill, outline=rim, width=SCALE)


def logo_icon():
    img = canvas(64)
    d = ImageDraw.Draw(img)
    # Three fluorescent nuclei on a dark round field, one outlined as segmented.
    d.ellipse(box(1, 1, 63, 63), fill=(12, 20, 40, 255))
    nucleus(d, 24, 26, 13, 11, (40, 200, 80, 255), (20, 120, 40, 255))
    nucleus(d, 42, 38, 11, 13, (60, 230, 110, 255), (20, 120, 40, 255))
    nucleus(d, 22, 46, 8, 7, (30, 170, 70, 255), (20, 120, 40, 255))
    d.ellipse(box(29, 23, 55, 53), outline=(255, 255, 255, 255), width=2 * SCALE)
    finish(img, 64, "Tessaly.png")


def about_icon():
    img = canvas(32)
    d = ImageDraw.Draw(img)
    # An information sign: blue disc with a white "i".
    d.ellipse(box(1, 1, 31, 31), fill=(60, 90, 200, 255), outline=(30, 50, 130, 255), width=SCALE)
    d.ellipse(box(14, 6, 18, 10), fill=(255, 255, 255, 255))
    d.rectangle(box(14, 13, 18, 25), fill=(255, 255, 255, 255))
    d.rectangle(box(12, 24, 20, 26), fill=(255, 255, 255, 255))
    finish(img, 32, "about-con.png")


if __name__ == "__main__":
    open_icon()
    save_icon()
    exit_icon()
    logo_icon()
    about_icon()
