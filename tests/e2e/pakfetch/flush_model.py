"""A power-cut model over the file-system calls of one run, as strace -f -y records them: which
renames, directory flushes and exits could reach the disk in an order that a power cut turns into
lost data. Rules:
  - a file renamed into the tree has its data flushed first: its own fsync or fdatasync, or a
    syncfs, after its last write and before the rename;
  - every directory that a file was renamed into is flushed after that rename and before the saved
    list's rename;
  - the saved list's data is flushed before its rename, and its directory after it, before the
    process exits with status 0.
check() answers the faults found, in words; none for a run that keeps the rules.
"""

import os
import re

TRACED = "write,pwrite64,writev,rename,renameat,renameat2,fsync,fdatasync,syncfs,exit_group"
STRACE = ["strace", "-f", "-y", "-qq", "-s", "0", "-e", "signal=none", "-e", "trace=" + TRACED]

LINE = re.compile(r"^(\d+)\s+(.*)$")
CALL = re.compile(r"^(\w+)\((.*)$")
FD_PATH = re.compile(r"^\d+<([^>]*)>")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
RESULT = re.compile(r"=\s+(-?\d+|\?)")


def events(lines):
    """(call, args text, result) in the order the calls took effect: every call where it returns,
    so that a flush counts only once it is done; a rename also where it starts (its data must be
    on the disk by then), the one where it returns named with "_done" behind."""
    pending = {}
    found = []
    for raw in lines:
        match = LINE.match(raw.rstrip("\n"))
        if match is None:
            continue
        pid, rest = match.groups()
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[: -len("<unfinished ...>")]
            call = CALL.match(rest)
            if call and call.group(1).startswith("rename"):
                found.append([call.group(1), call.group(2), None])
                pending[pid + "#"] = found[-1]
            continue
        resumed = re.match(r"^<\.\.\. (\w+) resumed>(.*)$", rest)
        if resumed:
            started = pending.pop(pid, "")
            rest = started + resumed.group(2)
            early = pending.pop(pid + "#", None)
            result = RESULT.search(rest.rsplit(")", 1)[-1])
            if early is not None:
                early[2] = result.group(1) if result else None
                found.append([early[0] + "_done", early[1], early[2]])
                continue
        call = CALL.match(rest)
        if call is None:
            continue
        result = RESULT.search(rest.rsplit(")", 1)[-1])
        found.append([call.group(1), call.group(2), result.group(1) if result else None])
        if call.group(1).startswith("rename"):
            found.append([call.group(1) + "_done", call.group(2), found[-1][2]])
    return found


def fd_path(args):
    match = FD_PATH.match(args)
    return os.path.normpath(match.group(1)) if match else None


def check(lines, cwd, list_path):
    """The faults of the trace of a run in cwd whose saved list is list_path (relative to cwd)."""
    cwd = os.path.normpath(cwd)
    list_path = os.path.normpath(os.path.join(cwd, list_path))
    faults = []
    last_write = {}  # path: index of its last write
    flushed = {}  # path: index of its last own flush
    last_syncfs = -1
    dir_flushed = {}  # dir: index of its last flush
    renamed_into = {}  # dir: index of the last rename into it
    list_renamed = None
    list_dir_flushed_after = False
    exited = None
    for index, (call, args, result) in enumerate(events(lines)):
        if call in ("write", "pwrite64", "writev"):
            path = fd_path(args)
            if path is not None:
                last_write[path] = index
        elif call in ("fsync", "fdatasync") and result == "0":
            path = fd_path(args)
            if path is None:
                continue
            flushed[path] = index
            dir_flushed[path] = index
            if list_renamed is not None and path == os.path.dirname(list_path):
                list_dir_flushed_after = True
        elif call == "syncfs" and result == "0":
            last_syncfs = index
        elif call.startswith("rename") and result == "0":
            names = QUOTED.findall(args)
            if len(names) < 2:
                continue
            old, new = (os.path.normpath(os.path.join(cwd, name)) for name in names[:2])
            written = last_write.get(old, -1)
            if not call.endswith("_done"):
                if written >= 0 and max(flushed.get(old, -1), last_syncfs) < written:
                    faults.append("%s renamed to %s before its data was flushed" % (old, new))
                continue
            if new == list_path:
                for folder, at in sorted(renamed_into.items()):
                    if dir_flushed.get(folder, -1) < at:
                        faults.append("%s not flushed before the saved list's rename" % folder)
                list_renamed = index
            else:
                renamed_into[os.path.dirname(new)] = index
        elif call == "exit_group":
            code = re.match(r"^(-?\d+)\)", args)
            exited = code.group(1) if code else args
    if list_renamed is None:
        faults.append("the saved list was never renamed into place")
    elif not list_dir_flushed_after:
        faults.append("the saved list's directory was not flushed after its rename")
    if exited != "0":
        faults.append("the run did not exit with status 0 (%r)" % exited)
    return faults
