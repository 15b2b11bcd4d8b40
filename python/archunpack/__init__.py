"""Read, update and build the song and chunk archives of old games.

    import archunpack
    with archunpack.open("MUSIC.DAT") as archive:     # the kind that reads it cleanly
        for name in archive.namelist():
            print(name, len(archive.read(name)))
        new = archive.update({"FIELD.ZMD": open("FIELD.ZMD", "rb").read()})
    archunpack.save(new, "MUSIC.DAT", force=True)

Kinds are "tundra", "tundra-unpacked", "cobalt" and "chunk". Member names
are the file names the extractors write; a member's data is the bytes they
write. Every failure of the library is an archunpack.Error, of the subclass
that names it. The native code runs without the GIL.
"""

import builtins
import collections
import errno
import os
import stat

from . import _archunpack
from ._archunpack import (  # noqa: F401  (the exception hierarchy)
    BadMemberError,
    BadNameError,
    BufferTooSmallError,
    CantUpdateError,
    DamagedArchiveError,
    Error,
    ExistsError,
    FileError,
    InvalidArgumentError,
    KindUnclearError,
    MemberTooBigError,
    NoSuchMemberError,
    OutOfMemoryError,
)

__version__ = _archunpack.version

# What a star import brings: never `open`, which would hide the built-in.
__all__ = [
    "Archive",
    "BadMemberError",
    "BadNameError",
    "BufferTooSmallError",
    "CantUpdateError",
    "DamagedArchiveError",
    "Error",
    "ExistsError",
    "FileError",
    "InvalidArgumentError",
    "KindUnclearError",
    "Member",
    "MemberTooBigError",
    "NoSuchMemberError",
    "OutOfMemoryError",
    "Region",
    "build",
    "kinds_of",
    "save",
]

# The kinds as the library's rows name them, in its order: word -> number.
_KINDS = {k["word"]: k["number"] for k in _archunpack.kinds()}
_KIND_NAMES = {number: name for name, number in _KINDS.items()}
_ENDS = {0: "clean", 1: "damaged", 2: "past-data"}
_ROLES = {0: "directory", 1: "body", 2: "uncovered", 3: "past-data"}

Region = collections.namedtuple("Region", "start end role member")
Region.__doc__ = "Bytes [start, end) of an archive, what they hold (role) and, for a body, its first member."


def _kind_number(kind):
    try:
        return _KINDS[kind]
    except KeyError:
        raise InvalidArgumentError(
            "no kind %r (one of %s)" % (kind, ", ".join(_KINDS))) from None


# The builtin an error of a file's errno is, as OSError(errno, ...) gives it.
_BUILTIN_OF_ERRNO = {
    errno.ENOENT: FileNotFoundError,
    errno.EACCES: PermissionError,
    errno.EPERM: PermissionError,
    errno.EISDIR: IsADirectoryError,
    errno.ENOTDIR: NotADirectoryError,
    errno.EEXIST: FileExistsError,
}
_FILE_ERROR_CLASSES = {}


def _file_error_class(cls, number):
    """`cls`, and also the builtin its errno gives: an archunpack.FileError
    for a missing file is a FileNotFoundError too."""
    builtin = _BUILTIN_OF_ERRNO.get(number)
    if builtin is None or issubclass(cls, builtin):
        return cls
    if (cls, builtin) not in _FILE_ERROR_CLASSES:
        _FILE_ERROR_CLASSES[cls, builtin] = type(cls.__name__, (cls, builtin),
                                                 {"__module__": "archunpack", "__doc__": cls.__doc__})
    return _FILE_ERROR_CLASSES[cls, builtin]


def _file_error(cls, number, message, filename):
    """The module's error `cls` for a file, with what OSError carries:
    errno, strerror and filename."""
    error = _file_error_class(cls, number)(message)
    error.errno = number
    error.strerror = os.strerror(number) if number is not None else None
    error.filename = filename
    return error


def _bytes_of(path_or_bytes):
    if isinstance(path_or_bytes, (str, os.PathLike)):
        try:
            with builtins.open(path_or_bytes, "rb") as f:
                return f.read()
        except OSError as error:
            shown = os.fsdecode(path_or_bytes)
            raise _file_error(FileError, error.errno, "%s: can't read (%s)" % (shown, error.strerror),
                              shown) from None
    # A file object, as zipfile and tarfile take one: read whole.
    if hasattr(path_or_bytes, "read"):
        data = path_or_bytes.read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError("an archive's file object is read in binary mode, not %r" % type(data).__name__)
        return bytes(data)
    # bytes(7) would be seven zeros: only what holds bytes is taken as bytes.
    try:
        return bytes(memoryview(path_or_bytes))
    except TypeError:
        raise TypeError("an archive is a path or a bytes-like object, not %r"
                        % type(path_or_bytes).__name__) from None


class Member:
    """One member, as ZipFile's ZipInfo is one: `name` (the file the
    extractor writes), `name_bytes` (TUNDRA: the name as the archive holds
    it), `number` (COBALT's song number, else None), `stored` (a chunk kept
    as it is, else packed; None for songs), `size` (the bytes of its file,
    a song's signature included), `past_data` (how many of them read past
    the unpacked data), `offset` (where its body starts: in the unpacked
    image for songs, in the archive for a chunk), `packed_offset` and
    `packed_size` (where the body lies in the archive's file: for a packed
    kind the packed bytes the decoder read while it produced it, shared
    with the members that share the body; `compress_size` is the same, as
    zipfile names it), and `data`, read when asked for."""

    __slots__ = ("_archive", "_index", "name", "name_bytes", "number", "stored", "size", "past_data", "offset",
                 "packed_offset", "packed_size", "compress_size")

    def __init__(self, archive, index, about):
        self._archive = archive
        self._index = index
        self.name = about["name"]
        self.name_bytes = about["name_bytes"]
        self.number = about["number"]
        self.stored = about["stored"]
        self.size = about["size"]
        self.past_data = about["past_data"]
        self.offset = about["offset"]
        self.packed_offset = about["packed_offset"]
        self.packed_size = self.compress_size = about["packed_size"]

    @property
    def data(self):
        """The member's bytes: exactly the file its extractor writes."""
        return _archunpack.member_data(self._archive._open_handle(), self._index)

    def __repr__(self):
        return "<archunpack.Member %r, %d bytes>" % (self.name, self.size)


def _member_name(name):
    """A member's name as bytes, from str, bytes or a path; its folders are
    dropped, as the packers drop them."""
    encoded = os.fsencode(name)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    return os.path.basename(encoded)


class Archive:
    """An archive opened as one kind, in ZipFile's shape: its members in
    archive order (iterate, len, namelist, infolist, getinfo, read, [name]),
    how its walk ended (`end`: "clean", "damaged" or "past-data"), and its
    bytes. Use it in a `with` block, or close() it, to free the library's
    handle at once."""

    def __init__(self, data, kind):
        self._bytes = data
        # No kind: the library's one choice, made as it opens (one decode).
        self._handle = _archunpack.open(data, 0 if kind is None else _kind_number(kind))
        about = _archunpack.about(self._handle)
        self.kind = _KIND_NAMES[about["kind"]]
        self.end = _ENDS[about["end"]]
        self.cut_short = about["cut_short"]
        self.data_size = about["data_size"]
        self._count = about["members"]

    def _open_handle(self):
        if self._handle is None:
            raise ValueError("the archive is closed")
        return self._handle

    def close(self):
        """Frees the library's handle; the archive's bytes stay readable as `bytes`."""
        self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    # Members are made as they are asked for: an archive may hold millions.
    def _member(self, index):
        return Member(self, index, _archunpack.member(self._open_handle(), index))

    def __iter__(self):
        return (self._member(k) for k in range(self._count))

    def __len__(self):
        self._open_handle()
        return self._count

    def __getitem__(self, name):
        """The member written as `name` (str, bytes or a path; on Windows in
        any case). A NoSuchMemberError, which is a KeyError, when none is."""
        return self._member(_archunpack.find(self._open_handle(), _member_name(name)))

    def __contains__(self, name):
        try:
            self[name]
        except NoSuchMemberError:
            return False
        return True

    def regions(self):
        """The archive's layout, for a picture of it: Regions (start, end,
        role, member) in order of their starts, over the unpacked image for
        songs and the archive for chunks. Roles are "directory" (TUNDRA's
        directory, COBALT's table, a chunk archive's index block), "body" (a
        member's, once however many entries read it; `member` is the first
        one's index), "uncovered" (data nothing reads) and "past-data"
        (bytes past the unpacked data that members read as zeros)."""
        return [Region(start, end, _ROLES[role], member if _ROLES[role] == "body" else None)
                for start, end, role, member in _archunpack.regions(self._open_handle())]

    def namelist(self):
        """The members' names, in archive order."""
        return [member.name for member in self]

    def infolist(self):
        """The members, in archive order."""
        return list(self)

    def getinfo(self, name):
        """The member written as `name`, as archive[name]."""
        return self[name]

    def read(self, name):
        """The bytes of the member written as `name`."""
        return self[name].data

    def extract(self, member, path=None, keep=False):
        """Writes `member` (a name, or a Member of this archive) as its
        extractor writes it, in the folder `path` (made if missing, one
        level; the current folder if None): a temporary file moved onto the
        name, a link there replaced and never followed. With keep=True a file
        that stands at its name is kept, as the extractors' -k keeps it (an
        ExistsError, nothing written). Returns its path."""
        if not isinstance(member, Member):
            member = self[member]
        elif member._archive is not self:
            # Its index is another archive's: this one's member there may be any other.
            raise ValueError("%s is a member of another archive; give its name to extract this archive's"
                             % member.name)
        return _archunpack.extract(self._open_handle(), member._index, path, keep)

    def extractall(self, path=None, members=None, keep=False):
        """Writes every member, or those of `members` (names or Members), as
        extract() does. One that can't be written is skipped and the rest are
        written; then the first failure is raised (a FileError). With
        keep=True every file that stands at a member's name is kept, and the
        rest written, as the extractors' -k does."""
        if members is None:
            _archunpack.extract_all(self._open_handle(), path, keep)
            return
        failure = None
        for member in members:
            try:
                self.extract(member, path, keep)
            except ExistsError:
                if not keep:
                    raise
            except FileError as error:
                failure = failure or error
        if failure is not None:
            raise failure

    @property
    def bytes(self):
        """The archive's bytes, as opened."""
        return self._bytes

    def update(self, members, threads=0):
        """The bytes of this archive with each of `members` ({name: bytes},
        or pairs) put back as the member written under that name, all else
        kept as the packers' --update keeps it."""
        pairs = _pairs_of(members)
        if not pairs:
            raise InvalidArgumentError("no files to put back")
        return _archunpack.update(self._open_handle(), pairs, _threads_of(threads))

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
    member or more, none read past the unpacked data, and (TUNDRA) every
    entry named."""
    found = _archunpack.kinds_of(_bytes_of(path_or_bytes))
    return [kind for kind, number in _KINDS.items() if found & (1 << number)]


def _verdicts(data):
    """How a walk as each kind ends, in the library's words, for a refusal."""
    return "; ".join("as %s: %s" % (k, _archunpack.verdict(data, n)) for k, n in _KINDS.items())


def open(path_or_bytes, kind=None):  # noqa: A001  (the module's own open, as gzip.open)
    """Opens an archive from a path or from bytes, as `kind`, or as the kind
    that reads it cleanly when `kind` is None; use it in a `with` block."""
    data = _bytes_of(path_or_bytes)
    if kind is not None:
        return Archive(data, kind)
    try:
        # The library's one choice, as archunpack(1) makes it: never a guess between two.
        return Archive(data, None)
    except KindUnclearError:
        _, _, _, candidates = _archunpack.choose(data)
    if not candidates:
        raise DamagedArchiveError(
            "no kind reads it cleanly (%s); open it with kind=\"...\" to read what can be read"
            % _verdicts(data)) from None
    named = [k for k, n in _KINDS.items() if candidates & (1 << n)]
    raise KindUnclearError(
        "more than one kind reads it cleanly (%s); open it with %s"
        % (_verdicts(data), " or ".join('kind="%s"' % k for k in named))) from None


def build(kind, members, numbers=None, threads=0):
    """A new archive of `kind` from `members` ({name: bytes}, or pairs; a
    name may be str, bytes or a path, whose folders are dropped), in order,
    as the packers build it. COBALT takes `numbers`, one per song."""
    pairs = _pairs_of(members)
    if not pairs:
        raise InvalidArgumentError("no files to pack")
    if numbers is not None:
        numbers = _song_numbers(numbers)
    return _archunpack.build(_kind_number(kind), pairs, numbers, _threads_of(threads))


def _pairs_of(members):
    """Members as (name, data) pairs, from a mapping or pairs."""
    if isinstance(members, dict):
        return list(members.items())
    if isinstance(members, (str, bytes)) or not hasattr(members, "__iter__"):
        raise TypeError("members: a mapping of names to bytes, or (name, bytes) pairs, not %r"
                        % type(members).__name__)
    pairs = []
    for member in members:
        if not isinstance(member, (tuple, list)) or len(member) != 2:
            raise TypeError("members: each is a (name, bytes) pair")
        pairs.append((member[0], member[1]))
    return pairs


def _threads_of(threads):
    """The encoder's threads: an int, 0 for one a core."""
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError("threads: an int, not %r" % type(threads).__name__)
    if threads < 0 or threads > 0xFFFFFFFF:
        raise ValueError("threads: %d is no thread count (0 for one a core)" % threads)
    return threads


def _song_numbers(numbers):
    """COBALT's numbers read by the library's one parser, so a number out of
    range is refused in the words cobaltpack --numbers uses."""
    if isinstance(numbers, (str, bytes)) or not hasattr(numbers, "__iter__"):
        raise TypeError("numbers: a sequence of ints, not %r" % type(numbers).__name__)
    numbers = list(numbers)
    for number in numbers:
        if isinstance(number, bool) or not isinstance(number, int):
            raise TypeError("numbers: a song number is an int, not %r" % type(number).__name__)
    return _archunpack.read_numbers(",".join(str(n) for n in numbers)) if numbers else []


def save(data, path, force=False):
    """Writes `data` to `path` as the packers write an archive, with the
    library's writer: into a temporary file beside it, flushed to the disk,
    then moved onto the name; through a link, the file it leads to is
    replaced. An existing or write-protected file is replaced only with
    force=True, and keeps its mode, owner and group; without it, a file that
    appears at the name meanwhile is kept (ExistsError)."""
    path = os.fspath(path)
    shown = os.fsdecode(path)
    if not os.path.basename(path):
        # A name that ends in a separator is a folder's, as the packers read it.
        raise _file_error(FileError, errno.EISDIR, "%s: is a folder, not an archive file" % shown, shown)
    target = os.path.realpath(path)  # through a link, to where it leads; the link stays
    try:
        facts = os.stat(target)
    except FileNotFoundError:
        facts = None
    if facts is not None:
        if stat.S_ISDIR(facts.st_mode):
            raise _file_error(FileError, errno.EISDIR, "%s: is a folder, not an archive file" % shown, shown)
        if not force:
            if not os.access(target, os.W_OK) or not facts.st_mode & 0o222:
                raise _file_error(FileError, errno.EACCES,
                                  "%s: is write-protected (replace it anyway with force=True)" % shown, shown)
            raise _file_error(ExistsError, errno.EEXIST, "%s: exists (replace it with force=True)" % shown, shown)
    _archunpack.save(data, path, force)
