#!/usr/bin/env python3
"""Cuts the small UI face "Wrenlet UI Sans" out of the system's CJK face.

The views show almost only common Chinese text, yet the full face they use is a 19 MB
collection. A face holding just the characters the interface and everyday chat need is
opened first; every other character falls back to the full face (see src/ui/fonts.cpp).

    fontsubset.py face <collection> <index> <Regular|Bold> <sources folder> <out.otf>
    fontsubset.py licence <collection> <index> <OFL text source> <out.txt>

The character set: ASCII, Latin-1, general punctuation, CJK symbols and punctuation,
full-width forms, the GB2312 symbol rows and its 3,755 level-1 hanzi, plus every non-ASCII
character in the application's own sources (*.qml, *.cpp, *.h under <sources folder>).

The glyphs the interface shows most (the characters of our sources, Latin and common
punctuation, and what the default layout features turn them into) are moved to the front of
the glyph order, so their outlines lie together at the start of the outline data: a face is
mapped from its file, the kernel reads a whole window around every page touched, and in the
source order these few hundred glyphs are spread over all of the file.
"""

import pathlib
import re
import sys

from fontTools import subset
from fontTools.ttLib.tables import otBase, otTables

FAMILY = "Wrenlet UI Sans"
POSTSCRIPT_FAMILY = "WrenletUISans"
SOURCE_SUFFIXES = {".qml", ".cpp", ".h"}
# Name records rewritten or left out: family, style, unique ID, full name, PostScript name,
# trademark, vendor URL and the typographic family and style. The copyright, version,
# designers and the licence records stay.
REPLACED_NAME_IDS = {1, 2, 3, 4, 6, 7, 11, 16, 17}


def gb2312_rows(first, last):
    """The characters of GB2312 rows first..last (lead bytes 0xA1.. of EUC-CN)."""
    out = set()
    for lead in range(first, last + 1):
        for trail in range(0xA1, 0xFF):
            try:
                out.add(ord(bytes([lead, trail]).decode("gb2312")))
            except UnicodeDecodeError:
                pass
    return out


def source_characters(folder):
    out = set()
    for path in pathlib.Path(folder).rglob("*"):
        if path.suffix in SOURCE_SUFFIXES and path.is_file():
            text = path.read_text(encoding="utf-8", errors="ignore")
            out.update(ord(c) for c in text if ord(c) > 0x7E)
    return out


# Characters shown first: Latin, digits and the punctuation of everyday Chinese text (the
# characters of our own sources join them).
COMMON_CHARACTERS = (
    set(range(0x20, 0x7F))
    | set(range(0xA0, 0x100))
    | set(range(0x2010, 0x2028))
    | set(range(0x2030, 0x203B))
    | set(range(0x3000, 0x3012))
    | set(range(0x3014, 0x3020))
    | set(range(0xFF01, 0xFF10))
    | set(range(0xFF1A, 0xFF21))
    | set(range(0xFF3B, 0xFF41))
    | set(range(0xFF5B, 0xFF66))
)
# Substitution features a horizontal line of text gets without asking.
DEFAULT_FEATURES = {"ccmp", "locl", "rlig", "liga", "clig", "calt", "rclt"}


def character_set(sources):
    cps = set(range(0x20, 0x7F))
    cps |= set(range(0xA0, 0x100))
    cps |= set(range(0x2000, 0x2070))
    cps |= set(range(0x3000, 0x3040))
    cps |= set(range(0xFF00, 0xFFF0))
    cps |= gb2312_rows(0xA1, 0xA9)  # symbols, full-width Latin, kana, Greek, Cyrillic, ...
    cps |= gb2312_rows(0xB0, 0xD7)  # level-1 hanzi
    cps |= source_characters(sources)
    return sorted(cps)


def options(index):
    opts = subset.Options()
    opts.font_number = index
    opts.layout_features = ["*"]
    opts.name_IDs = ["*"]
    opts.name_languages = ["*"]
    opts.name_legacy = True
    opts.notdef_outline = True
    return opts


def rename(font, style):
    postscript = f"{POSTSCRIPT_FAMILY}-{style}"
    full = FAMILY if style == "Regular" else f"{FAMILY} {style}"
    version = f"{font['head'].fontRevision:.3f}"
    name = font["name"]
    name.names = [r for r in name.names if r.nameID not in REPLACED_NAME_IDS]
    for name_id, text in (
        (1, FAMILY),
        (2, style),
        (3, f"{version};{postscript}"),
        (4, full),
        (6, postscript),
    ):
        name.setName(text, name_id, 3, 1, 0x409)
    if "CFF " in font:
        cff = font["CFF "].cff
        old = cff.fontNames[0]
        cff.fontNames = [postscript]
        top = cff.topDictIndex[0]
        top.FullName = full
        top.FamilyName = FAMILY
        if hasattr(top, "Notice"):
            top.Notice = top.Notice.split(" Noto is a trademark")[0]
        for sub in getattr(top, "FDArray", []):
            if getattr(sub, "FontName", "").startswith(old):
                sub.FontName = postscript + sub.FontName[len(old):]


def substitution_lookups(gsub):
    """The lookups of the default features, with the lookups they call, each unwrapped from
    its extension subtables: {index: [subtable, ...]}."""
    if gsub is None or not gsub.table.FeatureList or not gsub.table.LookupList:
        return {}
    lookups = gsub.table.LookupList.Lookup
    todo = [
        i
        for record in gsub.table.FeatureList.FeatureRecord
        if record.FeatureTag in DEFAULT_FEATURES
        for i in record.Feature.LookupListIndex
    ]
    out = {}
    while todo:
        i = todo.pop()
        if i in out:
            continue
        subtables = [
            st.ExtSubTable if lookups[i].LookupType == 7 else st for st in lookups[i].SubTable
        ]
        out[i] = subtables
        for st in subtables:
            for rule_sets in ("ChainSubRuleSet", "SubRuleSet", "ChainSubClassSet", "SubClassSet"):
                for rule_set in getattr(st, rule_sets, None) or []:
                    for rule in (rule_set and (getattr(rule_set, "ChainSubRule", None)
                                               or getattr(rule_set, "SubRule", None)
                                               or getattr(rule_set, "ChainSubClassRule", None)
                                               or getattr(rule_set, "SubClassRule", None))) or []:
                        todo += [r.LookupListIndex for r in rule.SubstLookupRecord]
            for record in getattr(st, "SubstLookupRecord", None) or []:
                todo.append(record.LookupListIndex)
    return out


def substitution_closure(font, glyphs):
    """glyphs plus every glyph the default features can make of them (single and ligature
    substitutions; contextual rules only call those)."""
    out = set(glyphs)
    lookups = substitution_lookups(font["GSUB"] if "GSUB" in font else None)
    grown = True
    while grown:
        grown = False
        for subtables in lookups.values():
            for st in subtables:
                made = set()
                if hasattr(st, "mapping"):  # single
                    made = {after for before, after in st.mapping.items() if before in out}
                elif hasattr(st, "ligatures"):
                    for first, ligatures in st.ligatures.items():
                        if first in out:
                            made |= {
                                lig.LigGlyph
                                for lig in ligatures
                                if all(c in out for c in lig.Component)
                            }
                if not made <= out:
                    out |= made
                    grown = True
    return out


# Arrays that run beside a layout subtable's Coverage: entry i belongs to the coverage's
# glyph i, so they move with it when the coverage is sorted by the new glyph IDs.
COVERAGE_ARRAYS = {
    "SinglePos": {2: "Value"},
    "PairPos": {1: "PairSet"},
    "CursivePos": {1: "EntryExitRecord"},
    "ContextSubst": {1: "SubRuleSet"},
    "ChainContextSubst": {1: "ChainSubRuleSet"},
    "ContextPos": {1: "PosRuleSet"},
    "ChainContextPos": {1: "ChainPosRuleSet"},
    "ReverseChainSingleSubst": {1: "Substitute"},
    "AttachList": {None: "AttachPoint"},
    "LigCaretList": {None: "LigGlyph"},
}
# Coverages that are plain glyph sets (the Coverage of the subtables above that have no
# array for their format, and these lists).
COVERAGE_LISTS = {"BacktrackCoverage", "InputCoverage", "LookAheadCoverage", "Coverage"}


def sort_layout_tables(font):
    """Puts what the layout tables keep in glyph ID order (coverages, with the arrays beside
    them, and a pair set's second glyphs) back in order after the glyph IDs changed. The
    tables hold glyph names, so everything else is written with the new IDs as it is."""
    gid = font.getReverseGlyphMap()

    def in_order(glyphs):
        return sorted(glyphs, key=gid.__getitem__)

    def visit(table, seen):
        if id(table) in seen:
            return
        seen.add(id(table))
        kind = type(table).__name__
        if kind == "PairSet":
            table.PairValueRecord.sort(key=lambda r: gid[r.SecondGlyph])
        for name, value in list(vars(table).items()):
            if isinstance(value, otTables.Coverage):
                if value.glyphs == in_order(value.glyphs):
                    continue
                arrays = COVERAGE_ARRAYS.get(kind, {})
                array = arrays.get(getattr(table, "Format", None))
                if name != "Coverage" or (array is None and arrays.get(None)):
                    raise SystemExit(f"cannot reorder the glyphs of {kind}.{name}")
                if array is not None:
                    items = dict(zip(value.glyphs, getattr(table, array)))
                    setattr(table, array, [items[g] for g in in_order(value.glyphs)])
                value.glyphs = in_order(value.glyphs)
            elif name in COVERAGE_LISTS and isinstance(value, list):
                for coverage in value:
                    coverage.glyphs = in_order(coverage.glyphs)
            if isinstance(value, otBase.BaseTable):
                visit(value, seen)
            elif isinstance(value, list):
                for item in value:
                    if isinstance(item, otBase.BaseTable):
                        visit(item, seen)

    for tag in ("GDEF", "GSUB", "GPOS"):
        if tag in font:
            visit(font[tag].table, set())


def cluster_glyphs(font, characters):
    """Moves the glyphs of characters, and what the default features make of them, to the
    front of the glyph order (after .notdef, in their old order); the others follow in their
    old order. Every table is decompiled first: they refer to glyphs by name and are written
    with the new glyph IDs."""
    font.ensureDecompiled()
    old_order = font.getGlyphOrder()
    cmap = font.getBestCmap()
    front = substitution_closure(font, {cmap[c] for c in characters if c in cmap})
    front.discard(old_order[0])
    new_order = (
        [old_order[0]]
        + [g for g in old_order[1:] if g in front]
        + [g for g in old_order[1:] if g not in front]
    )
    if "CFF " in font:
        top = font["CFF "].cff.topDictIndex[0]
        # The outlines are written in charset order; a CID-keyed face's glyph to font-dict
        # map (FDSelect) is by glyph ID and moves with them.
        assert top.charset == old_order
        if hasattr(top, "FDSelect"):
            old_ids = {g: i for i, g in enumerate(old_order)}
            fd_of = list(top.FDSelect.gidArray)
            top.FDSelect.gidArray = [fd_of[old_ids[g]] for g in new_order]
        top.charset = new_order
    font.setGlyphOrder(new_order)
    sort_layout_tables(font)


def make_face(collection, index, style, sources, out):
    opts = options(index)
    font = subset.load_font(collection, opts)
    subsetter = subset.Subsetter(opts)
    subsetter.populate(unicodes=character_set(sources))
    subsetter.subset(font)
    rename(font, style)
    cluster_glyphs(font, COMMON_CHARACTERS | source_characters(sources))
    tmp = pathlib.Path(str(out) + ".part")
    subset.save_font(font, str(tmp), opts)
    tmp.replace(out)


def ofl_text(path):
    """The OFL text from a Debian copyright file (its "License: SIL-1.1" stanza), or the
    file itself when it is a plain licence text."""
    text = pathlib.Path(path).read_text(encoding="utf-8")
    if not text.startswith("Format:"):
        return text.strip() + "\n"
    # Paragraphs are separated by empty lines; the licence's own paragraph starts with its
    # "License:" line and continues with indented lines ("." stands for an empty line).
    for paragraph in re.split(r"\n\s*\n", text):
        lines = paragraph.splitlines()
        if len(lines) > 1 and lines[0].strip() == "License: SIL-1.1":
            body = ["" if line.strip() == "." else line[1:] for line in lines[1:]]
            return "\n".join(body).strip() + "\n"
    raise SystemExit(f"{path}: no SIL Open Font License text found")


def make_licence(collection, index, text_source, out):
    font = subset.load_font(collection, options(index))
    copyright_notice = font["name"].getDebugName(0) or ""
    head = (
        f"{FAMILY} (WrenletUISans-Regular.otf, WrenletUISans-Bold.otf) is a subset of a\n"
        "CJK face licensed under the SIL Open Font License, Version 1.1, and is\n"
        "distributed under the same licence.\n\n"
        f"{copyright_notice}\n\n"
    )
    pathlib.Path(out).write_text(head + ofl_text(text_source), encoding="utf-8")


def main(argv):
    if len(argv) == 7 and argv[1] == "face":
        make_face(argv[2], int(argv[3]), argv[4], argv[5], argv[6])
    elif len(argv) == 6 and argv[1] == "licence":
        make_licence(argv[2], int(argv[3]), argv[4], argv[5])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
