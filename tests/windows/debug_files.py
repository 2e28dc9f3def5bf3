#!/usr/bin/env python3
"""Each shipped image is stripped and names its debug file: no DWARF section
is left in the image, its .gnu_debuglink names <image>.debug with that file's
CRC-32, the debug file holds the DWARF, and addr2line, given the stripped image
alone, turns an address of the image into the function and source line that
the debug file records (for a DLL an exported entry point's address, read from
the image's own export table).

usage: debug_files.py OBJDUMP OBJCOPY NM ADDR2LINE SOURCE_DIR IMAGE..."""
import os
import re
import subprocess
import sys
import tempfile
import zlib

# An address to resolve in each image: (image, symbol whose address is taken, source file it is defined in).
# DLLs: an export, by its export-table name; the program: main, by the debug file's symbol table.
PROBES = {
    "Status.Acquisition.dll": ("InitDriver", "driver/entry_points.cpp"),
    "RtRixApiV05.02.dll": ("_ZN8CRixNode11InitLibraryEPKw", "host/src/library_lifetime.cpp"),
    "status-host.exe": ("main", "app/main.cpp"),
}


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def sections(objdump, path):
    return re.findall(r"^\s*\d+\s+(\S+)\s", run(objdump, "-h", path), re.M)


def debuglink(objcopy, image):
    """(file name, CRC-32) of the image's .gnu_debuglink section."""
    with tempfile.TemporaryDirectory() as folder:
        dumped = os.path.join(folder, "link")
        subprocess.run([objcopy, "--dump-section", f".gnu_debuglink={dumped}", image, os.path.join(folder, "copy")],
                       check=True, capture_output=True)
        data = open(dumped, "rb").read()
    name = data[:data.index(b"\0")].decode()
    return name, int.from_bytes(data[-4:], "little")


def symbol_address(objdump, nm, image, debug_file, symbol):
    """The address of `symbol`: the export table's entry for a DLL, else the debug file's symbol table."""
    text = run(objdump, "-p", image)
    image_base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", text, re.M).group(1), 16)
    names = re.search(r"\[Ordinal/Name Pointer\] Table\n(.*?)(?:\n\n|\Z)", text, re.S)
    if names:
        for ordinal, name in re.findall(r"\[\s*(\d+)\]\s+(\S+)", names.group(1)):
            if name == symbol:
                rvas = dict(re.findall(r"\[\s*(\d+)\] \+base\[\s*\d+\]\s+([0-9a-fA-F]+) Export RVA", text))
                return image_base + int(rvas[ordinal], 16)
    for address, name in re.findall(r"^([0-9a-fA-F]+) [Tt] _?(\S+)$", run(nm, debug_file),
                                    re.M):
        if name == symbol:
            return int(address, 16)
    return None


def main():
    objdump, objcopy, nm, addr2line, source_dir = sys.argv[1:6]
    failures = []
    for image in sys.argv[6:]:
        file = os.path.basename(image)
        debug_file = image + ".debug"
        left = [s for s in sections(objdump, image) if s.startswith(".debug_")]
        if left:
            failures.append(f"{file}: not stripped, it holds {left}")
        if ".gnu_debuglink" not in sections(objdump, image):
            failures.append(f"{file}: no .gnu_debuglink section")
            continue
        name, crc = debuglink(objcopy, image)
        if name != file + ".debug":
            failures.append(f"{file}: its debug link names {name!r}, not {file}.debug")
        if not os.path.exists(debug_file):
            failures.append(f"{file}: {debug_file} is missing")
            continue
        actual_crc = zlib.crc32(open(debug_file, "rb").read())
        if crc != actual_crc:
            failures.append(f"{file}: the debug link's CRC {crc:08x} is not that of {name} ({actual_crc:08x})")
        debug_sections = sections(objdump, debug_file)
        if ".debug_info" not in debug_sections or ".debug_line" not in debug_sections:
            failures.append(f"{file}.debug: no DWARF ({debug_sections})")
        symbol, source = PROBES[file]
        address = symbol_address(objdump, nm, image, debug_file, symbol)
        if address is None:
            failures.append(f"{file}: {symbol} not found")
            continue
        # The stripped image alone: addr2line follows the debug link to the file beside it.
        function, line = run(addr2line, "-f", "-e", image, hex(address)).splitlines()[:2]
        expected = os.path.join(source_dir, source)
        print(f"{file}: {hex(address)} is {function} at {line}")
        if not function.lstrip("_").startswith(symbol.lstrip("_")) or not line.startswith(expected + ":"):
            failures.append(f"{file}: {hex(address)} resolved to {function} at {line}, not {symbol} in {expected}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
