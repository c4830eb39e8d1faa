#!/usr/bin/python3
"""Another user's squat of the program's single-instance names in a shared temporary folder, as an
attacker would lay it before the user's first start: the folder "<tmp>/<stem>" (open to all) and
the lock and socket both beside it and inside it, each lock held and each socket listening.

  instance_squatter.py TMP STEM LOG

Prints "ready" once all is laid, then appends one line to LOG for every connection it gets."""
import fcntl
import os
import select
import socket
import sys

tmp, stem, log = sys.argv[1:4]
inner = os.path.join(tmp, stem)
os.mkdir(inner)
os.chmod(inner, 0o777)
locks, listeners = [], []
for folder in (tmp, inner):
    lock = open(os.path.join(folder, stem + ".lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    locks.append(lock)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(os.path.join(folder, stem + ".sock"))
    os.chmod(os.path.join(folder, stem + ".sock"), 0o777)
    s.listen(8)
    listeners.append(s)
print("ready", flush=True)
while True:
    ready, _, _ = select.select(listeners, [], [])
    for s in ready:
        conn, _ = s.accept()
        data = conn.recv(65536)
        with open(log, "a") as f:
            f.write(f"connected: {data!r}\n")
        conn.close()
