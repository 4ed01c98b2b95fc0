#!/usr/bin/env python3
"""Builds a complete demo download tree for the installer.

The tree lies below OUT/www/Setup_install/ with exactly the paths the installer asks for:

    Versions.ini                       current version of each product
    SHA256SUMS, SHA256SUMS.sig         checksums of every file, signed with the demo key
    Common.zip Firmwares.zip Firmwares.ini Manuals.zip Profiles.zip
    OEM/<id>/<id>.ini                  brand settings (names, defaults, options, colours)
    OEM/<id>/<id>_logo.png             brand logo (the ini's "Logo" key names it)
    OEM/<id>/<id>.cfg                  brand configuration file (first line: the brand marker)
    OEM/<id>/<Product>.ico / .icns     product icons for Linux and macOS
    Win/ Lin/ Mac/                     the platform packages

Every package is a real zip archive with small stand-in content: Linux and macOS programs are
shell scripts (stored with their exec bits) that print who they are; Lin/Setup.zip holds the
installer itself when --setup-binary names it. The tree is signed with tools/sign_release.sh
and an Ed25519 key that this tool creates once in OUT/keys/ (outside the served folder); the
public key is written as hexadecimal to OUT/public_key.hex.

Usage: make_demo_tree.py --out DIR [--setup-binary PATH] [--brands id,id,...]
       make_demo_tree.py --list-brands
Serve OUT/www (for example python3 -m http.server --bind 127.0.0.1 --directory OUT/www) and
point the installer at http://127.0.0.1:<port>/Setup_install/.
"""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Product keys as the brand ini and Versions.ini spell them, in Versions.ini order.
PRODUCTS = ["Showrun", "Consola", "Consola2", "Brixel", "Airlume", "Volumo"]

VERSIONS = {
    "Showrun": "4.2.1",
    "Consola": "3.8.0",
    "Consola2": "5.1.3",
    "Brixel": "2.6.0",
    "Airlume": "1.9.4",
    "Volumo": "2.3.0",
}

# Per menu product: (product key, executable, icon stem, icon glyphs).
ICONS = [
    ("Showrun", "Showrun", "Showrun", "S"),
    ("Consola", "Consola", "Consola", "C"),
    ("Consola2", "Consola2", "Consola2", "C2"),
    ("Brixel", "BRIXEL", "Brixel", "B"),
    ("Airlume", "AirLume", "AirLume", "A"),
]

# Brands with settings of their own; every other brand gets the standard product names, all
# products preselected and a colour scheme of its own.
BRAND_SETTINGS = {
    "lumivex": {
        "names": {"Showrun": "Showrun", "Consola": "Consola", "Consola2": "Consola 2",
                  "Brixel": "Brixel", "Airlume": "AirLume", "Volumo": "Volumo"},
        "defaults": ["Showrun", "Consola2", "Brixel"],
        "options": {"Manuals": 1, "Profiles": 1, "Drivers": 1, "Midi": 1},
        "copyright": 1,
        "colors": {"BaseColor": (38, 44, 58), "TextColor": (240, 244, 250),
                   "ButtonColor": (214, 96, 18), "BarColor": (255, 170, 40)},
    },
    "oem": {
        "names": {"Showrun": "Show Player", "Consola": "Light Desk", "Consola2": "Light Desk 2",
                  "Brixel": "Pixel Mapper", "Airlume": "Wireless Link", "Volumo": "Stage Viewer"},
        "defaults": ["Showrun", "Consola2"],
        "options": {"Manuals": 1, "Profiles": 1, "Drivers": 1, "Midi": 0},
        "copyright": 0,
        "colors": {"BaseColor": (70, 72, 76), "TextColor": (255, 255, 255),
                   "ButtonColor": (96, 110, 128), "BarColor": (120, 200, 120)},
    },
    "orvane": {
        "names": {"Showrun": "Orvane Show", "Consola2": "Orvane Desk", "Airlume": "Orvane AirLink"},
        "defaults": ["Showrun", "Airlume"],
        "options": {"Manuals": 1, "Profiles": 0, "Drivers": 1, "Midi": 0},
        "copyright": 0,
        "colors": {"BaseColor": (16, 52, 64), "TextColor": (230, 250, 250),
                   "ButtonColor": (0, 150, 150), "BarColor": (80, 220, 200)},
    },
}

STANDARD_NAMES = {"Showrun": "Showrun", "Consola": "Consola", "Consola2": "Consola2",
                  "Brixel": "Brixel", "Airlume": "AirLume", "Volumo": "Volumo"}

# Fixed time stamp for every archive entry, so that the same input gives the same bytes.
ZIP_TIME = (2024, 5, 1, 12, 0, 0)


# ---------------------------------------------------------------------------------------------
# Brand table (read from the installer's own source, so the two never disagree)

def read_brand_table(source_dir):
    path = os.path.join(source_dir, "app", "Brand.cpp")
    with open(path, encoding="utf-8") as f:
        text = f.read()

    def table(name):
        m = re.search(name + r"\s*\[\s*BrandCount\s*\]\s*=\s*\{(.*?)\};", text, re.S)
        if not m:
            sys.exit("make_demo_tree: %s not found in %s" % (name, path))
        return [s.encode("latin-1").decode("unicode_escape").encode("latin-1").decode("utf-8")
                for s in re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1))]

    ids = table("BrandIdTable")
    phrases = table("BrandMarkerTable")
    if len(ids) != 26 or len(phrases) != 26:
        sys.exit("make_demo_tree: expected 26 brands in %s, found %d ids and %d phrases"
                 % (path, len(ids), len(phrases)))
    return ids, phrases


def brand_name(brand_id):
    return brand_id[:1].upper() + brand_id[1:]


def settings_for(brand_id, index):
    if brand_id in BRAND_SETTINGS:
        return BRAND_SETTINGS[brand_id]
    # A colour scheme per row: the hue walks round the circle.
    hue = (index * 37) % 360
    button = hsv_to_rgb(hue, 0.85, 0.80)
    bar = hsv_to_rgb((hue + 30) % 360, 0.65, 0.95)
    base = hsv_to_rgb(hue, 0.35, 0.22)
    return {
        "names": dict(STANDARD_NAMES),
        "defaults": [],
        "options": {"Manuals": 1, "Profiles": 1, "Drivers": 1, "Midi": 0},
        "copyright": 0,
        "colors": {"BaseColor": base, "TextColor": (255, 255, 255),
                   "ButtonColor": button, "BarColor": bar},
    }


def hsv_to_rgb(h, s, v):
    c = v * s
    x = c * (1 - abs((h / 60.0) % 2 - 1))
    m = v - c
    r, g, b = [(c, x, 0), (x, c, 0), (0, c, x), (0, x, c), (x, 0, c), (c, 0, x)][int(h // 60) % 6]
    return tuple(int(round((t + m) * 255)) for t in (r, g, b))


# ---------------------------------------------------------------------------------------------
# Pictures: a small RGBA canvas, a 5x7 block font and a PNG encoder

FONT = {
    "A": [" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "B": ["#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "],
    "C": [" ####", "#    ", "#    ", "#    ", "#    ", "#    ", " ####"],
    "D": ["#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "],
    "E": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    "F": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "],
    "G": [" ####", "#    ", "#    ", "#  ##", "#   #", "#   #", " ####"],
    "H": ["#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "I": ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "#####"],
    "J": ["  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "],
    "K": ["#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"],
    "L": ["#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"],
    "M": ["#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"],
    "N": ["#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"],
    "O": [" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "P": ["#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "],
    "Q": [" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"],
    "R": ["#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"],
    "S": [" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "],
    "T": ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "],
    "U": ["#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "V": ["#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "],
    "W": ["#   #", "#   #", "#   #", "# # #", "# # #", "## ##", "#   #"],
    "X": ["#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"],
    "Y": ["#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "],
    "Z": ["#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"],
    "2": [" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"],
    " ": ["     "] * 7,
}


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = bytearray(width * height * 4)  # transparent

    def blend(self, x, y, rgb, alpha):
        if alpha <= 0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        i = (y * self.width + x) * 4
        p = self.pixels
        if alpha >= 1.0 or p[i + 3] == 0:
            p[i:i + 4] = bytes((rgb[0], rgb[1], rgb[2], int(round(min(alpha, 1.0) * 255))))
            return
        a0 = p[i + 3] / 255.0
        a = alpha
        out = a + a0 * (1 - a)
        for k in range(3):
            p[i + k] = int(round((rgb[k] * a + p[i + k] * a0 * (1 - a)) / out))
        p[i + 3] = int(round(out * 255))

    def circle(self, cx, cy, r, rgb):
        for y in range(int(cy - r - 1), int(cy + r + 2)):
            for x in range(int(cx - r - 1), int(cx + r + 2)):
                d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
                self.blend(x, y, rgb, r - d + 0.5)

    def rounded_rect(self, x0, y0, x1, y1, radius, top, bottom):
        for y in range(y0, y1):
            t = (y - y0) / max(1, y1 - y0 - 1)
            rgb = tuple(int(top[k] + (bottom[k] - top[k]) * t) for k in range(3))
            for x in range(x0, x1):
                cx = min(max(x + 0.5, x0 + radius), x1 - radius)
                cy = min(max(y + 0.5, y0 + radius), y1 - radius)
                d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
                self.blend(x, y, rgb, radius - d + 0.5)

    def rect(self, x0, y0, x1, y1, rgb, alpha=1.0):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.blend(x, y, rgb, alpha)

    def text(self, x, y, text, scale, rgb):
        for ch in text:
            glyph = FONT.get(ch.upper(), FONT[" "])
            for gy, row in enumerate(glyph):
                for gx, cell in enumerate(row):
                    if cell == "#":
                        self.rect(x + gx * scale, y + gy * scale,
                                  x + (gx + 1) * scale, y + (gy + 1) * scale, rgb)
            x += 6 * scale

    def png(self):
        raw = b"".join(b"\x00" + bytes(self.pixels[y * self.width * 4:(y + 1) * self.width * 4])
                       for y in range(self.height))

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def text_width(text, scale):
    return len(text) * 6 * scale - scale


def lighter(rgb, amount):
    return tuple(min(255, int(c + (255 - c) * amount)) for c in rgb)


def darker(rgb, amount):
    return tuple(int(c * (1 - amount)) for c in rgb)


def make_logo(name, colors):
    """The brand logo: a lamp emblem in the button colour and the brand name."""
    scale = 4
    label = name.upper()
    width = 120 + text_width(label, scale) + 16
    height = 112
    c = Canvas(width, height)
    button, bar, text = colors["ButtonColor"], colors["BarColor"], colors["TextColor"]
    # Emblem: a light beam fanning out of a lens.
    for i in range(1, 6):
        c.circle(52, 56, 44 - i * 6, lighter(button, 0.12 * i))
    c.circle(52, 56, 14, (255, 255, 255))
    c.circle(52, 56, 9, lighter(bar, 0.3))
    top = 56 - 7 * scale // 2 - 6
    c.text(112, top, label, scale, text)
    c.rect(112, top + 7 * scale + 8, 112 + text_width(label, scale), top + 7 * scale + 13, bar)
    return c.png()


_TILES = {}


def make_icon_png(glyphs, colors, size=64):
    """A product icon: a rounded tile in the brand colour with the product's initial."""
    button = tuple(colors["ButtonColor"])
    if (button, size) not in _TILES:
        tile = Canvas(size, size)
        tile.rounded_rect(2, 2, size - 2, size - 2, size // 5, lighter(button, 0.25), darker(button, 0.15))
        _TILES[(button, size)] = tile.pixels
    c = Canvas(size, size)
    c.pixels[:] = _TILES[(button, size)]
    scale = 6 if len(glyphs) == 1 else 4
    w = text_width(glyphs, scale)
    c.text((size - w) // 2, (size - 7 * scale) // 2, glyphs, scale, (255, 255, 255))
    return c.png()


def ico_from_png(png, size):
    # One image, stored as PNG (a size of 256 would be written as 0).
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), 6 + 16)
    return header + entry + png


def icns_from_png(png):
    # One 64x64 PNG image ("icp6").
    element = b"icp6" + struct.pack(">I", 8 + len(png)) + png
    return b"icns" + struct.pack(">I", 8 + len(element)) + element


# ---------------------------------------------------------------------------------------------
# Small documents

def make_pdf(title, lines):
    """A one-page PDF with a title and a few lines of text."""
    def esc(s):
        return s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")

    ops = ["BT", "/F1 20 Tf", "72 770 Td", "(%s) Tj" % esc(title), "/F1 11 Tf", "0 -30 Td"]
    for line in lines:
        ops += ["(%s) Tj" % esc(line), "0 -16 Td"]
    ops.append("ET")
    stream = "\n".join(ops).encode("latin-1")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        b"/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def filler(name, size):
    """Deterministic pseudo-random bytes standing in for binary data."""
    out = bytearray()
    seed = name.encode()
    while len(out) < size:
        seed = hashlib.sha256(seed).digest()
        out += seed
    return bytes(out[:size])


def unix_program(title, version, platform):
    """A stand-in program: a shell script that says who it is and where it runs from."""
    return ("#!/bin/sh\n"
            "# %(title)s %(version)s for %(platform)s: demo stand-in of the real program.\n"
            "here=$(cd \"$(dirname \"$0\")\" && pwd)\n"
            "brand=$(sed -n 's/^Name=//p' \"$here\"/*.cfg 2>/dev/null | head -n 1)\n"
            "echo \"%(title)s %(version)s for %(platform)s (demo build), "
            "running from $here${brand:+, brand $brand}\"\n"
            % {"title": title, "version": version, "platform": platform}).encode()


def windows_program(title, version):
    return ("%s %s for Windows - demo stand-in of the real program.\r\n" % (title, version)).encode()


def shared_library(name):
    return ("%s - demo stand-in of a shared library.\n" % name).encode() + filler(name, 512)


# ---------------------------------------------------------------------------------------------
# Archives

class Zip:
    """A zip archive written with Unix permissions, so that unzip restores exec bits."""

    def __init__(self, path):
        self.zf = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
        self.dirs = set()

    def _dirs_of(self, name):
        parts = name.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i]) + "/"
            if d not in self.dirs:
                self.dirs.add(d)
                info = zipfile.ZipInfo(d, ZIP_TIME)
                info.create_system = 3
                info.external_attr = (0o40755 << 16) | 0x10
                self.zf.writestr(info, b"")

    def add(self, name, data, executable=False):
        self._dirs_of(name)
        info = zipfile.ZipInfo(name, ZIP_TIME)
        info.create_system = 3
        info.external_attr = (0o100755 if executable else 0o100644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self.zf.writestr(info, data)

    def folder(self, name):
        self._dirs_of(name.rstrip("/") + "/x")

    def close(self):
        self.zf.close()


def write_zip(path, entries):
    """entries: list of (name, bytes, executable) or (folder name ending in '/',)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    z = Zip(path)
    for entry in entries:
        if len(entry) == 1:
            z.folder(entry[0])
        else:
            z.add(*entry)
    z.close()


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


# ---------------------------------------------------------------------------------------------
# The tree

def common_packages(root):
    write_zip(os.path.join(root, "Common.zip"), [
        ("Common.aeb", b"AEB1\n" + filler("Common.aeb", 2048), False),
        ("Effects.eff", "[Effects]\nChase=1\nFade=1\nStrobe=1\nRainbow=1\n".encode(), False),
        ("Licences.txt", b"Demo content. The real packages carry the suite's licence texts.\n", False),
    ])
    firmwares = [("LX-DMX512", "3.2"), ("LX-PixelPort", "1.7"), ("LX-AirNode", "2.0")]
    write_zip(os.path.join(root, "Firmwares.zip"), [
        ("Firmwares/%s_v%s.bin" % (name, version), filler(name, 4096), False)
        for name, version in firmwares])
    write_file(os.path.join(root, "Firmwares.ini"),
               "[Firmwares]\n" + "".join("%s=%s\n" % f for f in firmwares))
    manuals = [("Showrun", "Playing back recorded light shows"),
               ("Consola", "The lighting desk"),
               ("Consola2", "The lighting desk, second generation"),
               ("Brixel", "Pixel mapping"),
               ("AirLume", "Wireless lighting"),
               ("Volumo", "The 3-D visualiser")]
    write_zip(os.path.join(root, "Manuals.zip"), [
        ("Manuals/%s.pdf" % name,
         make_pdf("%s user manual" % name, [subject, "", "Demo manual: one page of placeholder text."]),
         False) for name, subject in manuals])
    profiles = ["Dimmer", "RGB Par", "RGBW Bar 8ch", "Moving Head 16ch", "Fog Machine"]
    write_zip(os.path.join(root, "Profiles.zip"), [
        ("Profiles/Generic/%s.xml" % name,
         ('<?xml version="1.0" encoding="UTF-8"?>\n<fixture name="%s" maker="Generic" channels="%d"/>\n'
          % (name, 1 + i * 3)).encode(), False) for i, name in enumerate(profiles)])


def windows_packages(root, versions):
    w = os.path.join(root, "Win")
    write_zip(os.path.join(w, "Qt.zip"), [
        (name, shared_library(name), False)
        for name in ("Qt5Core.dll", "Qt5Gui.dll", "Qt5Widgets.dll", "Qt5Network.dll")
    ] + [("Qt/plugins/platforms/qwindows.dll", shared_library("qwindows.dll"), False)])
    write_zip(os.path.join(w, "Misc.zip"), [
        ("lxdmx.dll", shared_library("lxdmx.dll"), False),
        ("System/Gobos/gobo01.png", make_icon_png("G", {"ButtonColor": (60, 60, 60)}, 32), False),
        ("System/Fonts/readme.txt", b"Fonts used by the applications' displays.\r\n", False),
    ])
    for key, package, exe in [("Showrun", "Showrun.zip", "Showrun.exe"),
                              ("Consola", "Consola.zip", "Consola.exe"),
                              ("Consola2", "Consola2.zip", "Consola2.exe"),
                              ("Brixel", "BRIXEL.zip", "BRIXEL.exe"),
                              ("Airlume", "AirLume.zip", "Air-Lume 2.exe")]:
        write_zip(os.path.join(w, package), [(exe, windows_program(key, versions[key]), False)])
    write_zip(os.path.join(w, "Volumo.zip"), [("Volumo.exe", windows_program("Volumo", versions["Volumo"]), False)])
    write_zip(os.path.join(w, "Volumo_Data.zip"), volumo_data())
    write_zip(os.path.join(w, "Unitool.zip"), [("Unitool.exe", windows_program("Unitool", "1.0"), False)])
    write_zip(os.path.join(w, "Setup.zip"), [("Setup.exe", windows_program("Installer", "1.1.1"), False)])
    write_zip(os.path.join(w, "Drivers.zip"), [
        ("Drivers/usb dmx drivers.exe", windows_program("USB DMX interface drivers", "2.12"), False)])
    write_zip(os.path.join(w, "loopMIDISetup.zip"), [
        ("loopMIDISetup.exe", windows_program("Virtual MIDI driver setup", "1.0"), False)])


def volumo_data():
    return [("Volumo_Data/Stages/Theatre.stage", filler("Theatre.stage", 3000), False),
            ("Volumo_Data/Stages/Arena.stage", filler("Arena.stage", 3000), False),
            ("Volumo_Data/Textures/",)]


def prepared_setup_binary(path, workdir):
    """The installer binary as it is packed: debug information stripped when strip exists."""
    copy = os.path.join(workdir, "Setup")
    shutil.copyfile(path, copy)
    strip = shutil.which("strip")
    if strip:
        subprocess.run([strip, "--strip-debug", copy], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(copy, "rb") as f:
        return f.read()


def linux_packages(root, versions, setup_binary, workdir):
    lin = os.path.join(root, "Lin")
    qt_libs = ["libQt5Core.so.5.14.2", "libQt5Gui.so.5.14.2", "libQt5Widgets.so.5.14.2",
               "libQt5Network.so.5.14.2", "libQt5DBus.so.5.14.2", "libQt5XcbQpa.so.5.14.2"]
    write_zip(os.path.join(lin, "Qt.zip"),
              [("Qt/5.14.2/gcc_64/lib/" + name, shared_library(name), False) for name in qt_libs]
              + [("Qt/5.14.2/gcc_64/plugins/platforms/libqxcb.so", shared_library("libqxcb.so"), False)])
    for key, package, exe in [("Showrun", "Showrun.zip", "Showrun"),
                              ("Consola", "Consola.zip", "Consola"),
                              ("Consola2", "Consola2.zip", "Consola2"),
                              ("Brixel", "BRIXEL.zip", "BRIXEL"),
                              ("Airlume", "AirLume.zip", "AirLume"),
                              ("Volumo", "Volumo.zip", "Volumo")]:
        write_zip(os.path.join(lin, package), [(exe, unix_program(key, versions[key], "Linux"), True)])
    write_zip(os.path.join(lin, "Volumo_Data.zip"), volumo_data())
    if setup_binary:
        setup = prepared_setup_binary(setup_binary, workdir)
    else:
        setup = ("#!/bin/sh\necho \"Installer stand-in: build the real one with cmake and run "
                 "make_demo_tree.py --setup-binary build/setup_win_<brand>\"\n").encode()
    write_zip(os.path.join(lin, "Setup.zip"), [("Setup", setup, True)])
    write_zip(os.path.join(lin, "Drivers.zip"), [
        ("libftd2xx.so.1.3.6", shared_library("libftd2xx.so.1.3.6"), False),
        ("libusb-0.1.so.4.4.4", shared_library("libusb-0.1.so.4.4.4"), False),
    ])


def mac_bundle(bundle, exe, title, version, plist=False):
    entries = [("%s/Contents/MacOS/%s" % (bundle, exe), unix_program(title, version, "macOS"), True),
               ("%s/Contents/Resources/" % bundle,)]
    if plist:
        entries.append(("%s/Contents/Info.plist" % bundle, info_plist(title, exe), False))
    return entries


def info_plist(name, exe):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<plist version="1.0">\n<dict>\n'
            '    <key>CFBundleName</key>\n    <string>%s</string>\n'
            '    <key>CFBundlePackageType</key>\n    <string>APPL</string>\n'
            '    <key>CFBundleExecutable</key>\n    <string>%s</string>\n'
            '</dict>\n</plist>\n' % (name, exe)).encode()


MAC_CELLAR = {
    "faac": ["libfaac.0.0.0.dylib"],
    "ffmpeg": ["libavcodec.55.39.101.dylib", "libavdevice.55.5.100.dylib", "libavfilter.3.90.100.dylib",
               "libavformat.55.19.104.dylib", "libavresample.1.1.0.dylib", "libavutil.52.48.101.dylib",
               "libpostproc.52.3.100.dylib", "libswresample.0.17.104.dylib", "libswscale.2.5.101.dylib"],
    "lame": ["libmp3lame.0.dylib"],
    "openssl": ["libcrypto.1.0.0.dylib", "libssl.1.0.0.dylib"],
    "x264": ["libx264.125.dylib"],
    "xvid": ["libxvidcore.4.dylib"],
}


def mac_packages(root, versions):
    mac = os.path.join(root, "Mac")
    entries = []
    for pkg, libs in MAC_CELLAR.items():
        entries += [("ffmpeg/Cellar/%s/%s" % (pkg, lib), shared_library(lib), False) for lib in libs]
    entries += [("ffmpeg/Cellar/openssl/engines/%s" % lib, shared_library(lib), False)
                for lib in ("lib4758cca.dylib", "libaep.dylib", "libpadlock.dylib")]
    write_zip(os.path.join(mac, "ffmpeg.zip"), entries)
    write_zip(os.path.join(mac, "fmod.zip"), [("fmod/libfmod.dylib", shared_library("libfmod.dylib"), False)])
    write_zip(os.path.join(mac, "Tools.zip"), [
        ("Tools/FirmwareUpdater", unix_program("Firmware updater", "1.4", "macOS"), True),
        ("Tools/DeviceScan", unix_program("Device scanner", "1.1", "macOS"), True)])
    write_zip(os.path.join(mac, "Misc.zip"), [
        ("System/Gobos/gobo01.png", make_icon_png("G", {"ButtonColor": (60, 60, 60)}, 32), False),
        ("System/Fonts/readme.txt", b"Fonts used by the applications' displays.\n", False)])
    for key, bundle, exe in [("Showrun", "Showrun.app", "Showrun"), ("Consola", "Consola.app", "Consola"),
                             ("Consola2", "Consola2.app", "Consola2"), ("Brixel", "BRIXEL.app", "BRIXEL"),
                             ("Airlume", "AirLume.app", "AirLume")]:
        package = "BRIXEL.zip" if key == "Brixel" else ("AirLume.zip" if key == "Airlume" else key + ".zip")
        write_zip(os.path.join(mac, package), mac_bundle(bundle, exe, key, versions[key]))
    write_zip(os.path.join(mac, "Volumo.zip"),
              mac_bundle("Volumo.app", "Volumo", "Volumo", versions["Volumo"], plist=True))
    write_zip(os.path.join(mac, "Unitool.zip"),
              mac_bundle("Unitool.app", "Unitool", "Unitool", "1.0", plist=True))
    write_zip(os.path.join(mac, "Setup.zip"), mac_bundle("Setup.app", "Setup", "Installer", "1.1.1", plist=True))
    write_zip(os.path.join(mac, "Drivers.zip"), [
        (name, shared_library(name), False)
        for name in ("libftd2xx.1.2.2.dylib", "libusb-0.1.4.dylib", "libusb-1.0.0.dylib")])


def brand_ini(brand_id, settings):
    lines = ["Logo=%s_logo.png" % brand_id]
    for key in PRODUCTS:
        if key in settings["names"]:
            lines.append("%s=%s" % (key, settings["names"][key]))
    for key in ("Manuals", "Profiles", "Drivers", "Midi"):
        lines.append("%s=%d" % (key, settings["options"][key]))
    lines.append("CopyRight=%d" % settings["copyright"])
    for key in ("BaseColor", "TextColor", "ButtonColor", "BarColor"):
        lines.append("%s=%d,%d,%d" % ((key,) + tuple(settings["colors"][key])))
    lines += ["D:" + key for key in settings["defaults"]]
    return "\n".join(lines) + "\n"


def brand_config(brand_id, phrase, settings):
    # The first line is the brand's marker, so an installed copy of the installer beside this
    # file keeps its brand whatever it is renamed to; the rest is for the applications.
    offered = [k for k in PRODUCTS if k in settings["names"]]
    return (phrase.encode("utf-8").hex() + "\n"
            "[Brand]\n"
            "Id=%s\n"
            "Name=%s\n"
            "Products=%s\n" % (brand_id, brand_name(brand_id), ",".join(offered)))


def brand_folder(root, brand_id, index, phrase):
    settings = settings_for(brand_id, index)
    folder = os.path.join(root, "OEM", brand_id)
    write_file(os.path.join(folder, brand_id + ".ini"), brand_ini(brand_id, settings))
    write_file(os.path.join(folder, brand_id + ".cfg"), brand_config(brand_id, phrase, settings))
    write_file(os.path.join(folder, brand_id + "_logo.png"), make_logo(brand_name(brand_id), settings["colors"]))
    for _key, _exe, stem, glyphs in ICONS:
        png = make_icon_png(glyphs, settings["colors"])
        write_file(os.path.join(folder, stem + ".ico"), ico_from_png(png, 64))
        write_file(os.path.join(folder, stem + ".icns"), icns_from_png(png))


def ensure_key(key_path):
    if os.path.exists(key_path):
        return
    os.makedirs(os.path.dirname(key_path), exist_ok=True)
    old = os.umask(0o077)
    try:
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", key_path], check=True)
    finally:
        os.umask(old)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", help="output folder (the tree goes to OUT/www/Setup_install)")
    parser.add_argument("--setup-binary", help="the built installer, packed as Lin/Setup.zip:Setup")
    parser.add_argument("--brands", help="comma-separated brand ids (default: every brand)")
    parser.add_argument("--source", default=SOURCE_DIR, help="source tree (default: this tool's)")
    parser.add_argument("--quiet", action="store_true")
    parser.add_argument("--list-brands", action="store_true", help="print the brand ids and stop")
    args = parser.parse_args()

    ids, phrases = read_brand_table(args.source)
    if args.list_brands:
        print("\n".join(ids))
        return
    if not args.out:
        parser.error("--out is required")
    wanted = ids if not args.brands else [b.strip() for b in args.brands.split(",") if b.strip()]
    unknown = [b for b in wanted if b not in ids]
    if unknown:
        sys.exit("make_demo_tree: unknown brand id(s): " + ", ".join(unknown))
    if args.setup_binary and not os.path.isfile(args.setup_binary):
        sys.exit("make_demo_tree: no installer binary at " + args.setup_binary)

    out = os.path.abspath(args.out)
    root = os.path.join(out, "www", "Setup_install")
    if os.path.isdir(root):
        shutil.rmtree(root)
    os.makedirs(root)

    write_file(os.path.join(root, "Versions.ini"),
               "".join("%s=%s\n" % (key, VERSIONS[key]) for key in PRODUCTS))
    common_packages(root)
    with tempfile.TemporaryDirectory() as workdir:
        windows_packages(root, VERSIONS)
        linux_packages(root, VERSIONS, args.setup_binary, workdir)
        mac_packages(root, VERSIONS)
    for brand_id in wanted:
        index = ids.index(brand_id)
        brand_folder(root, brand_id, index, phrases[index])

    key = os.path.join(out, "keys", "demo_ed25519.pem")
    ensure_key(key)
    sign = os.path.join(SOURCE_DIR, "tools", "sign_release.sh")
    subprocess.run(["bash", sign, key, root], check=True, stdout=subprocess.DEVNULL)
    public = subprocess.run(["bash", sign, "--public-key", key], check=True,
                            stdout=subprocess.PIPE).stdout.decode().strip()
    write_file(os.path.join(out, "public_key.hex"), public + "\n")

    if not args.quiet:
        count = sum(len(files) for _d, _s, files in os.walk(root))
        print("Demo download tree: %s (%d files, %d brands)" % (root, count, len(wanted)))
        print("Serve folder:       %s" % os.path.join(out, "www"))
        print("Public key (hex):   %s  (in %s)" % (public, os.path.join(out, "public_key.hex")))


if __name__ == "__main__":
    main()
