"""The Python module against the command-line programs: what it reads is
what the extractors write, what it builds and puts back is what the packers
write; then its exceptions and save()'s refusals."""

import os
import pathlib
import re
import stat
import struct
import subprocess
import sys
import threading
import time

import pytest

import archunpack

TOOLS = {name: os.environ[name.upper() + "_EXE"] for name in
         ("tundraunpack", "cobaltunpack", "holmunpack", "tundrapack", "cobaltpack", "holmpack")}
TUNDRA_SIGNATURE = b"\x10ZmuSiC"
COBALT_SIGNATURE = b"\x10ZmuSi"


def letters(size, seed):
    return bytes(ord("a") + (k * k * 7 + k * seed) % 5 for k in range(size))


def run(tool, args, cwd):
    done = subprocess.run([TOOLS[tool]] + args, cwd=cwd, capture_output=True)
    assert done.returncode == 0, done.stderr
    return done


def files_in(folder):
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))}


CASES = [
    # kind, packer and its options, extractor and its arguments after the archive, files, replaced member
    ("tundra", "tundrapack", [], [], "tundraunpack", [],
     {"ALPHA.ZMD": TUNDRA_SIGNATURE + letters(500, 1), "BETA.ZMD": TUNDRA_SIGNATURE + letters(1500, 2)},
     "BETA.ZMD", TUNDRA_SIGNATURE + letters(3000, 3)),
    ("tundra-unpacked", "tundrapack", ["--raw"], ["--raw"], "tundraunpack", ["raw"],
     {"ALPHA.ZMD": TUNDRA_SIGNATURE + letters(500, 1)}, "ALPHA.ZMD", TUNDRA_SIGNATURE + b"new"),
    ("cobalt", "cobaltpack", ["--numbers=12,5"], [], "cobaltunpack", [],
     {"x.zmd": COBALT_SIGNATURE + letters(800, 4), "y.zmd": COBALT_SIGNATURE + letters(90, 5)},
     "CR00.ZMD", COBALT_SIGNATURE + letters(2000, 6)),
    ("chunk", "holmpack", [], [], "holmunpack", [],
     {"a": letters(4000, 7), "b": b"CCG4" + bytes(range(256)), "c": os.urandom(300)},
     "002.DAT", letters(9000, 8)),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_reads_builds_and_updates_as_the_programs_do(tmp_path, case):
    kind, packer, pack_options, update_options, unpacker, unpack_args, files, replaced, replacement = case
    given = tmp_path / "given"
    given.mkdir()
    for name, data in files.items():
        (given / name).write_bytes(data)
    run(packer, pack_options + ["out.arc"] + [str(given / name) for name in files], tmp_path)
    archive = (tmp_path / "out.arc").read_bytes()
    numbers = [12, 5] if kind == "cobalt" else None
    assert archunpack.build(kind, files, numbers=numbers) == archive
    assert archunpack.build(kind, list(files.items()), numbers=numbers, threads=1) == archive

    opened = archunpack.open(tmp_path / "out.arc", kind=kind)
    assert opened.kind == kind and opened.end == "clean" and len(opened) == len(files)
    back = tmp_path / "back"
    back.mkdir()
    run(unpacker, ["../out.arc"] + unpack_args, back)
    assert {m.name: m.data for m in opened} == files_in(back)
    assert [m.size for m in opened] == [len(m.data) for m in opened]
    if kind == "cobalt":
        assert [m.number for m in opened] == [12, 5]
    if kind != "tundra-unpacked":
        assert kind in archunpack.kinds_of(archive)
        assert archunpack.open(archive).kind == kind

    (tmp_path / replaced).write_bytes(replacement)
    run(packer, update_options + ["--update", "-o", "new.arc", "out.arc", replaced], tmp_path)
    new = opened.update({replaced: replacement})
    assert new == (tmp_path / "new.arc").read_bytes()
    assert archunpack.open(new, kind=kind)[replaced].data == replacement


def test_failures_are_exceptions_of_one_hierarchy():
    song = TUNDRA_SIGNATURE + letters(400, 9)
    archive = archunpack.open(archunpack.build("tundra", {"SONG.ZMD": song}))
    cut = archunpack.open(archive.bytes[:4], kind="tundra-unpacked")
    # The last column: which member given a refusal is about (None: the archive), where it is one.
    cases = [
        (lambda: cut.update({"SONG.ZMD": song}), archunpack.DamagedArchiveError, "damaged archive, not updated",
         None),
        (lambda: archive.update({"SONG.ZMD": song, "OTHER.ZMD": song}), archunpack.NoSuchMemberError,
         "no member is written as OTHER.ZMD", 1),
        (lambda: archive["OTHER.ZMD"], archunpack.NoSuchMemberError, "no member is written as OTHER.ZMD", ...),
        (lambda: archunpack.build("tundra", {"MUCH_TOO_LONG.ZMD": song}), archunpack.BadNameError, None, 0),
        (lambda: archunpack.build("tundra", [("A.ZMD", song), ("x/A.ZMD", song)]), archunpack.BadNameError,
         "x/A.ZMD: the same entry name as A.ZMD", 1),
        (lambda: archunpack.build("chunk", {"big": bytes(65537)}), archunpack.MemberTooBigError,
         "big: too big to pack (65536 bytes at most, and a packed block of 64 KiB)", 0),
        (lambda: archunpack.build("cobalt", {"s": b"no signature"}), archunpack.BadMemberError,
         "s: not a ZMD file (no COBALT RIVER PLUS signature)", 0),
        (lambda: archunpack.build("zip", {}), archunpack.InvalidArgumentError, None, ...),
        (lambda: archunpack.open(b"plain text, no archive"), archunpack.DamagedArchiveError, None, ...),
    ]
    for call, error, message, file in cases:
        with pytest.raises(error) as raised:
            call()
        assert isinstance(raised.value, archunpack.Error)
        if message is not None:
            assert str(raised.value) == message
        if file is not ...:
            assert raised.value.file == file
    assert archunpack.kinds_of(b"plain text, no archive") == []
    assert cut.end == "damaged"


def test_save_keeps_what_it_is_not_asked_to_replace(tmp_path):
    archive = archunpack.open(archunpack.build("chunk", {"a": letters(100, 1)}))
    target = tmp_path / "A.DAT"
    archive.save(target)
    assert target.read_bytes() == archive.bytes

    target.write_bytes(b"old")
    with pytest.raises(FileExistsError, match="exists"):
        archive.save(target)
    assert target.read_bytes() == b"old"
    os.chmod(target, 0o640)
    archive.save(target, force=True)
    assert target.read_bytes() == archive.bytes
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640

    os.chmod(target, 0o444)
    target_bytes = target.read_bytes()
    with pytest.raises(PermissionError, match="write-protected"):
        archunpack.save(b"new", target)
    assert target.read_bytes() == target_bytes
    archunpack.save(b"new", target, force=True)
    assert target.read_bytes() == b"new" and stat.S_IMODE(os.stat(target).st_mode) == 0o444

    link = tmp_path / "link.dat"
    link.symlink_to(target.name)
    archunpack.save(b"through the link", link, force=True)
    assert link.is_symlink() and target.read_bytes() == b"through the link"

    with pytest.raises(IsADirectoryError):
        archunpack.save(b"x", tmp_path, force=True)
    assert sorted(os.listdir(tmp_path)) == ["A.DAT", "link.dat"]  # no temporary left

    if hasattr(os, "mkfifo"):
        fifo = tmp_path / "fifo"
        os.mkfifo(fifo)
        with pytest.raises(archunpack.FileError, match="is not a regular file; not replaced"):
            archunpack.save(b"x", fifo, force=True)
        assert stat.S_ISFIFO(os.stat(fifo).st_mode)


def test_the_encoder_runs_without_the_gil():
    # A song whose encode takes a good part of a second on one thread.
    song = TUNDRA_SIGNATURE + letters(6 << 20, 11)
    finished = threading.Event()

    def pack():
        archunpack.build("tundra", {"LONG.ZMD": song}, threads=1)
        finished.set()

    worker = threading.Thread(target=pack)
    started = time.monotonic()
    worker.start()
    turns = 0
    while not finished.is_set():
        turns += 1
        time.sleep(0.001)
    worker.join()
    elapsed = time.monotonic() - started
    if elapsed < 0.3:
        pytest.skip("the encode took %.2f s: too quick to tell whether it held the GIL" % elapsed)
    # With the GIL held for the whole encode this thread would get a turn or
    # two in it; let go, it gets one every millisecond or few.
    assert turns >= 50, "%d turns in %.2f s" % (turns, elapsed)


def test_names_keep_their_bytes(tmp_path):
    # A Shift-JIS name is no UTF-8: it comes out as the file system would
    # name it (os.fsdecode), and goes back in as the same bytes.
    song = TUNDRA_SIGNATURE + letters(200, 12)
    name = os.fsdecode(b"\x8b\xc8" + b"01.ZMD")
    archive = archunpack.open(archunpack.build("tundra", {name: song}))
    (member,) = list(archive)
    assert member.name == name and member.name_bytes == b"\x8b\xc801"
    new = archive.update({name: TUNDRA_SIGNATURE + b"changed"})
    assert archunpack.open(new)[name].data == TUNDRA_SIGNATURE + b"changed"
    assert archive.update({os.fsencode(name): TUNDRA_SIGNATURE + b"changed"}) == new
    back = tmp_path / "back"
    back.mkdir()
    (tmp_path / "a.arc").write_bytes(archive.bytes)
    run("tundraunpack", ["../a.arc"], back)
    assert os.listdir(os.fsencode(back)) == [b"\x8b\xc801.ZMD"]


# Each row runs in a child of its own, so a crash fails its row and not the run:
# what is called, and the exception it must raise (None: it must work).
ARGUMENT_ROWS = [
    ("build's data as str", 'archunpack.build("tundra", {"A.ZMD": "text"})', "TypeError: A.ZMD: "),
    ("build's data as int", 'archunpack.build("tundra", {"A.ZMD": 5})', "TypeError: A.ZMD: "),
    ("build's data as None", 'archunpack.build("cobalt", [(None, None)])', "TypeError: file 1: "),
    ("build's data as a Path", 'archunpack.build("chunk", {"c": pathlib.Path("x")})', "TypeError: c: "),
    ("update's data as str", 'archive.update({"A.ZMD": "text"})', "TypeError: A.ZMD: "),
    ("open of a str that names no file", 'archunpack.open("no such file")',
     "FileError: no such file: can't read .* also FileNotFoundError"),
    ("open of a folder", 'archunpack.open(folder)', "FileError: .*: can't read .* also IsADirectoryError"),
    ("open of a file object", 'archunpack.open(open(path, "rb"), kind="tundra")', None),
    ("open of a text file object", 'archunpack.open(open(path, "r", encoding="latin-1"))', "TypeError"),
    ("threads as str", 'archunpack.build("tundra", {"A.ZMD": song}, threads="2")', "TypeError: threads: "),
    ("a build of nothing", 'archunpack.build("tundra", {})', "InvalidArgumentError: no files to pack .*also ValueError"),
    ("an update of nothing", 'archive.update({})', "InvalidArgumentError: no files to put back"),
    ("len of a closed archive", 'archive.close(); len(archive)', "ValueError: the archive is closed"),
    ("open of an int", 'archunpack.open(7)', "TypeError"),
    ("kinds_of of None", 'archunpack.kinds_of(None)', "TypeError"),
    ("a NUL in an update's name", 'archive.update({"A.ZMD\\0junk": song})', "ValueError: embedded null byte"),
    ("a NUL in a build's name", 'archunpack.build("tundra", {"A\\0B.ZMD": song})', "ValueError: embedded null byte"),
    ("bytes", 'archunpack.build("tundra", {"A.ZMD": song})', None),
    ("bytearray", 'archunpack.build("tundra", {b"A.ZMD": bytearray(song)})', None),
    ("memoryview", 'archive.update({"A.ZMD": memoryview(song)})', None),
    ("a strided memoryview", 'archunpack.build("chunk", {"c": memoryview(bytes(range(200)))[::2]})', None),
    ("a Path to open", 'archunpack.open(pathlib.Path(path), kind="tundra")', None),
    ("threads out of range", 'archunpack.build("tundra", {"A.ZMD": song}, threads=-1)', "ValueError: threads: "),
    ("save to a name that ends as a folder", 'archunpack.save(song, os.path.join(folder, "new") + os.sep)',
     "FileError: .*is a folder.* also IsADirectoryError"),
    ("save onto a file that exists", 'archunpack.save(song, path)', "ExistsError: .*exists .*also FileExistsError"),
]


@pytest.mark.parametrize("row", ARGUMENT_ROWS, ids=[r[0] for r in ARGUMENT_ROWS])
def test_every_argument_raises_or_works(tmp_path, row):
    _, call, raised = row
    song = TUNDRA_SIGNATURE + letters(50, 1)
    path = tmp_path / "a.arc"
    path.write_bytes(archunpack.build("tundra", {"A.ZMD": song}))
    script = (
        "import os, pathlib, re, sys, archunpack\n"
        f"song, path, folder = {song!r}, {str(path)!r}, {str(tmp_path)!r}\n"
        "archive = archunpack.open(path, kind='tundra')\n"
        "try:\n"
        f"    {call}\n"
        "except Exception as e:\n"
        "    also = ' '.join(c.__name__ for c in type(e).__mro__[1:] if c.__module__ == 'builtins')\n"
        "    print(type(e).__name__ + ': ' + str(e) + ' also ' + also)\n"
        "    sys.exit(0)\n"
        "print('worked')\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stderr  # a crash is a signal's status
    if raised is None:
        assert done.stdout == "worked\n"
    else:
        assert re.match(raised, done.stdout), done.stdout
    assert not (tmp_path / "new").exists()


def test_an_archive_reads_as_a_zipfile_does(tmp_path):
    songs = {"ALPHA.ZMD": TUNDRA_SIGNATURE + letters(300, 1), "BETA.ZMD": TUNDRA_SIGNATURE + letters(90, 2)}
    path = tmp_path / "songs.arc"
    path.write_bytes(archunpack.build("tundra", {pathlib.Path("in") / n: d for n, d in songs.items()}))
    with archunpack.open(path) as archive:
        assert archive.namelist() == list(songs)
        assert [m.name for m in archive.infolist()] == list(songs)
        assert archive.getinfo("BETA.ZMD").size == len(songs["BETA.ZMD"])
        assert archive.read(pathlib.Path("some/where/BETA.ZMD")) == songs["BETA.ZMD"]
        assert archive.read(b"ALPHA.ZMD") == songs["ALPHA.ZMD"]
        assert "BETA.ZMD" in archive and "GAMMA.ZMD" not in archive
        with pytest.raises(KeyError) as missing:
            archive.read("GAMMA.ZMD")
        assert isinstance(missing.value, archunpack.NoSuchMemberError)
        assert str(missing.value) == "no member is written as GAMMA.ZMD"
    with pytest.raises(ValueError, match="closed"):
        archive.read("ALPHA.ZMD")
    assert archive.bytes == path.read_bytes()


def test_a_star_import_hides_nothing_of_the_caller():
    names = {}
    exec("from archunpack import *", names)
    assert "open" not in names and "os" not in names
    assert {"Archive", "Member", "build", "kinds_of", "save", "Error", "NoSuchMemberError"} <= set(names)
    assert all(getattr(archunpack, name).__doc__ for name in archunpack.__all__)
    assert archunpack.Member.data.__doc__


def test_a_damaged_archive_says_how_each_kind_reads_it():
    song = COBALT_SIGNATURE + letters(40, 3)
    archive = archunpack.build("cobalt", [("a", song), ("b", song), ("c", song)])
    with pytest.raises(archunpack.DamagedArchiveError) as raised:
        archunpack.open(archive[:-10])
    words = str(raised.value)
    assert words.startswith("no kind reads it cleanly (as tundra: ")
    assert "; as cobalt: " in words and "; as chunk: " in words and "; as tundra-unpacked: " in words
    assert words.endswith('); open it with kind="..." to read what can be read')


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_extractall_writes_what_the_extractor_writes(tmp_path, case):
    kind, packer, pack_options, _, unpacker, unpack_args, files, _, _ = case
    numbers = [12, 5] if kind == "cobalt" else None
    (tmp_path / "in.arc").write_bytes(archunpack.build(kind, files, numbers=numbers))
    (tmp_path / "tool").mkdir()
    run(unpacker, ["../in.arc"] + unpack_args, tmp_path / "tool")
    with archunpack.open(tmp_path / "in.arc", kind=kind) as archive:
        archive.extractall(tmp_path / "all")
        assert files_in(tmp_path / "all") == files_in(tmp_path / "tool")
        first, *rest = archive.namelist()
        assert archive.extract(first, tmp_path / "one") == str(tmp_path / "one" / first)
        assert files_in(tmp_path / "one") == {first: files_in(tmp_path / "tool")[first]}



def test_extractall_handles_what_stands_at_a_name_as_the_extractor_does(tmp_path):
    # A link is replaced, never followed; a read-only file is replaced; a
    # folder stays, and that member alone fails, the others written.
    songs = {name: TUNDRA_SIGNATURE + letters(100 + k, k) for k, name in enumerate(["A.ZMD", "B.ZMD", "C.ZMD"])}
    out = tmp_path / "out"
    out.mkdir()
    outside = tmp_path / "outside"
    outside.write_bytes(b"keep")
    (out / "A.ZMD").symlink_to(outside)
    (out / "B.ZMD").write_bytes(b"old")
    (out / "B.ZMD").chmod(0o444)
    (out / "C.ZMD").mkdir()
    with archunpack.open(archunpack.build("tundra", songs)) as archive:
        with pytest.raises(OSError) as failed:
            archive.extractall(out)
    assert isinstance(failed.value, archunpack.FileError)
    assert str(failed.value) == "%s: can't write (Is a directory)" % (out / "C.ZMD")
    assert outside.read_bytes() == b"keep" and not (out / "A.ZMD").is_symlink()
    assert (out / "A.ZMD").read_bytes() == songs["A.ZMD"] and (out / "B.ZMD").read_bytes() == songs["B.ZMD"]
    assert (out / "C.ZMD").is_dir()


def test_regions_lay_out_the_archive():
    songs = {"A.ZMD": TUNDRA_SIGNATURE + letters(30, 1), "B.ZMD": TUNDRA_SIGNATURE + letters(50, 2)}
    with archunpack.open(archunpack.build("tundra", songs), kind="tundra") as archive:
        regions = archive.regions()
        a, b = archive.infolist()
    assert regions == [
        archunpack.Region(0, 54, "directory", None),
        archunpack.Region(54, 0x240, "uncovered", None),
        archunpack.Region(0x240, 0x240 + 30, "body", 0),
        archunpack.Region(0x240 + 30, 0x240 + 80, "body", 1),
    ]
    assert (a.offset, b.offset) == (0x240, 0x240 + 30)


def test_each_member_says_where_its_body_lies_in_the_file():
    # Decoding the file up to a packed member's span gives its body whole,
    # one byte less does not; a shared body shares its span; a chunk's span
    # is its bytes in the archive.
    songs = {"A.ZMD": TUNDRA_SIGNATURE + letters(3000, 1), "B.ZMD": TUNDRA_SIGNATURE + b"b",
             "C.ZMD": TUNDRA_SIGNATURE + letters(5000, 2)}
    data = archunpack.build("tundra", songs)
    decoded = lambda prefix: archunpack.open(data[:prefix], kind="tundra").data_size
    with archunpack.open(data, kind="tundra") as archive:
        for member in archive.infolist():
            body_end = member.offset + member.size - len(TUNDRA_SIGNATURE)
            end = member.packed_offset + member.packed_size
            assert member.compress_size == member.packed_size > 0
            assert decoded(end) >= body_end > decoded(end - 1)
            assert decoded(member.packed_offset) <= member.offset
    entry = lambda name, size: name.ljust(10, b"\0") + struct.pack(">II", 0, size)
    image = (entry(b"ONE", 4) + entry(b"TWO", 4) + bytes(18)).ljust(0x240, b"\0") + b"same"
    with archunpack.open(image, kind="tundra-unpacked") as shared:
        assert [(m.packed_offset, m.packed_size) for m in shared] == [(0x240, 4), (0x240, 4)]
    chunks = archunpack.build("chunk", [("a", b"hcg4xy"), ("b", letters(600, 3))])
    with archunpack.open(chunks, kind="chunk") as archive:
        first, second = archive.infolist()
        assert (first.packed_size, second.packed_offset + second.packed_size) == (6, len(chunks))
        assert second.packed_offset == first.packed_offset + 6


def test_song_numbers_are_read_as_cobaltpack_reads_them():
    song = COBALT_SIGNATURE + b"song"
    for numbers, error, words in [
        ([-1, 2], archunpack.InvalidArgumentError, "'-1' is not a song number (0 to 65534)"),
        ([70000, 2], archunpack.InvalidArgumentError, "'70000' is not a song number (0 to 65534)"),
        (["1", 2], TypeError, None),
        ("1,2", TypeError, None),
    ]:
        with pytest.raises(error) as raised:
            archunpack.build("cobalt", [("a", song), ("b", song)], numbers=numbers)
        if words is not None:
            assert str(raised.value) == words and isinstance(raised.value, ValueError)
    with archunpack.open(archunpack.build("cobalt", [("a", song), ("b", song)], numbers=[7, 65534])) as archive:
        assert [m.number for m in archive] == [7, 65534]


def test_one_archive_is_safe_to_share_between_threads(tmp_path):
    # Packed chunks are decoded when first asked for and kept by the handle:
    # threads asking for them all at once, on a fresh handle each round,
    # each get the whole of every member.
    chunks = [("%03d.DAT" % k, letters(20000 + 17 * k, k)) for k in range(60)]
    packed = archunpack.build("chunk", chunks)
    expected = dict(chunks)
    failures = []
    for round_ in range(10):
        archive = archunpack.open(packed, kind="chunk")
        members = archive.infolist()
        start = threading.Barrier(8)

        def work(t):
            try:
                start.wait()
                folder = tmp_path / ("r%d-t%d" % (round_, t))
                for member in members[t % 2::2] + members[1 - t % 2::2]:
                    written = archive.extract(member, folder)
                    assert pathlib.Path(written).read_bytes() == expected[member.name]
            except Exception as error:  # noqa: BLE001  (carried to the main thread)
                failures.append(error)

        threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert failures == []


def test_a_member_of_another_archive_is_refused(tmp_path):
    song = TUNDRA_SIGNATURE + letters(100, 3)
    one = archunpack.open(archunpack.build("tundra", [("A.ZMD", song), ("B.ZMD", song)]))
    other = archunpack.open(archunpack.build("tundra", [("C.ZMD", song)]))
    with pytest.raises(ValueError, match="member of another archive"):
        other.extract(one["B.ZMD"], tmp_path)
    assert os.listdir(tmp_path) == []
    assert other.extract("C.ZMD", tmp_path) == os.path.join(str(tmp_path), "C.ZMD")


def test_a_name_with_a_nul_is_refused():
    song = TUNDRA_SIGNATURE + letters(50, 2)
    archive = archunpack.open(archunpack.build("tundra", {"A.ZMD": song}))
    for call in (lambda: archive["A.ZMD\0x"], lambda: archive.read(b"A.ZMD\0"), lambda: archive.getinfo("A.ZMD\0")):
        with pytest.raises(ValueError, match="embedded null byte"):
            call()


def test_keep_leaves_what_stands_there(tmp_path):
    song = TUNDRA_SIGNATURE + letters(80, 4)
    archive = archunpack.open(archunpack.build("tundra", [("A.ZMD", song), ("B.ZMD", song)]))
    (tmp_path / "A.ZMD").write_bytes(b"edited")
    with pytest.raises(archunpack.ExistsError, match="exists, kept"):
        archive.extract("A.ZMD", tmp_path, keep=True)
    archive.extractall(tmp_path, keep=True)
    assert (tmp_path / "A.ZMD").read_bytes() == b"edited"
    assert (tmp_path / "B.ZMD").read_bytes() == song
    archive.extractall(tmp_path, members=["A.ZMD"], keep=True)
    assert (tmp_path / "A.ZMD").read_bytes() == b"edited"
    archive.extractall(tmp_path)
    assert (tmp_path / "A.ZMD").read_bytes() == song
