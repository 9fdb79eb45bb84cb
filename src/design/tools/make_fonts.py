#!/usr/bin/python3
"""Derives the design system's font files from the installed Debian font packages.

Usage: make_fonts.py <inter dir> <material icons ttf> <out dir>

The two display cuts are Inter Medium faces with chosen OpenType features frozen into the
character map (the text engine cannot switch features on per font) and their own names, so that
they are registered beside the system face without clashing with it.
"""
import os
import shutil
import sys

from fontTools.ttLib import TTFont

CUTS = [
    # file / PostScript name, family, source face, features frozen in order. The key cut starts
    # from the text face: its tabular figures share one advance (the display face's do not).
    ("HalvoDisplay-Medium", "HalvoDisplay", "InterDisplay-Medium", ["zero"]),
    ("HalvoDisplayKey-Medium", "HalvoDisplayKey", "Inter-Medium", ["case", "lnum", "tnum", "zero"]),
]
TEXT_FACES = ["Inter-Regular", "Inter-Medium", "Inter-SemiBold", "Inter-Bold"]


def single_substitutions(font, tag):
    """The one-to-one glyph substitutions of a feature (other lookup kinds do not fit a cmap)."""
    gsub = font["GSUB"].table
    indices = set()
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag == tag:
            indices.update(record.Feature.LookupListIndex)
    mapping = {}
    for index in sorted(indices):
        lookup = gsub.LookupList.Lookup[index]
        for sub in lookup.SubTable:
            kind = lookup.LookupType
            if kind == 7:
                kind = sub.ExtensionLookupType
                sub = sub.ExtSubTable
            if kind == 1:
                for source, target in sub.mapping.items():
                    mapping.setdefault(source, target)
    return mapping


def freeze(font, tags):
    maps = [single_substitutions(font, tag) for tag in tags]
    for table in font["cmap"].tables:
        if not table.isUnicode():
            continue
        for code, glyph in list(table.cmap.items()):
            for mapping in maps:
                glyph = mapping.get(glyph, glyph)
            table.cmap[code] = glyph


def rename(font, ps_name, family):
    names = font["name"]
    full = family + " Medium"
    for record in list(names.names):
        if record.nameID in (1, 16):
            names.setName(family, record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID in (2, 17):
            names.setName("Medium" if record.nameID == 17 else "Regular", record.nameID,
                          record.platformID, record.platEncID, record.langID)
        elif record.nameID == 4:
            names.setName(full, 4, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 3:
            names.setName(ps_name + ";derived", 3, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 6:
            names.setName(ps_name, 6, record.platformID, record.platEncID, record.langID)
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [ps_name]
        top = cff.topDictIndex[0]
        top.FullName = full
        top.FamilyName = family


def main():
    inter_dir, icons, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    for ps_name, family, source, tags in CUTS:
        font = TTFont(os.path.join(inter_dir, source + ".otf"))
        freeze(font, tags)
        rename(font, ps_name, family)
        font.save(os.path.join(out, ps_name + ".otf"))
    for face in TEXT_FACES:
        shutil.copyfile(os.path.join(inter_dir, face + ".otf"), os.path.join(out, face + ".otf"))
    shutil.copyfile(icons, os.path.join(out, "MaterialIcons-Regular.ttf"))


if __name__ == "__main__":
    main()
