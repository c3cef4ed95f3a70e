"""The include graph of one program's tree, for the layer checks of the client and the updater: the
#include "PROGRAM/..." lines of a file, what is wrong with one of them, and the cycles of the graph."""
import os
import re


def includes(path, program):
    """(line number, included path) of every #include "PROGRAM/..." line of the file at path."""
    pattern = re.compile(r'^\s*#\s*include\s*"(%s/[^"]+)"' % re.escape(program))
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = pattern.match(line)
            if m:
                yield number, m.group(1)


def offence(root, target, allowed):
    """Why the include of target (PROGRAM/LAYER/FILE, relative to root) is wrong for a file that may
    include the layers in allowed: "layer" for another layer, "missing" for a file that does not
    exist; None when it is right."""
    parts = target.split("/")
    if len(parts) != 3 or parts[1] not in allowed:
        return "layer"
    if not os.path.exists(os.path.join(root, target)):
        return "missing"
    return None


def cycles(graph):
    """Every include cycle of graph (file -> the files it includes) that a depth-first search meets,
    each once, as the list of files from its first back to it."""
    found = []
    state = {}

    def visit(node, path):
        state[node] = "open"
        for target in graph.get(node, []):
            if state.get(target) == "open":
                found.append(path[path.index(target):] + [target])
            elif target not in state:
                visit(target, path + [target])
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    return found
