#!/usr/bin/env python3
"""Writes the sample firmware that `make demo` packs: sample-flash.s19 (about 54 KiB of
program code, constants and the vector table in the program flash) and sample-eeprom.s19
(a little calibration data). Deterministic: run it again and the files come out the same.

Addresses are the target's global addresses: flash 0x7E0000..0x7FFFFF, EEPROM
0x100000..0x101FFF."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class XorShift32:
    """A fixed generator, so the output does not depend on Python's own."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x

    def byte(self):
        return self.next() >> 24

    def below(self, n):
        return self.next() % n


def program_code(rng, base, size):
    """Bytes shaped like 16-bit MCU code: short instruction sequences ending in returns."""
    # (opcode bytes, operand byte count)
    patterns = [([0x86], 1), ([0xC6], 1), ([0xCC], 2), ([0xCE], 2), ([0xCD], 2), ([0x7A], 2),
                ([0x7B], 2), ([0x5A], 1), ([0x5B], 1), ([0x16], 2), ([0x26], 1), ([0x27], 1),
                ([0x20], 1), ([0x18, 0x0B], 3), ([0x1C], 3), ([0x1D], 3), ([0x87], 0), ([0x08], 0),
                ([0x09], 0), ([0x34], 0), ([0x30], 0), ([0xA7], 0)]
    code = bytearray()
    while len(code) < size:
        for _ in range(4 + rng.below(28)):
            opcode, operands = patterns[rng.below(len(patterns))]
            code += bytes(opcode)
            if operands == 2 and opcode[0] in (0x16, 0xCD):  # calls and pointers into the code
                target = base + rng.below(size)
                code += bytes([(target >> 8) & 0xFF, target & 0xFF])
            else:
                code += bytes(rng.byte() for _ in range(operands))
        code.append(0x3D)  # return
    return bytes(code[:size])


def constants(rng):
    text = b"Corvanta sample firmware 1.0\x00(c) sample data, not a real product\x00"
    table = bytes((i * i * 7 + 3) & 0xFF for i in range(256))  # a lookup table
    gains = bytes(rng.byte() for _ in range(512))
    return text + bytes(64 - len(text) % 64) + table + gains


def vectors(entry, handlers):
    out = bytearray()
    for i in range(120):  # 120 vectors of 16 bits at the top of the flash
        target = entry if i == 119 else handlers[i % len(handlers)]
        out += bytes([(target >> 8) & 0xFF, target & 0xFF])
    return bytes(out)


def calibration(rng):
    header = b"CVCAL\x01\x00\x10"
    values = bytes(rng.byte() for _ in range(248))
    return header + values


def s_record(kind, address, data):
    address_bytes = {"0": 2, "1": 2, "2": 3, "3": 4, "5": 2, "8": 3, "9": 2}[kind]
    body = address.to_bytes(address_bytes, "big") + data
    count = len(body) + 1
    checksum = ~(count + sum(body)) & 0xFF
    return "S%s%02X%s%02X" % (kind, count, body.hex().upper(), checksum)


def write_s19(path, name, pieces, entry):
    lines = [s_record("0", 0, name.encode())]
    records = 0
    for address, data in pieces:
        for i in range(0, len(data), 32):
            chunk = data[i:i + 32]
            if chunk == b"\xff" * len(chunk):
                continue
            lines.append(s_record("2", address + i, chunk))
            records += 1
    lines.append(s_record("5", records, b""))
    lines.append(s_record("8", entry, b""))
    with open(path, "w", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def main():
    rng = XorShift32(0xC0BA17A)
    code_base = 0x7F0000
    code = program_code(rng, code_base & 0xFFFF, 0xD000)  # 52 KiB
    handlers = [code_base + 0x40 * (i + 1) for i in range(12)]
    flash = [(code_base, code), (0x7FD000, constants(rng)),
             (0x7FFF10, vectors(code_base & 0xFFFF, [h & 0xFFFF for h in handlers]))]
    eeprom = [(0x100000, calibration(rng)), (0x100400, b"SN 0001-2026\x00" + bytes(range(51)))]
    write_s19(os.path.join(HERE, "sample-flash.s19"), "sample-flash", flash, code_base)
    write_s19(os.path.join(HERE, "sample-eeprom.s19"), "sample-eeprom", eeprom, 0x100000)
    return 0


if __name__ == "__main__":
    sys.exit(main())
