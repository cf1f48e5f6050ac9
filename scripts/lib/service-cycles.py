#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails when the service subsystems include each other in a circle.

    service-cycles.py [REPOSITORY_ROOT]

Each folder of app/services/ is a subsystem; a file in one that includes a file of another makes
an edge between them. Where two subsystems need each other, an interface in the lower one or an
event channel carries the call, so the edges must form no circle. Each circle found is printed
with the includes that close it.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"app/services/([a-z_]+)/([^"]+)"', re.MULTILINE)


def subsystem_edges(root: pathlib.Path) -> dict[str, dict[str, list[str]]]:
    """edges[a][b]: the includes (file: included file) by which subsystem a uses subsystem b."""
    services = root / "app" / "services"
    edges: dict[str, dict[str, list[str]]] = {}
    for folder in sorted(p for p in services.iterdir() if p.is_dir()):
        edges.setdefault(folder.name, {})
        for source in sorted(folder.rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            text = source.read_text(encoding="utf-8", errors="replace")
            for used, included in INCLUDE.findall(text):
                if used == folder.name:
                    continue
                edges[folder.name].setdefault(used, []).append(
                    f"{source.relative_to(root)}: app/services/{used}/{included}")
    return edges


def circles(edges: dict[str, dict[str, list[str]]]) -> list[list[str]]:
    """The strongly connected groups of more than one subsystem (Tarjan's algorithm)."""
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    found: list[list[str]] = []

    def visit(node: str) -> None:
        index[node] = low[node] = len(index)
        stack.append(node)
        for other in edges.get(node, {}):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    edges = subsystem_edges(root)
    groups = circles(edges)
    for group in groups:
        print(f"services in a circle: {' <-> '.join(group)}")
        for a in group:
            for b in group:
                for include in edges[a].get(b, []):
                    print(f"  {a} -> {b}  {include}")
    if groups:
        return 1
    order = ", ".join(f"{a} -> {', '.join(sorted(b)) or '(nothing)'}" for a, b in sorted(edges.items()))
    print(f"no circle between services: {order}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
