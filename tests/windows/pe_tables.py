#!/usr/bin/env python3
"""The export and import tables of the Windows images, read with objdump -p:
Status.Acquisition.dll is PE32, exports exactly the fourteen entry points under
their plain names and imports Windows' own DLLs and RtRixApiV05.02.dll only;
RtRixApiV05.02.dll exports nothing of the runtime or of pugixml."""
import re
import subprocess
import sys

ENTRY_POINTS = {
    "InitDriver", "ExitDriver", "SetCallbacks", "DetectHardware", "ResetHardware", "SyncHardware",
    "InitHardware", "PrepareAcquisition", "StartAcquisition", "StopAcquisition", "FinishAcquisition",
    "GetPacketValue", "ExecuteCommand", "SetPacketValue",
}
# Windows' own libraries; the C runtime msvcrt.dll ships with every Windows.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "advapi32.dll", "user32.dll",
               "shell32.dll", "ws2_32.dll", "psapi.dll"}


def tables(objdump, image):
    text = subprocess.run([objdump, "-p", image], check=True, capture_output=True, text=True).stdout
    magic = re.search(r"^Magic\s+\S+\s+\((\S+)\)", text, re.M)
    imports = {m.lower() for m in re.findall(r"^\s*DLL Name: (\S+)", text, re.M)}
    names = re.search(r"\[Ordinal/Name Pointer\] Table\n(.*?)(?:\n\n|\Z)", text, re.S)
    exports = set(re.findall(r"\]\s+(\S+)", names.group(1))) if names else set()
    return (magic.group(1) if magic else None), imports, exports


def main():
    objdump, plugin, host = sys.argv[1:4]
    failures = []
    magic, imports, exports = tables(objdump, plugin)
    if magic != "PE32":
        failures.append(f"{plugin}: image is {magic}, not PE32")
    if exports != ENTRY_POINTS:
        failures.append(f"{plugin}: exports {sorted(exports ^ ENTRY_POINTS)} differ from the fourteen")
    foreign = imports - SYSTEM_DLLS - {"rtrixapiv05.02.dll"}
    if foreign:
        failures.append(f"{plugin}: imports {sorted(foreign)}")
    host_magic, host_imports, host_exports = tables(objdump, host)
    leaked = [name for name in host_exports if re.search(r"pthread|Unwind|pugi|__gcc|__cxa", name)]
    if host_magic != "PE32" or leaked or host_imports - SYSTEM_DLLS:
        failures.append(f"{host}: {host_magic}, runtime exports {leaked[:5]}, "
                        f"imports {sorted(host_imports - SYSTEM_DLLS)}")
    for failure in failures:
        print(failure)
    if not failures:
        print(f"{plugin}: PE32, the fourteen plain exports, imports {sorted(imports)}")
        print(f"{host}: PE32, {len(host_exports)} exports of its API, imports {sorted(host_imports)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
