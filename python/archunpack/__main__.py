"""python -m archunpack: the module as a command, in zipfile's shape (-l,
-e, -t, -c, and -u to put files back), for a machine with Python and no
programs installed. Each verb is the module's own call, so it reads and
writes exactly as the library does; a refusal is the library's message on
one line of standard error, worded as archunpack(1) words its own."""

import argparse
import json
import os
import sys

import archunpack
from archunpack import _archunpack

PROG = "python -m archunpack"
STATUS_OK = 0
STATUS_FAILED = 1  # a refusal, a damaged archive, a file that can't be read or written
# argparse's own status for a usage mistake is 2, as for every Python command.

USAGE = (
    "%(prog)s -l [--json] [--kind KIND] ARCHIVE\n"
    "       %(prog)s -e [--kind KIND] ARCHIVE DIR\n"
    "       %(prog)s -t [--kind KIND] ARCHIVE\n"
    "       %(prog)s -u [-f] [--kind KIND] ARCHIVE FILE...\n"
    "       %(prog)s -c --kind KIND [--numbers N,...] [-f] ARCHIVE FILE..."
)
DESCRIPTION = "List, extract, test, update or build the song and chunk archives of old games."
EPILOG = (
    "Without --kind an archive is read as the one kind that reads it cleanly, chosen as archunpack(1)\n"
    "chooses; none or more than one is an error. Status: 0 done, 1 failed, 2 a usage mistake."
)
# The words after the library's, where no kind alone reads the file.
READ_ANYWAY = "it may be damaged, cut short or no archive at all; --kind KIND reads it as one anyway"
NAME_ONE = "name one with --kind"

# The kinds as the library's rows have them, in its order: word -> row.
KINDS = {row["word"]: row for row in _archunpack.kinds()}


class Refusal(Exception):
    """A refusal of the command's own, printed as the library's are."""


def warn(text):
    print("%s: warning: %s" % (PROG, text), file=sys.stderr)


def fail(text):
    print("%s: error: %s" % (PROG, text), file=sys.stderr)


def shown(path):
    return os.fsdecode(path)


def read_file(path):
    # The module's reader, so a file that can't be read is said in its words.
    return archunpack._bytes_of(path)


def open_archive(data, path, kind):
    """The archive as `kind`, or as the one kind that reads it cleanly."""
    try:
        return archunpack.Archive(data, kind)
    except archunpack.KindUnclearError as error:
        if kind is not None:
            raise
        candidates = _archunpack.choose(data)[3]
        raise Refusal("%s: %s; %s" % (shown(path), error, NAME_ONE if candidates else READ_ANYWAY)) from None


def about(archive, path):
    return "%s (%s)" % (shown(path), KINDS[archive.kind]["words"])


def verdict(archive):
    return _archunpack.verdict(archive.bytes, KINDS[archive.kind]["number"])


def reads_cleanly(archive):
    # The library's "clean": a complete walk, a member or more, none past the
    # data, every entry named; Archive.end alone says nothing of the last two.
    return bool(_archunpack.kinds_of(archive.bytes) & (1 << KINDS[archive.kind]["number"]))


def warn_of_past_data(archive, path):
    """Says, as the extractors say it, of every member that reads past the
    unpacked data. False when the walk stopped at damage."""
    for member in archive:
        if member.past_data:
            warn("%s: its last %d bytes lie past the unpacked data and read as zeros; "
                 "the archive may be cut short" % (member.name, member.past_data))
    if archive.cut_short:
        warn("%s: the packed data stops inside a token; the archive is cut short" % shown(path))
    if archive.end == "damaged":
        fail("%s: %s" % (about(archive, path), verdict(archive)))
        return False
    return True


def list_table(archive, path):
    members = archive.infolist()
    # A column for each fact the kind's members have: a song's number, a
    # chunk's packing; a negative width is a column aligned left.
    columns = [("File Name", -max([len("File Name")] + [len(m.name) for m in members]), lambda m: m.name)]
    if KINDS[archive.kind]["numbered"]:
        columns.append(("Song", 5, lambda m: m.number))
    if any(m.stored is not None for m in members):
        columns.append(("Packing", -7, lambda m: "stored" if m.stored else "packed"))
    columns.append(("Size", 12, lambda m: m.size))
    print("  ".join("%*s" % (width, heading) for heading, width, _ in columns).rstrip())
    for member in members:
        print("  ".join("%*s" % (width, value(member)) for _, width, value in columns).rstrip())
    return STATUS_OK if warn_of_past_data(archive, path) else STATUS_FAILED


def list_json(data, path, kind):
    # One writer of the JSON for every face: the library's, never json.dumps here.
    listing_json = getattr(_archunpack, "listing_json", None)
    if listing_json is None:
        raise Refusal("--json: this build's module has no JSON listing (its native half lacks listing_json)")
    # The name as bytes, so one that is no UTF-8 is written as the writer writes such bytes.
    text = listing_json(data, 0 if kind is None else KINDS[kind]["number"], os.fsencode(path))
    sys.stdout.write(text if text.endswith("\n") else text + "\n")
    # As archunpack -t --json: the document whatever the file, status 1 where
    # it names no kind (no one kind reads it, and none was asked for).
    return STATUS_OK if json.loads(text)["kind"] is not None else STATUS_FAILED


def test(archive, path):
    status = STATUS_OK
    for member in archive:
        try:
            member.data
        except archunpack.Error as error:
            fail("%s: %s" % (member.name, error))
            status = STATUS_FAILED
    if not warn_of_past_data(archive, path):
        return STATUS_FAILED
    if not reads_cleanly(archive):
        fail("%s: %s" % (about(archive, path), verdict(archive)))
        return STATUS_FAILED
    if status == STATUS_OK:
        print("Done testing %s: %s" % (about(archive, path), verdict(archive)))
    return status


def extract(archive, path, folder):
    archive.extractall(folder)
    return STATUS_OK if warn_of_past_data(archive, path) else STATUS_FAILED


def files_of(paths):
    return [(p, read_file(p)) for p in paths]


def replace_updated(data, path, force):
    """Replaces the archive that was read with its update, as the packers'
    --update does: a write-protected one only with -f."""
    target = os.path.realpath(path)
    if not force and os.path.isfile(target) and not (os.access(target, os.W_OK) and os.stat(target).st_mode & 0o222):
        raise Refusal("%s: is write-protected (put files back anyway with -f)" % shown(path))
    archunpack.save(data, path, force=True)


def create(path, kind, numbers, paths, force):
    if os.path.lexists(path):
        # The archive named as one of its own files would be read, then lost.
        if os.path.exists(path) and any(os.path.exists(p) and os.path.samefile(path, p) for p in paths):
            raise Refusal("%s: is one of the files to pack; not replaced, even with -f" % shown(path))
        if not force:
            raise Refusal("%s: exists (put files back with -u, or replace it with -f)" % shown(path))
    numbers = None if numbers is None else _archunpack.read_numbers(numbers)
    archunpack.save(archunpack.build(kind, files_of(paths), numbers=numbers), path, force=force)
    return STATUS_OK


def parser():
    p = argparse.ArgumentParser(prog=PROG, usage=USAGE, description=DESCRIPTION, epilog=EPILOG,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    verbs = p.add_mutually_exclusive_group(required=True)
    verbs.add_argument("-l", "--list", dest="verb", action="store_const", const="list",
                       help="list the members: name, size, and a song's number or a chunk's packing")
    verbs.add_argument("-e", "--extract", dest="verb", action="store_const", const="extract",
                       help="extract every member into DIR (made if missing)")
    verbs.add_argument("-t", "--test", dest="verb", action="store_const", const="test",
                       help="read every member; status 1 unless the archive reads cleanly")
    verbs.add_argument("-u", "--update", dest="verb", action="store_const", const="update",
                       help="put each FILE back as the member written under its name, replacing ARCHIVE")
    verbs.add_argument("-c", "--create", dest="verb", action="store_const", const="create",
                       help="build ARCHIVE of --kind from the FILEs, in order")
    verbs.add_argument("-V", "--version", action="version", version="%s %s" % (PROG, archunpack.__version__))
    p.add_argument("--kind", choices=list(KINDS), metavar="KIND",
                   help="read or build as KIND: %s" % ", ".join(KINDS))
    p.add_argument("--json", action="store_true", help="with -l: the listing as archunpack's JSON document")
    p.add_argument("--numbers", metavar="N,...", help="with -c --kind cobalt: the songs' numbers, as cobaltpack's")
    p.add_argument("-f", "--force", action="store_true",
                   help="with -c: replace an existing ARCHIVE; with -u: a write-protected one")
    p.add_argument("archive", metavar="ARCHIVE", help="the archive's file")
    p.add_argument("operands", nargs="*", metavar="DIR | FILE",
                   help="-e: the folder to extract into; -u, -c: the files, each named as its member")
    return p


# What each verb takes after ARCHIVE: (fewest, most; None for no limit).
OPERANDS = {"list": (0, 0), "test": (0, 0), "extract": (1, 1), "update": (1, None), "create": (1, None)}


def check_usage(p, args):
    fewest, most = OPERANDS[args.verb]
    count = len(args.operands)
    if count < fewest or (most is not None and count > most):
        wanted = {"extract": "a DIR", "update": "the FILEs to put back", "create": "the FILEs to pack"}
        p.error("-%s takes %s after ARCHIVE" % (args.verb[0], wanted.get(args.verb, "nothing")))
    if args.verb == "create" and args.kind is None:
        p.error("-c needs --kind (%s)" % ", ".join(KINDS))
    for option, verbs in (("json", ("list",)), ("numbers", ("create",)), ("force", ("create", "update"))):
        if getattr(args, option) and args.verb not in verbs:
            p.error("--%s goes with %s" % (option, " or ".join("-" + v[0] for v in verbs)))


def run(args):
    if args.verb == "create":
        return create(args.archive, args.kind, args.numbers, args.operands, args.force)
    data = read_file(args.archive)
    if args.verb == "list" and args.json:
        return list_json(data, args.archive, args.kind)
    with open_archive(data, args.archive, args.kind) as archive:
        if args.verb == "list":
            return list_table(archive, args.archive)
        if args.verb == "test":
            return test(archive, args.archive)
        if args.verb == "extract":
            return extract(archive, args.archive, args.operands[0])
        updated = archive.update(files_of(args.operands))
    replace_updated(updated, args.archive, args.force)
    return STATUS_OK


def main(argv=None):
    p = parser()
    args = p.parse_args(argv)
    check_usage(p, args)
    # Names not in the file system's encoding keep their bytes, as ls shows them.
    if hasattr(sys.stdout, "reconfigure"):
        sys.stdout.reconfigure(errors="surrogateescape")
    try:
        return run(args)
    except (archunpack.Error, Refusal) as error:
        fail(str(error))
    except OSError as error:
        fail("%s: %s" % (shown(error.filename), error.strerror) if error.filename else error.strerror or str(error))
    return STATUS_FAILED


if __name__ == "__main__":
    sys.exit(main())
