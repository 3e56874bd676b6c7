#!/usr/bin/env python3
"""Compares the system calls of two builds of restamp on the same base.

    OLD=old/restamp NEW=build/restamp bench/compare_calls.py [options]

Each scenario (a run, a dry run, an undo, a recovery after a cut) runs once
under `strace -f -y` with each build, on a base made afresh at the same path.
Calls are compared as operations on names: a path relative to the working
directory and one relative to a held directory's descriptor count equal
(open and openat, rename and renameat2, unlink and unlinkat, stat and
fstatat), fstat and fstatat(fd, "", AT_EMPTY_PATH) are one, and chdir is
left out. Printed: whether status, output and the base left match; whether
the changes (creations, renames, erasures, writes, flushes, rights) come in
the same order on the same names; the calls a file by kind, old and new; the
calls dropped and added, by kind and form.

Then each build is run again with an error injected (strace -e inject) at
each of its calls on the base's files, the standard streams and the journal,
one call a run. Printed: the failures (status and first line said) that one
build gives and the other never does, each with a call that gives it; then,
the calls both builds make paired through the alignment, the pairs whose
status, output or files left differ, and the calls one build alone makes.

Options: --files N (record files of each kind, default 3), --records N
(records a file, default 5), --dir D (where the base goes, default /dev/shm:
a tmpfs flushes inline, so one thread makes every call), --scenarios
run,dry,undo,recover, --no-inject, --error EIO, --jobs N (default 4),
--kinds open,rename,... (inject only those), --show-file HDR/A1.HDR (the
calls on one file's names, old beside new), --keep.
Exit status: 0 when the runs without a fault are alike but for the calls
dropped and added and no failure is lost or gained, 1 when not, 2 on a usage
error.
"""

import argparse
import collections
import concurrent.futures
import difflib
import hashlib
import itertools
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading

DATE = "1994-12-31"
KINDS = {"HDR": (194, 57), "IDX": (41, 13)}
JOURNAL = "RESTAMP.JNL"


def die(text):
    print("compare_calls: " + text, file=sys.stderr)
    sys.exit(2)


# --- the base -------------------------------------------------------------

def make_base(root, files, records):
    """A base of pseudo-random records, so that every old date differs; the
    same bytes at the same names every time."""
    shutil.rmtree(root, ignore_errors=True)
    rand = random.Random(26)
    for kind, (size, _) in KINDS.items():
        os.makedirs(os.path.join(root, kind))
        for i in range(files):
            with open(os.path.join(root, kind, f"A{i}.{kind}"), "wb") as out:
                out.write(rand.randbytes(size * records))


def snapshot(root):
    """The names below the base and each file's bytes (the journal's only its
    presence: it holds the run's time)."""
    state = {}
    for top, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(top, name)
            rel = os.path.relpath(path, root)
            if name.startswith(JOURNAL):
                state[rel] = "journal"
            else:
                with open(path, "rb") as f:
                    state[rel] = hashlib.sha1(f.read()).hexdigest()[:12]
    return state


# --- strace's lines -------------------------------------------------------

def split_args(text):
    """The top-level arguments of a call line's text after its '(' and what
    follows the closing ')'."""
    args, depth, cur, i, n = [], 0, [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            cur.append(text[i:j + 1])
            i = j + 1
            if text.startswith("...", i):
                cur.append("...")
                i += 3
            continue
        if c == "<" and cur and (cur[-1].isdigit() or "".join(cur[-8:]).endswith("AT_FDCWD")):
            j = text.find(">", i)
            j = n - 1 if j < 0 else j
            cur.append(text[i:j + 1])
            i = j + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                args.append("".join(cur).strip())
                return [a for a in args if a != ""], text[i + 1:]
            depth -= 1
        elif c == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
            i += 1
            continue
        cur.append(c)
        i += 1
    args.append("".join(cur).strip())
    return [a for a in args if a != ""], ""


def fd_path(arg):
    """'3</a/b>' -> '/a/b'; AT_FDCWD</a> -> '/a'."""
    m = re.match(r"^(-?\d+|AT_FDCWD)<(.*)>(\(deleted\))?$", arg)
    if not m:
        return None
    # A pipe's number is the run's own; its descriptor tells the stream.
    if m.group(2).startswith("pipe:"):
        return f"pipe:{m.group(1)}"
    return m.group(2) + (" (erased)" if m.group(3) else "")


def unquote(arg):
    if arg.startswith('"'):
        return arg[1:arg.rfind('"')].encode().decode("unicode_escape")
    return None


class Call:
    __slots__ = ("tid", "name", "args", "result", "error", "kind", "key", "change",
                 "paths", "index", "line")


PATH_AT = {  # name: (index of the dirfd or None, index of the path)
    "open": (None, 0), "creat": (None, 0), "openat": (0, 1), "openat2": (0, 1),
    "stat": (None, 0), "lstat": (None, 0), "newfstatat": (0, 1), "statx": (0, 1),
    "access": (None, 0), "faccessat": (0, 1), "faccessat2": (0, 1),
    "unlink": (None, 0), "unlinkat": (0, 1), "rmdir": (None, 0),
    "mkdir": (None, 0), "mkdirat": (0, 1), "chmod": (None, 0), "fchmodat": (0, 1),
    "chown": (None, 0), "lchown": (None, 0), "fchownat": (0, 1),
    "getxattr": (None, 0), "lgetxattr": (None, 0), "setxattr": (None, 0),
    "lsetxattr": (None, 0), "listxattr": (None, 0), "llistxattr": (None, 0),
    "removexattr": (None, 0), "lremovexattr": (None, 0), "statfs": (None, 0),
    "utimensat": (0, 1), "readlink": (None, 0), "readlinkat": (0, 1),
    "chdir": (None, 0), "truncate": (None, 0),
}
CHANGES = {"creat", "rename", "unlink", "rmdir", "mkdir", "write", "fsync", "fdatasync",
           "chmod", "chown", "setxattr", "removexattr", "truncate", "link", "utimens",
           "fallocate", "sync_file_range", "syncfs", "setflags"}
FOLD = {  # one kind for the forms of one operation
    "openat": "open", "openat2": "open", "creat": "open", "lstat": "stat",
    "newfstatat": "stat", "statx": "stat", "faccessat": "access", "faccessat2": "access",
    "renameat": "rename", "renameat2": "rename", "unlinkat": "unlink", "mkdirat": "mkdir",
    "fchmodat": "chmod", "fchmod": "chmod", "fchownat": "chown", "fchown": "chown",
    "lchown": "chown", "pread64": "read", "readv": "read", "preadv": "read",
    "pwrite64": "write", "writev": "write", "pwritev": "write", "getdents": "getdents64",
    "lgetxattr": "getxattr", "fgetxattr": "getxattr", "llistxattr": "listxattr",
    "flistxattr": "listxattr", "lsetxattr": "setxattr", "fsetxattr": "setxattr",
    "lremovexattr": "removexattr", "fremovexattr": "removexattr", "fstatfs": "statfs",
    "linkat": "link", "readlinkat": "readlink", "fchdir": "chdir", "ftruncate": "truncate",
    "utimensat": "utimens", "futimens": "utimens",
}
OPEN_FLAGS = {"O_CREAT", "O_EXCL", "O_TRUNC", "O_DIRECTORY", "O_PATH", "O_NOFOLLOW",
              "O_NONBLOCK", "O_APPEND", "O_TMPFILE"}


def resolve(base_dir, name):
    if name is None:
        return None
    if name.startswith("/") or base_dir is None:
        return os.path.normpath(name) if name else base_dir
    return os.path.normpath(os.path.join(base_dir, name)) if name else base_dir


def parse_trace(log, start_cwd):
    """The calls of a trace, each given the operation it is, its names
    resolved to absolute paths."""
    calls, pending = [], {}
    cwd = start_cwd
    with open(log, errors="replace") as f:
        lines = f.read().split("\n")
    for raw in lines:
        m = re.match(r"^(\d+)\s+(.*)$", raw)
        if not m:
            continue
        tid, text = int(m.group(1)), m.group(2)
        if text.startswith("<... "):
            r = re.match(r"^<\.\.\. (\w+) resumed>(.*)$", text)
            if not r or tid not in pending:
                continue
            text = pending.pop(tid) + r.group(2)
        elif text.endswith("<unfinished ...>"):
            pending[tid] = text[: -len("<unfinished ...>")].rstrip()
            continue
        r = re.match(r"^([a-z_0-9]+)\((.*)$", text)
        if not r:
            continue  # signals, exits
        c = Call()
        c.tid, c.name, c.line = tid, r.group(1), text
        c.args, rest = split_args(r.group(2))
        res = re.match(r"^\s*=\s*(-?\d+|\?)(?:<(.*)>)?(?:\s+([A-Z][A-Z0-9_]*))?", rest)
        c.result = res.group(1) if res else "?"
        c.error = res.group(3) if res and c.result == "-1" else None
        # AT_FDCWD's path is the working directory, whatever chdir said.
        for a in c.args:
            if a.startswith("AT_FDCWD<"):
                cwd = fd_path(a)
        classify(c, cwd)
        if c.name == "chdir" and c.result == "0":
            cwd = c.paths[0]
        elif c.name == "fchdir" and c.result == "0":
            cwd = fd_path(c.args[0]) or cwd
        c.index = len(calls)
        calls.append(c)
    return calls


def classify(c, cwd):
    name, a = c.name, c.args
    kind = FOLD.get(name, name)
    paths, detail = [], ""
    if name in PATH_AT:
        dir_i, path_i = PATH_AT[name]
        base_dir = cwd if dir_i is None else fd_path(a[dir_i]) if len(a) > dir_i else None
        text = unquote(a[path_i]) if len(a) > path_i else None
        flags = " ".join(a[2:]) if name in ("newfstatat", "statx", "unlinkat", "faccessat2",
                                            "utimensat", "fchownat") else ""
        if text == "" and "AT_EMPTY_PATH" in flags:
            kind = {"stat": "fstat", "chown": "fchown", "utimens": "futimens"}.get(kind, kind)
            paths = [fd_path(a[0])]
        else:
            paths = [resolve(base_dir, text)]
        if kind == "open":
            flag_text = a[path_i + 1] if len(a) > path_i + 1 else ""
            if name == "creat":
                flag_text = "O_WRONLY|O_CREAT|O_TRUNC"
            flag_set = set(re.findall(r"O_[A-Z]+", flag_text))
            mode = next((x for x in ("O_WRONLY", "O_RDWR") if x in flag_set), "O_RDONLY")
            detail = "|".join([mode] + sorted(flag_set & OPEN_FLAGS))
            if "O_CREAT" in flag_set or "O_TRUNC" in flag_set:
                kind = "creat"
        elif kind == "stat":
            follow = name == "stat" or (name in ("newfstatat", "statx") and
                                        "AT_SYMLINK_NOFOLLOW" not in flags)
            detail = "follow" if follow else "nofollow"
        elif kind == "access":
            detail = a[path_i + 1] if len(a) > path_i + 1 else ""
        elif kind == "unlink":
            if name == "rmdir" or "AT_REMOVEDIR" in flags:
                kind = "rmdir"
        elif kind in ("getxattr", "setxattr", "removexattr"):
            detail = a[path_i + 1] if len(a) > path_i + 1 else ""
    elif name in ("rename", "renameat", "renameat2"):
        if name == "rename":
            paths = [resolve(cwd, unquote(a[0])), resolve(cwd, unquote(a[1]))]
        else:
            paths = [resolve(fd_path(a[0]), unquote(a[1])), resolve(fd_path(a[2]), unquote(a[3]))]
        detail = a[4] if name == "renameat2" and len(a) > 4 and a[4] != "0" else ""
    elif name in ("link", "linkat", "symlink", "symlinkat"):
        paths = [x for x in (unquote(v) for v in a) if x is not None]
    elif a and fd_path(a[0]) is not None:
        paths = [fd_path(a[0])]
        if name == "fcntl":
            cmd = a[1] if len(a) > 1 else ""
            if cmd in ("F_SETLEASE", "F_GETLEASE"):
                kind = "lease"
                detail = " ".join(a[1:3])
            else:
                detail = cmd + (" " + a[2] if len(a) > 2 and cmd == "F_SETFL" else "")
        elif name == "ioctl":
            detail = a[1] if len(a) > 1 else ""
            if detail == "FS_IOC_SETFLAGS":
                kind = "setflags"
        elif name == "flock":
            detail = a[1] if len(a) > 1 else ""
        elif kind in ("getxattr", "setxattr", "removexattr"):
            detail = a[1] if len(a) > 1 else ""
    c.kind = kind
    c.paths = paths
    c.change = kind in CHANGES
    result = c.error or ("ok" if c.result != "?" else "?")
    c.key = " ".join(x for x in [kind, detail, *[p or "?" for p in paths], result] if x)


# --- a traced run ---------------------------------------------------------

class Run:
    pass


def run(program, argv, base, cwd, strace=None, setup=None):
    """One scenario with one build: the base made afresh, the setup run, then
    the program (under strace when given)."""
    make_base(base, ARGS.files, ARGS.records)
    if setup:
        setup(base)
    command = [program] + [a.replace("{BASE}", base) for a in argv]
    if strace:
        command = strace + command
    p = subprocess.run(ALONE + command, cwd=cwd, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120)
    r = Run()
    r.status = p.returncode
    r.out = (p.stdout + b"\n--- stderr\n" + p.stderr).decode(errors="replace").replace(base, "BASE")
    # The setup's run is the old build's, made a moment apart each time.
    r.out = re.sub(r"(?<=run of )\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", "TIME", r.out)
    r.state = snapshot(base)
    return r


# In a process namespace of its own, where the program reads its own locks
# only from /proc/locks: another process's would vary the calls' count.
ALONE = (["unshare", "--pid", "--fork", "--mount-proc"]
         if os.geteuid() == 0 and shutil.which("unshare") else [])


def setup_with(argv, inject=None):
    def setup(base):
        command = [OLD] + [a.replace("{BASE}", base) for a in argv]
        if inject:
            command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=" + inject] + command
        subprocess.run(ALONE + command, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=120)
    return setup


RUN = ["-y", "-d", DATE, "{BASE}"]
# name: (the program's arguments, the setup made by the old build, or None)
SCENARIOS = {
    "run": (RUN, None),
    "dry": (["-n", "-y", "-d", DATE, "{BASE}"], None),
    "undo": (["--undo", "-y", "{BASE}"], setup_with(["-y", "-q", "-d", DATE, "{BASE}"])),
}


def recover_setup(base):
    # A cut after the first file's new file is written and before its copy is
    # erased: the kill at the first fsync of a record file.
    command = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", os.path.join(base, "HDR", "A0.HDR"),
               "-e", "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:signal=KILL:when=1",
               OLD, "-y", "-q", "-d", DATE, base]
    subprocess.run(ALONE + command, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if not any(n.endswith(".TMP") for _, _, ns in os.walk(base) for n in ns):
        die("the recovery's setup left no temporary copy")


SCENARIOS["recover"] = (["--recover", "-y", "{BASE}"], recover_setup)


def traced(program, scenario, workdir, tag):
    argv, setup = SCENARIOS[scenario]
    base = os.path.join(workdir, "base")
    log = os.path.join(workdir, f"{tag}.{scenario}.log")
    r = run(program, argv, base, workdir,
            ["strace", "-f", "-qq", "-y", "-s", "32", "-o", log], setup)
    r.calls = parse_trace(log, workdir)
    r.base = base
    r.log = log
    return r


# --- what is compared -----------------------------------------------------

def relevant(c, base):
    """A call on the base's files, a standard stream or the journal."""
    return any(p and (p == base or p.startswith(base + "/") or p.startswith("pipe:")
                      or p.startswith("/dev/null")) for p in c.paths)


def generalize(key, base):
    key = key.replace(base, "BASE")
    return re.sub(r"/A\d+\.(HDR|IDX|TMP|hdr|idx)", r"/*.\1", key)


def main_tid(calls):
    return calls[0].tid if calls else None


def file_calls(r):
    tid = main_tid(r.calls)
    return [c for c in r.calls if c.tid == tid and relevant(c, r.base) and c.kind != "chdir"]


def compare_scenario(name, old, new, report):
    print(f"\n== {name}: {' '.join(SCENARIOS[name][0])}")
    same = True
    if (old.status, old.out) != (new.status, new.out):
        same = False
        print(f"  DIFFERS: status {old.status} -> {new.status}, or the output:")
        for line in difflib.unified_diff(old.out.split("\n"), new.out.split("\n"), "old", "new",
                                         lineterm="", n=1):
            print("    " + line)
    else:
        print(f"  status {old.status} and output alike")
    if old.state != new.state:
        same = False
        print("  DIFFERS: the base left:", sorted(set(old.state.items()) ^ set(new.state.items())))
    else:
        print(f"  the base left alike ({len(old.state)} files)")

    # Changes: the main thread's in order, the helper threads' as a set.
    def changes(r, main):
        tid = main_tid(r.calls)
        out = []
        for c in r.calls:
            if not c.change or not relevant(c, r.base) or (c.tid == tid) != main:
                continue
            k = c.key.replace(r.base, "BASE")
            if main and c.kind == "write" and out and out[-1] == k:
                continue  # a write in several calls is one write
            out.append(k)
        return out if main else sorted(out)
    for main in (True, False):
        a, b = changes(old, main), changes(new, main)
        where = "main thread, in order" if main else "other threads, as a set"
        if a == b:
            print(f"  changes alike ({where}): {len(a)}")
        else:
            same = False
            print(f"  DIFFERS: the changes ({where}):")
            for line in difflib.unified_diff(a, b, "old", "new", lineterm="", n=2):
                print("    " + line)

    count_old = collections.Counter(c.kind for c in old.calls)
    count_new = collections.Counter(c.kind for c in new.calls)
    print(f"  calls in all (every thread, the loader's too): old {len(old.calls)}, new "
          f"{len(new.calls)}; chdir old {count_old['chdir']}, new {count_new['chdir']}")
    fo, fn = file_calls(old), file_calls(new)
    print(f"  calls on the base's files and streams, main thread: old {len(fo)}, new {len(fn)}")
    print(f"  {'kind':16} {'old':>6} {'new':>6}   (every call of every thread)")
    for kind in sorted(set(count_old) | set(count_new), key=lambda k: (-count_old[k], k)):
        mark = "" if count_old[kind] == count_new[kind] else f"   {count_new[kind] - count_old[kind]:+d}"
        print(f"  {kind:16} {count_old[kind]:6} {count_new[kind]:6}{mark}")

    # The calls dropped and added, by form, from the alignment of the two.
    ka = [c.key.replace(old.base, "BASE") for c in fo]
    kb = [c.key.replace(new.base, "BASE") for c in fn]
    matcher = difflib.SequenceMatcher(None, ka, kb, autojunk=False)
    dropped, added, pairs = collections.Counter(), collections.Counter(), []
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            pairs += [(fo[i1 + k], fn[j1 + k]) for k in range(i2 - i1)]
            continue
        for c in fo[i1:i2]:
            dropped[generalize(c.key, old.base)] += 1
        for c in fn[j1:j2]:
            added[generalize(c.key, new.base)] += 1
        if tag == "replace" and i2 - i1 == j2 - j1:
            # A call changed in form only: its failure is still compared.
            pairs += [(fo[i1 + k], fn[j1 + k]) for k in range(i2 - i1)
                      if fo[i1 + k].kind == fn[j1 + k].kind]
    for title, counter in (("dropped", dropped), ("added", added)):
        print(f"  calls {title} (main thread, on the base's files): {sum(counter.values())}")
        for key, n in sorted(counter.items(), key=lambda kv: (-kv[1], kv[0])):
            print(f"    {n:4}  {key}")
    report[name] = (same, pairs, [c for c in fo if not any(c is p[0] for p in pairs)],
                    [c for c in fn if not any(c is p[1] for p in pairs)])
    return same


def show_file(old, new, name):
    """The calls on one file's names (HDR/A1.HDR: A1.HDR and A1.TMP), every
    thread's, old beside new."""
    stem = "/" + name.rsplit(".", 1)[0] + "."

    def calls(r):
        return [c.key.replace(r.base, "BASE") for c in r.calls
                if any(p and stem in p.replace(r.base, "") for p in c.paths)]
    print(f"\n  the calls on {name.rsplit('.', 1)[0]}.*, old | new: {len(calls(old))} | "
          f"{len(calls(new))}")
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, calls(old), calls(new),
                                                       autojunk=False).get_opcodes():
        a, b = calls(old)[i1:i2], calls(new)[j1:j2]
        for k in range(max(len(a), len(b))):
            left = a[k] if k < len(a) else ""
            right = b[k] if k < len(b) else ""
            mark = " " if tag == "equal" else "*"
            print(f"   {mark} {left:70.70} | {right}")


# --- failures injected ----------------------------------------------------

INJECTABLE = {"open", "creat", "stat", "fstat", "access", "lease", "fcntl", "flock", "ioctl",
              "setflags", "getxattr", "listxattr", "setxattr", "read", "write", "rename",
              "unlink", "rmdir", "mkdir", "fsync", "fdatasync", "sync_file_range", "syncfs",
              "getdents64", "statfs", "close", "chmod", "chown", "fchown", "truncate",
              "lseek", "fallocate", "utimens", "futimens", "chdir"}


def ordinal(r, call):
    """strace's `when` for the call: its place among the calls of its name
    made by its thread."""
    return sum(1 for c in r.calls[:call.index + 1] if c.name == call.name and c.tid == call.tid)


def injected(program, scenario, call, reference, slot):
    """The scenario with the fault at `call` of the reference trace. Some
    counts vary from run to run (the program reads /proc/locks, which other
    processes' locks lengthen), so when the fault met another call of the
    name, the run is made again with the count corrected."""
    argv, setup = SCENARIOS[scenario]
    workdir = os.path.join(WORK, f"inject{slot}")
    os.makedirs(workdir, exist_ok=True)
    base = os.path.join(workdir, "base")
    log = os.path.join(workdir, "inject.log")
    meant = ident(call, BASES[program])
    # Which of the calls of that name and target it is, in its thread.
    nth = sum(1 for c in reference.calls[:call.index + 1]
              if c.tid == call.tid and c.name == call.name and ident(c, BASES[program]) == meant)
    when, tried = ordinal(reference, call), set()
    while True:
        tried.add(when)
        strace = ["strace", "-f", "-qq", "-y", "-s", "32", "-o", log, "-e", f"trace={call.name}",
                  "-e", f"inject={call.name}:error={ARGS.error}:when={when}"]
        r = run(program, argv, base, workdir, strace, setup)
        calls = parse_trace(log, workdir)
        hit = [c for c in calls if "(INJECTED)" in c.line]
        r.hit = len(hit) >= 1 and ident(hit[0], base) == meant
        if r.hit or len(tried) >= 8:
            return r
        tid = calls[0].tid if calls else None
        same = [k for k, c in enumerate(c for c in calls if c.tid == tid)
                if ident(c, base) == meant]
        # The call meant came before the one met: its own place; else later.
        when = same[nth - 1] + 1 if len(same) >= nth else max(tried) + 1
        if when in tried:
            when = max(tried) + 1


def ident(call, base):
    """What names a call's target as the program gave it: its names as
    written and its descriptors' paths (a log of one call's kind has no
    working directory to resolve a relative name by)."""
    quoted = set()
    if call.name in PATH_AT:
        quoted = {PATH_AT[call.name][1]}
    elif call.name in ("rename", "renameat", "renameat2"):
        quoted = {0, 1} if call.name == "rename" else {1, 3}
    names = [unquote(a) if i in quoted else fd_path(a) for i, a in enumerate(call.args)]
    where = os.path.dirname(base)
    return [call.name] + [n.replace(where, "W") for n in names if n is not None]


def inject_scenario(name, old, new, report):
    _, pairs, only_old, only_new = report[name]
    kinds = set(ARGS.kinds.split(",")) if ARGS.kinds else INJECTABLE
    jobs = []
    for a, b in pairs:
        if a.kind in kinds and a.result != "?":
            jobs.append((a, b))
    for a in only_old:
        if a.kind in kinds and a.result != "?":
            jobs.append((a, None))
    for b in only_new:
        if b.kind in kinds and b.result != "?":
            jobs.append((None, b))
    # A change of directory has no counterpart to pair with, but what its
    # failure gives is one of the failures to be found again.
    for r, side in ((old, 0), (new, 1)):
        tid = main_tid(r.calls)
        for c in r.calls:
            if c.kind == "chdir" and c.tid == tid and relevant(c, r.base) and "chdir" in kinds:
                jobs.append((c, None) if side == 0 else (None, c))
    print(f"\n== {name}, an {ARGS.error} injected at each call on the base's files and "
          f"streams: {len(jobs)} sites ({len(pairs)} calls shared)")
    todo = []
    for n, (a, b) in enumerate(jobs):
        if a:
            todo.append((n, "old", OLD, a, old))
        if b:
            todo.append((n, "new", NEW, b, new))
    # Each worker thread runs in a directory of its own.
    local, numbers = threading.local(), itertools.count()

    def work(item):
        if not hasattr(local, "slot"):
            local.slot = next(numbers)
        n, side, program, call, reference = item
        return n, side, injected(program, name, call, reference, local.slot)
    with concurrent.futures.ThreadPoolExecutor(ARGS.jobs) as pool:
        results = {(n, side): r for n, side, r in pool.map(work, todo)}
    missed = 0
    differing, alone = [], []
    # Each failure the program can give (status, first line, its file's
    # name left out), with a call that gives it.
    outcomes = {"old": {}, "new": {}}
    counts = {"old": collections.Counter(), "new": collections.Counter()}
    for n, (a, b) in enumerate(jobs):
        ra, rb = results.get((n, "old")), results.get((n, "new"))
        for r, c, side in ((ra, a, "old"), (rb, b, "new")):
            if r is None:
                continue
            if not r.hit:
                missed += 1
                print(f"  not met: the fault meant for {c.key.replace(r_base(c), 'BASE')}")
            what = (r.status, site_of(r.out))
            outcomes[side].setdefault(what, generalize(c.key, r_base(c)))
            counts[side][what] += 1
        if ra and rb:
            if (ra.status, ra.out, ra.state) != (rb.status, rb.out, rb.state):
                differing.append((a, b, ra, rb))
        else:
            alone.append((a or b, ra or rb, "old" if ra else "new"))
    print(f"  {len(jobs) - len(alone)} calls paired, the failures of {len(differing)} pairs differ;"
          f" {len(alone)} calls made by one build only or with no pair (chdir); {missed} faults"
          f" not met where meant")
    lost = [w for w in outcomes["old"] if w not in outcomes["new"]]
    gained = [w for w in outcomes["new"] if w not in outcomes["old"]]
    for title, side, whats in (("failures the old build gives and the new never does", "old", lost),
                               ("failures only the new build gives", "new", gained)):
        print(f"  {title}: {len(whats)}")
        for w in sorted(whats, key=str):
            print(f"    {counts[side][w]:4} x {w[0]}  {w[1] or '(nothing said)'}\n"
                  f"           at {outcomes[side][w]}")
    print("  failures both give (old x, new x, status, first line):")
    for w in sorted(set(outcomes["old"]) & set(outcomes["new"]), key=str):
        print(f"    {counts['old'][w]:4} {counts['new'][w]:4}  {w[0]}  {w[1] or '(nothing said)'}")
    if differing:
        print("  pairs whose failures differ (two calls alike in form may be different calls of"
              " one file, as a check's open and the hold's: the lists above decide):")
        for a, b, ra, rb in differing:
            print(f"    {generalize(a.key, old.base)}: {ra.status} {site_of(ra.out) or '-'}\n"
                  f"      new: {rb.status} {site_of(rb.out) or '-'}"
                  f"{'' if ra.state == rb.state else '   (files left differ)'}")
    for c, r, side in alone:
        print(f"  only {side}: {generalize(c.key, r_base(c))}: {r.status} "
              f"{site_of(r.out) or '(nothing said)'}")
    return not lost and not gained and missed == 0


def r_base(call):
    return next((b for b in BASES.values() if any(p and p.startswith(b) for p in call.paths)),
                "BASE")


def site_of(out):
    """The first complaint (a dry run's on its output), else the last line
    of the output, its file's name left out."""
    lines = [x.strip() for x in out.split("\n") if x.strip()]
    said = next((x for x in lines if x.startswith("restamp:") or "would stop:" in x), None)
    if said is None:
        stdout = lines[:lines.index("--- stderr")] if "--- stderr" in lines else lines
        said = stdout[-1] if stdout else ""
    return re.sub(r"\bA\d+\.", "*.", said)[:110]


def main():
    global ARGS, OLD, NEW, WORK, BASES
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--files", type=int, default=3)
    parser.add_argument("--records", type=int, default=5)
    parser.add_argument("--dir", default="/dev/shm")
    parser.add_argument("--scenarios", default="run,dry,undo,recover")
    parser.add_argument("--no-inject", action="store_true")
    parser.add_argument("--error", default="EIO")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--kinds", default="")
    parser.add_argument("--show-file", default="")
    parser.add_argument("--keep", action="store_true")
    ARGS = parser.parse_args()
    OLD, NEW = os.environ.get("OLD", ""), os.environ.get("NEW", "")
    for what, path in (("OLD", OLD), ("NEW", NEW)):
        if not path or not os.access(path, os.X_OK):
            die(f"{what} must name a restamp program (OLD=... NEW=... {sys.argv[0]})")
    if shutil.which("strace") is None:
        die("strace not found")
    OLD, NEW = os.path.abspath(OLD), os.path.abspath(NEW)
    WORK = tempfile.mkdtemp(prefix="restamp-compare-", dir=ARGS.dir)
    all_same = True
    try:
        print(f"old {OLD}\nnew {NEW}\nbase: {ARGS.files} files of {ARGS.records} records of each"
              f" kind, old dates all different, in {WORK}")
        for name in ARGS.scenarios.split(","):
            if name not in SCENARIOS:
                die(f"no scenario {name}")
            old = traced(OLD, name, WORK, "old")
            new = traced(NEW, name, WORK, "new")
            BASES = {OLD: old.base, NEW: new.base}
            report = {}
            all_same &= compare_scenario(name, old, new, report)
            if ARGS.show_file:
                show_file(old, new, ARGS.show_file)
            if not ARGS.no_inject:
                all_same &= inject_scenario(name, old, new, report)
    finally:
        if ARGS.keep:
            print(f"\nkept: {WORK}")
        else:
            shutil.rmtree(WORK, ignore_errors=True)
    print("\nalike but for the calls dropped and added" if all_same else "\nSOMETHING DIFFERS")
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main())
