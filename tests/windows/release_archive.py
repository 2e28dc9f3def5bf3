#!/usr/bin/env python3
"""The release archive as ./dev package windows makes it (CPack, ZIP): one top
folder named after the version, holding exactly the three images as built,
their debug files, the documentation and SHA256SUMS; every checksum in
SHA256SUMS, and the archive's own in <archive>.sha256, is right.

usage: release_archive.py CPACK_CONFIG BIN_DIR SOURCE_DIR VERSION"""
import glob
import hashlib
import os
import subprocess
import sys
import tempfile
import zipfile

IMAGES = ["Status.Acquisition.dll", "RtRixApiV05.02.dll", "status-host.exe"]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def expected_members(source_dir):
    members = set(IMAGES) | {image + ".debug" for image in IMAGES} | {"README.md", "SHA256SUMS"}
    for path in glob.glob(os.path.join(source_dir, "docs", "*.md")):
        members.add("docs/" + os.path.basename(path))
    for folder, _, files in os.walk(os.path.join(source_dir, "docs", "examples")):
        for name in files:
            members.add(os.path.relpath(os.path.join(folder, name), source_dir).replace(os.sep, "/"))
    return members


def main():
    config, bin_dir, source_dir, version = sys.argv[1:5]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        made = subprocess.run(["cpack", "--config", config, "-B", work], capture_output=True, text=True)
        if made.returncode != 0:
            print(made.stdout, made.stderr)
            print("FAILED: cpack")
            return 1
        top = f"status-acquisition-{version}-win32"
        archive = os.path.join(work, top + ".zip")
        if not os.path.exists(archive):
            print(f"FAILED: no {top}.zip in {sorted(os.listdir(work))}")
            return 1
        data = open(archive, "rb").read()
        beside = open(archive + ".sha256").read().split()
        if beside[:2] != [sha256(data), top + ".zip"]:
            failures.append(f"{top}.zip.sha256 says {beside[:2]}, the archive's SHA-256 is {sha256(data)}")
        with zipfile.ZipFile(archive) as zipped:
            contents = {}
            for info in zipped.infolist():
                if info.is_dir():
                    continue
                if not info.filename.startswith(top + "/"):
                    failures.append(f"{info.filename} is outside the top folder {top}/")
                    continue
                contents[info.filename[len(top) + 1:]] = zipped.read(info)
    expected = expected_members(source_dir)
    if set(contents) != expected:
        failures.append(f"missing {sorted(expected - set(contents))}, unexpected {sorted(set(contents) - expected)}")
    for image in IMAGES:
        for name in (image, image + ".debug"):
            built = open(os.path.join(bin_dir, name), "rb").read()
            if name in contents and contents[name] != built:
                failures.append(f"{name} differs from the one built in {bin_dir}")
    if contents.get("README.md") != open(os.path.join(source_dir, "README.md"), "rb").read():
        failures.append("README.md is not the checkout's")
    listed = {}
    for number, line in enumerate(contents.get("SHA256SUMS", b"").decode().splitlines(), 1):
        digest, _, name = line.partition("  ")
        if len(digest) != 64 or not name:
            failures.append(f"SHA256SUMS:{number}: not in sha256sum's form: {line!r}")
            continue
        listed[name] = digest
    if set(listed) != set(contents) - {"SHA256SUMS"}:
        failures.append(f"SHA256SUMS lists {sorted(set(listed) ^ (set(contents) - {'SHA256SUMS'}))} wrongly")
    for name, digest in sorted(listed.items()):
        if name in contents and sha256(contents[name]) != digest:
            failures.append(f"SHA256SUMS: {name} has {sha256(contents[name])}, listed {digest}")
    print(f"{top}.zip: {len(contents)} files, {len(data)} bytes, {len(listed)} checksums")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
