#!/usr/bin/env python3
"""Writes images/busy.gif: the busy spinner of the running pages (12 dots, 12 frames).

Plain Python (no imaging library): a small GIF89a encoder with LZW compression.
Run from this folder: python3 make_busy_gif.py
"""
import math
import struct

SIZE = 64
DOTS = 12
LEVELS = 8  # brightness steps of the trail


def palette():
    # index 0: transparent background; 1..LEVELS: from dim to bright orange-red.
    cols = [(0, 0, 0)]
    for i in range(LEVELS):
        t = (i + 1) / LEVELS
        cols.append((int(60 + 195 * t), int(60 + 40 * t), int(60 - 30 * t)))
    while len(cols) < 16:
        cols.append((0, 0, 0))
    return cols


def frame(step):
    px = [0] * (SIZE * SIZE)
    c = SIZE / 2
    for d in range(DOTS):
        age = (step - d) % DOTS
        level = max(1, LEVELS - age * LEVELS // DOTS)
        a = 2 * math.pi * d / DOTS - math.pi / 2
        cx, cy = c + 22 * math.cos(a), c + 22 * math.sin(a)
        r = 4.5
        for y in range(int(cy - r - 1), int(cy + r + 2)):
            for x in range(int(cx - r - 1), int(cx + r + 2)):
                if 0 <= x < SIZE and 0 <= y < SIZE and (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    px[y * SIZE + x] = level
    return px


def lzw(data, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    table = {bytes([i]): i for i in range(clear)}
    next_code, size = end + 1, min_size + 1
    out, bits, nbits = bytearray(), 0, 0

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    emit(clear)
    w = b""
    for p in data:
        wc = w + bytes([p])
        if wc in table:
            w = wc
            continue
        emit(table[w])
        if next_code < 4096:
            table[wc] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {bytes([i]): i for i in range(clear)}
            next_code, size = end + 1, min_size + 1
        w = bytes([p])
    if w:
        emit(table[w])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def main():
    pal = palette()
    g = bytearray(b"GIF89a")
    g += struct.pack("<HHBBB", SIZE, SIZE, 0xF3, 0, 0)  # global table of 16 colours
    for r, gr, b in pal:
        g += bytes([r, gr, b])
    g += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for step in range(DOTS):
        g += b"\x21\xF9\x04\x09" + struct.pack("<H", 8) + b"\x00\x00"  # 80 ms, transparent index 0
        g += b"\x2C" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
        data = lzw(frame(step), 4)
        g += bytes([4])
        for i in range(0, len(data), 255):
            chunk = data[i:i + 255]
            g += bytes([len(chunk)]) + chunk
        g += b"\x00"
    g += b"\x3B"
    with open("images/busy.gif", "wb") as f:
        f.write(g)


if __name__ == "__main__":
    main()
