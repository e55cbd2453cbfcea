#!/usr/bin/env python3
"""Writes base/idna_tables.inc, the Unicode data that base/idna.cpp needs for UTS #46.

Sources are the Unicode Character Database files of the Debian packages unicode-idna
(IdnaMappingTable.txt) and unicode-data (the rest):

    apt-get install unicode-idna unicode-data
    python3 base/idna_tables.py [/usr/share/unicode] > base/idna_tables.inc

The URL Standard's flags are folded in: UseSTD3ASCIIRules is off (the disallowed_STD3_* statuses
count as valid or mapped) and processing is nontransitional (a deviation stays, as valid).
"""
import re
import sys

UNICODE = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
MAX = 0x110000


def data_lines(path):
    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_point_range(text):
    first, _, last = text.partition("..")
    return int(first, 16), int(last or first, 16)


def version(path):
    with open(path, encoding="utf-8") as file:
        for line in file:
            match = re.search(r"Version: ([0-9.]+)|-([0-9]+\.[0-9]+\.[0-9]+)\.txt", line)
            if match:
                return match.group(1) or match.group(2)
    return "?"


# ---- IDNA mapping table: (first, kind, payload) runs. Kinds: valid, ignored, disallowed,
# mapped by a constant offset, mapped to a string of the pool, and alternately mapped to the next
# code point and valid.
VALID, IGNORED, DISALLOWED, MAPPED_DELTA, MAPPED_STRING, MAPPED_ALTERNATE = range(6)

status = [None] * MAX
mapping = [None] * MAX
for fields in data_lines(f"{UNICODE}/idna/IdnaMappingTable.txt"):
    first, last = code_point_range(fields[0])
    kind = fields[1]
    target = tuple(int(cp, 16) for cp in fields[2].split()) if len(fields) > 2 and fields[2] else ()
    for cp in range(first, last + 1):
        if kind in ("valid", "deviation", "disallowed_STD3_valid"):
            status[cp] = VALID
        elif kind == "ignored":
            status[cp] = IGNORED
        elif kind == "disallowed":
            status[cp] = DISALLOWED
        elif kind in ("mapped", "disallowed_STD3_mapped"):
            status[cp] = MAPPED_STRING
            mapping[cp] = target
        else:
            raise SystemExit(f"unknown status {kind}")
assert all(s is not None for s in status)

pool = []
pool_index = {}


def pool_offset(target):
    if target not in pool_index:
        pool_index[target] = len(pool)
        pool.extend(target)
    return pool_index[target]




def maps_to_next(cp):
    return status[cp] == MAPPED_STRING and mapping[cp] == (cp + 1,)


def alternating_pairs(cp):
    """How many (mapped to the next code point, valid) pairs start at cp: the case pairs of Latin,
    Greek, Cyrillic and others, which would otherwise take two runs each."""
    pairs = 0
    while cp + 1 < MAX and maps_to_next(cp) and status[cp + 1] == VALID:
        pairs += 1
        cp += 2
    return pairs


runs = []  # (first, kind, payload)
cp = 0
while cp < MAX:
    pairs = alternating_pairs(cp)
    if pairs >= 2:
        runs.append((cp, MAPPED_ALTERNATE, None))
        cp += 2 * pairs
        continue
    kind = status[cp]
    if kind == MAPPED_STRING and len(mapping[cp]) == 1:
        kind, payload = MAPPED_DELTA, mapping[cp][0] - cp
    elif kind == MAPPED_STRING:
        payload = mapping[cp]
    else:
        payload = None
    if not runs or runs[-1][1] != kind or runs[-1][2] != payload or kind == MAPPED_ALTERNATE:
        runs.append((cp, kind, payload))
    cp += 1

mapping_entries = []
for first, kind, payload in runs:
    if kind == MAPPED_DELTA:
        value = (kind << 24) | (payload + (1 << 22))
    elif kind == MAPPED_STRING:
        assert len(payload) < 32
        value = (kind << 24) | (pool_offset(payload) << 5) | len(payload)
    else:
        value = kind << 24
    mapping_entries.append((first, value))
assert len(pool) < (1 << 19)

# ---- Normalization (NFC): canonical combining classes, canonical decompositions, compositions.
ccc = [0] * MAX
decomposition = {}
category = {}
for fields in data_lines(f"{UNICODE}/UnicodeData.txt"):
    cp = int(fields[0], 16)
    if int(fields[3]):
        ccc[cp] = int(fields[3])
    if fields[5] and not fields[5].startswith("<"):
        decomposition[cp] = tuple(int(x, 16) for x in fields[5].split())

excluded = set()
for fields in data_lines(f"{UNICODE}/DerivedNormalizationProps.txt"):
    if fields[1] == "Full_Composition_Exclusion":
        first, last = code_point_range(fields[0])
        excluded.update(range(first, last + 1))

ccc_runs = []
for cp in range(MAX):
    if not ccc_runs or ccc_runs[-1][1] != ccc[cp]:
        ccc_runs.append((cp, ccc[cp]))

compositions = sorted(
    (parts[0], parts[1], cp) for cp, parts in decomposition.items() if len(parts) == 2 and cp not in excluded)

# ---- General_Category=Mark, Bidi_Class and Joining_Type.
mark = [False] * MAX
for fields in data_lines(f"{UNICODE}/extracted/DerivedGeneralCategory.txt"):
    if fields[1] in ("Mn", "Mc", "Me"):
        first, last = code_point_range(fields[0])
        for cp in range(first, last + 1):
            mark[cp] = True

BIDI_CLASSES = ["L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS", "ON",
                "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"]
LONG_BIDI_NAMES = {"Left_To_Right": "L", "Right_To_Left": "R", "Arabic_Letter": "AL",
                   "European_Terminator": "ET", "Boundary_Neutral": "BN"}
bidi = [None] * MAX
with open(f"{UNICODE}/extracted/DerivedBidiClass.txt", encoding="utf-8") as file:
    for line in file:
        match = re.match(r"# @missing: ([0-9A-F.]+); (\w+)", line)
        if match:
            first, last = code_point_range(match.group(1))
            for cp in range(first, last + 1):
                bidi[cp] = LONG_BIDI_NAMES[match.group(2)]
for fields in data_lines(f"{UNICODE}/extracted/DerivedBidiClass.txt"):
    first, last = code_point_range(fields[0])
    for cp in range(first, last + 1):
        bidi[cp] = fields[1]
bidi_runs = []
for cp in range(MAX):
    value = BIDI_CLASSES.index(bidi[cp])
    if not bidi_runs or bidi_runs[-1][1] != value:
        bidi_runs.append((cp, value))

JOINING_TYPES = ["U", "D", "L", "R", "T", "C"]
joining = [0] * MAX
for fields in data_lines(f"{UNICODE}/extracted/DerivedJoiningType.txt"):
    first, last = code_point_range(fields[0])
    for cp in range(first, last + 1):
        joining[cp] = JOINING_TYPES.index(fields[1])
joining_runs = []
for cp in range(MAX):
    if not joining_runs or joining_runs[-1][1] != joining[cp]:
        joining_runs.append((cp, joining[cp]))

mark_runs = []
for cp in range(MAX):
    if not mark_runs or mark_runs[-1][1] != mark[cp]:
        mark_runs.append((cp, mark[cp]))


# ---- Output
def emit(name, type_name, values, per_line=10):
    print(f"inline constexpr {type_name} {name}[] = {{")
    for i in range(0, len(values), per_line):
        print("    " + ", ".join(values[i:i + per_line]) + ",")
    print("};")


print(f"// Generated by base/idna_tables.py from the Unicode {version(f'{UNICODE}/idna/IdnaMappingTable.txt')} "
      "IDNA mapping table and Unicode Character Database. Do not edit.")
print("// Each *_first table holds the first code point of a run; the value of the run is beside it.")
print("// NOLINTBEGIN")
print(f"inline constexpr unsigned idna_kind_valid = {VALID}, idna_kind_ignored = {IGNORED}, "
      f"idna_kind_disallowed = {DISALLOWED}, idna_kind_mapped_delta = {MAPPED_DELTA}, "
      f"idna_kind_mapped_string = {MAPPED_STRING}, idna_kind_mapped_alternate = {MAPPED_ALTERNATE};")
emit("idna_mapping_first", "char32_t", [f"0x{first:X}" for first, _ in mapping_entries])
emit("idna_mapping_value", "std::uint32_t", [f"0x{value:X}" for _, value in mapping_entries], 8)
emit("idna_mapping_pool", "char32_t", [f"0x{cp:X}" for cp in pool], 12)
emit("combining_class_first", "char32_t", [f"0x{first:X}" for first, _ in ccc_runs])
emit("combining_class_value", "std::uint8_t", [str(value) for _, value in ccc_runs], 20)
emit("canonical_decomposition", "char32_t",
     [f"0x{cp:X}, 0x{parts[0]:X}, 0x{parts[1] if len(parts) > 1 else 0:X}"
      for cp, parts in sorted(decomposition.items())], 4)
emit("canonical_composition", "char32_t", [f"0x{a:X}, 0x{b:X}, 0x{c:X}" for a, b, c in compositions], 4)
emit("mark_first", "char32_t", [f"0x{first:X}" for first, _ in mark_runs])
print(f"inline constexpr bool mark_first_is_mark = {'true' if mark_runs[0][1] else 'false'};  // then alternating")
print("enum class BidiClass : std::uint8_t { " + ", ".join(BIDI_CLASSES) + " };")
emit("bidi_class_first", "char32_t", [f"0x{first:X}" for first, _ in bidi_runs])
emit("bidi_class_value", "BidiClass", [f"BidiClass::{BIDI_CLASSES[value]}" for _, value in bidi_runs], 8)
print("enum class JoiningType : std::uint8_t { " + ", ".join(JOINING_TYPES) + " };")
emit("joining_type_first", "char32_t", [f"0x{first:X}" for first, _ in joining_runs])
emit("joining_type_value", "JoiningType", [f"JoiningType::{JOINING_TYPES[value]}" for _, value in joining_runs], 8)
print("// NOLINTEND")
print(f"// runs: mapping {len(mapping_entries)}, pool {len(pool)}, combining class {len(ccc_runs)}, "
      f"decompositions {len(decomposition)}, compositions {len(compositions)}, marks {len(mark_runs)}, "
      f"bidi {len(bidi_runs)}, joining {len(joining_runs)}", file=sys.stderr)
