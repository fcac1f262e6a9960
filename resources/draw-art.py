#!/usr/bin/env python3
"""Draws the application's art and writes it in the formats the resources need.

    resources/draw-art.py [OUTPUT_DIR]     (default: the folder of this script)

Writes Corvanta.ico (eight square images, 16 to 128 pixels, 32 bits per pixel, with
alpha) and banner.bmp (300 x 122, 24 bits per pixel, uncompressed). ImageMagick draws
the pictures; the file formats are written here byte by byte, so that what lands in
the executable does not depend on ImageMagick's choice of encodings.

Change the drawing below and run the script again; commit the script and its output.
"""
import os
import struct
import subprocess
import sys

ICON_SIZES = (16, 24, 32, 48, 64, 72, 96, 128)
BANNER_WIDTH, BANNER_HEIGHT = 300, 122

FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
FONT_BOOK = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

NAVY = "#0b2545"
DEEP = "#13315c"
TEAL = "#1fa2a8"
MINT = "#8de4d8"
CHIP = "#f4f7fb"


def magick(args, width, height):
    """Runs convert with args whose last step is the picture; returns RGBA rows, top first."""
    out = subprocess.run(["convert", *args, "-depth", "8", "rgba:-"], check=True,
                         stdout=subprocess.PIPE).stdout
    if len(out) != width * height * 4:
        raise SystemExit(f"convert gave {len(out)} bytes for {width}x{height}")
    stride = width * 4
    return [out[y * stride:(y + 1) * stride] for y in range(height)]


def chip_drawing(size):
    """ImageMagick drawing primitives for the icon's chip, scaled to a square of size."""
    s = size / 256.0

    def r(v):
        return round(v * s, 2)

    prims = [f"fill {CHIP}", "stroke none"]
    # Pins on all four sides.
    for i in range(4):
        p = 84 + i * 26
        prims += [
            f"rectangle {r(p)},{r(50)} {r(p + 12)},{r(74)}",
            f"rectangle {r(p)},{r(182)} {r(p + 12)},{r(206)}",
            f"rectangle {r(50)},{r(p)} {r(74)},{r(p + 12)}",
            f"rectangle {r(182)},{r(p)} {r(206)},{r(p + 12)}",
        ]
    prims.append(f"roundrectangle {r(70)},{r(70)} {r(186)},{r(186)} {r(14)},{r(14)}")
    # An arrow going down into a bar: data written into the chip's flash.
    prims += [
        f"fill {TEAL}",
        f"rectangle {r(116)},{r(88)} {r(140)},{r(126)}",
        f"polygon {r(98)},{r(124)} {r(158)},{r(124)} {r(128)},{r(156)}",
        f"rectangle {r(94)},{r(160)} {r(162)},{r(170)}",
    ]
    return prims


def icon_rgba(size):
    """The icon at one size: a rounded tile with a gradient and the chip on it."""
    big = 256
    drawing = chip_drawing(big)
    args = [
        "-size", f"{big}x{big}", "-define", "gradient:angle=135", f"gradient:{TEAL}-{NAVY}",
        "(", "-size", f"{big}x{big}", "xc:none", "-fill", "white",
        "-draw", "roundrectangle 8,8 247,247 52,52", ")",
        "-compose", "DstIn", "-composite", "-compose", "Over",
        "-draw", " ".join(drawing),
        "-filter", "Lanczos", "-resize", f"{size}x{size}",
    ]
    return magick(args, size, size)


def banner_rgba():
    """The banner: a dark gradient with faint circuit traces, the chip and the name."""
    w, h = BANNER_WIDTH, BANNER_HEIGHT
    traces = []
    for y, x0, x1 in ((22, 150, 292), (38, 190, 292), (96, 150, 260), (108, 120, 292)):
        traces.append(f"line {x0},{y} {x1},{y}")
        traces.append(f"circle {x1},{y} {x1 + 2.5},{y}")
    chip = 84
    args = [
        "-size", f"{w}x{h}", "-define", "gradient:direction=East", f"gradient:{NAVY}-{DEEP}",
        "(", "-size", f"{w}x{h}", "radial-gradient:#1fa2a855-#1fa2a800",
        "-geometry", "-90+0", ")", "-composite",
        "-stroke", "#1fa2a84d", "-strokewidth", "1.2", "-fill", "none",
        "-draw", " ".join(traces), "-stroke", "none",
        "(", "-background", "none", "-size", "256x256", "xc:none",
        "-draw", " ".join(chip_drawing(256)), "-resize", f"{chip}x{chip}", ")",
        "-geometry", f"+14+{(h - chip) // 2}", "-composite",
        "-font", FONT_BOLD, "-pointsize", "34", "-fill", "white",
        "-annotate", "+110+62", "Corvanta",
        "-font", FONT_BOOK, "-pointsize", "12.5", "-fill", MINT,
        "-annotate", "+112+84", "BDM Flash Programmer",
        "-fill", TEAL, "-draw", "rectangle 112,92 182,94",
        "-background", NAVY, "-flatten",
    ]
    return magick(args, w, h)


def bmp_bytes(rows, width, height):
    """A Windows bitmap file: BITMAPINFOHEADER, 24 bits per pixel, bottom-up, no compression."""
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for x in range(width):
            r, g, b, _ = row[x * 4:x * 4 + 4]
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        pixels += line
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def icon_image_bytes(rows, size):
    """One icon image: a 32-bit DIB (double height for the mask) with its AND mask."""
    xor = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(rows):
        bits = 0
        line = bytearray()
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            xor += bytes((b, g, r, a))
            bits = (bits << 1) | (1 if a == 0 else 0)
            if x % 8 == 7:
                line.append(bits)
                bits = 0
        if size % 8:
            line.append(bits << (8 - size % 8))
        line += b"\0" * (mask_stride - len(line))
        mask += line
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return info + xor + mask


def ico_bytes(images):
    """An .ico file: ICONDIR, one ICONDIRENTRY per image, then the images."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = bytearray()
    data = bytearray()
    for size, image in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def write(path, content):
    with open(path, "wb") as f:
        f.write(content)
    print(f"wrote {path} ({len(content)} bytes)")


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    images = [(size, icon_image_bytes(icon_rgba(size), size)) for size in ICON_SIZES]
    write(os.path.join(out_dir, "Corvanta.ico"), ico_bytes(images))
    write(os.path.join(out_dir, "banner.bmp"), bmp_bytes(banner_rgba(), BANNER_WIDTH, BANNER_HEIGHT))


if __name__ == "__main__":
    main()
