#!/usr/bin/python3
"""python3-serial's RFC 2217 client against varnel-devsim --rfc2217.

Resets the device into its bootloader with RTS and DTR, activates it, asks GET ID, writes four
bytes (two of them 0xFF) into flash, reads them back with the erased bytes after them, then resets
it into the application, which ignores the activation byte. Prints one line per step:
NAME HEX-BYTES-RECEIVED.

    pyserial_client.py rfc2217://127.0.0.1:PORT
"""
import sys
import time

import serial


def xor(data):
    result = 0
    for b in data:
        result ^= b
    return result


def command(port, code, *frames):
    """Sends a command code and its frames, each followed by reading its acknowledge."""
    port.write(bytes([code, code ^ 0xFF]))
    answers = port.read(1)
    for frame in frames:
        port.write(frame)
        answers += port.read(1)
    return answers


def reset(port, bootloader):
    port.dtr = bootloader  # BOOT0
    port.rts = False       # hold in reset
    time.sleep(0.1)
    port.rts = True        # release
    time.sleep(0.1)


def main():
    port = serial.serial_for_url(sys.argv[1], baudrate=115200, parity=serial.PARITY_EVEN,
                                 timeout=1)
    reset(port, True)
    port.write(b"\x7f")
    print("activate", port.read(1).hex())
    print("get-id", (command(port, 0x02) + port.read(4)).hex())
    address = bytes([0x08, 0x00, 0x00, 0x00])
    data = bytes([0x03, 0x5A, 0xFF, 0x00, 0xFF])  # N-1, then four bytes
    write = command(port, 0x31, address + bytes([xor(address)]), data + bytes([xor(data)]))
    print("write", write.hex())
    read = command(port, 0x11, address + bytes([xor(address)]), bytes([7, 7 ^ 0xFF]))
    print("read", (read + port.read(8)).hex())
    reset(port, False)
    port.write(b"\x7f")
    print("application", port.read(1).hex())
    port.close()


if __name__ == "__main__":
    main()
