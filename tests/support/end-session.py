#!/usr/bin/env python3
"""Ends what a test session left in its folder, then removes the folder.

    end-session.py DIR...   (a plain file among them is just removed)

A session's folder is its runtime folder and home (sway, KWin, GNOME, an X
desktop, a Wine prefix's home). What can outlive the session:
- processes the session's bus started on demand (portals, dconf): those whose
  XDG_RUNTIME_DIR, HOME or WINEPREFIX is the folder or lies in it are ended;
- file systems mounted in it: the document portal mounts its FUSE file system
  on $XDG_RUNTIME_DIR/doc and, killed with its bus, never unmounts it; such a
  mount is detached (lazily: a dead FUSE server never answers);
- an X server's lock and socket (XWayland of a GNOME session killed on the way
  out), removed once their server is gone.
Whatever cannot be ended or removed is named on stderr and the rest goes on:
a clean-up never fails the test that calls it, so it always exits 0.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

WATCHED = (b"XDG_RUNTIME_DIR=", b"HOME=", b"WINEPREFIX=")


def say(text):
    print(f"end-session: {text}", file=sys.stderr)


def inside(path, folder):
    sep = b"/" if isinstance(folder, bytes) else "/"
    return path == folder or path.startswith(folder + sep)


def ancestors():
    """This process and those above it: never ended, whatever they name."""
    found, pid = set(), os.getpid()
    while pid > 1 and pid not in found:
        found.add(pid)
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                pid = int(f.read().rsplit(b")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            break
    return found


def members(folder):
    """The processes of the session in `folder`, by their environment."""
    mine, keep = folder.encode(), ancestors()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in keep:
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        for entry in env:
            for var in WATCHED:
                if entry.startswith(var) and inside(entry[len(var):], mine):
                    found.append(int(name))
                    break
            else:
                continue
            break
    return found


def end_processes(folder):
    pids = members(folder)
    if not pids:
        return
    for sig, wait in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 2.0)):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            pids = [p for p in pids if alive(p)]
            if not pids:
                return
            time.sleep(0.05)
    for pid in pids:
        say(f"process {pid} of the session in {folder} did not end: {command(pid)}")


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            # A zombie has ended; its parent just has not reaped it yet.
            return f.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except OSError:
        return False


def command(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def unescape(field):
    # mountinfo writes space, tab, newline and backslash as \ooo.
    out, i = bytearray(), 0
    while i < len(field):
        if field[i:i + 1] == b"\\" and field[i + 1:i + 4].isdigit():
            out.append(int(field[i + 1:i + 4], 8))
            i += 4
        else:
            out.append(field[i])
            i += 1
    return bytes(out).decode(errors="surrogateescape")


def mounts(folder):
    with open("/proc/self/mountinfo", "rb") as f:
        points = [unescape(line.split()[4]) for line in f if len(line.split()) > 4]
    # Deepest first: a mount on top of another goes before it.
    return sorted((p for p in points if inside(p, folder)), key=len, reverse=True)


def unmount(point):
    if os.geteuid() == 0:
        tries = [["umount", "--lazy", point]]
    else:
        tries = [["fusermount3", "-u", "-z", point], ["fusermount", "-u", "-z", point], ["umount", "--lazy", point]]
    errors = []
    for cmd in tries:
        try:
            r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10)
        except (OSError, subprocess.TimeoutExpired) as e:
            errors.append(f"{cmd[0]}: {e}")
            continue
        if r.returncode == 0:
            return True
        errors.append(f"{cmd[0]}: {r.stderr.strip() or r.returncode}")
    say(f"could not unmount {point}: {'; '.join(errors)}")
    return False


def x_leftovers(folder):
    """An X display the session names (GNOME's XWayland), once its server is gone."""
    try:
        with open(os.path.join(folder, "x11-display")) as f:
            number = f.read().strip().lstrip(":")
    except OSError:
        return
    if not number.isdigit():
        return
    lock = f"/tmp/.X{number}-lock"
    try:
        with open(lock) as f:
            owner = int(f.read().strip())
    except (OSError, ValueError):
        return
    if alive(owner):
        # The session's own server has been ended by now: this one took the number since.
        return
    for path in (f"/tmp/.X11-unix/X{number}", lock):
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        except OSError as e:
            say(f"could not remove {path}: {e.strerror}")


def remove(folder):
    failures = []
    if os.path.islink(folder) or not os.path.isdir(folder):
        try:
            os.unlink(folder)
        except OSError as e:
            failures.append((folder, e))
    else:
        shutil.rmtree(folder, onerror=lambda _f, path, info: failures.append((path, info[1])))
    for path, error in failures[:10]:
        say(f"could not remove {path}: {getattr(error, 'strerror', None) or error}")
    if len(failures) > 10:
        say(f"... and {len(failures) - 10} more in {folder}")


def main(folders):
    if not folders:
        print("usage: end-session.py DIR...", file=sys.stderr)
        return 2
    for given in folders:
        folder = os.path.abspath(given)
        if folder == "/" or not os.path.lexists(folder):
            continue
        end_processes(folder)
        x_leftovers(folder)
        for point in mounts(folder):
            unmount(point)
        remove(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
