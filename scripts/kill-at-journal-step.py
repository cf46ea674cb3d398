#!/usr/bin/env python3
"""Kills a process with SIGKILL once a cloud transfer's journal reaches a chosen step, so that a
soak's kills land over the whole pull, sync or publication (late steps that last milliseconds too),
not where a random delay happens to fall.

usage: kill-at-journal-step.py PID STEP STORE_GLOB OUT

STEP is one of STEPS (a pull's) or UPLOAD_STEPS (a sync's or a publication's) below. STORE_GLOB is
the store folder (".tamsel") of the project; it may name a folder still to be made (an open). The
journal is read each time a write lands (inotify); the kill goes at the first step at or after STEP
(a short step may be over before it is seen), when the journal is removed (the transfer ended) or
after 120 s. OUT receives the step the journal showed at the kill ("stage completed/total"),
"ended" or "timeout". OUT.ready appears once the watch is set up or waits for the folder.
"""
import ctypes
import glob
import json
import os
import select
import signal
import sys
import time

# A pull's journal steps in order: planning 1-6, downloading (before and after half the bytes),
# materializing 0-2 (the folder being rewritten), completing 0-4 (the refs moving).
STEPS = {
    "planning-1": 1, "planning-4": 4, "planning-6": 6,
    "downloading": 10, "downloading-half": 11,
    "materializing-0": 20, "materializing-1": 21, "materializing-2": 22,
    "completing-0": 30, "completing-2": 32, "completing-3": 33, "completing-4": 34,
}
# An upload's journal steps in order: planning 1-7, the upload (before and after half the bytes),
# the upload's verification, the metadata staged (its first and second step), the local records.
UPLOAD_STEPS = {
    "up:planning-4": 4, "up:planning-7": 7, "up:uploading": 10, "up:uploading-half": 11,
    "up:verifying": 15, "up:publishing-0": 20, "up:publishing-1": 21, "up:local-state": 30,
}
IN_CREATE, IN_DELETE, IN_MOVED_TO = 0x100, 0x200, 0x80
# What the journal shows only: between its flushed writes these move in its progress copy
# ("sync-progress.json"), which the helper reads instead while the rest matches.
SHOWN = {"updatedAt", "currentObjectId", "currentObjectName", "currentObjectKind", "stageDetail", "completedBytes",
         "totalBytes", "completedObjects", "totalObjects", "activeTransfers", "maxConcurrency", "skippedObjects",
         "cacheHits", "retryCount"}


def recovery_fields(journal):
    recovered = journal.get("direction") == "download" and journal.get("stage") in ("materializing", "completing")
    shown = SHOWN | (set() if recovered else {"stageCompleted", "stageTotal"})
    return {k: v for k, v in journal.items() if k not in shown and v not in (0, "", None)}


def read_journal(path, progress_path):
    with open(path) as f:
        journal = json.load(f)
    try:
        with open(progress_path) as f:
            progress = json.load(f)
        if recovery_fields(progress) == recovery_fields(journal):
            return progress
    except (OSError, ValueError):
        pass
    return journal


def rank(journal):
    stage, done = journal.get("stage", ""), journal.get("stageCompleted", 0)
    if stage == "planning":
        return done
    if stage in ("downloading", "uploading"):
        return 11 if 2 * journal.get("completedBytes", 0) >= max(1, journal.get("totalBytes", 0)) else 10
    if stage == "verifying_uploads":
        return 15
    if stage == "publishing_metadata":
        return 20 + done
    if stage == "updating_local_state":
        return 30 + done
    if stage == "materializing":
        return 20 + done
    if stage == "completing":
        return 30 + done
    return -1


def main():
    pid, step, pattern, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    direction, target = ("upload", UPLOAD_STEPS[step]) if step in UPLOAD_STEPS else ("download", STEPS[step])
    deadline = time.monotonic() + 120
    landed = "timeout"

    def kill(what):
        os.kill(pid, signal.SIGKILL)
        with open(out, "w") as f:
            f.write(what + "\n")

    found = glob.glob(pattern)
    if not found:
        open(out + ".ready", "w").close()
    while not found and time.monotonic() < deadline:
        time.sleep(0.001)
        found = glob.glob(pattern)
    if not found:
        return kill(landed)
    store = found[0]
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    fd = libc.inotify_init1(os.O_NONBLOCK)
    libc.inotify_add_watch(fd, store.encode(), IN_CREATE | IN_DELETE | IN_MOVED_TO)
    open(out + ".ready", "w").close()
    path = os.path.join(store, "sync-journal.json")
    progress_path = os.path.join(store, "sync-progress.json")
    # A journal an earlier transfer left (a failed upload keeps its own) is not this transfer's.
    try:
        with open(path) as f:
            stale = json.load(f).get("id")
    except (OSError, ValueError):
        stale = None
    seen = False
    while time.monotonic() < deadline:
        try:
            journal = read_journal(path, progress_path)
            if journal.get("id") == stale:
                raise ValueError("an earlier transfer's journal")
            seen = True
            if journal.get("direction") == direction and rank(journal) >= target:
                done, total = ("completedBytes", "totalBytes") if journal.get("stage") in ("downloading", "uploading") else \
                    ("stageCompleted", "stageTotal")
                return kill("%s %s/%s" % (journal.get("stage"), journal.get(done, 0), journal.get(total, 0)))
        except FileNotFoundError:
            if seen:
                return kill("ended")
        except (OSError, ValueError):
            pass  # caught between a write and its rename: the rename's event follows
        select.select([fd], [], [], 0.5)
        try:
            os.read(fd, 65536)
        except BlockingIOError:
            pass
    kill(landed)


main()
