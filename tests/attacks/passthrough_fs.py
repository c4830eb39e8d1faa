#!/usr/bin/env python3
# A small pass-through file system over FUSE (libfuse 2: no rename flags reach it, so the kernel
# answers RENAME_EXCHANGE and RENAME_NOREPLACE with EINVAL), for tests/attacks/skills_on_fuse.sh.
import errno, os, sys
from fusepy import FUSE, FuseOSError, Operations

class Passthrough(Operations):
    def __init__(self, root):
        self.root = os.path.realpath(root)
    def _p(self, path):
        return os.path.join(self.root, path.lstrip('/'))
    def __call__(self, op, path, *args):
        try:
            return super().__call__(op, path, *args)
        except OSError as e:
            raise FuseOSError(e.errno or errno.EIO)
    def access(self, path, mode):
        if not os.access(self._p(path), mode): raise FuseOSError(errno.EACCES)
    def chmod(self, path, mode): return os.chmod(self._p(path), mode)
    def chown(self, path, uid, gid): return os.chown(self._p(path), uid, gid)
    def getattr(self, path, fh=None):
        st = os.lstat(self._p(path))
        return {k: getattr(st, k) for k in ('st_atime', 'st_ctime', 'st_gid', 'st_mode', 'st_mtime', 'st_nlink', 'st_size', 'st_uid')}
    def readdir(self, path, fh): return ['.', '..'] + os.listdir(self._p(path))
    def readlink(self, path): return os.readlink(self._p(path))
    def mknod(self, path, mode, dev): return os.mknod(self._p(path), mode, dev)
    def rmdir(self, path): return os.rmdir(self._p(path))
    def mkdir(self, path, mode): return os.mkdir(self._p(path), mode)
    def statfs(self, path):
        st = os.statvfs(self._p(path))
        return {k: getattr(st, k) for k in ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail', 'f_ffree', 'f_files', 'f_flag', 'f_frsize', 'f_namemax')}
    def unlink(self, path): return os.unlink(self._p(path))
    def symlink(self, name, target): return os.symlink(target, self._p(name))
    def rename(self, old, new): return os.rename(self._p(old), self._p(new))
    def link(self, target, name): return os.link(self._p(name), self._p(target))
    def utimens(self, path, times=None): return os.utime(self._p(path), times)
    def open(self, path, flags): return os.open(self._p(path), flags)
    def create(self, path, mode, fi=None): return os.open(self._p(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
    def read(self, path, length, offset, fh):
        os.lseek(fh, offset, 0); return os.read(fh, length)
    def write(self, path, buf, offset, fh):
        os.lseek(fh, offset, 0); return os.write(fh, buf)
    def truncate(self, path, length, fh=None):
        with open(self._p(path), 'r+') as f: f.truncate(length)
    def flush(self, path, fh): return 0
    def release(self, path, fh): return os.close(fh)
    def fsync(self, path, fdatasync, fh): return os.fsync(fh)

if __name__ == '__main__':
    FUSE(Passthrough(sys.argv[1]), sys.argv[2], foreground=True, nothreads=True, default_permissions=True, allow_other=True)
