#!/usr/bin/env python3
"""Lists the folder-level include graph of the platform layer and fails on a cycle.

Every source and header below platform/src is read; an include of "X/..." where
X is a folder of platform/src is an edge from the file's folder to X (an
include of the public headers, "platform/...", is an edge to "include", which
must include nothing of src). The graph is printed one edge a line with the
files behind it; a cycle between folders is printed and makes the exit status 1.

Usage: include-graph.py [PLATFORM_DIR]   (default: the folder above this script)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_edges(platform_dir):
    src = os.path.join(platform_dir, "src")
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    edges = {}  # (from, to) -> [files]

    def scan(path, node):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1).split("/")[0]
                if "/" not in m.group(1):
                    continue  # a file of the same folder
                if target == "platform":
                    target = "include"
                elif target not in folders:
                    continue
                if target != node:
                    edges.setdefault((node, target), []).append(os.path.relpath(path, platform_dir))

    for d in folders:
        for root, _, files in os.walk(os.path.join(src, d)):
            for name in files:
                if name.endswith((".cpp", ".h")):
                    scan(os.path.join(root, name), d)
    inc = os.path.join(platform_dir, "include", "platform")
    for name in os.listdir(inc):
        if name.endswith(".h"):
            scan(os.path.join(inc, name), "include")
    return folders + ["include"], edges


def cycles(nodes, edges):
    """Strongly connected components of more than one folder (Tarjan)."""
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

    for n in nodes:
        if n not in index:
            visit(n)
    return out


def main():
    platform_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    nodes, edges = folder_edges(platform_dir)
    for (a, b), files in sorted(edges.items()):
        print(f"{a} -> {b}    ({', '.join(sorted(set(files)))})")
    found = cycles(nodes, edges)
    for comp in found:
        inner = [f"{a} -> {b}" for (a, b) in sorted(edges) if a in comp and b in comp]
        print(f"CYCLE between {', '.join(comp)}: {'; '.join(inner)}")
    if not found:
        print(f"no include cycle between the {len(nodes)} folders")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
