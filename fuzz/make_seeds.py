#!/usr/bin/env python3
"""Builds the seed corpora of the fuzz targets from small cards made by mkfs.fat, mtools and
mkntfs (NTFS through lowntfs-3g and FUSE), and from the signature databases.

usage: fuzz/make_seeds.py SNAPMEND_PROGRAM
A card seed is a selector byte and patches: a little-endian u32 sector and its 512 bytes, for
sectors that are neither all zeros nor all 0xFF (at most MAX_PATCHES of them, file system
structures first)."""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAX_PATCHES = 200
FAT16, FAT32, NTFS = 0, 1, 2


def sh(cmd, **kw):
    subprocess.run(cmd, shell=True, check=True, **kw)


def patches(image, limit=MAX_PATCHES, below=None):
    """Boot sectors and the sectors of NTFS file and index records first, then the rest in order."""
    data = open(image, 'rb').read()
    count = len(data) // 512 if below is None else min(below, len(data) // 512)
    sector = lambda n: data[n * 512:(n + 1) * 512]
    used = [n for n in range(count) if sector(n).count(0) != 512 and sector(n).count(0xFF) != 512]
    first = {0, len(data) // 512 - 1}
    for n in used:
        head = sector(n)[:4]
        if head == b'FILE':
            first.update((n, n + 1))
        elif head == b'INDX':
            first.update(range(n, n + 8))
    chosen = [n for n in used if n in first] + [n for n in used if n not in first]
    return b''.join(struct.pack('<I', n) + sector(n) for n in sorted(chosen[:limit]) if n < count)


def put(tmp, image, target, size, seed):
    src = os.path.join(tmp, 'src')
    with open(src, 'wb') as f:
        f.write(random.Random(seed).randbytes(size))
    sh(f"MTOOLS_SKIP_CHECK=1 mcopy -i '{image}' '{src}' '{target}'")


def fat_card(tmp, fat, mib):
    image = os.path.join(tmp, f'fat{fat}-{mib}.img')
    sh(f"truncate -s {mib}M '{image}' && mkfs.fat -F {fat} -s 1 -n CARD '{image}' >/dev/null")
    mt = f"MTOOLS_SKIP_CHECK=1 mmd -i '{image}'"
    sh(f"{mt} ::/DCIM ::/DCIM/100CANON ::/Trip ::/Trip/Day1")
    put(tmp, image, '::/DCIM/100CANON/IMG_0001.JPG', 3000, 1)
    put(tmp, image, '::/DCIM/100CANON/A long file name.jpg', 1500, 2)
    put(tmp, image, '::/Trip/Day1/beach.jpg', 2000, 3)
    put(tmp, image, '::/README.TXT', 100, 4)
    sh(f"MTOOLS_SKIP_CHECK=1 mdeltree -i '{image}' ::/Trip")
    sh(f"MTOOLS_SKIP_CHECK=1 mdel -i '{image}' ::/README.TXT")
    return image


def ntfs_card(tmp):
    image = os.path.join(tmp, 'ntfs.img')
    mnt = os.path.join(tmp, 'mnt')
    os.mkdir(mnt)
    sh(f"truncate -s 8M '{image}' && mkntfs -F -Q -s 512 -c 4096 '{image}' >/dev/null")
    proc = subprocess.Popen(['lowntfs-3g', '-o', 'no_detach', image, mnt])
    for _ in range(200):
        if subprocess.run(['mountpoint', '-q', mnt]).returncode == 0:
            break
        subprocess.run(['sleep', '0.05'])
    sh(f"cd '{mnt}' && mkdir -p DCIM/100CANON Old && head -c 3000 /dev/urandom > DCIM/100CANON/IMG_0001.JPG"
       f" && head -c 700 /dev/urandom > Old/gone.jpg && echo hi > small.txt && rm -r Old")
    sh(f"fusermount -u '{mnt}'")
    proc.wait()
    return image


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def main():
    program = sys.argv[1]
    tmp = tempfile.mkdtemp()
    try:
        cards = {FAT16: fat_card(tmp, 16, 8), FAT32: fat_card(tmp, 32, 34), NTFS: ntfs_card(tmp)}
        names = {FAT16: 'fat16', FAT32: 'fat32', NTFS: 'ntfs'}
        for kind, image in cards.items():
            p = patches(image)
            for target in ('basic', 'volume_params'):
                write(target, names[kind], bytes([kind]) + p)
            # Deep Search fuzzes 8 MiB cards: the FAT32 card's structures and files all lie in its
            # first 8 MiB.
            write('deep', names[kind], bytes([kind]) + patches(image, below=16384))
        # A disk with an MBR whose first partition holds the FAT16 card.
        disk = os.path.join(tmp, 'disk.img')
        sh(f"truncate -s 64M '{disk}' && printf 'label: dos\\nstart=2048, size=16384, type=6\\n"
           f"start=20480, size=20480, type=5\\n' | sfdisk -q '{disk}'"
           f" && dd if='{cards[FAT16]}' of='{disk}' bs=512 seek=2048 conv=notrunc status=none")
        write('partitions', 'mbr-fat16', patches(disk))
        gpt = os.path.join(tmp, 'gpt.img')
        sh(f"truncate -s 64M '{gpt}' && printf 'label: gpt\\nstart=2048, size=16384\\n' | sfdisk -q '{gpt}'")
        write('partitions', 'gpt', patches(gpt))
        # Logs of a Basic and a Deep Search of the FAT16 card, with the card itself.
        for mode, args in (('basic', []), ('deep', ['--fs', 'FAT16'])):
            log = os.path.join(tmp, f'{mode}.QSL')
            subprocess.run([program, mode, cards[FAT16], *args, '--log', log], check=True,
                           stdout=subprocess.DEVNULL)
            data = open(log, 'rb').read()
            write('log', f'{mode}-fat16', struct.pack('<I', len(data)) + data + patches(cards[FAT16]))
        for db in sorted(os.listdir(os.path.join(HERE, '..', 'data', 'signatures'))):
            if db.endswith('.dll'):
                data = open(os.path.join(HERE, '..', 'data', 'signatures', db), 'rb').read()
                selector = 0 if db.startswith('QSIGExt2') else 2
                write('signatures', db.replace('.dll', ''), bytes([selector]) + data)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    main()
