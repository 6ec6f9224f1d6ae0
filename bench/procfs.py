"""What /proc says about a process tree: its members, their proportional memory, the CPU time they used and how
often their threads were switched out."""

import os

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def _stat_fields(pid):
    """The fields of /proc/PID/stat after the command name, or None once the process is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    # The command name is in parentheses and may hold blanks or parentheses itself.
    return text[text.rfind(")") + 2:].split()


def start_ticks(pid):
    """When the process started, in clock ticks since boot, or None once it is gone."""
    fields = _stat_fields(pid)
    # After the name: ... num_threads(17) itrealvalue(18) starttime(19).
    return int(fields[19]) if fields else None


def children(pid):
    """The direct children of `pid`, from every one of its threads (a child belongs to the thread that
    started it)."""
    def read(task):
        with open(f"{task}/children", encoding="ascii") as f:
            return [int(c) for c in f.read().split()]
    return [child for _, found in _per_thread(pid, read).values() for child in found]


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as f:
            return f.read().rstrip("\n")
    except OSError:
        return None


def _parents():
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        fields = _stat_fields(name)
        if fields and fields[0] != "Z":
            parents[int(name)] = int(fields[1])
    return parents


def tree(root, skip=None):
    """The live processes of the tree under `root` (itself included), leaving out every process for which
    `skip(pid)` holds, together with everything under it."""
    children = {}
    for pid, parent in _parents().items():
        children.setdefault(parent, []).append(pid)
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        if skip and skip(pid):
            continue
        if pid != root or _stat_fields(pid):
            found.append(pid)
        todo.extend(children.get(pid, []))
    return sorted(found)


def is_server(pid):
    """The companion server: its command name is exactly that of the executable."""
    return comm(pid) == "quor-mirel"


def memory(pids):
    """Sums of Pss and of Pss_Anon + Pss_Shmem over `pids`, in KiB, from smaps_rollup. A process that ended
    meanwhile counts nothing."""
    pss = anon = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup", encoding="ascii", errors="replace") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key == "Pss":
                        pss += int(rest.split()[0])
                    elif key in ("Pss_Anon", "Pss_Shmem"):
                        anon += int(rest.split()[0])
        except (OSError, ValueError, IndexError):
            continue
    return pss, anon


def cpu_ticks(pids):
    """utime + stime of each process and of its waited-for children, summed. A process that ends inside the
    tree moves its time into its parent's children fields, so the sum over the live tree keeps counting it."""
    total = 0
    for pid in pids:
        fields = _stat_fields(pid)
        if fields:
            # After the name: state(0) ... utime(11) stime(12) cutime(13) cstime(14).
            total += sum(int(fields[i]) for i in (11, 12, 13, 14))
    return total


def thread_ticks(pid):
    """utime + stime of each thread of `pid`, summed by thread name; threads that ended are not counted."""
    def read(task):
        fields = _stat_fields(task.removeprefix("/proc/"))
        if not fields:
            raise OSError("gone")
        return int(fields[11]) + int(fields[12])
    found = {}
    for name, ticks in _per_thread(pid, read).values():
        found[name] = found.get(name, 0) + ticks
    return found


def _per_thread(pid, read):
    """`read(task)` of each live thread of `pid`: {tid: (thread name, value)}; threads that ended are left out."""
    found = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            value = read(f"/proc/{pid}/task/{task}")
        except (OSError, ValueError, IndexError):
            continue
        name = comm(f"{pid}/task/{task}")
        if name is not None:
            found[int(task)] = (name, value)
    return found


def thread_switches(pid):
    """Context switches so far of each live thread of `pid`, voluntary (it went to sleep: a wait, a poll, a
    timer) plus involuntary (it was preempted): {tid: (thread name, switches)}. The kernel keeps no total
    for threads that ended, so they are not counted."""
    def read(task):
        switches = 0
        with open(f"{task}/status", encoding="utf-8", errors="replace") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                    switches += int(rest)
        return switches
    return _per_thread(pid, read)


def thread_runtime(pid):
    """Time on a CPU so far of each live thread of `pid` in nanoseconds, the first field of
    /proc/PID/task/TID/schedstat: {tid: (thread name, ns)}. The same time as utime + stime, without their
    10 ms steps; threads that ended are not counted."""
    def read(task):
        with open(f"{task}/schedstat", encoding="ascii") as f:
            return int(f.read().split()[0])
    return _per_thread(pid, read)


def between(before, after):
    """What each thread of `after` added since `before` (two results of thread_switches, or of
    thread_runtime, of one process): {tid: (thread name, count)}. A thread that started in between counts
    from its start."""
    found = {}
    for tid, (name, count) in after.items():
        earlier = before.get(tid, (name, 0))[1]
        # A thread id reused within the window would count backwards: that is a new thread.
        found[tid] = (name, count - earlier if count >= earlier else count)
    return found
