#!/usr/bin/env python3
"""Gathers the licence texts of what the program ships with into a resource folder.

Reads the component list (components.json), copies each text from the installed Debian
package's copyright file or /usr/share/common-licenses, and writes <out>/Licences/<name>.txt
with <out>/catalogue.json, which carries each text's SHA-256. Sources are read below --root,
so the same run works on a folder of fixture files.
"""
import argparse
import hashlib
import json
import os
import re
import sys

ID_PATTERN = re.compile(r"^[a-z0-9.-]+$")
NAME_PATTERN = re.compile(r"^[a-z0-9.-]+$")


class GatherError(Exception):
    pass


def normalise(text):
    # Debian copyright files mark a blank line inside a field with " ."; the screen splits
    # paragraphs at blank lines, so those become real blank lines.
    lines = [line.rstrip() for line in text.replace("\r\n", "\n").split("\n")]
    lines = ["" if line.strip() == "." else line for line in lines]
    return "\n".join(lines).strip("\n") + "\n"


def read_source(root, source):
    path = os.path.join(root, source.lstrip("/"))
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as error:
        raise GatherError(f"{source}: {error.strerror}")
    try:
        return normalise(raw.decode("utf-8"))
    except UnicodeDecodeError:
        raise GatherError(f"{source}: not UTF-8")


def gather(components, root, out):
    written = {}
    catalogue = []

    def text(entry):
        name = entry["resource"]
        if not NAME_PATTERN.match(name):
            raise GatherError(f"bad resource name {name!r}")
        body = read_source(root, entry["source"])
        if name in written and written[name] != body:
            raise GatherError(f"resource {name!r} names two different texts")
        written[name] = body
        return {"resource": name, "sha256": hashlib.sha256(body.encode("utf-8")).hexdigest()}

    ids = set()
    for component in components["components"]:
        cid = component["id"]
        if not ID_PATTERN.match(cid) or cid in ids:
            raise GatherError(f"bad or repeated id {cid!r}")
        ids.add(cid)
        if not component.get("texts"):
            raise GatherError(f"{cid}: no texts")
        row = {"id": cid, "name": component["name"], "licence": component["licence"],
               "texts": [text(t) for t in component["texts"]]}
        if component.get("repository"):
            row["repository"] = component["repository"]
        catalogue.append(row)
    gpl = text(components["gpl"])

    os.makedirs(os.path.join(out, "Licences"), exist_ok=True)
    for name, body in written.items():
        with open(os.path.join(out, "Licences", name + ".txt"), "w", encoding="utf-8") as f:
            f.write(body)
    with open(os.path.join(out, "catalogue.json"), "w", encoding="utf-8") as f:
        json.dump({"components": catalogue, "gpl": gpl}, f, indent=1, sort_keys=True)
        f.write("\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("components")
    parser.add_argument("out")
    parser.add_argument("--root", default="/")
    args = parser.parse_args()
    with open(args.components, encoding="utf-8") as f:
        components = json.load(f)
    try:
        gather(components, args.root, args.out)
    except GatherError as error:
        print(f"gather_licences: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
