#!/usr/bin/env python3
"""The client's layering: every #include "client/..." of a file in client/<layer>/ names its own
layer or one below it, and the include graph of client/ has no cycle. Prints each offence and exits
with 1 when there is one.

Usage: check_layers.py CLIENT_DIR
"""
import os
import re
import sys

# Bottom first; a layer may include its own files and those of the layers before it.
LAYERS = ["platform", "iotm", "gui", "game", "dialogs", "shell"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"(client/[^"]+)"')


def includes(path):
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


def main():
    client = os.path.abspath(sys.argv[1])
    root = os.path.dirname(client)
    graph = {}
    problems = []
    for layer in sorted(os.listdir(client)):
        folder = os.path.join(client, layer)
        if not os.path.isdir(folder):
            continue
        if layer not in LAYERS:
            problems.append(f"client/{layer}: a folder that is no layer")
            continue
        allowed = LAYERS[: LAYERS.index(layer) + 1]
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".h", ".cpp")):
                continue
            source = f"client/{layer}/{name}"
            graph[source] = []
            for number, target in includes(os.path.join(root, source)):
                graph[source].append(target)
                parts = target.split("/")
                if len(parts) != 3 or parts[1] not in allowed:
                    problems.append(f"{source}:{number}: includes {target} (above {layer})")
                elif not os.path.exists(os.path.join(root, target)):
                    problems.append(f"{source}:{number}: includes {target}, which does not exist")

    # Depth-first search for a cycle; each one found is reported once by its path.
    state = {}

    def visit(node, path):
        state[node] = "open"
        for target in graph.get(node, []):
            if state.get(target) == "open":
                cycle = path[path.index(target):] + [target]
                problems.append("include cycle: " + " -> ".join(cycle))
            elif target not in state:
                visit(target, path + [target])
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])

    for problem in problems:
        print(problem)
    print(f"{len(graph)} files, {sum(len(t) for t in graph.values())} client includes, "
          f"{len(problems)} offences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
