#!/usr/bin/env python3
"""Prints, as one deb822 sources file, the entries of this machine's own apt sources that serve a
Debian release's suites (CODENAME, CODENAME-updates, CODENAME-security). Other vendors' entries are
left out, so that a new root made from them holds Debian's packages alone.
  debian_sources.py CODENAME"""
import glob, sys

codename = sys.argv[1]
wanted = {codename, codename + "-updates", codename + "-security"}


def stanzas_deb822(text):
    for block in text.split("\n\n"):
        fields, key = {}, None
        for line in block.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0] in " \t" and key:
                fields[key] += " " + line.strip()
                continue
            key, _, value = line.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if fields.get("enabled", "yes").lower() == "no":
            continue
        if "deb" not in fields.get("types", "").split():
            continue
        yield fields.get("uris", "").split(), fields.get("suites", "").split(), fields.get("components", "").split(), \
            fields.get("signed-by", "")


def stanzas_one_line(text):
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if not words or words[0] != "deb":
            continue
        words = words[1:]
        signed = ""
        if words and words[0].startswith("["):
            options = []
            while words:
                options.append(words.pop(0))
                if options[-1].endswith("]"):
                    break
            for option in " ".join(options).strip("[]").split():
                if option.startswith("signed-by="):
                    signed = option.split("=", 1)[1]
        if len(words) >= 2:
            yield [words[0]], [words[1]], words[2:], signed


entries = []
for path in sorted(glob.glob("/etc/apt/sources.list") + glob.glob("/etc/apt/sources.list.d/*.list")):
    entries += stanzas_one_line(open(path, encoding="utf-8").read())
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    entries += stanzas_deb822(open(path, encoding="utf-8").read())

out = []
for uris, suites, components, signed in entries:
    suites = [s for s in suites if s in wanted]
    if not uris or not suites:
        continue
    stanza = ["Types: deb", "URIs: " + " ".join(uris), "Suites: " + " ".join(suites),
              "Components: " + " ".join(components or ["main"])]
    if signed:
        stanza.append("Signed-By: " + signed)
    out.append("\n".join(stanza))
print("\n\n".join(out))
