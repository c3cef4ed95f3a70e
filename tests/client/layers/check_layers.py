#!/usr/bin/env python3
"""The client's layering: every #include "client/..." of a file in client/<layer>/ names its own
layer or one below it, and the include graph of client/ has no cycle. Prints each offence and exits
with 1 when there is one.

Usage: check_layers.py CLIENT_DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import include_graph  # noqa: E402

# Bottom first; a layer may include its own files and those of the layers before it.
LAYERS = ["platform", "iotm", "gui", "game", "dialogs", "shell"]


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
            for number, target in include_graph.includes(os.path.join(root, source), "client"):
                graph[source].append(target)
                fault = include_graph.offence(root, target, allowed)
                if fault == "layer":
                    problems.append(f"{source}:{number}: includes {target} (above {layer})")
                elif fault == "missing":
                    problems.append(f"{source}:{number}: includes {target}, which does not exist")

    for cycle in include_graph.cycles(graph):
        problems.append("include cycle: " + " -> ".join(cycle))

    for problem in problems:
        print(problem)
    print(f"{len(graph)} files, {sum(len(t) for t in graph.values())} client includes, "
          f"{len(problems)} offences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
