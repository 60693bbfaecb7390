#!/usr/bin/env python3
"""Fails when a wizard page's files reach another page.

The wizard's pages are the classes built on TWizardPage; the main form
(TMainForm, Main.h) holds each as a member, its sheet (SelectTabSheet...).
A page shares data with the others only through the session and works only
on its own widgets; the form alone moves between the pages. So the files of
a page (the header that declares its class and the sources that define its
members) name no other page: not its class, not its sheet (the road to its
widgets, form_.SelectTabSheet->FileNameEdit) and not its header, and they
do not turn the form's pages themselves (SetActivePageIndex, GoToNextPage):
a page's step says whether it succeeded and the form goes on. The files of
TWizardPage, which every page shares, name no page at all.

Comments and string literals are left aside. Each place is printed, one a
line, with the count at the end; the exit status is 1 when there is any.

Usage: wizard-pages.py [FOLDER]
  FOLDER is the signer application's folder (default: the folder above this
  script's folder).
"""
import os
import re
import sys

BASE = "TWizardPage"
PAGE_CLASS = re.compile(r"\bclass\s+(T\w+)\s*(?:final\s*)?:\s*public\s+" + BASE + r"\b")
CLASS_DECL = re.compile(r"\bclass\s+(T\w+)\s*(?:final\s*)?(?::[^;{}()]*)?\{")
MEMBER = re.compile(r"^(?:[\w:<>,*&]+\s+)*[*&]*(T\w+)::~?\w+\s*\(", re.M)
SHEET = re.compile(r"^\s*(T\w+)\s*\*\s*(\w+)\s*;", re.M)
# What turns the form's pages: the form's own business.
NAVIGATION = ("SetActivePageIndex", "GoToNextPage")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# Comments and literals, in one pass so that a "//" inside a string stays a string.
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def blank(match):
    """A comment or literal replaced by as many blanks, its line ends kept."""
    return re.sub(r"[^\n]", " ", match.group(0))


def code_of(text):
    return NOISE.sub(blank, text)


def read(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
        return f.read()


def pages(folder):
    """The page classes with their headers, the sheets of the form that hold
    them, and for each source or header of the folder the classes it
    declares or defines members of."""
    files = sorted(n for n in os.listdir(folder) if n.endswith((".h", ".cpp")))
    texts = {n: read(folder, n) for n in files}
    header_of = {}
    for n in files:
        if n.endswith(".h"):
            for m in PAGE_CLASS.finditer(code_of(texts[n])):
                header_of[m.group(1)] = n
    sheets = {}
    if "Main.h" in texts:
        for m in SHEET.finditer(code_of(texts["Main.h"])):
            if m.group(1) in header_of:
                sheets[m.group(2)] = m.group(1)
    owned = {}
    for n in files:
        code = code_of(texts[n])
        classes = {m.group(1) for m in CLASS_DECL.finditer(code)} if n.endswith(".h") else set()
        classes |= {m.group(1) for m in MEMBER.finditer(code)}
        mine = {c for c in classes if c in header_of or c == BASE}
        if mine:
            owned[n] = mine
    return texts, header_of, sheets, owned


def reaches(folder):
    """Every place where the files of a page name another page."""
    texts, header_of, sheets, owned = pages(folder)
    out = []
    for name, mine in sorted(owned.items()):
        own = mine - {BASE}
        foreign_classes = {c for c in header_of if c not in own}
        foreign_sheets = {s: c for s, c in sheets.items() if c not in own}
        own_headers = {header_of[c] for c in own}
        foreign_headers = {header_of[c] for c in foreign_classes} - own_headers
        words = re.compile(r"\b(" + "|".join(sorted(foreign_classes | set(foreign_sheets)) + list(NAVIGATION)) + r")\b")
        code = code_of(texts[name])
        for number, (line, raw) in enumerate(zip(code.splitlines(), texts[name].splitlines()), 1):
            what = []
            m = INCLUDE.match(raw)
            if m and os.path.basename(m.group(1)) in foreign_headers:
                what.append(f"includes {m.group(1)}")
            else:
                for w in words.findall(line):
                    if w in NAVIGATION:
                        what.append(f"turns the form's pages ({w})")
                    else:
                        what.append(f"names {w}" + (f" (the sheet of {foreign_sheets[w]})" if w in foreign_sheets else ""))
            for w in what:
                owner = ", ".join(sorted(mine))
                out.append(f"{name}:{number}: a file of {owner} {w}: {raw.strip()}")
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = os.path.abspath(folder)
    places = reaches(folder)
    for p in places:
        print(p)
    _, header_of, sheets, owned = pages(folder)
    print(f"{len(places)} places where a wizard page reaches another page "
          f"({len(header_of)} pages, {len(sheets)} sheets, {len(owned)} files of pages)")
    return 1 if places else 0


if __name__ == "__main__":
    sys.exit(main())
