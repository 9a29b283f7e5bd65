#!/usr/bin/env python3
"""Reads the version resource of a Windows program straight from its PE file and compares every
string of its StringFileInfo with the VALUE lines of the resource script, read as UTF-8.

usage: check_version_strings.py PROGRAM.exe RESOURCE.rc.in PROJECT_VERSION
"""
import re
import struct
import sys

RT_VERSION = 16


def sections(pe):
    (pe_offset,) = struct.unpack_from("<I", pe, 0x3C)
    if pe[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise SystemExit("não é um arquivo PE")
    count, = struct.unpack_from("<H", pe, pe_offset + 6)
    optional_size, = struct.unpack_from("<H", pe, pe_offset + 20)
    optional = pe_offset + 24
    magic, = struct.unpack_from("<H", pe, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, _ = struct.unpack_from("<II", pe, directories + 2 * 8)
    table = optional + optional_size
    found = []
    for i in range(count):
        _, virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<8sIIII", pe, table + 40 * i)
        found.append((virtual_address, max(virtual_size, raw_size), raw_offset))
    return resource_rva, found


def file_offset(rva, found):
    for virtual_address, size, raw_offset in found:
        if virtual_address <= rva < virtual_address + size:
            return rva - virtual_address + raw_offset
    raise SystemExit("endereço 0x%x fora das seções" % rva)


def version_blob(pe):
    resource_rva, found = sections(pe)
    if not resource_rva:
        raise SystemExit("o programa não tem recursos")
    root = file_offset(resource_rva, found)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", pe, directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", pe, directory + 16 + 8 * i)
            yield name, target

    def first_leaf(target):
        while target & 0x80000000:
            target = next(entries(root + (target & 0x7FFFFFFF)))[1]
        data_rva, size = struct.unpack_from("<II", pe, root + target)
        start = file_offset(data_rva, found)
        return pe[start:start + size]

    for name, target in entries(root):
        if name == RT_VERSION:
            return first_leaf(target)
    raise SystemExit("o programa não tem recurso de versão")


def blocks(data, start, end):
    """VS_VERSIONINFO-style nodes: (key, value text or None, children start, node end)."""
    while start + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, start)
        if length == 0:
            break
        node_end = start + length
        key_start = start + 6
        key_end = key_start
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[key_start:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        text = None
        if kind == 1 and value_length:
            text = data[value_start:value_start + 2 * value_length].decode("utf-16-le").rstrip("\0")
        children = (value_start + (2 * value_length if kind == 1 else value_length) + 3) & ~3
        yield key, text, children, node_end
        start = (node_end + 3) & ~3


def strings(blob):
    found = {}
    for key, _, children, end in blocks(blob, 0, len(blob)):
        for info, _, info_children, info_end in blocks(blob, children, end):
            if info != "StringFileInfo":
                continue
            for _, _, table_children, table_end in blocks(blob, info_children, info_end):
                for name, text, _, _ in blocks(blob, table_children, table_end):
                    found[name] = text
    return found


def expected(script, version):
    text = open(script, encoding="utf-8").read().replace("@PROJECT_VERSION@", version)
    values = re.findall(r'VALUE\s+"([^"]+)",\s+"((?:[^"\\]|\\.)*)"', text)
    return {name: value.replace("\\0", "").replace('\\"', '"') for name, value in values if name != "Translation"}


def main():
    program, script, version = sys.argv[1:4]
    with open(program, "rb") as f:
        pe = f.read()
    want = expected(script, version)
    have = strings(version_blob(pe))
    if not want:
        raise SystemExit("nenhum VALUE em " + script)
    wrong = 0
    for name, value in want.items():
        got = have.get(name)
        status = "ok" if got == value else "DIFERENTE"
        wrong += got != value
        print("%-18s %-10s programa: %r  script: %r" % (name, status, got, value))
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()
