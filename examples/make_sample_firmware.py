#!/usr/bin/env python3
"""Writes sample_firmware.hex: a small firmware image for a Varnel device (Cortex-M3 at
0x08000000): a vector table, Thumb-like code and a constant table in a second region.

The bytes are deterministic, so the committed file can always be regenerated:
    python3 examples/make_sample_firmware.py examples/sample_firmware.hex
"""
import struct
import sys

FLASH = 0x08000000
STACK_TOP = 0x20010000
CODE = FLASH + 0x150          # code right after the 84-entry vector table
TABLE = FLASH + 0x4000        # a constant table in page 8


def vector_table():
    handler = CODE | 1        # Thumb bit
    default = (CODE + 0x40) | 1
    words = [STACK_TOP, handler] + [default] * 14 + [default] * 68
    return b"".join(struct.pack("<I", w) for w in words)


def code(size):
    # A repeating sequence of plausible Thumb-2 instructions with varying immediates.
    out = bytearray()
    i = 0
    while len(out) < size:
        out += struct.pack("<HH", 0xF240 | (i & 0xF), (i * 37) & 0x0FFF)  # movw
        out += struct.pack("<H", 0x6800 | (i & 0x3F))                    # ldr
        out += struct.pack("<H", 0x3001 + (i & 0x7))                     # adds
        out += struct.pack("<H", 0x4770 if i % 16 == 15 else 0xBF00)     # bx lr / nop
        i += 1
    return bytes(out[:size])


def table(size):
    return bytes((x * 29 + (x >> 8) * 3) & 0xFF for x in range(size))


def hex_records(address, data):
    lines = []
    upper = None
    for offset in range(0, len(data), 16):
        at = address + offset
        if at >> 16 != upper:
            upper = at >> 16
            lines.append(record(0, 4, struct.pack(">H", upper)))
        lines.append(record(at & 0xFFFF, 0, data[offset:offset + 16]))
    return lines


def record(address, kind, payload):
    body = bytes([len(payload), address >> 8, address & 0xFF, kind]) + payload
    checksum = (-sum(body)) & 0xFF
    return ":" + body.hex().upper() + "%02X" % checksum


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else "sample_firmware.hex"
    lines = []
    first = vector_table()
    first += b"\xFF" * (CODE - FLASH - len(first))
    first += code(6 * 1024)
    lines += hex_records(FLASH, first)
    lines += hex_records(TABLE, table(1536))
    lines.append(record(0, 5, struct.pack(">I", CODE | 1)))
    lines.append(":00000001FF")
    with open(target, "w", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
