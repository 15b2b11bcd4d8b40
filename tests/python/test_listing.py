"""archunpack's JSON listing and its --scan, read back by a script as a user's
would read them: the document says what the library says of each member,
and a scan says of every file under a folder what it is, extracting each
archive as its own program does."""

import json
import os
import shutil
import subprocess
import struct

import pytest

import archunpack

ARCHUNPACK = os.environ["ARCHUNPACK_EXE"]
EXTRACTORS = {"tundra": os.environ["TUNDRAUNPACK_EXE"], "cobalt": os.environ["COBALTUNPACK_EXE"],
              "chunk": os.environ["HOLMUNPACK_EXE"]}
TUNDRA_SIGNATURE = b"\x10ZmuSiC"
COBALT_SIGNATURE = b"\x10ZmuSi"


def letters(size, seed):
    return bytes(ord("a") + (k * k * 7 + k * seed) % 5 for k in range(size))


def archive_of(kind):
    if kind == "tundra":
        return archunpack.build("tundra", {"OPENING.ZMD": TUNDRA_SIGNATURE + letters(500, 1),
                                           "FIELD.ZMD": TUNDRA_SIGNATURE + letters(900, 2)})
    if kind == "cobalt":
        return archunpack.build("cobalt", [("a", COBALT_SIGNATURE + letters(300, 3)),
                                           ("b", COBALT_SIGNATURE + letters(700, 4))], numbers=[3, 9])
    return archunpack.build("chunk", [("000.DAT", b"hcg4" + letters(100, 5)), ("001.DAT", letters(2000, 6))])


def shared_body_image():
    # An unpacked TUNDRA archive whose two entries read the same four bytes.
    entry = lambda name, offset, size: name.ljust(10, b"\0") + struct.pack(">II", offset, size)
    directory = entry(b"ONE", 0, 4) + entry(b"TWO", 0, 4) + bytes(18)
    return directory.ljust(0x240, b"\0") + b"\x90\x3c\x60\x00"


def listing(args, cwd):
    done = subprocess.run([ARCHUNPACK] + args, cwd=cwd, capture_output=True)
    return done, json.loads(done.stdout)


def facts_agree(document, data, kind):
    """The document's members are the library's, field for field."""
    members = list(archunpack.open(data, kind=kind))
    assert len(document["members"]) == len(members)
    for k, (listed, member) in enumerate(zip(document["members"], members)):
        assert listed["index"] == k
        assert listed["file"] == member.name
        assert listed["file_size"] == member.size
        assert listed["body_size"] == (member.size - document["head_size"] if document["head_size"] else
                                       listed["body_size"])
        assert listed["offset"] == member.offset
        assert listed["number"] == member.number
        assert listed["stored"] == member.stored
        assert listed["past_data"] == member.past_data
        assert (listed["packed_offset"], listed["packed_size"]) == (member.packed_offset, member.packed_size)
        if member.name_bytes is not None:
            assert listed["name"].encode("utf-8", "surrogateescape") == member.name_bytes


@pytest.mark.parametrize("kind", ["tundra", "cobalt", "chunk"])
def test_the_document_says_what_the_library_says(tmp_path, kind):
    data = archive_of(kind)
    (tmp_path / "A.DAT").write_bytes(data)
    done, document = listing(["-t", "--json", "A.DAT"], tmp_path)
    assert done.returncode == 0 and done.stderr == b""
    assert document["format"] == 1 and document["file"] == "A.DAT" and document["file_size"] == len(data)
    assert document["kind"] == kind and document["choice"] == "one" and not document["forced"]
    assert document["end"] == "clean"
    assert "; ".join("as %s: %s" % (v["kind"], v["verdict"]) for v in document["kinds"]) == \
        archunpack._verdicts(data)
    facts_agree(document, data, kind)
    # -x --json says what it wrote, where the extractor writes it.
    done, written = listing(["-x", "--json", "-C", "out", "A.DAT"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert [m["fate"] for m in written["members"]] == ["written"] * len(document["members"])
    for member in written["members"]:
        assert open(os.path.join(tmp_path, member["written"]), "rb").read() == \
            archunpack.open(data, kind=kind)[member["file"]].data


def test_a_cut_archive_a_shared_body_and_a_name_that_is_no_utf8(tmp_path):
    cobalt = archive_of("cobalt")
    (tmp_path / "cut.DAT").write_bytes(cobalt[:len(cobalt) // 2])
    done, unchosen = listing(["-t", "--json", "cut.DAT"], tmp_path)
    assert done.returncode == 1 and b"no kind reads it cleanly" in done.stderr
    assert unchosen["kind"] is None and unchosen["choice"] == "none" and unchosen["members"] == []
    done, forced = listing(["-t", "--json", "--kind", "cobalt", "cut.DAT"], tmp_path)
    assert forced["forced"] and forced["kind"] == "cobalt" and forced["end"] != "clean"
    facts_agree(forced, cobalt[:len(cobalt) // 2], "cobalt")

    (tmp_path / "shared.DAT").write_bytes(shared_body_image())
    done, shared = listing(["-t", "--json", "shared.DAT"], tmp_path)
    assert shared["kind"] == "tundra-unpacked"
    assert [m["shares_body_with"] for m in shared["members"]] == [None, 0]

    name = b"\x8b\xc801.ZMD"
    data = archunpack.build("tundra", {os.fsdecode(name): TUNDRA_SIGNATURE + letters(200, 12)})
    (tmp_path / os.fsdecode(b"\x8b\xc8.DAT")).write_bytes(data)
    done, document = listing(["-t", "--json", os.fsdecode(b"\x8b\xc8.DAT")], tmp_path)
    assert document["file"].encode("utf-8", "surrogateescape") == b"\x8b\xc8.DAT"
    (member,) = document["members"]
    assert member["file"].encode("utf-8", "surrogateescape") == name
    assert member["name"].encode("utf-8", "surrogateescape") == b"\x8b\xc801"


def make_disc(root):
    """A game disc's worth of files: an archive of each kind, one cut, text, a
    link out of the tree and a folder no one may read."""
    (root / "disc" / "BGM").mkdir(parents=True)
    (root / "disc" / "TEXT").mkdir()
    (root / "disc" / "BGM" / "MUSIC.DAT").write_bytes(archive_of("tundra"))
    (root / "disc" / "BGM" / "CR.DAT").write_bytes(archive_of("cobalt"))
    chunks = archive_of("chunk")
    (root / "disc" / "GRAPH.ARC").write_bytes(chunks)
    (root / "disc" / "GRAPH_CUT.ARC").write_bytes(chunks[:len(chunks) * 9 // 10])
    (root / "disc" / "TEXT" / "README.TXT").write_text("These are notes, not an archive.\n")
    (root / "disc" / "TEXT" / "EMPTY.TXT").write_bytes(b"")
    (root / "outside.DAT").write_bytes(archive_of("tundra"))
    os.symlink(root / "outside.DAT", root / "disc" / "LINK.DAT")


def test_a_scan_says_what_each_file_is_and_extracts_every_archive(tmp_path):
    make_disc(tmp_path)
    done = subprocess.run([ARCHUNPACK, "--scan", "-j", "1", "disc"], cwd=tmp_path, capture_output=True)
    assert done.returncode == 1, done.stderr  # the cut archive
    lines = done.stdout.decode().splitlines()
    assert lines[:3] == ["disc/BGM/CR.DAT: a COBALT RIVER PLUS archive, 2 members",
                         "disc/BGM/MUSIC.DAT: a TUNDRA archive, 2 members",
                         "disc/GRAPH.ARC: a chunk archive, 2 members"]
    assert lines[3].startswith("disc/GRAPH_CUT.ARC: damaged: no kind reads it cleanly; as chunk: damaged after ")
    assert lines[4:7] == ["disc/LINK.DAT: a link, not followed",
                          "disc/TEXT/EMPTY.TXT: empty"] + lines[6:7]
    assert lines[6].startswith("disc/TEXT/README.TXT: no kind reads it (as tundra: ")
    assert lines[7:] == ["7 files: 3 archives (1 TUNDRA, 1 COBALT RIVER PLUS, 1 chunk), 1 damaged, 2 other, "
                         "1 not read (links and no regular files)"]
    # The same words whatever the threads.
    many = subprocess.run([ARCHUNPACK, "--scan", "-j", "8", "disc"], cwd=tmp_path, capture_output=True)
    assert many.stdout == done.stdout and many.stderr == done.stderr and many.returncode == done.returncode

    extracted = subprocess.run([ARCHUNPACK, "--scan", "-x", "-C", "out", "disc"], cwd=tmp_path, capture_output=True)
    assert extracted.returncode == 1
    assert b"disc/BGM/MUSIC.DAT: a TUNDRA archive, 2 members, extracted into out/BGM/MUSIC.DAT/\n" in extracted.stdout
    for path, kind in [("BGM/MUSIC.DAT", "tundra"), ("BGM/CR.DAT", "cobalt"), ("GRAPH.ARC", "chunk")]:
        own = tmp_path / "own" / path
        own.mkdir(parents=True)
        subprocess.run([EXTRACTORS[kind], "-C", own, tmp_path / "disc" / path], capture_output=True, check=True)
        assert sorted(os.listdir(tmp_path / "out" / path)) == sorted(os.listdir(own))
        for name in os.listdir(own):
            assert (tmp_path / "out" / path / name).read_bytes() == (own / name).read_bytes()
    # Nothing is written for what is no archive, nor for the cut one.
    assert sorted(os.listdir(tmp_path / "out")) == ["BGM", "GRAPH.ARC"]

    # Two paths of one name: the second never writes over the first's files.
    twice = subprocess.run([ARCHUNPACK, "--scan", "-x", "-C", "twice", "disc/GRAPH.ARC", "disc/BGM/../GRAPH.ARC"],
                           cwd=tmp_path, capture_output=True)
    assert twice.returncode == 1
    assert twice.stderr == b"archunpack: error: disc/BGM/../GRAPH.ARC: not extracted: twice/GRAPH.ARC/ holds " \
                           b"disc/GRAPH.ARC's files\n"

    document = json.loads(subprocess.run([ARCHUNPACK, "--scan", "--json", "disc"], cwd=tmp_path,
                                         capture_output=True).stdout)
    assert [f["file"] for f in document["files"]] == [line.split(": ")[0] for line in lines[:-1]]
    assert [f["found"] for f in document["files"]] == ["archive", "archive", "archive", "damaged", "not-read",
                                                       "other", "other"]
    assert document["summary"] == {"files": 7, "archives": 3, "kinds": {"tundra": 1, "tundra-unpacked": 0,
                                                                         "cobalt": 1, "chunk": 1},
                                   "unclear": 0, "damaged": 1, "other": 2, "unreadable": 0, "not_read": 1}
    facts_agree(document["files"][1], archive_of("tundra"), "tundra")


def someone_else():
    """The words that run a command as a user who is refused what its mode
    refuses (root reads every folder): none needed, or None where there is no way."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if not setpriv:
        return None
    words = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
    if subprocess.run(words + [ARCHUNPACK, "--version"], capture_output=True).returncode != 0:
        return None  # the build is where that user can't run it
    return words


def test_a_folder_that_cant_be_read_is_said_and_fails_the_scan():
    words = someone_else()
    if words is None:
        pytest.skip("no user to run the scan as who can't read a folder")
    import tempfile
    root = tempfile.mkdtemp()
    try:
        os.chmod(root, 0o755)
        os.makedirs(os.path.join(root, "disc", "LOCKED"))
        with open(os.path.join(root, "disc", "A.DAT"), "wb") as f:
            f.write(archive_of("chunk"))
        os.chmod(os.path.join(root, "disc", "LOCKED"), 0)
        done = subprocess.run(words + [ARCHUNPACK, "--scan", "disc"], cwd=root, capture_output=True)
    finally:
        os.chmod(os.path.join(root, "disc", "LOCKED"), 0o755)
        shutil.rmtree(root)
    assert done.returncode == 1, done.stderr
    assert done.stdout.decode().splitlines() == ["disc/A.DAT: a chunk archive, 2 members",
                                                 "disc/LOCKED/: can't read (Permission denied)",
                                                 "2 files: 1 archive (1 chunk), 0 damaged, 0 other, 1 unreadable"]


@pytest.mark.skipif(not hasattr(os, "openpty"), reason="needs a pseudo-terminal")
def test_a_long_scan_shows_how_far_it_is_and_ctrl_c_leaves_every_file_whole(tmp_path):
    import select
    import signal
    import time
    songs = {"S%03d.ZMD" % k: TUNDRA_SIGNATURE + letters(300, k) for k in range(100)}
    data = archunpack.build("tundra", songs)
    (tmp_path / "disc").mkdir()
    for k in range(1000):
        (tmp_path / "disc" / ("A%04d.DAT" % k)).write_bytes(data)
    main, terminal = os.openpty()
    scan = subprocess.Popen([ARCHUNPACK, "--scan", "-x", "-C", "out", "disc"], cwd=tmp_path,
                            stdout=subprocess.PIPE, stderr=terminal)
    os.close(terminal)
    said = b""
    deadline = time.monotonic() + 60
    # The progress line comes once the scan has run a second.
    while b"files looked at" not in said and time.monotonic() < deadline:
        if select.select([main], [], [], 0.1)[0]:
            said += os.read(main, 4096)
    scan.send_signal(signal.SIGINT)
    out, _ = scan.communicate(timeout=60)
    while select.select([main], [], [], 0.1)[0]:
        try:
            said += os.read(main, 4096)
        except OSError:
            break
    os.close(main)
    assert b"archunpack: " in said and b"files looked at, " in said and b"archives found" in said
    assert scan.returncode == 130, (out, said)
    assert b"stopped after " in said
    lines = out.decode().splitlines()
    assert 0 < len(lines) < 1000
    # Every file written is whole, and nothing else is there: no piece of one.
    for folder in os.listdir(tmp_path / "out"):
        for name in os.listdir(tmp_path / "out" / folder):
            assert (tmp_path / "out" / folder / name).read_bytes() == songs[name], (folder, name)
