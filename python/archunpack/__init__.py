"""Read, update and build the song and chunk archives of old games.

    import archunpack
    archive = archunpack.open("MUSIC.DAT")          # the kind that reads it cleanly
    for member in archive:
        print(member.name, member.size)
    new = archive.update({"FIELD.ZMD": open("FIELD.ZMD", "rb").read()})
    archunpack.open(new, kind=archive.kind).save("MUSIC.DAT", force=True)

Kinds are "tundra", "tundra-unpacked", "cobalt" and "chunk". Member names
are the file names the extractors write; a member's data is the bytes they
write. Every failure of the library is an archunpack.Error, of the subclass
that names it. The native code runs without the GIL.
"""

import builtins
import os
import stat
import tempfile

from . import _archunpack
from ._archunpack import (  # noqa: F401  (the exception hierarchy)
    BadMemberError,
    BadNameError,
    BufferTooSmallError,
    CantUpdateError,
    DamagedArchiveError,
    Error,
    InvalidArgumentError,
    MemberTooBigError,
    NoSuchMemberError,
    OutOfMemoryError,
)

__version__ = _archunpack.version

_KINDS = {
    "tundra": _archunpack.TUNDRA,
    "tundra-unpacked": _archunpack.TUNDRA_UNPACKED,
    "cobalt": _archunpack.COBALT,
    "chunk": _archunpack.CHUNK,
}
_KIND_NAMES = {number: name for name, number in _KINDS.items()}
# Which kind an archive is taken as when more than one reads it cleanly: the
# most particular first (a COBALT table rarely reads as anything else, while
# a TUNDRA directory can come out of many bytes).
_GUESS_ORDER = ["cobalt", "tundra", "chunk", "tundra-unpacked"]
_ENDS = {0: "clean", 1: "damaged", 2: "past-data"}


def _kind_number(kind):
    try:
        return _KINDS[kind]
    except KeyError:
        raise InvalidArgumentError(
            "no kind %r (one of %s)" % (kind, ", ".join(_KINDS))) from None


def _bytes_of(path_or_bytes):
    if isinstance(path_or_bytes, (str, os.PathLike)):
        with builtins.open(path_or_bytes, "rb") as f:
            return f.read()
    # bytes(7) would be seven zeros: only what holds bytes is taken as bytes.
    try:
        return bytes(memoryview(path_or_bytes))
    except TypeError:
        raise TypeError("an archive is a path or a bytes-like object, not %r"
                        % type(path_or_bytes).__name__) from None


class Member:
    """One member: `name` (the file the extractor writes), `number` (COBALT's
    song number, else None), `size`, and `data`, read when asked for."""

    __slots__ = ("_archive", "_index", "name", "name_bytes", "number", "stored", "size", "past_data")

    def __init__(self, archive, index, about):
        self._archive = archive
        self._index = index
        self.name = about["name"]
        self.name_bytes = about["name_bytes"]
        self.number = about["number"]
        self.stored = about["stored"]
        self.size = about["size"]
        self.past_data = about["past_data"]

    @property
    def data(self):
        return _archunpack.member_data(self._archive._handle, self._index)

    def __repr__(self):
        return "<archunpack.Member %r, %d bytes>" % (self.name, self.size)


class Archive:
    """An archive opened as one kind: its members in archive order, how its
    walk ended (`end`: "clean", "damaged" or "past-data"), and its bytes."""

    def __init__(self, data, kind):
        self._bytes = data
        self._handle = _archunpack.open(data, _kind_number(kind))
        about = _archunpack.about(self._handle)
        self.kind = kind
        self.end = _ENDS[about["end"]]
        self.cut_short = about["cut_short"]
        self.data_size = about["data_size"]
        self._count = about["members"]

    # Members are made as they are asked for: an archive may hold millions.
    def _member(self, index):
        return Member(self, index, _archunpack.member(self._handle, index))

    def __iter__(self):
        return (self._member(k) for k in range(self._count))

    def __len__(self):
        return self._count

    def __getitem__(self, name):
        # A NUL would end the name early, and no member's name holds one.
        encoded = os.fsencode(name)
        if b"\0" in encoded:
            raise NoSuchMemberError("no member is written as %s" % os.fsdecode(name))
        return self._member(_archunpack.find(self._handle, encoded))

    def __contains__(self, name):
        try:
            self[name]
        except NoSuchMemberError:
            return False
        return True

    @property
    def bytes(self):
        return self._bytes

    def update(self, members, threads=0):
        """The bytes of this archive with each of `members` ({name: bytes})
        put back as the member written under that name, all else kept."""
        return _archunpack.update(self._handle, list(dict(members).items()), threads)

    def save(self, path, force=False):
        """Writes the archive's bytes to `path`, as the packers write: into a
        temporary file beside it, renamed onto the name when complete. An
        existing or write-protected file is replaced only with force=True,
        and keeps its mode."""
        save(self._bytes, path, force=force)

    def __repr__(self):
        return "<archunpack.Archive %s, %d members, %s>" % (self.kind, len(self), self.end)


def kinds_of(path_or_bytes):
    """The kinds that read the archive cleanly: the walk complete with a
    member or more, none read past the unpacked data."""
    found = _archunpack.kinds_of(_bytes_of(path_or_bytes))
    return [kind for kind in _GUESS_ORDER if found & (1 << _KINDS[kind])]


def open(path_or_bytes, kind=None):  # noqa: A001  (the module's own open, as gzip.open)
    """Opens an archive from a path or from bytes, as `kind`, or as the kind
    that reads it cleanly when `kind` is None."""
    data = _bytes_of(path_or_bytes)
    if kind is None:
        clean = kinds_of(data)
        if not clean:
            raise DamagedArchiveError("no kind reads it cleanly: it may be damaged, cut short or no archive")
        kind = clean[0]
    return Archive(data, kind)


def build(kind, members, numbers=None, threads=0):
    """A new archive of `kind` from `members` ({name: bytes}, or pairs), in
    order, as the packers build it. COBALT takes `numbers`, one per song."""
    pairs = list(members.items()) if isinstance(members, dict) else [(n, d) for n, d in members]
    return _archunpack.build(_kind_number(kind), pairs, numbers, threads)


def save(data, path, force=False):
    """Writes `data` to `path` by the packers' rules (see Archive.save)."""
    path = os.fspath(path)
    if not os.path.basename(path):
        # A name that ends in a separator is a folder's, as the packers read it.
        raise IsADirectoryError("%s: is a folder, not an archive file" % os.fsdecode(path))
    target = os.path.realpath(path)  # through a link, to where it leads; the link stays
    try:
        facts = os.stat(target)
    except FileNotFoundError:
        facts = None
    if facts is not None:
        if stat.S_ISDIR(facts.st_mode):
            raise IsADirectoryError("%s: is a folder, not an archive file" % path)
        if not force:
            if not os.access(target, os.W_OK) or not facts.st_mode & 0o222:
                raise PermissionError("%s: is write-protected (replace it anyway with force=True)" % path)
            raise FileExistsError("%s: exists (replace it with force=True)" % path)
    folder = os.path.dirname(target) or "."
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".archunpack-")
    try:
        with builtins.open(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        if facts is not None:
            os.chmod(temporary, stat.S_IMODE(facts.st_mode))
            if hasattr(os, "chown"):
                try:
                    os.chown(temporary, facts.st_uid, facts.st_gid)
                except PermissionError:
                    pass  # only root may give a file away; the owner stays ours
        else:
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(temporary, 0o666 & ~umask)
        if facts is None and not force:
            # No replacing a file that appeared meanwhile: a link fails if it exists.
            os.link(temporary, target)
            os.unlink(temporary)
        else:
            os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
    if hasattr(os, "O_DIRECTORY"):
        # The new name itself is made durable too, as the packers do.
        folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(folder_fd)
        finally:
            os.close(folder_fd)
