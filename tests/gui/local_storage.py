#!/usr/bin/python3
"""Reads and writes the web view's local storage on disk, for the window tests (program stopped for
a write; a read may race the program's own writes and is retried by the caller).

  local_storage.py ROOT get KEY          prints KEY's value from the storage files under ROOT
  local_storage.py ROOT set KEY VALUE    replaces KEY's value in every storage file that has KEY

Exits 1 with a sentence on stderr when no storage file under ROOT holds KEY.
"""
import os
import sqlite3
import sys


def databases(root):
    for folder, _, files in os.walk(root):
        for f in files:
            if f.endswith(".sqlite3") or f.endswith(".localstorage"):
                yield os.path.join(folder, f)


def text(value):
    # The web view keeps values as UTF-16 text.
    return value.decode("utf-16-le") if isinstance(value, bytes) else str(value)


def main():
    if len(sys.argv) < 4 or sys.argv[2] not in ("get", "set") or (sys.argv[2] == "set") != (len(sys.argv) == 5):
        print(__doc__, file=sys.stderr)
        return 2
    root, verb, key = sys.argv[1], sys.argv[2], sys.argv[3]
    found = False
    for path in databases(root):
        try:
            db = sqlite3.connect(path, timeout=2)
            row = db.execute("SELECT value FROM ItemTable WHERE key = ?", (key,)).fetchone()
            if row is None:
                db.close()
                continue
            found = True
            if verb == "get":
                print(text(row[0]))
                db.close()
                return 0
            db.execute("UPDATE ItemTable SET value = ? WHERE key = ?", (sys.argv[4].encode("utf-16-le"), key))
            db.commit()
            db.close()
        except sqlite3.Error:
            continue  # not a storage file, or busy: the caller retries a read
    if not found:
        print(f"no local storage under {root} holds {key!r}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
