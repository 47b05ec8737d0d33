#!/usr/bin/python3
# A file system of one read-only file, "disk", that holds the bytes of a backing image and answers
# EIO for every read touching one of the given byte ranges: with a loop device over it, a block
# device whose reads fail where a test wants them to.
#   failing_fs.py BACKING FIRST:LENGTH[,FIRST:LENGTH...] MOUNTPOINT [fuse options]
# With FAILING_FS_GONE naming a file, every read answers as a card that was taken out (ENXIO, or the
# errno named by FAILING_FS_ERRNO, such as ENODEV) for as long as that file exists.
import errno
import os
import stat
import sys

import fuse

fuse.fuse_python_api = (0, 2)

BACKING = sys.argv[1]
BAD = [tuple(int(x) for x in r.split(":")) for r in sys.argv[2].split(",") if r]
del sys.argv[1:3]
GONE = os.environ.get("FAILING_FS_GONE", "")
GONE_ERRNO = getattr(errno, os.environ.get("FAILING_FS_ERRNO", "ENXIO"))


class FailingFs(fuse.Fuse):
    def getattr(self, path):
        st = fuse.Stat()
        if path == "/":
            st.st_mode = stat.S_IFDIR | 0o755
            st.st_nlink = 2
        elif path == "/disk":
            st.st_mode = stat.S_IFREG | 0o444
            st.st_nlink = 1
            st.st_size = os.path.getsize(BACKING)
        else:
            return -errno.ENOENT
        return st

    def readdir(self, path, offset):
        for name in (".", "..", "disk"):
            yield fuse.Direntry(name)

    def open(self, path, flags):
        if path != "/disk":
            return -errno.ENOENT
        if flags & (os.O_WRONLY | os.O_RDWR):
            return -errno.EROFS
        return 0

    def read(self, path, size, offset):
        if GONE and os.path.exists(GONE):
            return -GONE_ERRNO
        for first, length in BAD:
            if offset < first + length and first < offset + size:
                return -errno.EIO
        with open(BACKING, "rb") as f:
            f.seek(offset)
            return f.read(size)


if __name__ == "__main__":
    server = FailingFs(dash_s_do="setsingle")
    server.parse(errex=1)
    server.main()
