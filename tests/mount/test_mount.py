"""archunpack mount against the built programs, on the demo's archives (made
by make_demo with our own packers): what a mount shows is what an extraction
writes, and what a change puts back is what `archunpack --update` makes.
Skipped, saying why, where FUSE can't be used (no /dev/fuse to open, no
fusermount3)."""

import contextlib
import errno
import os
import resource
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

import pytest

ARCHUNPACK = os.environ["ARCHUNPACK_EXE"]
MAKE_DEMO = os.environ["MAKE_DEMO_EXE"]


def fuse_problem():
    if shutil.which("fusermount3") is None:
        return "no fusermount3 (Debian's fuse3)"
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as error:
        return f"/dev/fuse can't be opened ({error.strerror})"
    return None


if fuse_problem():
    pytest.skip(f"no FUSE here: {fuse_problem()}", allow_module_level=True)

# Each demo archive, and the member the demo has a changed file for.
DEMOS = [("demo.tundra", "FIELD.ZMD"), ("demo.cobalt", "CR01.ZMD"), ("demo.holm", "001.DAT")]


@pytest.fixture(scope="module")
def demo_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("demo")
    subprocess.run([MAKE_DEMO, str(folder)], check=True)
    return folder


@pytest.fixture
def demo(demo_files, tmp_path):
    """A fresh copy of the demo's archives and changed/ files."""
    copy = tmp_path / "demo"
    shutil.copytree(demo_files, copy)
    return copy


class Mount:
    """`archunpack mount -f ...` running; `end()` unmounts it and keeps its status and standard error."""

    def __init__(self, archive, *options, file_size_limit=None):
        self.point = archive.parent / "mnt"
        self.point.mkdir(exist_ok=True)

        def limit():
            if file_size_limit:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        self.process = subprocess.Popen(
            [ARCHUNPACK, "mount", "-f", *options, "--", str(archive), str(self.point)],
            stderr=subprocess.PIPE,
            text=True,
            preexec_fn=limit,
        )
        deadline = time.monotonic() + 30
        while not os.path.ismount(self.point):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.end()
                raise AssertionError(f"no mount: status {self.status}, said {self.err!r}")
            time.sleep(0.02)
        self.status = None
        self.err = ""

    def __truediv__(self, name):
        return self.point / name

    def end(self, stop=None):
        if stop:
            self.process.send_signal(stop)
        elif os.path.ismount(self.point):
            subprocess.run(["fusermount3", "-u", str(self.point)], check=True)
        _, self.err = self.process.communicate(timeout=120)
        self.status = self.process.returncode


@contextlib.contextmanager
def mounted(archive, *options, file_size_limit=None):
    mount = Mount(archive, *options, file_size_limit=file_size_limit)
    try:
        yield mount
    finally:
        if mount.status is None:
            mount.end()


def run(*args, cwd=None):
    return subprocess.run([ARCHUNPACK, *map(str, args)], check=True, capture_output=True, cwd=cwd)


def extracted(archive, *options):
    """Every file `archunpack -x` writes of the archive, by name (a damaged one's too)."""
    out = archive.parent / f"x-{archive.name}"
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([ARCHUNPACK, "-x", *options, "-C", str(out), str(archive)], capture_output=True)
    return {path.name: path.read_bytes() for path in out.iterdir()}


def updated(original, name, data, work):
    """What `archunpack --update ARCHIVE FILE` makes of `original` with a file of `data` named `name`."""
    folder = work / "update"
    folder.mkdir(exist_ok=True)
    (folder / name).write_bytes(data)
    expected = folder / original.name
    shutil.copyfile(original, expected)
    run("--update", expected, folder / name)
    return expected.read_bytes()


def files_in(folder):
    return {path.name: path.read_bytes() for path in folder.iterdir()}


def write_and_close(path, data, flags=os.O_WRONLY | os.O_TRUNC):
    fd = os.open(path, flags)
    try:
        os.write(fd, data)
    finally:
        os.close(fd)


@pytest.mark.parametrize("archive_name,member", DEMOS)
def test_members_are_the_files_an_extraction_writes(demo, archive_name, member):
    archive = demo / archive_name
    files = extracted(archive)
    # Out of the foreground, as a user mounts it: the command returns once the mount is made.
    point = demo / "mnt"
    point.mkdir()
    subprocess.run([ARCHUNPACK, "mount", str(archive), str(point)], check=True)
    try:
        assert files_in(point) == files
        for name in files:
            facts = (point / name).stat()
            assert (facts.st_size, facts.st_mtime_ns) == (len(files[name]), archive.stat().st_mtime_ns)
        # Without --write nothing can be made or changed.
        for name in ("NEW.ZMD", member):
            with pytest.raises(OSError) as refused:
                (point / name).write_bytes(b"x")
            assert refused.value.errno == errno.EROFS
    finally:
        subprocess.run(["fusermount3", "-u", str(point)], check=True)


def replace_with_cp(path, changed):
    subprocess.run(["cp", str(changed), str(path)], check=True)
    return changed.read_bytes()


def edit_with_sed(path, changed):
    # sed -i as an editor saves: a new file beside the old one, renamed onto its name.
    before = path.read_bytes()
    subprocess.run(["sed", "-i", "s/TEMPO 120/TEMPO 140/", str(path)], check=True, env={"LC_ALL": "C"})
    assert b"TEMPO 120" in before
    return before.replace(b"TEMPO 120", b"TEMPO 140", 1)


@pytest.mark.parametrize("change", [replace_with_cp, edit_with_sed], ids=["cp", "sed -i"])
@pytest.mark.parametrize("archive_name,member", DEMOS)
def test_a_change_is_put_back_as_update_puts_it(demo_files, demo, archive_name, member, change):
    archive = demo / archive_name
    with mounted(archive, "--write") as mount:
        data = change(mount / member, demo / "changed" / member)
        # Put back once the last writer closed it: as --update puts that file back into the archive as it was.
        assert archive.read_bytes() == updated(demo_files / archive_name, member, data, demo)
        assert (mount / member).read_bytes() == data
        assert files_in(mount.point) == extracted(archive)
    assert (mount.status, mount.err) == (0, "")


SONG = b"\x10ZmuSiC" + b"a song" * 20
REFUSALS = [
    # A song without its signature: its name or signature the format can't take.
    ("demo.tundra", "OPENING.ZMD", b"no signature", None, errno.EPERM, "tundrapack: error: OPENING.ZMD: "),
    # A chunk that packs to more than a chunk holds: past the format's limits.
    ("demo.holm", "002.DAT", bytes(70000), None, errno.EFBIG, "holmpack: error: 002.DAT: "),
    # A good song, and the new archive can't be written (the file-size limit, as a full disk would).
    ("demo.tundra", "OPENING.ZMD", SONG, 64, errno.EIO, "tundrapack: error: "),
]


@pytest.mark.parametrize(
    "archive_name,member,data,file_size_limit,code,said", REFUSALS, ids=["no signature", "too big", "disk"]
)
def test_a_refused_change_fails_its_close_and_changes_nothing(
    demo, archive_name, member, data, file_size_limit, code, said
):
    archive = demo / archive_name
    before = archive.read_bytes()
    with mounted(archive, "--write", file_size_limit=file_size_limit) as mount:
        member_before = (mount / member).read_bytes()
        with pytest.raises(OSError) as refused:
            write_and_close(mount / member, data)
        assert refused.value.errno == code
        assert archive.read_bytes() == before
        assert (mount / member).read_bytes() == member_before
    assert mount.status == 0
    assert mount.err.count(said) == 1, mount.err
    assert mount.err.count("\n") == 1


def test_members_stay_and_other_files_live_in_memory(demo):
    archive = demo / "demo.tundra"
    before = archive.read_bytes()
    with mounted(archive, "--write") as mount:
        for refused in (
            lambda: os.remove(mount / "FIELD.ZMD"),
            lambda: os.rename(mount / "FIELD.ZMD", mount / "OTHER.ZMD"),
            lambda: os.mkdir(mount / "folder"),
        ):
            with pytest.raises(OSError) as error:
                refused()
            assert error.value.errno == errno.EPERM
        # An editor's temporaries: made, renamed, read and removed, one left at the end.
        (mount / ".swap").write_bytes(b"draft")
        os.rename(mount / ".swap", mount / "backup~")
        assert (mount / "backup~").read_bytes() == b"draft"
        os.remove(mount / "backup~")
        (mount / "left.txt").write_bytes(b"left behind")
        assert sorted(os.listdir(mount.point)) == ["BATTLE.ZMD", "FIELD.ZMD", "OPENING.ZMD", "left.txt"]
    assert archive.read_bytes() == before
    assert mount.status == 0
    assert mount.err == (
        "archunpack: error: FIELD.ZMD: a mounted archive's members can't be removed or renamed (to do that, "
        f"build the archive anew: tundrapack -f {archive} with the files it is to hold)\n"
    )
    with mounted(archive) as again:
        assert "left.txt" not in os.listdir(again.point)


def test_two_readers_and_a_writer_at_once(demo):
    archive = demo / "demo.tundra"
    files = extracted(archive)
    changed = (demo / "changed" / "FIELD.ZMD").read_bytes()
    expected = updated(archive, "FIELD.ZMD", changed, demo)
    with mounted(archive, "--write") as mount:
        done = threading.Event()
        wrong = []
        reads = []

        def reader(name):
            count = 0
            while not done.is_set() or count < 20:
                if (mount / name).read_bytes() != files[name]:
                    wrong.append(name)
                count += 1
            reads.append(count)

        readers = [threading.Thread(target=reader, args=(name,)) for name in ("OPENING.ZMD", "BATTLE.ZMD")]
        for thread in readers:
            thread.start()
        fd = os.open(mount / "FIELD.ZMD", os.O_WRONLY | os.O_TRUNC)
        for start in range(0, len(changed), 100):
            os.write(fd, changed[start : start + 100])
        os.close(fd)
        done.set()
        for thread in readers:
            thread.join()
        assert wrong == [] and len(reads) == 2
        assert archive.read_bytes() == expected
        assert (mount / "FIELD.ZMD").read_bytes() == changed
    assert (mount.status, mount.err) == (0, "")


def test_a_change_still_open_when_the_mount_ends_is_put_back(demo):
    archive = demo / "demo.tundra"
    changed = (demo / "changed" / "FIELD.ZMD").read_bytes()
    expected = updated(archive, "FIELD.ZMD", changed, demo)
    mount = Mount(archive, "--write")
    fd = os.open(mount / "FIELD.ZMD", os.O_WRONLY | os.O_TRUNC)
    os.write(fd, changed)
    mount.end(stop=signal.SIGINT)  # Ctrl-C
    with contextlib.suppress(OSError):
        os.close(fd)
    assert mount.status == 0
    assert mount.err == "archunpack: FIELD.ZMD: still open for writing when the mount ended; put back\n"
    assert archive.read_bytes() == expected


def test_another_programs_change_is_seen_and_never_written_over(demo):
    archive = demo / "demo.tundra"
    changed = demo / "changed" / "FIELD.ZMD"
    with mounted(archive, "--write") as mount:
        fd = os.open(mount / "OPENING.ZMD", os.O_WRONLY | os.O_APPEND)
        os.write(fd, b" a longer song")
        run("--update", archive, changed)
        theirs = archive.read_bytes()
        assert (mount / "FIELD.ZMD").read_bytes() == changed.read_bytes()
        with pytest.raises(OSError) as refused:
            os.close(fd)
        assert refused.value.errno == errno.EIO
        assert archive.read_bytes() == theirs
    assert mount.status == 0
    refusal = "archunpack: error: OPENING.ZMD: not put back: the archive changed while it was being written\n"
    assert refusal in mount.err


def test_a_cut_archive_is_mounted_read_only_saying_why(demo):
    archive = demo / "cut.tundra"
    whole = (demo / "demo.tundra").read_bytes()
    archive.write_bytes(whole[: len(whole) * 5 // 6])
    (demo / "mnt").mkdir()
    # A file no kind's members read any of is no archive to mount.
    notes = demo / "notes.txt"
    notes.write_bytes(b"These are notes, not an archive.\n")
    with pytest.raises(subprocess.CalledProcessError) as refused:
        run("mount", notes, demo / "mnt")
    assert b"no kind reads it cleanly" in refused.value.stderr
    # The cut archive reads as most of a TUNDRA one: mounted as that, with or without --kind.
    files = extracted(archive, "--kind", "tundra")
    with mounted(archive, "--write") as mount:
        assert files_in(mount.point) == files
    assert mount.err.endswith("; mounted read-only, as tundraunpack extracts it\n")
    with mounted(archive, "--write", "--kind", "tundra") as mount:
        assert files_in(mount.point) == files
        with pytest.raises(OSError) as write:
            (mount / "OPENING.ZMD").write_bytes(b"x")
        assert write.value.errno == errno.EROFS
    assert mount.status == 0
    assert mount.err.startswith(f"archunpack: warning: {archive}: ")
    assert mount.err.endswith("; mounted read-only, as tundraunpack extracts it\n")
