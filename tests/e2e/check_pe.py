#!/usr/bin/env python3
"""Reads a built Windows executable back: its import table must name only
KnownDLLs (so no DLL is ever taken from the exe's own folder) and none of the
libraries only the window needs, and its resources
must hold the nine-image icon group (images of 64 pixels and more as PNG), the
version record and the manifest. It may import nothing that an older Windows lacks
and that the program only needs when present (looked up at run time instead), and it
holds no stand-in WebView2 runtime: `--standin PROGRAM` names a test program that
does, to show the mark is found."""
import struct
import sys

KNOWN_DLLS = {
    "kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
    "msvcrt.dll", "gdi32.dll", "ws2_32.dll", "comdlg32.dll", "shlwapi.dll", "rpcrt4.dll",
    "sechost.dll", "combase.dll", "imm32.dll", "psapi.dll", "setupapi.dll", "nsi.dll",
    "normaliz.dll", "wldap32.dll", "imagehlp.dll", "difxapi.dll", "msctf.dll", "gdiplus.dll",
    "clbcatq.dll", "coml2.dll", "shcore.dll",
}
# Present only with an update of Windows 7: imported, they would stop the program from
# starting on a system without it.
LOOKED_UP = {("kernel32.dll", "SetDefaultDllDirectories"), ("kernel32.dll", "AddDllDirectory"),
             ("kernel32.dll", "RemoveDllDirectory")}
# Loaded at their first call (delay-loaded), so that only what calls them loads them
# (the watchdog none, the text mode only its log-off window's); imported directly, they
# would load at every start.
WINDOW_ONLY = {"user32.dll", "gdi32.dll", "ole32.dll", "shell32.dll"}
# The window class of the tests' stand-in runtime, as the exe would hold it.
STANDIN_MARK = "TervanStandInRuntime".encode("utf-16-le")
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class PE:
    def __init__(self, data):
        self.d = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
        nsec = struct.unpack_from("<H", data, pe + 6)[0]
        opt_size = struct.unpack_from("<H", data, pe + 20)[0]
        opt = pe + 24
        assert struct.unpack_from("<H", data, opt)[0] == 0x20B, "not PE32+"
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        self.dirs = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(16)]
        sec = opt + opt_size
        self.sections = []
        for i in range(nsec):
            va_size, va, raw_size, raw = struct.unpack_from("<IIII", data, sec + 40 * i + 8)
            self.sections.append((va, max(va_size, raw_size), raw))

    def off(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("rva %x outside sections" % rva)

    def cstr(self, rva):
        o = self.off(rva)
        return self.d[o:self.d.index(b"\0", o)].decode()

    def imports(self):
        return [dll for dll, _ in self.imported()]

    def imported(self):
        """[(dll, [function names])] of the import table."""
        rva, _ = self.dirs[1]
        out, o = [], self.off(rva)
        while True:
            ilt, _, _, name, iat = struct.unpack_from("<IIIII", self.d, o)
            if name == 0:
                return out
            funcs, t = [], self.off(ilt or iat)
            while True:
                entry = struct.unpack_from("<Q", self.d, t)[0]
                if entry == 0:
                    break
                if not entry >> 63:
                    funcs.append(self.cstr((entry & 0x7FFFFFFF) + 2))
                t += 8
            out.append((self.cstr(name).lower(), funcs))
            o += 20

    def resources(self):
        """{type: {id: [data bytes per language]}}"""
        base_rva, _ = self.dirs[2]
        base = self.off(base_rva)

        def entries(o):
            n = sum(struct.unpack_from("<HH", self.d, o + 12))
            for i in range(n):
                ident, target = struct.unpack_from("<II", self.d, o + 16 + 8 * i)
                yield ident, target

        out = {}
        for t, tdir in entries(base):
            for rid, rdir in entries(base + (tdir & 0x7FFFFFFF)):
                for _, leaf in entries(base + (rdir & 0x7FFFFFFF)):
                    drva, dsize = struct.unpack_from("<II", self.d, base + leaf)
                    o = self.off(drva)
                    out.setdefault(t, {}).setdefault(rid, []).append(self.d[o:o + dsize])
        return out


def main(path):
    pe = PE(open(path, "rb").read())
    problems = []
    if pe.subsystem != 2:
        problems.append("subsystem %d, want 2 (Windows GUI)" % pe.subsystem)
    foreign = [n for n in pe.imports() if n not in KNOWN_DLLS]
    if foreign:
        problems.append("imports non-KnownDLLs: %s" % ", ".join(foreign))
    direct = sorted(WINDOW_ONLY.intersection(pe.imports()))
    if direct:
        problems.append("imports %s directly instead of at the first call" % ", ".join(direct))
    for dll, funcs in pe.imported():
        for f in funcs:
            if (dll, f) in LOOKED_UP:
                problems.append("imports %s from %s, which an older Windows lacks" % (f, dll))
    if STANDIN_MARK in pe.d:
        problems.append("holds the stand-in WebView2 runtime of the tests")
    res = pe.resources()
    groups = res.get(RT_GROUP_ICON, {})
    if len(groups) != 1:
        problems.append("want one icon group, found %d" % len(groups))
    else:
        g = next(iter(groups.values()))[0]
        count = struct.unpack_from("<H", g, 4)[0]
        sizes, bits = [], []
        icons = res.get(RT_ICON, {})
        for i in range(count):
            w, h, _, _, _, bpp, _, ident = struct.unpack_from("<BBBBHHIH", g, 6 + 14 * i)
            sizes.append(w or 256)
            bits.append(bpp)
            # Large images as PNG (small in the exe), the small ones as bitmaps.
            image = icons.get(ident, [b""])[0]
            if image.startswith(b"\x89PNG") != ((w or 256) >= 64):
                problems.append("the %d-pixel icon image is %s" % (w or 256, "PNG" if image.startswith(b"\x89PNG")
                                                                    else "a bitmap"))
        if sorted(sizes, reverse=True) != [256, 128, 96, 72, 64, 48, 32, 24, 16] or set(bits) != {32}:
            problems.append("icon group holds %s at %s bits" % (sizes, bits))
        if len(res.get(RT_ICON, {})) != 9:
            problems.append("want 9 icon images")
    version = b"".join(b"".join(v) for v in res.get(RT_VERSION, {}).values())
    for text in ["Quillo Tervan", "0.1.0"]:
        if text.encode("utf-16-le") not in version:
            problems.append("version record lacks %r" % text)
    if b"\xbd\x04\xef\xfe\x00\x00\x01\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00" not in version:
        problems.append("version record is not 0.1.0.0")
    manifest = b"".join(b"".join(v) for v in res.get(RT_MANIFEST, {}).values()).decode("utf-8", "replace")
    for needle in ["35138b9a-5d96-4fbd-8e2d-a2440225f93a", "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
                   "1f676c76-80e1-4239-95bb-83d0f6d0da78", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",
                   "PerMonitorV2, System", 'level="asInvoker"', 'uiAccess="false"',
                   "Microsoft.Windows.Common-Controls", 'version="6.0.0.0"']:
        if needle not in manifest:
            problems.append("manifest lacks %s" % needle)
    for p in problems:
        print("%s: %s" % (path, p))
    print("%s: %d problems" % (path, len(problems)))
    return 1 if problems else 0


def standin_found(path):
    if STANDIN_MARK in open(path, "rb").read():
        return 0
    print("%s: the stand-in's mark is not found in the program that holds it" % path)
    return 1


if __name__ == "__main__":
    args = sys.argv[1:]
    rc = 0
    if "--standin" in args:
        i = args.index("--standin")
        rc = standin_found(args[i + 1])
        del args[i:i + 2]
    sys.exit(max([rc] + [main(p) for p in args]))
