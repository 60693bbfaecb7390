#!/usr/bin/env python3
"""Lists the folder graph of the whole source tree and fails on a wrong arrow.

Every C and C++ source and header of the tree is read and its includes
resolved as the compiler would find them (sourcetree.py, which the tree's
other checks share). Each resolved include is an arrow from the folder of the
including file to the folder of the included one.

Folders are seen at two levels:
  - a part of a top folder: platform/src/<x>, platform/include, policy-engine/x509,
    signature-library/src, signer-app, certstore...  (the first two path
    components, three below a src folder; a folder deeper down belongs to
    its part, as policy-engine/cms/records to policy-engine/cms);
  - a top folder: platform, policy-engine, signature-library, http-download,
    signer-app, certstore, testing, bench, fuzz. The tests of a top folder,
    <top>/tests, stand on their own at this level: they sit above what they
    test and may reach anything.

The build's link graph (a file that CMake writes, given with --links) adds an
arrow from the folder of each of our targets to the folder of each target of
ours that it links, and from the target's folder to each include directory
of another top folder that it declares. A target stands where its sources
are (a test program in <top>/tests, though CMake defines it in <top>/).

The dependency policy (DEPENDENCIES below) states, one part a line, which
parts each part may use; a part may also use everything those may use. A top
folder may use another where one of its parts may use one of the other's.

The test fails (exit status 1) when
  - the parts of one top folder include each other in a cycle;
  - the top folders depend on each other in a cycle;
  - anything of platform/ (its tests aside) depends on a folder outside it:
    the platform layer stands under everything else and uses nothing of ours;
  - an arrow is not allowed by the policy, or a part with sources is not in it
    (a new folder gets its line there first);
  - a member of a class is defined outside the part whose header declares the
    class (`Type Class::Member(` at the start of a line of a source file; a
    class of a public header, <top>/include, belongs to every part of its top
    folder): a call from that member into its part would be an arrow no
    include shows.
The graph is printed one arrow a line with the files (or targets) behind it.

Usage: include-graph.py [--links FILE] [--within TOP] [ROOT]
  ROOT defaults to the folder above this script's folder. --within TOP checks
  only the parts of that top folder (no link graph, no top-level rules).
"""
import argparse
import os
import re
import sys

from sourcetree import Tree, is_build_tree

BOTTOM = "platform"

# Which part may use which: "part: the parts it may use" (and, through them,
# what those may use). Tests sit above what they test.
DEPENDENCIES = """
platform/include:
platform/src/core: platform/include
platform/src/oid: platform/include
platform/src/codec: platform/include
platform/src/der: platform/include
platform/src/crl: platform/include
platform/src/names: platform/src/core, platform/src/oid
platform/src/cert: platform/src/names
platform/src/store: platform/src/cert
platform/src/keys: platform/src/cert
platform/src/sign: platform/src/keys
platform/src/msg: platform/src/sign, platform/src/store
platform/src/chain: platform/src/store
platform/src/envelope: platform/src/msg
platform/src/format: platform/src/core
platform/src/net: platform/src/core
platform/src/shell: platform/src/core
platform/src/registry: platform/src/core
platform/src/system: platform/include
platform: platform/src/chain, platform/src/envelope, platform/src/format, platform/src/net, platform/src/shell, platform/src/registry, platform/src/system, platform/src/codec, platform/src/der, platform/src/crl
testing: platform
platform/tests: platform, testing

http-download/src: platform
http-download: http-download/src
http-download/tests: http-download, testing

policy-engine/include: platform
policy-engine/icp: platform
policy-engine/utils: policy-engine/icp
policy-engine/asn1: policy-engine/utils
policy-engine/x509: policy-engine/asn1
policy-engine/policy: policy-engine/x509
# cms/ is one part of three folders that use each other: the records
# (records/: SignedData, SignerInfo, ContentInfo...) are generated from the
# signer and hold typed attributes, the attributes (attributes/) check
# themselves through the signer's verifier and a time-stamp token is a
# message, and the objects over the platform message (message/) take the
# records' road of the own codec.
policy-engine/cms: policy-engine/policy
policy-engine/api: policy-engine/cms, policy-engine/include
policy-engine: policy-engine/api
policy-engine/tests: policy-engine, signature-library/include, testing

signature-library/include: platform
signature-library/windows: platform
signature-library/src: signature-library/include, signature-library/windows, policy-engine/include, policy-engine/icp
signature-library: signature-library/src
signature-library/tests: signature-library, policy-engine, testing

signer-app: signature-library
signer-app/tests: signer-app, testing

certstore: platform, policy-engine/icp
certstore/tests: certstore, testing

bench: signature-library, policy-engine, testing
fuzz: policy-engine
"""


def dependency_policy(text=DEPENDENCIES):
    """Each part of the table with every part it may use (itself included)."""
    direct = {}
    for line in text.splitlines():
        if line.strip() and not line.lstrip().startswith("#"):
            part, _, uses = line.partition(":")
            direct[part.strip()] = [u.strip() for u in uses.split(",") if u.strip()]
    allowed = {}

    def closure(part, seen=()):
        if part in allowed:
            return allowed[part]
        out = {part}
        for u in direct.get(part, []):
            if u not in seen:
                out |= closure(u, seen + (part,))
        allowed[part] = out
        return out

    for part in direct:
        closure(part)
    return allowed


def policy_breaches(edges, allowed):
    """Arrows the policy does not allow, and parts it does not name. An arrow
    to a whole top folder (from the link graph) is judged as the top folders'."""
    out = []
    tops = top_policy(allowed)
    for (a, b), why in sorted(edges.items()):
        for n in (a, b):
            if n not in allowed:
                out.append(f"NOT IN THE DEPENDENCY TABLE: {n} (arrow {a} -> {b}: {', '.join(sorted(why)[:3])})")
        whole = b == top_of(b) and b in tops.get(top_of(a), set())
        if a in allowed and b in allowed and b not in allowed[a] and not whole:
            out.append(f"NOT ALLOWED by the dependency table: {a} -> {b} ({', '.join(sorted(why)[:3])})")
    return out


def top_policy(allowed):
    """The top folders each top folder may use: where one of its parts may use one of theirs."""
    tops = {}
    for part, uses in allowed.items():
        tops.setdefault(top_of(part), set()).update(top_of(u) for u in uses)
    return tops


CLASS = re.compile(r"\b(?:class|struct)\s+(?:[A-Z][A-Z0-9_]*\s+)?(\w+)\s*(?:final\s*)?(?::[^;{}()]*)?\{")
MEMBER = re.compile(r"^(?:[\w:<>,*&]+\s+)*[*&]*(?:\w+::)*(\w+)::(~?\w+|operator\W+)\s*\(")


def member_definitions_elsewhere(tree):
    """Members defined in a source file outside the part of their class's
    header. A class name declared in several parts is left aside."""
    files, texts = tree.files, tree.texts
    declared = {}  # class name -> parts whose headers define it
    for f in files:
        if f.endswith((".h", ".hpp")):
            for m in CLASS.finditer(texts[f]):
                declared.setdefault(m.group(1), set()).add(part_of_file(f))
    out = []
    for f in files:
        if f.endswith((".h", ".hpp")):
            continue
        for number, line in enumerate(texts[f].splitlines(), 1):
            m = MEMBER.match(line)
            if not m:
                continue
            parts = declared.get(m.group(1), set())
            home = next(iter(parts)) if len(parts) == 1 else None
            # A public header (<top>/include) is implemented by the parts of its top folder.
            public = home is not None and home.endswith("/include") and home.split("/")[0] == f.split("/")[0]
            if home is not None and part_of_file(f) != home and not public:
                out.append(f"MEMBER DEFINED OUTSIDE ITS FOLDER: {m.group(1)}::{m.group(2)} at {f}:{number}, "
                           f"the class is declared in {home}")
    return out


def part_of(path):
    """The part of a top folder that a file or folder (relative to the root) belongs to."""
    comps = path.split("/")
    if len(comps) >= 3 and comps[1] == "src":
        return "/".join(comps[:3])
    return "/".join(comps[:2])


def part_of_file(path):
    return part_of(os.path.dirname(path)) if "/" in path else "."


def top_of(node):
    """The top-level node of a part: its top folder, or <top>/tests for tests."""
    comps = node.split("/")
    if len(comps) >= 2 and comps[1] == "tests":
        return "/".join(comps[:2])
    return comps[0]


def is_platform(node):
    return top_of(node) == BOTTOM


def include_edges(tree):
    edges = {}  # (from part, to part) -> set of files
    for f in tree.files:
        for _, _, _, targets in tree.includes(f):
            for target in targets:
                a, b = part_of_file(f), part_of_file(target)
                if a != b:
                    edges.setdefault((a, b), set()).add(f)
    return edges


def link_edges(root, links_file):
    """Arrows between top folders from the build's link graph: lines of a
    target, its CMake folder, its sources, the libraries it links and the
    include directories it declares (lists separated by ';')."""
    rows = []
    with open(links_file, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 5:
                rows.append(fields)

    def rel(path, base):
        full = path if os.path.isabs(path) else os.path.join(base, path)
        r = os.path.relpath(os.path.normpath(full), root).replace(os.sep, "/")
        first = r.split("/")[0]
        if r.startswith("..") or first.startswith((".", "build")) or is_build_tree(os.path.join(root, first)):
            return None  # outside the sources (the build tree's generated files)
        return r

    # A target stands where its sources are (a test program's in <top>/tests,
    # though CMake defines it in <top>/), else where CMake defines it.
    node = {}
    for target, src, sources, _, _ in rows:
        tops = {top_of(part_of_file(r)) for s in sources.split(";")
                if s and "$<" not in s for r in [rel(s, src)] if r}
        node[target] = tops.pop() if len(tops) == 1 else top_of(rel(src, root) or ".")
    edges = {}
    word = re.compile(r"[A-Za-z0-9_.+-]+")
    for target, src, _, libs, includes in rows:
        a = node[target]
        for lib in sorted({w for w in word.findall(libs) if w in node}):
            if node[lib] != a:
                edges.setdefault((a, node[lib]), set()).add(f"{target} links {lib}")
        for inc in includes.split(";"):
            if not inc or "$<" in inc:
                continue
            r = rel(inc, src)
            if r and r != "." and top_of(part_of(r)) != a:
                edges.setdefault((a, top_of(part_of(r))), set()).add(f"{target} includes {r}")
    return edges


def cycles(nodes, edges):
    """Strongly connected components of more than one node (Tarjan)."""
    succ = {n: sorted({b for (a, b) in edges if a == n}) for n in nodes}
    index, low, on_stack, stack, out = {}, {}, set(), [], []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in succ[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for n in sorted(nodes):
        if n not in index:
            visit(n)
    return out


def report_cycles(title, edges):
    """Prints every cycle; returns them."""
    nodes = {n for e in edges for n in e}
    bad = []
    for comp in cycles(nodes, edges):
        inner = [f"{a} -> {b} ({', '.join(sorted(edges[(a, b)])[:3])})"
                 for (a, b) in sorted(edges) if a in comp and b in comp]
        print(f"CYCLE between the {title} {', '.join(comp)}: {'; '.join(inner)}")
        bad.append(comp)
    return bad


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--links")
    p.add_argument("--within")
    p.add_argument("root", nargs="?", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = p.parse_args()
    root = os.path.abspath(args.root)

    tree = Tree(root)
    edges = include_edges(tree)
    if args.links and not args.within:
        for k, v in link_edges(root, args.links).items():
            edges.setdefault(k, set()).update(v)
    if args.within:
        edges = {k: v for k, v in edges.items() if top_of(k[0]) == args.within and top_of(k[1]) == args.within}

    for (a, b), why in sorted(edges.items()):
        print(f"{a} -> {b}    ({', '.join(sorted(why))})")

    failed = False
    # The parts of each top folder.
    inner = {k: v for k, v in edges.items() if top_of(k[0]) == top_of(k[1])}
    parts = {n for e in inner for n in e}
    failed |= bool(report_cycles("parts", inner))
    allowed = dependency_policy()
    breaches = policy_breaches(edges, allowed)
    members = [m for m in member_definitions_elsewhere(tree)
               if not args.within or m.split(" at ")[1].startswith(args.within + "/")]
    for line in breaches + members:
        print(line)
    failed |= bool(breaches or members)
    if args.within:
        if not failed:
            print(f"no include cycle between the parts of {args.within} ({len(parts)} linked), every arrow "
                  f"allowed by the dependency table, every member defined in its class's folder")
        return 1 if failed else 0

    # The top folders.
    tops = {}
    for (a, b), why in edges.items():
        if top_of(a) != top_of(b):
            tops.setdefault((top_of(a), top_of(b)), set()).add(f"{a} -> {b}")
    failed |= bool(report_cycles("top folders", tops))
    upward = sorted((a, b) for (a, b) in edges if is_platform(a) and not is_platform(b))
    for a, b in upward:
        print(f"UPWARD from the platform: {a} -> {b} ({', '.join(sorted(edges[(a, b)]))})")
    failed |= bool(upward)
    may = top_policy(allowed)
    for (a, b), why in sorted(tops.items()):
        if b not in may.get(a, set()):
            print(f"NOT ALLOWED by the dependency table: {a} -> {b} ({', '.join(sorted(why)[:3])})")
            failed = True
    if not failed:
        top_nodes = {n for e in tops for n in e}
        print(f"no cycle between the parts of any top folder ({len(parts)} parts linked), "
              f"none between the {len(top_nodes)} top folders, nothing above the platform used by it, "
              f"every arrow allowed by the dependency table, every member defined in its class's folder")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
