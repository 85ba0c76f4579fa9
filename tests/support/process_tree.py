"""The processes below a process, read from /proc, for tests that look at
what the shell started (the engine's web processes sit below bubblewrap)."""

import os


def stat_of(pid):
    """(command name, parent pid, start time) of a process, or None once it
    has gone. The name is in parentheses and may hold spaces or parentheses;
    the fields after the last ")" are the state, the parent, ... the start
    time (22nd field of the line)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        return name, int(fields[1]), fields[19]
    except (OSError, IndexError, ValueError):
        return None


def descendants(root):
    """The processes below `root` now (children, their children, ...), as
    (pid, command name, start time)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = stat_of(int(entry))
            if stat:
                name, parent, start = stat
                children.setdefault(parent, []).append((int(entry), name, start))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found
