#!/usr/bin/env python3
"""Reads file paths (one a line) that a running program has open and prints those that belong to
a Debian package outside the package's dependency closure: a library or font that this machine
happens to have but that `apt-get install PACKAGE.deb` would not bring. Exit status 1 if any.

Usage: dependency_closure.py PACKAGE.deb SCRATCH_ROOT < paths
Files under SCRATCH_ROOT (the unpacked package) and files of no package (caches) are passed over.
"""
import os
import re
import subprocess
import sys


def names(field):
    """The package names of a Depends field, every alternative of every group."""
    out = []
    for group in field.split(","):
        for alt in group.split("|"):
            name = re.sub(r"\(.*?\)|\[.*?\]|<.*?>", "", alt).strip().split(":")[0]
            if name:
                out.append(name)
    return out


def installed_packages():
    fmt = "${Package}\t${Status}\t${Essential}\t${Provides}\t${Pre-Depends}\t${Depends}\n"
    text = subprocess.run(["dpkg-query", "-W", "-f", fmt], capture_output=True, text=True, check=True).stdout
    depends, providers, essential = {}, {}, []
    for line in text.splitlines():
        pkg, status, is_essential, provides, pre, dep = (line.split("\t") + [""] * 6)[:6]
        if not status.endswith(" installed"):
            continue
        if is_essential == "yes":
            essential.append(pkg)
        depends[pkg] = names(pre) + names(dep)
        providers.setdefault(pkg, set()).add(pkg)
        for virtual in names(provides):
            providers.setdefault(virtual, set()).add(pkg)
    return depends, providers, essential


def closure(roots, depends, providers):
    seen, todo = set(), list(roots)
    while todo:
        for pkg in providers.get(todo.pop(), ()):
            if pkg not in seen:
                seen.add(pkg)
                todo.extend(depends.get(pkg, ()))
    return seen


def owners(paths):
    """Path -> owning packages, through the /lib and /usr/lib of a merged /usr alike."""
    candidates = {}
    for p in paths:
        real = os.path.realpath(p)
        forms = {p, real}
        for f in list(forms):
            if f.startswith("/usr/lib/"):
                forms.add(f[4:])
            elif f.startswith("/lib/"):
                forms.add("/usr" + f)
        candidates[p] = forms
    every = sorted(set().union(*candidates.values())) if candidates else []
    found = {}
    if every:
        text = subprocess.run(["dpkg-query", "-S"] + every, capture_output=True, text=True).stdout
        for line in text.splitlines():
            if line.startswith("diversion "):
                continue
            pkgs, _, path = line.partition(": ")
            found.setdefault(path, set()).update(x.strip().split(":")[0] for x in pkgs.split(","))
    return {p: set().union(*(found.get(f, set()) for f in forms)) for p, forms in candidates.items()}


def main():
    deb, scratch = sys.argv[1], sys.argv[2]
    field = subprocess.run(["dpkg-deb", "-f", deb, "Pre-Depends", "Depends"], capture_output=True, text=True,
                           check=True).stdout
    roots = names(" ".join(re.sub(r"^[A-Za-z-]+:", ",", line) for line in field.splitlines()))
    # Essential packages are on every Debian system without being named.
    depends, providers, essential = installed_packages()
    wanted = closure(roots + essential, depends, providers)
    paths = [p.strip() for p in sys.stdin if p.strip().startswith("/")]
    if scratch:
        paths = [p for p in paths if not p.startswith(os.path.join(scratch, ""))]
    stray = []
    for path, pkgs in sorted(owners(paths).items()):
        pkgs.discard("kelvane")
        if pkgs and not pkgs & wanted:
            stray.append(f"{path} ({', '.join(sorted(pkgs))})")
    print("\n".join(stray))
    return 1 if stray else 0


if __name__ == "__main__":
    sys.exit(main())
