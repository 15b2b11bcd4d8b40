"""python -m archunpack, run as a user runs it, in a fresh folder with a
sentinel one level up: each row its exact standard output, standard error
and status, and every file of the folder afterwards."""

import errno
import json
import os
import re
import subprocess
import sys

import pytest

import archunpack
from archunpack import _archunpack

TUNDRA_SIGNATURE = b"\x10ZmuSiC"
COBALT_SIGNATURE = b"\x10ZmuSi"
PROG = "python -m archunpack"

SONGS = {"ALPHA.ZMD": TUNDRA_SIGNATURE + b"la la la " * 40, "BETA.ZMD": TUNDRA_SIGNATURE + b"dum " * 9}
NEW_BETA = TUNDRA_SIGNATURE + b"a changed song"
COBALT_SONGS = [("x.zmd", COBALT_SIGNATURE + b"x" * 80), ("y.zmd", COBALT_SIGNATURE + b"y" * 9)]
# A packed chunk and a stored one (it begins CCG4).
CHUNKS = [("a", b"abcd" * 500), ("b", b"CCG4" + bytes(range(40)))]
MUSIC = archunpack.build("tundra", SONGS)
CHUNK_ARCHIVE = archunpack.build("chunk", CHUNKS)

# What every row's folder holds before the command runs.
FOLDER = {
    "MUSIC.DAT": MUSIC,
    "CR.DAT": archunpack.build("cobalt", COBALT_SONGS, numbers=[12, 5]),
    "GRAPH.ARC": CHUNK_ARCHIVE,
    "CUT.ARC": CHUNK_ARCHIVE[:-10],  # the stored chunk ends past the file
    "NOTES.TXT": b"plain text, no archive",
    "new/BETA.ZMD": NEW_BETA,
    **dict(COBALT_SONGS),
}


def error(text):
    return "%s: error: %s\n" % (PROG, text)


def json_members(out):
    return [(m["file"], m["file_size"]) for m in json.loads(out)["members"]]


needs_json = pytest.mark.skipif(not hasattr(_archunpack, "listing_json"),
                                reason="the native half has no listing_json yet")

ROWS = [
    # arguments, status, standard output (or a check of it), standard error (or a pattern), files changed
    pytest.param(["-l", "MUSIC.DAT"], 0,
                 "File Name          Size\n"
                 "ALPHA.ZMD           367\n"
                 "BETA.ZMD             43\n", "", {}, id="list"),
    pytest.param(["-l", "CR.DAT"], 0,
                 "File Name   Song          Size\n"
                 "CR00.ZMD      12            86\n"
                 "CR01.ZMD       5            15\n", "", {}, id="list-cobalt"),
    pytest.param(["-l", "GRAPH.ARC"], 0,
                 "File Name  Packing          Size\n"
                 "000.DAT    packed           2000\n"
                 "001.DAT    stored             44\n", "", {}, id="list-chunk"),
    pytest.param(["-l", "--json", "MUSIC.DAT"], 0,
                 lambda out: json_members(out) == [(n, len(d)) for n, d in SONGS.items()], "", {},
                 id="list-json", marks=needs_json),
    pytest.param(["-l", "--json", "NOTES.TXT"], 1, lambda out: json.loads(out)["kind"] is None, "", {},
                 id="list-json-of-no-archive", marks=needs_json),
    pytest.param(["-e", "MUSIC.DAT", "out"], 0, "", "", {"out/" + n: d for n, d in SONGS.items()}, id="extract"),
    pytest.param(["-t", "MUSIC.DAT"], 0, "Done testing MUSIC.DAT (a TUNDRA archive): reads cleanly, 2 members\n",
                 "", {}, id="test"),
    pytest.param(["-u", "MUSIC.DAT", "new/BETA.ZMD"], 0, "", "",
                 {"MUSIC.DAT": archunpack.open(MUSIC).update({"BETA.ZMD": NEW_BETA})}, id="update"),
    pytest.param(["-c", "--kind", "cobalt", "--numbers", "3,9", "NEW.DAT", "x.zmd", "y.zmd"], 0, "", "",
                 {"NEW.DAT": archunpack.build("cobalt", COBALT_SONGS, numbers=[3, 9])}, id="create"),
    pytest.param(["-c", "--kind", "chunk", "MUSIC.DAT", "x.zmd"], 1, "",
                 error("MUSIC.DAT: exists (put files back with -u, or replace it with -f)"), {},
                 id="create-refuses-to-replace"),
    pytest.param(["-c", "-f", "--kind", "chunk", "MUSIC.DAT", "x.zmd"], 0, "", "",
                 {"MUSIC.DAT": archunpack.build("chunk", COBALT_SONGS[:1])}, id="create-forced"),
    pytest.param(["-c", "-f", "--kind", "cobalt", "x.zmd", "y.zmd", "x.zmd"], 1, "",
                 error("x.zmd: is one of the files to pack; not replaced, even with -f"), {},
                 id="create-over-its-own-file"),
    pytest.param(["-u", "MUSIC.DAT", "x.zmd"], 1, "", error("x.zmd: not a ZMD file (no TUNDRA signature)"), {},
                 id="update-refused"),
    # What there is of a damaged archive is extracted; the damage is the status.
    pytest.param(["-e", "--kind", "chunk", "CUT.ARC", "out"], 1, "",
                 error("CUT.ARC (a chunk archive): damaged after 2 members"),
                 {"out/000.DAT": CHUNKS[0][1], "out/001.DAT": CHUNKS[1][1][:-10]}, id="extract-damaged"),
    pytest.param(["-t", "--kind", "chunk", "CUT.ARC"], 1, "",
                 error("CUT.ARC (a chunk archive): damaged after 2 members"), {}, id="test-damaged"),
    pytest.param(["-t", "NOTES.TXT"], 1, "",
                 re.compile(re.escape(error("NOTES.TXT: no kind reads it cleanly (as tundra: ")[:-1]) +
                            r"[^\n]*\); it may be damaged, cut short or no archive at all; "
                            r"--kind KIND reads it as one anyway\n"), {}, id="test-no-archive"),
    pytest.param(["-t", "MISSING.DAT"], 1, "",
                 error("MISSING.DAT: can't read (%s)" % os.strerror(errno.ENOENT)), {}, id="test-missing"),
    pytest.param(["-e", "MUSIC.DAT"], 2, "", re.compile(r"usage: .*\n" + re.escape(error("-e takes a DIR after ARCHIVE"))
                                                         + r"\Z", re.S), {}, id="usage-mistake"),
]


def files_under(folder):
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
    return found


@pytest.mark.parametrize("args, status, out, err, changed", ROWS)
def test_the_command(tmp_path, args, status, out, err, changed):
    (tmp_path / "sentinel").write_bytes(b"untouched")
    work = tmp_path / "work"
    for name, data in FOLDER.items():
        (work / name).parent.mkdir(parents=True, exist_ok=True)
        (work / name).write_bytes(data)
    done = subprocess.run([sys.executable, "-m", "archunpack"] + args, cwd=work, capture_output=True, text=True)
    assert done.returncode == status, done.stderr
    assert out(done.stdout) if callable(out) else done.stdout == out
    if isinstance(err, re.Pattern):
        assert err.fullmatch(done.stderr), done.stderr
    else:
        assert done.stderr == err
    assert files_under(work) == {**FOLDER, **changed}
    assert sorted(os.listdir(tmp_path)) == ["sentinel", "work"]
    assert (tmp_path / "sentinel").read_bytes() == b"untouched"


def test_update_replaces_a_write_protected_archive_only_with_force(tmp_path):
    archive = tmp_path / "MUSIC.DAT"
    archive.write_bytes(MUSIC)
    archive.chmod(0o444)
    (tmp_path / "BETA.ZMD").write_bytes(NEW_BETA)
    command = [sys.executable, "-m", "archunpack", "-u", "MUSIC.DAT", "BETA.ZMD"]
    refused = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True)
    assert (refused.returncode, refused.stderr) == (1, error("MUSIC.DAT: is write-protected (put files back anyway with -f)"))
    assert archive.read_bytes() == MUSIC
    forced = subprocess.run(command + ["-f"], cwd=tmp_path, capture_output=True, text=True)
    assert (forced.returncode, forced.stderr) == (0, "")
    assert archive.read_bytes() == archunpack.open(MUSIC).update({"BETA.ZMD": NEW_BETA})
    assert archive.stat().st_mode & 0o777 == 0o444
