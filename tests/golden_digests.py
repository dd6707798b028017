"""The golden rows of tests/golden/*.digests for the pytest suites: one row
per input, "<name> <size> <FNV-1a 64 in 16 hex digits>" (the format is
described in tests/support/golden.h, which the native tests read the same
rows through). check() gives None for a match, else a message that names
the row and gives the row to add or replace ("add row: ..." or
"new row: ...")."""

import functools

from shared_data import REPO

FOLDER = REPO / "tests" / "golden"


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def row(name, data):
    return f"{name} {len(data)} {fnv1a64(data):016x}"


@functools.cache
def rows():
    table = {}
    for path in sorted(FOLDER.glob("*.digests")):
        for number, line in enumerate(path.read_text().splitlines(), 1):
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            where = f"{path.name}:{number}"
            assert len(fields) == 3 and fields[1].isdigit() and len(fields[2]) == 16, \
                f"{where}: not a row \"<name> <size> <16 hex digits>\""
            assert fields[0] not in table, f"{where}: {fields[0]} repeats a row"
            table[fields[0]] = (int(fields[1]), fields[2], where)
    return table


def check(name, data):
    pinned = rows().get(name)
    if pinned is None:
        return f"no golden row {name}\nadd row: {row(name, data)}"
    size, digest, where = pinned
    actual = f"{fnv1a64(data):016x}"
    if (size, digest) == (len(data), actual):
        return None
    return (f"{name} ({where}) changed: size {len(data)}, pinned {size}; digest {actual}, "
            f"pinned {digest}\nnew row: {row(name, data)}")
