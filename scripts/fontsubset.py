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
"""

import pathlib
import re
import sys

from fontTools import subset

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


def make_face(collection, index, style, sources, out):
    opts = options(index)
    font = subset.load_font(collection, opts)
    subsetter = subset.Subsetter(opts)
    subsetter.populate(unicodes=character_set(sources))
    subsetter.subset(font)
    rename(font, style)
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
