#!/usr/bin/env python3
"""Sets IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP and IMAGE_FILE_NET_RUN_FROM_SWAP on a Windows program.

The program reads its own bytes while it runs (the package inside it is unpacked from them):
started from a USB stick or a share, Windows then copies it to the swap file first, so that a
dropped connection cannot take those bytes away. GNU ld has no switch for the two flags, so
they are set in the COFF header after the link.

    set_pe_flags.py PROGRAM
"""
import struct
import sys

REMOVABLE_RUN_FROM_SWAP = 0x0400
NET_RUN_FROM_SWAP = 0x0800


def main(path):
    with open(path, "r+b") as program:
        header = program.read(0x40)
        if header[:2] != b"MZ":
            sys.exit(f"{path}: not a Windows program")
        (pe,) = struct.unpack_from("<I", header, 0x3C)
        program.seek(pe)
        if program.read(4) != b"PE\0\0":
            sys.exit(f"{path}: no PE header")
        at = pe + 4 + 18  # Machine, NumberOfSections, TimeDateStamp, symbols (4+4), SizeOfOptionalHeader
        program.seek(at)
        (flags,) = struct.unpack("<H", program.read(2))
        program.seek(at)
        program.write(struct.pack("<H", flags | REMOVABLE_RUN_FROM_SWAP | NET_RUN_FROM_SWAP))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
