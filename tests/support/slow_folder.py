#!/usr/bin/python3
# A folder as slow as a slow network share: a passthrough FUSE file system
# over BACKING, mounted on MOUNT, whose writes go through at most RATE bytes
# a second (all files together). Runs until it is unmounted.
#
#   slow_folder.py BACKING MOUNT RATE
import errno
import os
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations

STAT_KEYS = ('st_atime', 'st_ctime', 'st_gid', 'st_mode', 'st_mtime', 'st_nlink', 'st_size', 'st_uid')
STATFS_KEYS = ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail', 'f_ffree', 'f_files', 'f_flag',
               'f_frsize', 'f_namemax')


class SlowFolder(Operations):
    def __init__(self, backing, rate):
        self.backing = backing
        self.rate = rate
        # Not named "lock": fusepy would take it for the file lock operation
        # and fail every lock taken on the folder.
        self.pace_lock = threading.Lock()
        self.free_at = time.monotonic()  # when the pipe is free for the next write

    def path(self, path):
        return os.path.join(self.backing, path.lstrip('/'))

    def access(self, path, mode):
        if not os.access(self.path(path), mode):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        info = os.lstat(self.path(path))
        return {key: getattr(info, key) for key in STAT_KEYS}

    def statfs(self, path):
        info = os.statvfs(self.path(path))
        return {key: getattr(info, key) for key in STATFS_KEYS}

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self.path(path))

    def readlink(self, path):
        return os.readlink(self.path(path))

    def mkdir(self, path, mode):
        os.mkdir(self.path(path), mode)

    def rmdir(self, path):
        os.rmdir(self.path(path))

    def unlink(self, path):
        os.unlink(self.path(path))

    def rename(self, old, new):
        os.rename(self.path(old), self.path(new))

    def link(self, target, source):  # ln source target
        os.link(self.path(source), self.path(target))

    def chmod(self, path, mode):
        os.chmod(self.path(path), mode)

    def utimens(self, path, times=None):
        os.utime(self.path(path), times)

    def truncate(self, path, length, fh=None):
        os.truncate(self.path(path), length)

    def open(self, path, flags):
        return os.open(self.path(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self.path(path), os.O_WRONLY | os.O_CREAT, mode)

    def read(self, path, length, offset, fh):
        return os.pread(fh, length, offset)

    def write(self, path, data, offset, fh):
        with self.pace_lock:
            now = time.monotonic()
            self.free_at = max(now, self.free_at) + len(data) / self.rate
            wait = self.free_at - now
        time.sleep(wait)
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)


if __name__ == '__main__':
    FUSE(SlowFolder(sys.argv[1], float(sys.argv[3])), sys.argv[2], foreground=True)
