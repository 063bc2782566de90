#!/usr/bin/env python3
"""Holds every #include under src/ to the map of the modules.

A module is a folder of src/ whose CMakeLists.txt calls kelvane_module(NAME <name> LIBS ...); the
kelvane_* targets in LIBS are the modules it may use. The check fails, naming the file and the
include, when a file includes a header of a module its own module may not use, or one that is no
module at all. It also fails when a module links a module it includes nothing from, when the links
go round in a circle, and when the table in src/README.md no longer says what the build says.

Files directly in src/ (the programs' main files) may use every module.

Usage: check_include_layers.py SRC_DIR      (exit 0 when all holds)
       check_include_layers.py --self-test
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
MODULE_CALL = re.compile(r"kelvane_module\s*\(([^)]*)\)", re.S)
README_ROW = re.compile(r"^\|\s*`([a-z_]+)`\s*\|.*\|([^|]*)\|\s*$")
SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".cc")


def read_modules(src):
    """{module: set of modules it links}, from each src/<folder>/CMakeLists.txt."""
    modules = {}
    for entry in sorted(os.listdir(src)):
        cmake = os.path.join(src, entry, "CMakeLists.txt")
        if not os.path.isfile(cmake):
            continue
        with open(cmake, encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        call = MODULE_CALL.search(text)
        if not call:
            continue
        words = call.group(1).split()
        name = words[words.index("NAME") + 1] if "NAME" in words else entry
        links = set()
        if "LIBS" in words:
            for w in words[words.index("LIBS") + 1:]:
                if w.startswith("kelvane_"):
                    links.add(w[len("kelvane_"):])
        modules[name] = links
    # kelvane_mupdf and the like wrap outside libraries: only links to modules count.
    return {m: links & set(modules) for m, links in modules.items()}


def read_map(readme):
    """{module: set of modules it may use}, from the table rows of src/README.md."""
    rows = {}
    if not os.path.isfile(readme):
        return rows
    with open(readme, encoding="utf-8") as f:
        for line in f:
            m = README_ROW.match(line.rstrip("\n"))
            if m:
                rows[m.group(1)] = set(re.findall(r"`([a-z_]+)`", m.group(2)))
    return rows


def module_of(path, src):
    """The module a file under src/ belongs to, or None for the files directly in src/."""
    rel = os.path.relpath(path, src)
    parts = rel.split(os.sep)
    return parts[0] if len(parts) > 1 else None


def target_of(include, including_file, src, modules):
    """The module an include points to, or the first folder named when it is no module."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including_file), include))
    if os.path.isfile(beside):
        rel = os.path.relpath(beside, src)
        return module_of(beside, src) if not rel.startswith("..") else include.split("/")[0]
    return include.split("/")[0] if "/" in include else None


def find_cycle(modules):
    state = {}

    def visit(m, trail):
        state[m] = "open"
        for n in sorted(modules.get(m, ())):
            if state.get(n) == "open":
                return trail + [m, n]
            if n not in state:
                found = visit(n, trail + [m])
                if found:
                    return found
        state[m] = "done"
        return None

    for m in sorted(modules):
        if m not in state:
            found = visit(m, [])
            if found:
                return found[found.index(found[-1]):]
    return None


def check(src):
    src = os.path.abspath(src)
    modules = read_modules(src)
    faults = []
    used = {m: set() for m in modules}
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            own = module_of(path, src)
            rel = os.path.relpath(path, os.path.dirname(src))
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    include = m.group(1)
                    target = target_of(include, path, src, modules)
                    if target is None or target == own:
                        continue
                    if target not in modules:
                        faults.append(f'{rel}:{number}: #include "{include}": "{target}" is not a module of src/')
                        continue
                    if own is None:
                        continue
                    if own not in modules:
                        faults.append(f"{rel}:{number}: {own}/ is not a module (no kelvane_module call in its CMakeLists.txt)")
                        continue
                    used[own].add(target)
                    if target not in modules[own]:
                        allowed = ", ".join(sorted(modules[own])) or "no other module"
                        faults.append(f'{rel}:{number}: #include "{include}": {own} may not use {target} '
                                      f"(it may use {allowed})")
    for m in sorted(modules):
        for n in sorted(modules[m] - used[m]):
            if n in modules:
                faults.append(f"src/{m}/CMakeLists.txt: {m} links kelvane_{n} but includes nothing from {n}/")
    cycle = find_cycle(modules)
    if cycle:
        faults.append("src/*/CMakeLists.txt: the modules use each other in a circle: " + " -> ".join(cycle))
    table = read_map(os.path.join(src, "README.md"))
    for m in sorted(modules):
        if m not in table:
            faults.append(f"src/README.md: the map has no row for the module {m}")
        elif table[m] != modules[m]:
            said = ", ".join(sorted(table[m])) or "nothing"
            built = ", ".join(sorted(modules[m])) or "nothing"
            faults.append(f"src/README.md: the row of {m} says it may use {said}; its CMakeLists.txt links {built}")
    for m in sorted(set(table) - set(modules)):
        faults.append(f"src/README.md: the map has a row for {m}, which is not a module")
    return faults


def self_test():
    """The check on a small tree with one fault of each kind, and on the same tree put right."""

    def tree(root, files):
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    good = {
        "core/CMakeLists.txt": "kelvane_module(NAME core LIBS kelvane_mupdf SQLite::SQLite3)\n",  # a wrapped library
        "core/db.h": "#pragma once\n",
        "billing/CMakeLists.txt": "kelvane_module(NAME billing\n  LIBS kelvane_core)  # the core only\n",
        "billing/inv.cpp": '#include "billing/inv.h"\n#include "core/db.h"\n#include <vector>\n',
        "billing/inv.h": "#pragma once\n",
        "app/CMakeLists.txt": "kelvane_module(NAME app RECURSE LIBS kelvane_billing kelvane_core Qt6::Widgets)\n",
        "app/area/screen.cpp": '#include "app/app.h"\n#include "billing/inv.h"\n#include "core/db.h"\n',
        "app/app.h": "#pragma once\n",
        "main.cpp": '#include "app/app.h"\n#include "core/db.h"\n',
        "README.md": "| module | owns | may use |\n|---|---|---|\n| `core` | the database | - |\n"
                     "| `billing` | invoices | `core` |\n| `app` | the window | `billing`, `core` |\n",
    }
    cases = [
        # (what the tree gets wrong, files changed, a text the report must contain)
        ("a lower module includes a higher one", {"core/db.cpp": '\n#include "billing/inv.h"\n'},
         'core/db.cpp:2: #include "billing/inv.h": core may not use billing (it may use no other module)'),
        ("an include of something that is no module", {"billing/x.cpp": '#include "support/fixtures.h"\n'},
         'billing/x.cpp:1: #include "support/fixtures.h": "support" is not a module'),
        ("a relative include that leaves the module", {"billing/y.cpp": '#include "../app/app.h"\n'},
         'billing/y.cpp:1: #include "../app/app.h": billing may not use app'),
        ("a link nothing includes", {"billing/CMakeLists.txt": "kelvane_module(NAME billing LIBS kelvane_core kelvane_app)\n"},
         "billing links kelvane_app but includes nothing from app/"),
        ("links in a circle", {"core/CMakeLists.txt": "kelvane_module(NAME core LIBS kelvane_app)\n",
                               "core/z.cpp": '#include "app/app.h"\n'},
         "in a circle"),
        ("a map that says something else", {"README.md": good["README.md"].replace("| `billing`, `core` |", "| `billing` |")},
         "the row of app says it may use billing; its CMakeLists.txt links billing, core"),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        tree(src, good)
        if check(src):
            print("self-test: the sound tree was refused:", *check(src), sep="\n  ")
            failed += 1
        for what, changes, expected in cases:
            with tempfile.TemporaryDirectory() as case_root:
                case_src = os.path.join(case_root, "src")
                tree(case_src, {**good, **changes})
                faults = check(case_src)
                if not any(expected in f for f in faults):
                    print(f"self-test: {what}: expected a fault containing\n  {expected}\ngot", *faults, sep="\n  ")
                    failed += 1
    print(f"include layers self-test: {len(cases) + 1 - failed} passed, {failed} failed")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    faults = check(argv[1])
    if faults:
        print("Includes outside the map of the modules:")
        print("\n".join(faults))
        return 1
    print("include layers: every include is one its module may use")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
