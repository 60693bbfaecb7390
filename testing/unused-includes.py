#!/usr/bin/env python3
"""Fails on a project include that the including file does not use.

A project include is an `#include "..."` that resolves to a file of the tree
(sourcetree.py resolves it as include-graph.py does); system and third-party
includes (<...>) are not looked at. An include the file does not use makes an
arrow of the include graph, and of the dependency table built on it, that the
code does not have.

Each header of the tree declares names, read from its text (comments and
strings aside, and nothing inside a function body or an initializer):
  - the macros it #defines (its include guard aside), and the names a
    list of X-macro calls gives (#define LIST(X) X(NAME, 1) X(...): NAME);
  - the classes, structs, unions and enums it defines (a forward
    declaration, class Foo;, declares none: what uses Foo needs the header
    that defines it), their enumerators, and the members of its classes
    whose names tell them: a name no other header of the tree declares, and
    none of the standard library's classes' members (size, data...);
  - the functions, variables and constants it declares, `typedef` and
    `using` aliases (`using X = ...`, `using ns::X;`), function pointer
    types (`typedef BOOL (WINAPI *PFN_X)(...)`), at namespace scope or in a
    class, in any namespace (a namespace's name is not one of its names).
A file uses an include when it names at least one of the names the included
header declares: any identifier of the file counts, in code or in a
preprocessor line (#if defined(X), a macro's body), the #include lines aside;
a name after `.` or `->` counts only as a member (r.ReadElement(...) is not
a call of the free function ReadElement).
A file that names a variable or function of one of its headers whose type is
a class that header only declares (extern TConfigForm* ConfigForm;) names
that class too: what it does with the object needs the class's header.

Two includes are allowed without that:
  - a source or header including its own header, the one of the same name
    (Foo.cpp, FooDecode.cpp... include Foo.h: what they implement is
    declared there, whatever names they use);
  - an include of a header that exists to give its includers another header
    (an umbrella such as platform/codec.h, whose includers get its structure
    types from codectypes.h; a public header of the library that brings its
    clients the ones its functions take types from). Such an include carries
    a comment starting with `exports` on its line:
        #include "platform/codectypes.h"  // exports: structure types
    It is not checked in the header that has it, and for that header's
    includers the names of the exported header count as its own (an include
    of codec.h is used by a file that names a structure type only).
A file that uses a name of a header only through another header that
happens to include it (transitively) is not refused here, but a header
included only to reach another's names is: include what you use, directly.

Names are read from the text, not compiled: a name declared by two headers
(a member named Decode in several classes) makes both look used in a file
that names it, so the check misses some unused includes and refuses none
that is used.

The test fails (exit status 1) when an include is not used; each one is
printed with the file, line and include:
  UNUSED INCLUDE: platform/src/cert/Foo.cpp:12 "platform/store.h" (names none of what it declares)

Usage: unused-includes.py [--list-names HEADER] [ROOT]
  ROOT defaults to the folder above this script's folder. --list-names prints
  the names a header of the tree declares (relative to ROOT) and exits.
"""
import argparse
import os
import re
import sys

from sourcetree import Tree

EXPORTS = re.compile(r'^\s*#\s*include\s*"[^"]+"\s*//\s*exports\b')

# Words that are never a declared name: the languages' keywords, and the
# words that only look like names in a declaration (attributes, Qt's).
KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq
nullptr operator or or_eq private protected public register reinterpret_cast requires return
short signed sizeof static static_assert static_cast struct switch template this thread_local
throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while
xor xor_eq override final restrict _Bool __attribute__ __declspec __restrict defined
signals slots Q_SIGNALS Q_SLOTS Q_OBJECT Q_GADGET emit
""".split())

# Members of the standard library's classes: a class of ours with a member
# of such a name is not told by it.
STANDARD_MEMBERS = set("""
append assign at back begin c_str capacity cbegin cend clear compare contains count data emplace
emplace_back empty end erase find first front get has_value insert key length name pop_back
push_back rbegin release rend reserve reset resize second size str substr swap type value
value_or what index
""".split())

TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|::|->|\S")
IDENT = re.compile(r"[A-Za-z_]\w*$")


def strip_comments_and_strings(text):
    """The text without comments, and each string or character literal as
    an empty string "" (so that `extern "C"` stays visible); lines are kept
    and a backslash-newline joins its lines into one."""
    out = []
    i, n = 0, len(text)
    raw = re.compile(r'R"([^(\s]*)\(')
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(" " + "\n" * text.count("\n", i, j))
            i = j
        elif c == "R" and raw.match(text, i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = raw.match(text, i)
            end = text.find(")" + m.group(1) + '"', m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append('""' if c == '"' else "0")
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out).replace("\\\n", " ")


def split_preprocessor(text):
    """The code lines and the preprocessor lines of a stripped text."""
    code, directives = [], []
    for line in text.splitlines():
        (directives if line.lstrip().startswith("#") else code).append(line)
    return "\n".join(code), directives


def used_names(text):
    """The identifiers a file names, its #include lines aside: those it names
    on their own, and those it names after `.` or `->` (a member)."""
    code, directives = split_preprocessor(strip_comments_and_strings(text))
    code += "\n" + "\n".join(d for d in directives if not re.match(r"\s*#\s*include\b", d))
    plain, accessed = set(), set()
    for m in re.finditer(r"(\.|->)?\s*([A-Za-z_]\w*)", code):
        (accessed if m.group(1) else plain).add(m.group(2))
    return plain, accessed


def declared_names(text):
    """The names a header declares (see the module's text)."""
    code, directives = split_preprocessor(strip_comments_and_strings(text))
    names = set()
    guards = set()
    for d in directives:
        m = re.match(r"\s*#\s*ifndef\s+(\w+)", d)
        if m:
            guards.add(m.group(1))
    for d in directives:
        m = re.match(r"\s*#\s*define\s+(\w+)(.*)", d)
        if m and not (m.group(1) in guards and not m.group(2).strip()):
            names.add(m.group(1))
            # A list of X-macro calls: #define LIST(X) X(NAME, ...) X(...)
            params = re.match(r"\(([\w\s,]*)\)(.*)", m.group(2))
            for p in (params.group(1).split(",") if params else []):
                if p.strip():
                    names.update(re.findall(r"\b" + p.strip() + r"\s*\(\s*(\w+)", params.group(2)))
    outer, members, implied = declarations(TOKEN.findall(code))
    return names | outer, members - outer - names, implied


def declarations(tokens):
    """The names declared at namespace or class scope in a token list."""
    names, members = set(), set()
    scopes = ["namespace"]  # namespace (and extern "C"), class, enum, or body
    head = None             # "namespace", "class" or "enum" while reading one's head
    head_names = []         # the names of a class or enum head, before its bases
    head_done = False
    paren = angle = 0
    skip = False            # after `=` or `->`, until the declarator's end
    after_operator = False
    forward = set()         # classes only declared: class Foo;
    typed = {}              # a declared name -> the names before it in its declaration
    words = []              # the names of the declaration being read

    def add(name, member=None):
        if IDENT.match(name) and name not in KEYWORDS:
            in_class = scopes[-1] == "class" if member is None else member
            (members if in_class else names).add(name)
            typed.setdefault(name, set()).update(w for w in words if w != name)

    def end_head(declaration=False):
        # A forward declaration (class Foo;) declares no name of its own:
        # what uses Foo needs the header that defines it.
        if head in ("class", "enum") and head_names and not head_done:
            if declaration and head == "class":
                forward.add(head_names[-1])
            else:
                add(head_names[-1])

    for j, t in enumerate(tokens):
        prev = tokens[j - 1] if j else ""
        before = tokens[j - 2] if j > 1 else ""
        scope = scopes[-1]
        if prev in ("{", "}", ";") or (prev == ":" and before in ("public", "protected", "private", "signals", "slots")):
            words = []
        if IDENT.match(t) and paren == 0 and t not in KEYWORDS:
            words.append(t)
        if t == "{":
            end_head()
            if head == "namespace" or (head is None and prev == '"'):  # namespace x {, extern "C" {
                scopes.append("namespace")
            elif head in ("class", "enum") and paren == 0:
                scopes.append(head)
            else:
                if scope != "body" and paren == 0 and angle == 0 and not skip and head is None:
                    add(prev)  # a variable with a braced initializer: Type name{...}
                scopes.append("body")
            head, head_names, head_done, angle, skip, paren = None, [], False, 0, False, 0
            continue
        if t == "}":
            if len(scopes) > 1:
                scopes.pop()
            head, head_names, head_done, angle, skip, paren = None, [], False, 0, False, 0
            continue
        if scope == "body":
            continue
        if t == "(":
            if head is None and paren == 0 and angle == 0 and not skip and not after_operator \
                    and before not in (".", "->", "~") and scope != "enum":
                add(prev)  # a function, or a macro called at namespace scope
            after_operator = False
            paren += 1
            continue
        if t == ")":
            # A function pointer's name: ( [CALLCONV] * NAME ) (
            if paren == 1 and not skip and IDENT.match(prev) and before == "*" and j >= 3 \
                    and j + 1 < len(tokens) and tokens[j + 1] == "(":
                opening = j - 3 if tokens[j - 3] == "(" else j - 4
                if opening >= 1 and tokens[opening] == "(" and (opening == j - 3 or IDENT.match(tokens[j - 3])) \
                        and tokens[opening - 1] != ")":
                    add(prev)
            paren = max(0, paren - 1)
            continue
        if paren:
            continue
        if t == ";":
            end_head(True)  # a declaration: enum class Bar : int;
            if head is None and not skip and angle == 0 and scope != "enum":
                add(prev)
            head, head_names, head_done, angle, skip = None, [], False, 0, False
            after_operator = False
            continue
        if head == "namespace":
            if t == "=":  # namespace alias = ns;
                add(prev)
                head, skip = None, True
            continue
        if head in ("class", "enum"):
            if t == "<":
                angle += 1
            elif t == ">":
                angle = max(0, angle - 1)
            elif t == ":" and angle == 0 and not head_done:
                end_head()  # the bases or the underlying type follow
                head_done = True
            elif IDENT.match(t) and angle == 0 and not head_done and t not in KEYWORDS:
                head_names.append(t)
            continue
        if t == "operator":
            after_operator = True
            continue
        if t == "<" and (IDENT.match(prev) or prev == ">") and not after_operator:
            angle += 1
            continue
        if t == ">" and angle:
            angle -= 1
            continue
        if angle:
            continue
        if t in ("class", "struct", "union") and prev not in ("enum", "friend") and scope != "enum":
            head, head_names, head_done = "class", [], False
            continue
        if t == "enum":
            head, head_names, head_done = "enum", [], False
            continue
        if t == "namespace":
            if prev == "using":
                skip = True  # using namespace x;
            else:
                head = "namespace"
            continue
        if scope == "enum":
            if IDENT.match(t) and prev in ("{", ",") and t not in KEYWORDS:
                add(t, False)  # an enumerator
            elif t == "=":
                skip = True
            elif t == ",":
                skip = False
            continue
        if t in ("=", "->"):
            if t == "=" and not skip and not after_operator:
                add(prev)
            skip = True
            continue
        if t == ",":
            if not skip:
                add(prev)
            skip = False
            continue
        if skip:
            continue
        if t in ("[", ":") and IDENT.match(prev):
            add(prev)  # an array, a bit field
    # Naming a variable or function whose type is a class the header only
    # declares names that class: what uses the object needs its definition.
    implied = {n: typed[n] & forward for n in names | members if typed.get(n, set()) & forward}
    return names, members, implied


def own_header(f, header):
    """Whether header is f's own: the one of the same name."""
    return os.path.splitext(os.path.basename(f))[0] == os.path.splitext(os.path.basename(header))[0]


class Names:
    """The names each header of the tree gives its includers: its own, and
    those of the headers it exports."""

    def __init__(self, tree):
        self.tree = tree
        self.given = {}
        self.own = {}
        self.implied = {}
        declared = {}
        headers = [f for f in tree.files if f.endswith((".h", ".hpp"))]
        for h in headers:
            declared[h] = declared_names(tree.texts[h])
        # A member's name tells its class only where no other header declares it.
        self.seen = {}
        for outer, members, _ in declared.values():
            for name in outer | members:
                self.seen[name] = self.seen.get(name, 0) + 1
        for h, (outer, members, implied) in declared.items():
            self.own[h] = self.telling(outer, members)
            self.implied[h] = implied

    def telling(self, outer, members):
        """The names of a header, and those of its members that tell them."""
        return outer, {m for m in members
                       if self.seen.get(m, 0) <= 1 and m not in STANDARD_MEMBERS and len(m) > 1}

    def declared(self, header):
        if header not in self.own:  # a source included as a header
            outer, members, self.implied[header] = declared_names(self.tree.texts[header])
            self.own[header] = self.telling(outer, members)
        return self.own[header]

    def gives(self, header, seen=()):
        if header in self.given:
            return self.given[header]
        outer, members = (set(n) for n in self.declared(header))
        for _, line, _, targets in self.tree.includes(header):
            if EXPORTS.match(line):
                for t in targets:
                    if t not in seen and t != header:
                        more = self.gives(t, seen + (header,))
                        outer |= more[0]
                        members |= more[1]
        if not seen:
            self.given[header] = (outer, members)
        return outer, members

    def used_by(self, uses, header):
        """Whether a file naming `uses` (from used_names) uses the header."""
        outer, members = self.gives(header)
        plain, accessed = uses
        return bool(plain & (outer | members) or accessed & members)


def unused_includes(tree):
    names = Names(tree)
    out = []
    for f in tree.files:
        uses = None
        for number, line, name, targets in tree.includes(f):
            if not targets or not re.match(r'\s*#\s*include\s*"', line) or EXPORTS.match(line):
                continue
            if any(own_header(f, t) for t in targets):
                continue
            if uses is None:
                plain, accessed = used_names(tree.texts[f])
                for _, _, _, others in tree.includes(f):
                    for other in others:
                        names.declared(other)
                        for n in (plain | accessed) & names.implied[other].keys():
                            plain = plain | names.implied[other][n]
                uses = plain, accessed
            if not any(names.used_by(uses, t) for t in targets):
                out.append(f'UNUSED INCLUDE: {f}:{number} "{name}" (names none of what it declares)')
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--list-names")
    p.add_argument("root", nargs="?", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = p.parse_args()
    tree = Tree(os.path.abspath(args.root))
    if args.list_names:
        outer, members = Names(tree).gives(args.list_names)
        for name in sorted(outer):
            print(name)
        for name in sorted(members):
            print(name, "(member)")
        return 0
    unused = unused_includes(tree)
    for line in unused:
        print(line)
    if unused:
        print(f"{len(unused)} project includes not used by the file that has them")
        return 1
    count = sum(1 for f in tree.files for _, line, _, targets in tree.includes(f)
                if targets and re.match(r'\s*#\s*include\s*"', line))
    print(f"each of the {count} project includes of the {len(tree.files)} files is used by the file that has it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
