#!/usr/bin/env python3
"""Writes images/BvdInstFB_50.ico: the program's icon (a red tile with "FB" and a "5").

Plain Python (no imaging library): 32-bit BGRA DIB entries at 16, 32, 48 and 64 pixels.
Run from this folder: python3 make_icon.py
"""
import struct

SIZES = (16, 32, 48, 64)
# 5x7 glyphs, one string per row.
GLYPHS = {
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
}
TILE = (0x1A, 0x1A, 0x8B)  # BGR: dark red
INK = (0xFF, 0xFF, 0xFF)
ACCENT = (0x30, 0xB0, 0xF0)  # BGR: orange


def pixels(size):
    px = [[None] * size for _ in range(size)]
    radius = max(2, size // 6)
    for y in range(size):
        for x in range(size):
            dx = max(radius - x, x - (size - 1 - radius), 0)
            dy = max(radius - y, y - (size - 1 - radius), 0)
            if dx * dx + dy * dy <= radius * radius:
                px[y][x] = TILE
    cell = max(1, size // 16)

    def draw(text, left, top, colour):
        for i, ch in enumerate(text):
            for r, row in enumerate(GLYPHS[ch]):
                for c, bit in enumerate(row):
                    if bit == "1":
                        for yy in range(cell):
                            for xx in range(cell):
                                x = left + (i * 6 + c) * cell + xx
                                y = top + r * cell + yy
                                if 0 <= x < size and 0 <= y < size:
                                    px[y][x] = colour

    width = 11 * cell
    draw("FB", (size - width) // 2, size // 8, INK)
    draw("5", (size - 5 * cell) // 2, size // 8 + 8 * cell, ACCENT)
    return px


def dib(size):
    px = pixels(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for y in reversed(range(size)):  # bottom-up rows
        for x in range(size):
            p = px[y][x]
            colour += bytes((*p, 255)) if p else bytes(4)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(size)):
        row = bytearray(mask_row)
        for x in range(size):
            if px[y][x] is None:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(colour) + bytes(mask)


def main():
    images = [dib(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(SIZES))
    offset = 6 + 16 * len(SIZES)
    for s, img in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    out += b"".join(images)
    with open("images/BvdInstFB_50.ico", "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
