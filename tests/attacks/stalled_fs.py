#!/usr/bin/python3
# A FUSE folder that never answers, as a hung network share does:
#   stalled_fs.py MOUNTPOINT
# The mount's root answers (so it mounts and can be listed); everything below /stuck waits
# forever. Prints "ready" once mounted. Needs python3-fusepy and /dev/fuse.
import errno
import os
import stat
import sys
import threading
import time

try:
    from fusepy import FUSE, FuseOSError, Operations  # Debian's python3-fusepy
except ImportError:
    from fuse import FUSE, FuseOSError, Operations

NEVER = threading.Event()


class Stalled(Operations):
    def _stall(self, path):
        if path == "/stuck" or path.startswith("/stuck/"):
            NEVER.wait()

    def getattr(self, path, fh=None):
        now = time.time()
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=3, st_uid=os.getuid(), st_gid=os.getgid(),
                        st_atime=now, st_mtime=now, st_ctime=now)
        self._stall(path)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        self._stall(path)
        return [".", "..", "stuck"]

    def open(self, path, flags):
        self._stall(path)
        raise FuseOSError(errno.ENOENT)

    def statfs(self, path):
        return dict(f_bsize=4096, f_blocks=1, f_bavail=0, f_bfree=0, f_files=1, f_ffree=0, f_namemax=255)


if __name__ == "__main__":
    mountpoint = sys.argv[1]

    def announce():
        for _ in range(200):
            if os.path.ismount(mountpoint):
                print("ready", flush=True)
                return
            time.sleep(0.05)
        print("not mounted", flush=True)

    threading.Thread(target=announce, daemon=True).start()
    FUSE(Stalled(), mountpoint, foreground=True, nothreads=False, allow_other=False)
