#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Seeds for fuzz_remains: the boot and folder sectors of small FAT12, FAT16
# and FAT32 volumes made by mkfs.fat and mtools (files with short and long
# names in subfolders, some deleted), and of an exFAT volume written here, as
# the fuzzer's records (a two-byte gap, then the 512-byte sector).
#
#   fuzz/remains-seeds.py DIR
#   build/fuzz/bin/fuzz_remains -max_len=65536 -max_total_time=300 DIR
import os, struct, subprocess, sys, tempfile

out = sys.argv[1] if len(sys.argv) > 1 else sys.exit("usage: remains-seeds.py DIR")
os.makedirs(out, exist_ok=True)

def records(image, keep):
    """The sectors of image that keep() wants, with the gaps between them."""
    data, last, recs = open(image, "rb").read(), -1, b""
    for n in range(len(data) // 512):
        s = data[n * 512:(n + 1) * 512]
        if keep(n, s):
            recs += struct.pack("<H", min(n - last - 1, 0xFFFF)) + s
            last = n
    return recs

def looks_kept(n, s):
    # Boot sectors, and sectors that hold names (folders); not file data.
    return s[510:512] == b"\x55\xaa" or s[:2] == b". " or any(w in s for w in (b"MVI", b"DCIM", b"M\x00V\x00I"))

env = dict(os.environ, MTOOLS_SKIP_CHECK="1", TZ="UTC")
with tempfile.TemporaryDirectory() as tmp:
    for name, size, mkfs in (("fat12", "4M", "-F 12 -s 4"), ("fat16", "40M", "-F 16 -s 8"), ("fat32", "40M", "-F 32 -s 1")):
        image, src = os.path.join(tmp, name + ".img"), os.path.join(tmp, "f")
        open(src, "wb").write(b"data" * 300)
        cmds = [f"truncate -s {size} {image}", f"mkfs.fat {mkfs} {image} >/dev/null",
                f"mmd -i {image} ::/DCIM ::/DCIM/100MEDIA ::/PRIVATE"]
        for k, target in enumerate(["DCIM/100MEDIA/MVI_0001.MOV", "DCIM/100MEDIA/MVI clip with a long name.mov",
                                    "DCIM/100MEDIA/mvi_0003.mov", "PRIVATE/MVI_0004.MTS"]):
            cmds.append(f"mcopy -i {image} {src} '::/{target}'")
        cmds.append(f"mdel -i {image} ::/DCIM/100MEDIA/MVI_0001.MOV")
        subprocess.run(" && ".join(cmds), shell=True, check=True, env=env)
        open(os.path.join(out, name), "wb").write(records(image, looks_kept))

def exfat_set(name, cluster, size, folder=False, deleted=False):
    units = name.encode("utf-16-le")
    n = len(name)
    names = (n + 14) // 15
    e = bytearray(32 * (2 + names))
    e[0], e[1] = 0x85, 1 + names
    struct.pack_into("<H", e, 4, 0x10 if folder else 0x20)
    for at in (8, 12, 16):
        struct.pack_into("<HH", e, at, (10 << 11) | (20 << 5) | 15, (41 << 9) | (6 << 5) | 15)
    e[23] = 0x88
    e[32], e[33], e[35] = 0xC0, 3, n
    struct.pack_into("<QIIQ", e, 40, size, 0, cluster, size)
    for k in range(names):
        e[64 + 32 * k] = 0xC1
        chunk = units[30 * k:30 * (k + 1)]
        e[64 + 32 * k + 2:64 + 32 * k + 2 + len(chunk)] = chunk
    s = 0
    for i, b in enumerate(e):
        if i in (2, 3):
            continue
        s = (((s & 1) << 15) | (s >> 1)) + (b | 0x80 if i % 32 == 0 else b) & 0xFFFF
    struct.pack_into("<H", e, 2, s)
    if deleted:
        for i in range(0, len(e), 32):
            e[i] &= 0x7F
    return bytes(e)

boot = bytearray(512)
boot[0:3], boot[3:11] = b"\xeb\x76\x90", b"EXFAT   "
struct.pack_into("<QQIIIIII", boot, 64, 0, 16384, 24, 64, 128, 2032, 4, 0x1234)
boot[104:112] = bytes([0, 1, 0, 0, 9, 3, 1, 0x80])
boot[510:512] = b"\x55\xaa"
root = exfat_set("DCIM", 5, 4096, folder=True).ljust(512, b"\0")
dcim = exfat_set("100MEDIA", 6, 4096, folder=True).ljust(512, b"\0")
media = (exfat_set("MVI_0001.MP4", 7, 5000) + exfat_set("a long name across name entries.mp4", 9, 100) +
         exfat_set("deleted.mp4", 10, 100, deleted=True)).ljust(512, b"\0")
# Cluster N begins at sector 128 + 8 (N - 2): root (4) at 144, DCIM (5) at 152, 100MEDIA (6) at 160.
recs = struct.pack("<H", 0) + bytes(boot) + struct.pack("<H", 143) + root + struct.pack("<H", 7) + dcim + \
       struct.pack("<H", 7) + media
open(os.path.join(out, "exfat"), "wb").write(recs)
print(f"seeds in {out}")
