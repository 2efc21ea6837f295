#!/usr/bin/env python3
"""Writes src/core/idna_tables.inc: the Unicode data that domain-to-ASCII needs.

Reads Debian's unicode-idna (IdnaMappingTable.txt) and unicode-data (UnicodeData.txt,
DerivedNormalizationProps.txt, DerivedJoiningType.txt) from /usr/share/unicode. The statuses are
folded for the way URLs use UTS 46: nontransitional (deviations stay) and without the STD3 rules.

    tools/make_idna_tables.py [unicode dir] > src/core/idna_tables.inc
"""

import os
import re
import sys

UNICODE = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    first, _, last = text.partition("..")
    return int(first, 16), int(last or first, 16)


def version_of(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"#\s*(?:Version:\s*|\w+-)(\d+\.\d+\.\d+)", line)
            if m:
                return m.group(1)
    return "unknown"


def merge(ranges):
    """Joins adjacent ranges with the same value."""
    out = []
    for first, last, value in sorted(ranges):
        if out and out[-1][1] + 1 == first and out[-1][2] == value:
            out[-1] = (out[-1][0], last, value)
        else:
            out.append((first, last, value))
    return out


# --- IDNA mapping -------------------------------------------------------------------------------
mapping_path = os.path.join(UNICODE, "idna", "IdnaMappingTable.txt")
STATUS = {"valid": 0, "deviation": 0, "disallowed_STD3_valid": 0, "ignored": 1, "mapped": 2,
          "disallowed_STD3_mapped": 2, "disallowed": 3}
pool = []
pool_index = {}
idna = []
for fields in data_lines(mapping_path):
    first, last = code_range(fields[0])
    status = STATUS[fields[1]]
    offset = length = 0
    if status == 2:
        target = tuple(int(cp, 16) for cp in fields[2].split())
        if target not in pool_index:
            pool_index[target] = len(pool)
            pool.extend(target)
        offset, length = pool_index[target], len(target)
    idna.append((first, last, (status, offset, length)))
idna = merge(idna)

# --- UnicodeData: combining classes, decompositions, general category, bidi class ---------------
unicode_data = os.path.join(UNICODE, "UnicodeData.txt")
ccc = []
marks = []
bidi = []
decompositions = {}
range_start = None
for fields in data_lines(unicode_data):
    cp = int(fields[0], 16)
    name = fields[1]
    if name.endswith(", First>"):
        range_start = cp
        continue
    first = range_start if name.endswith(", Last>") else cp
    range_start = None
    if int(fields[3]) != 0:
        ccc.append((first, cp, int(fields[3])))
    if fields[2].startswith("M"):
        marks.append((first, cp, 1))
    bidi.append((first, cp, fields[4]))
    if fields[5] and not fields[5].startswith("<"):
        decompositions[cp] = [int(x, 16) for x in fields[5].split()]

exclusions = set()
for fields in data_lines(os.path.join(UNICODE, "DerivedNormalizationProps.txt")):
    if fields[1] == "Full_Composition_Exclusion":
        first, last = code_range(fields[0])
        exclusions.update(range(first, last + 1))


def full_decomposition(cp):
    if cp not in decompositions:
        return [cp]
    out = []
    for part in decompositions[cp]:
        out.extend(full_decomposition(part))
    return out


decomposition_rows = []
decomposition_pool = []
for cp in sorted(decompositions):
    full = full_decomposition(cp)
    decomposition_rows.append((cp, len(decomposition_pool), len(full)))
    decomposition_pool.extend(full)
compositions = sorted((pair[0], pair[1], cp) for cp, pair in decompositions.items()
                      if len(pair) == 2 and cp not in exclusions)

# --- Bidi classes, joining types ----------------------------------------------------------------
BIDI = ["L", "R", "AL", "AN", "EN", "ES", "CS", "ET", "ON", "BN", "NSM"]
bidi = merge((first, last, BIDI.index(value) if value in BIDI else len(BIDI))
             for first, last, value in bidi)
# Left-to-right is the default: only the other classes are listed.
bidi = [row for row in bidi if row[2] != 0]

JOINING = {"C": 1, "D": 2, "L": 3, "R": 4, "T": 5}
joining = []
for fields in data_lines(os.path.join(UNICODE, "extracted", "DerivedJoiningType.txt")):
    if fields[1] in JOINING:
        first, last = code_range(fields[0])
        joining.append((first, last, JOINING[fields[1]]))
joining = merge(joining)
ccc = merge(ccc)
marks = merge(marks)


# --- Output -------------------------------------------------------------------------------------
def hexcp(cp):
    return "0x%X" % cp


def rows(items, per_line, indent="    "):
    lines = []
    for i in range(0, len(items), per_line):
        lines.append(indent + " ".join(items[i:i + per_line]))
    return "\n".join(lines)


out = sys.stdout
out.write("// Generated by tools/make_idna_tables.py from Unicode %s (IdnaMappingTable.txt %s).\n"
          "// Do not edit; run the script again for a new Unicode version.\n\n"
          % (version_of(os.path.join(UNICODE, "DerivedNormalizationProps.txt")),
             version_of(mapping_path)))
out.write("// clang-format off\n\n")
out.write("constexpr IdnaRange idna_ranges[] = {\n")
out.write(rows(["{%s, %s, %d, %d, %d}," % (hexcp(f), hexcp(l), s, o, n)
                for f, l, (s, o, n) in idna], 3))
out.write("\n};\n\nconstexpr char32_t idna_mapping_pool[] = {\n")
out.write(rows([hexcp(cp) + "," for cp in pool], 12))
out.write("\n};\n\nconstexpr PropertyRange combining_classes[] = {\n")
out.write(rows(["{%s, %s, %d}," % (hexcp(f), hexcp(l), v) for f, l, v in ccc], 4))
out.write("\n};\n\nconstexpr PropertyRange combining_marks[] = {\n")
out.write(rows(["{%s, %s, %d}," % (hexcp(f), hexcp(l), v) for f, l, v in marks], 4))
out.write("\n};\n\nconstexpr PropertyRange bidi_classes[] = {\n")
out.write(rows(["{%s, %s, %d}," % (hexcp(f), hexcp(l), v) for f, l, v in bidi], 4))
out.write("\n};\n\nconstexpr PropertyRange joining_types[] = {\n")
out.write(rows(["{%s, %s, %d}," % (hexcp(f), hexcp(l), v) for f, l, v in joining], 4))
out.write("\n};\n\nconstexpr Decomposition canonical_decompositions[] = {\n")
out.write(rows(["{%s, %d, %d}," % (hexcp(c), o, n) for c, o, n in decomposition_rows], 4))
out.write("\n};\n\nconstexpr char32_t decomposition_pool[] = {\n")
out.write(rows([hexcp(cp) + "," for cp in decomposition_pool], 12))
out.write("\n};\n\nconstexpr Composition canonical_compositions[] = {\n")
out.write(rows(["{%s, %s, %s}," % (hexcp(a), hexcp(b), hexcp(c)) for a, b, c in compositions], 4))
out.write("\n};\n\n// clang-format on\n")
