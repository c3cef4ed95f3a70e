#!/usr/bin/env python3
"""The updater's layering: every #include "updater/..." of a file in updater/<layer>/ names its own
layer or one that the layer stands on (LAYERS), and the include graph of updater/ has no cycle.
updater/main.cpp, the program, stands on every layer. Prints each offence and exits with 1 when
there is one.

Usage: check_layers.py UPDATER_DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import include_graph  # noqa: E402

# Each layer and the layers it may include, bottom first. The libraries link the same way
# (updater/CMakeLists.txt).
LAYERS = {
    "platform": [],
    "sign": [],
    "report": [],
    "delta": ["sign"],
    "http": ["report", "platform"],
    "packlist": ["delta", "report", "sign", "platform"],
    "transfer": ["http", "packlist", "delta", "report", "sign", "platform"],
    "sync": ["transfer", "http", "packlist", "delta", "report", "sign", "platform"],
    "app": ["sync", "transfer", "http", "packlist", "delta", "report", "sign", "platform"],
}
PROGRAM = "main.cpp"


def sources(updater):
    """(layer or None for the program, path relative to the tree's root) of every source file."""
    for name in sorted(os.listdir(updater)):
        folder = os.path.join(updater, name)
        if os.path.isdir(folder):
            for file in sorted(os.listdir(folder)):
                if file.endswith((".h", ".cpp")):
                    yield name, f"updater/{name}/{file}"
        elif name.endswith((".h", ".cpp")):
            yield None, f"updater/{name}"


def main():
    updater = os.path.abspath(sys.argv[1])
    root = os.path.dirname(updater)
    graph = {}
    problems = []
    for layer, source in sources(updater):
        if layer is None and source != f"updater/{PROGRAM}":
            problems.append(f"{source}: a source outside the layers")
            continue
        if layer is not None and layer not in LAYERS:
            problems.append(f"{source}: updater/{layer} is no layer")
            continue
        allowed = list(LAYERS) if layer is None else [layer] + LAYERS[layer]
        graph[source] = []
        for number, target in include_graph.includes(os.path.join(root, source), "updater"):
            graph[source].append(target)
            fault = include_graph.offence(root, target, allowed)
            if fault == "layer":
                problems.append(f"{source}:{number}: includes {target} (not below {layer or PROGRAM})")
            elif fault == "missing":
                problems.append(f"{source}:{number}: includes {target}, which does not exist")

    for cycle in include_graph.cycles(graph):
        problems.append("include cycle: " + " -> ".join(cycle))

    for problem in problems:
        print(problem)
    print(f"{len(graph)} files, {sum(len(t) for t in graph.values())} updater includes, "
          f"{len(problems)} offences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
