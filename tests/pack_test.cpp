// The packers, run as programs: every archive they write reads back through
// the extractors as exactly the files that went in, an update keeps every
// member it does not replace, and every refusal names the file and the
// reason on standard error and leaves no archive behind.
#include "flaglz/flaglz.hpp"
#include "tests/support/archives.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#ifndef _WIN32
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif
#endif

using support::Bytes;

namespace {

const std::string tundrapack = TUNDRAPACK_EXE;
const std::string cobaltpack = COBALTPACK_EXE;
const std::string holmpack = HOLMPACK_EXE;
const Bytes tundra_signature = {0x10, 'Z', 'm', 'u', 'S', 'i', 'C'};
const Bytes cobalt_signature = {0x10, 'Z', 'm', 'u', 'S', 'i'};

Bytes noise(std::size_t size, unsigned seed) {
    return support::random_bytes(size, seed);
}

struct File {
    std::string name;
    Bytes bytes;
};

struct PackCase {
    std::string what;
    std::vector<File> files; // written to in/, given in this order
    std::vector<std::string> options = {};
    std::vector<std::string> unpack_args = {}; // after the archive, for the extractor
    std::string err = "";                      // the packer's stderr ("" when it packs)
    int status = 0;
};

// Runs `packer` on the case's files in a fresh folder; when it packs, runs
// `unpacker -C back` on the archive and returns what that wrote and printed.
struct Round {
    std::map<std::string, Bytes> files;
    std::string unpack_out;
};

Round pack_round(const std::string& packer, const std::string& unpacker, const PackCase& c) {
    SCOPED_TRACE(c.what);
    Round round;
    support::TestScratch dir;
    std::vector<std::string> args = c.options;
    args.push_back("out.arc");
    for (const File& f : c.files)
        args.push_back(dir.input(f.name, f.bytes));
    const auto run = support::run_tool(packer, args, dir.work);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, support::console_text(c.err));
    EXPECT_EQ(run.status, c.status);
    if (c.status != 0) {
        EXPECT_TRUE(support::files_in(dir.work).empty()); // no archive, no temporary file
        return round;
    }
    EXPECT_EQ(support::files_in(dir.work).size(), 1u);
    if (&packer != &holmpack && c.unpack_args.empty()) {
        // Within the image every reader allocates: 5 times the archive, not the
        // larger one the extractor grows for archives packed tighter.
        const Bytes archive = support::read_file(dir.work / "out.arc");
        Bytes image(5 * archive.size());
        std::size_t written = 0;
        flaglz_decode(archive, image, written);
        EXPECT_EQ(written, flaglz_decoded_size(archive));
    }
    std::vector<std::string> unpack = {"-C", "back", "out.arc"};
    unpack.insert(unpack.end(), c.unpack_args.begin(), c.unpack_args.end());
    const auto back = support::run_tool(unpacker, unpack, dir.work);
    EXPECT_EQ(back.status, 0) << back.out;
    round.unpack_out = back.out;
    if (std::filesystem::exists(dir.work / "back")) round.files = support::files_in(dir.work / "back");
    EXPECT_TRUE(dir.outside_untouched());
    return round;
}

std::vector<File> songs(std::size_t count, const Bytes& signature) {
    std::vector<File> files;
    for (std::size_t k = 0; k < count; ++k)
        files.push_back({"S" + std::to_string(k) + ".ZMD",
                         support::concat(signature, support::random_letters(10 + k * 7, unsigned(k), 4))});
    return files;
}

// The files under the names an extractor numbers them by, in order.
std::map<std::string, Bytes> numbered_files(const std::vector<File>& files, const char* format) {
    std::map<std::string, Bytes> m;
    for (std::size_t k = 0; k < files.size(); ++k) {
        char name[16];
        std::snprintf(name, sizeof name, format, static_cast<unsigned>(k));
        m[name] = files[k].bytes;
    }
    return m;
}

std::map<std::string, Bytes> by_name(const std::vector<File>& files) {
    std::map<std::string, Bytes> m;
    for (const File& f : files)
        m[f.name] = f.bytes;
    return m;
}

} // namespace

TEST(TundraPack, RoundTrips) {
    const Bytes dense = support::concat(tundra_signature, Bytes(200000, 'a')); // far tighter than 5:1
    const std::vector<std::vector<File>> lists = {
        {{"ONE.ZMD", support::concat(tundra_signature, {1})}},
        {{"BATTLE_01.ZMD", support::concat(tundra_signature, support::bytes_of("a full name field"))}},
        songs(31, tundra_signature),
        songs(32, tundra_signature),
        songs(40, tundra_signature),
        {{"NOISE.ZMD", support::concat(tundra_signature, noise(30000, 1))}, {"DENSE.ZMD", dense}},
    };
    for (const auto& files : lists) {
        for (const bool raw : {false, true}) {
            PackCase c{.what = std::to_string(files.size()) + (raw ? " files, raw" : " files"),
                       .files = files};
            if (raw) {
                c.options = {"--raw"};
                c.unpack_args = {"raw"};
            }
            EXPECT_EQ(pack_round(tundrapack, TUNDRAUNPACK_EXE, c).files, by_name(files)) << c.what;
        }
    }
    // A trailing .zmd in any case is not part of the entry's name.
    const Round lower =
        pack_round(tundrapack, TUNDRAUNPACK_EXE,
                   {.what = "lower case", .files = {{"intro.zmd", support::concat(tundra_signature, {5})}}});
    EXPECT_EQ(lower.files,
              (std::map<std::string, Bytes>{{"intro.ZMD", support::concat(tundra_signature, {5})}}));
}

TEST(CobaltPack, RoundTripsWithTheirNumbers) {
    const std::vector<File> many = songs(101, cobalt_signature);
    const std::vector<std::vector<File>> lists = {
        {{"EMPTY.ZMD", cobalt_signature}},
        many,
        {{"A.ZMD", support::concat(cobalt_signature, noise(20000, 2))},
         {"B.ZMD", support::concat(cobalt_signature, Bytes(100000, 0))}}};
    for (const auto& files : lists) {
        const Round r =
            pack_round(cobaltpack, COBALTUNPACK_EXE, {.what = std::to_string(files.size()), .files = files});
        EXPECT_EQ(r.files, numbered_files(files, "CR%02u.ZMD"));
    }
    const Round numbered = pack_round(
        cobaltpack, COBALTUNPACK_EXE,
        {.what = "numbers", .files = songs(3, cobalt_signature), .options = {"--numbers", "7,0,65534"}});
    // The whole listing, in order: the table right after H, bodies of 10, 17 and 24 bytes after it.
    EXPECT_EQ(numbered.unpack_out,
              support::console_text("COBALT RIVER PLUS decompress tool (May 14 2009) ripkit\n"
                                    "ofs:2c size:10 no:7\n"
                                    "ofs:36 size:17 no:0\n"
                                    "ofs:47 size:24 no:65534\n"));
}

TEST(HolmPack, RoundTrips) {
    std::vector<File> many;
    for (unsigned k = 0; k < 254; ++k)
        many.push_back({"f" + std::to_string(k), support::random_letters(k % 50, k, 3)});
    const std::vector<std::vector<File>> lists = {
        {{"empty", {}}},
        {{"stored", support::concat(support::bytes_of("hcg4"), noise(70000, 3))},
         {"also", support::concat(support::bytes_of("CCG4"), {1, 2})},
         {"packed", Bytes(65536, 'z')},
         {"noise", noise(30000, 4)}},
        many,
    };
    for (const auto& files : lists) {
        const Round r =
            pack_round(holmpack, HOLMUNPACK_EXE, {.what = std::to_string(files.size()), .files = files});
        EXPECT_EQ(r.files, numbered_files(files, "%03u.DAT"));
    }
}

TEST(Packers, RefuseWithTheFileAndTheReason) {
    const Bytes song = support::concat(tundra_signature, {1, 2, 3});
    const std::string usage =
        "usage: tundrapack [-f] [--raw] [-O <charset>] <archive> <file>...\n"
        "       tundrapack --update [-f] [--raw] [-O <charset>] [-o <file>] <archive> <file>...\n"
        "       tundrapack [--update] [options] -T <list> [--null] <archive> [<file>...]\n";
    // A row: what is in in/ and in work/, the command line, and what the
    // packer says on standard error (each given the scratch folder, for paths).
    using Dir = const support::TestScratch&;
    const auto in = [](Dir dir, const std::string& name) {
        std::string shown = (dir.in / name).string();
        for (char& ch : shown)
            if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
        return shown;
    };
    struct Row {
        std::string what;
        const std::string& packer;
        std::vector<File> files; // written to in/, given after the archive's name
        std::vector<std::string> options = {};
        std::function<std::string(Dir)> expected = {};
        std::function<std::vector<std::string>(Dir)> args = {}; // in place of options, out.arc and the files
    };
    // The refusal of the first file, for `reason`.
    const auto of_first = [&](const std::string& packer, const std::vector<File>& files,
                              const std::string& reason) {
        return [&packer, name = files[0].name, reason, in](Dir dir) {
            return std::filesystem::path(packer).stem().string() + ": error: " + in(dir, name) + ": " +
                   reason + "\n";
        };
    };
    const auto said = [](const std::string& text) { return [text](Dir) { return text; }; };
    const std::vector<File> control = {{"a\nb\x1b[31m", {0x10}}};
    const std::vector<File> incompressible = {{"noise", noise(65536, 5)}};
    const std::string too_big = "too big to pack (65536 bytes at most, and a packed block of 64 KiB)";
    const Row rows[] = {
#ifndef _WIN32 // no Windows file system holds such names
        {"control bytes are shown as ?",
         cobaltpack,
         control,
         {},
         of_first(cobaltpack, control, "not a ZMD file (no COBALT RIVER PLUS signature)")},
#endif
        {"incompressible 64 KiB", holmpack, incompressible, {}, of_first(holmpack, incompressible, too_big)},
        {"bad numbers",
         cobaltpack,
         {{"A", support::concat(cobalt_signature, {1})}},
         {"--numbers", "65535"},
         said("cobaltpack: error: --numbers: '65535' is not a song number (0 to 65534)\n")},
        {"numbers for other files",
         cobaltpack,
         {{"A", support::concat(cobalt_signature, {1})}},
         {"--numbers=1,2"},
         said("cobaltpack: error: --numbers: 2 numbers for 1 files\n")},
        {"unknown option", tundrapack, {}, {"-x"}, said("tundrapack: error: unknown option -x\n" + usage)},
        {"no files: the song given as the archive is left alone",
         tundrapack,
         {},
         {},
         said("tundrapack: error: no files to pack\n" + usage)},
        {"--output without --update",
         tundrapack,
         {{"A.ZMD", song}},
         {"-o", "x.arc"},
         said("tundrapack: error: --output goes with --update\n" + usage)},
        {"a missing file",
         tundrapack,
         {},
         {},
         [&](Dir dir) {
             return "tundrapack: error: " + in(dir, "missing") + ": can't read (No such file or directory)\n";
         },
         [&](Dir dir) {
             return std::vector<std::string>{"out.arc", in(dir, "missing")};
         }},
        // A song too big for any archive is refused before it is read (a sparse file).
        {"a song of over 4 GiB",
         tundrapack,
         {},
         {},
         [&](Dir dir) {
             return "tundrapack: error: " + in(dir, "HUGE.ZMD") + ": the archive would pass 4 GiB\n";
         },
         [](Dir dir) {
             const std::string huge = dir.input("HUGE.ZMD", tundra_signature);
             std::filesystem::resize_file(huge, tundra_signature.size() + (std::uint64_t{1} << 32));
             return std::vector<std::string>{"out.arc", huge};
         }},
#ifndef _WIN32
        // An endless input to be packed is read no further than a chunk can hold.
        {"an endless file",
         holmpack,
         {},
         {},
         said("holmpack: error: /dev/zero: " + too_big + "\n"),
         [](Dir) {
             return std::vector<std::string>{"out.arc", "/dev/zero"};
         }},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        support::TestScratch dir;
        std::vector<std::string> args;
        if (row.args) {
            args = row.args(dir);
        } else {
            args = row.options;
            args.push_back("out.arc");
            for (const File& f : row.files)
                args.push_back(dir.input(f.name, f.bytes));
        }
        const auto run = support::run_tool(row.packer, args, dir.work);
        EXPECT_EQ(run.err, support::console_text(row.expected(dir)));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(support::files_in(dir.work).empty()); // no archive, no temporary file
    }

    // An archive name that is a folder, or ends as one, even with -f.
    support::TestScratch dir;
    std::filesystem::create_directory(dir.work / "out.arc");
    for (const std::string name : {"out.arc", "new/"}) {
        const auto run = support::run_tool(holmpack, {"-f", name, dir.input("one", Bytes{1})}, dir.work);
        EXPECT_EQ(run.err,
                  support::console_text("holmpack: error: " + name + ": is a folder, not an archive file\n"));
        EXPECT_EQ(run.status, 1);
    }
    EXPECT_EQ(support::files_in(dir.work),
              (std::map<std::string, Bytes>{{"out.arc", support::not_a_plain_file}}));
#ifndef _WIN32
    // A FIFO (as a device would be) is never replaced by a regular file, even with -f.
    ASSERT_EQ(mkfifo((dir.work / "fifo").c_str(), 0600), 0);
    const auto fifo = support::run_tool(holmpack, {"-f", "fifo", dir.input("one", Bytes{1})}, dir.work);
    EXPECT_EQ(fifo.err, "holmpack: error: fifo: is not a regular file; not replaced\n");
    EXPECT_EQ(fifo.status, 1);
    EXPECT_TRUE(std::filesystem::is_fifo(dir.work / "fifo"));
#endif
}

#ifndef _WIN32 // past MAX_PATH there
// An archive's name as long as a file system takes: its temporary's name
// beside it is cut short to fit, so the archive is written.
TEST(Packers, WriteAnArchiveOfALongName) {
    support::TestScratch dir;
    const std::string name = std::string(246, 'N') + ".DAT";
    const auto run = support::run_tool(holmpack, {name, dir.input("one", Bytes{1, 2, 3})}, dir.work);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(support::files_in(dir.work).count(name), 1u);
}
#endif

#ifdef NO_LINKS_SHIM
// On a file system without hard links (link() answers EPERM), a new archive
// still takes a free name, and still never replaces a file there without -f.
TEST(Packers, WriteOnAFileSystemWithoutLinks) {
    if (!support::tool_wrapper().empty()) GTEST_SKIP() << "LD_PRELOAD is not put under a tool wrapper";
    support::TestScratch dir;
    const std::string chunk = dir.input("one", Bytes{1, 2, 3});
    const std::vector<std::string> env = {"LD_PRELOAD=" NO_LINKS_SHIM, holmpack};
    auto args = env;
    args.insert(args.end(), {"NEW.ARC", chunk});
    const auto run = support::run_tool("/usr/bin/env", args, dir.work);
    // A sanitizer's runtime must come first, and refuses a library loaded before it.
    if (run.err.find("runtime does not come first") != std::string::npos) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    const std::map<std::string, Bytes> files = support::files_in(dir.work);
    ASSERT_EQ(files.size(), 1u) << "no temporary left";
    const auto again = support::run_tool("/usr/bin/env", args, dir.work);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(support::files_in(dir.work), files);
}
#endif

// Nothing a packer is told can destroy a file: the archive's name given to a
// song, a song as the archive, the archive among the files, or an update
// that can't be done. Each is refused with status 1 and every file is left
// as it was.
TEST(Packers, NeverDestroyAFile) {
    const Bytes song = support::concat(tundra_signature, {1, 2, 3});
    const Bytes cobalt_song = support::concat(cobalt_signature, {4, 5});
    const Bytes tundra_archive = support::flaglz_pack(support::tundra_image({{"A", {1, 2, 3}}}));
    const Bytes cobalt_archive = support::flaglz_pack(support::cobalt_image({{7, {9, 9}}}));
    const Bytes holm_archive = support::chunk_archive({support::runlz_pack(Bytes(100, 'x'))});
    Bytes reads_directory = support::tundra_image({{"A", {1, 2, 3, 4}}});
    support::put_tundra_entry(reads_directory, 1, "DIR", 0xFFFFFFFFu - 0x240 + 1, 18); // image offset 0
    const struct {
        std::string what;
        const std::string& packer;
        std::map<std::string, Bytes> work; // what the folder holds before
        std::vector<std::string> args;     // "in:" names a file of `work` by its full path
        std::string reason;                // after "<packer>: error: "
    } cases[] = {
        {"the song given as the archive",
         tundrapack,
         {{"SONG.ZMD", song}},
         {"SONG.ZMD"},
         "no files to pack\nusage:"},
        {"a song in the archive's place",
         tundrapack,
         {{"A.ZMD", song}, {"B.ZMD", song}},
         {"A.ZMD", "B.ZMD"},
         "A.ZMD: is a ZMD song, not an archive (the archive's name comes first)\n"},
        {"a COBALT song in the archive's place",
         holmpack,
         {{"CR00.ZMD", cobalt_song}, {"x", Bytes{1}}},
         {"CR00.ZMD", "x"},
         "CR00.ZMD: is a ZMD song, not an archive (the archive's name comes first)\n"},
        {"the archive among the files",
         holmpack,
         {{"x", Bytes{1}}},
         {"x", "x"},
         "x: is one of the files to pack\n"},
        {"an update of a damaged archive",
         tundrapack,
         {{"D.DAT", Bytes(tundra_archive.begin(), tundra_archive.begin() + 3)}, {"A.ZMD", song}},
         {"--update", "D.DAT", "A.ZMD"},
         "D.DAT: damaged archive, not updated\n"},
        {"a song kept that reads the directory",
         tundrapack,
         {{"D.DAT", support::flaglz_pack(reads_directory)}, {"A.ZMD", song}},
         {"-u", "D.DAT", "A.ZMD"},
         "D.DAT: a song not replaced reads directory bytes the update changes\n"},
        {"a file no member is written as",
         tundrapack,
         {{"D.DAT", tundra_archive}, {"B.ZMD", song}},
         {"-u", "D.DAT", "B.ZMD"},
         "B.ZMD: no member of D.DAT is written as B.ZMD (to add a song, build the archive anew: tundrapack "
         "-f D.DAT "
         "*.ZMD)\n"},
        {"a COBALT name not as the extractor writes it",
         cobaltpack,
         {{"C.DAT", cobalt_archive}, {"CR0.ZMD", cobalt_song}},
         {"-u", "C.DAT", "CR0.ZMD"},
         "CR0.ZMD: no member of C.DAT is written as CR0.ZMD\n"},
        {"a chunk past the last",
         holmpack,
         {{"H.ARC", holm_archive}, {"001.DAT", Bytes{1}}},
         {"--update", "H.ARC", "001.DAT"},
         "001.DAT: no member of H.ARC is written as 001.DAT (to add a chunk, build the archive anew: "
         "holmpack -f "
         "H.ARC *.DAT)\n"},
        {"two files for one member",
         holmpack,
         {{"H.ARC", holm_archive}, {"000.DAT", Bytes{1}}},
         {"--update", "H.ARC", "000.DAT", "./000.DAT"},
         "./000.DAT: replaces the same member as 000.DAT\n"},
        {"numbers in an update",
         cobaltpack,
         {{"C.DAT", cobalt_archive}, {"CR00.ZMD", cobalt_song}},
         {"--update", "--numbers", "1", "C.DAT", "CR00.ZMD"},
         "--numbers: an update keeps every song's number\n"},
        {"a file without the signature in an update",
         cobaltpack,
         {{"C.DAT", cobalt_archive}, {"CR00.ZMD", Bytes{1, 2}}},
         {"--update", "C.DAT", "CR00.ZMD"},
         "CR00.ZMD: not a ZMD file (no COBALT RIVER PLUS signature)\n"},
        {"an update written over one of its files",
         tundrapack,
         {{"D.DAT", tundra_archive}, {"A.ZMD", song}},
         {"-u", "-o", "A.ZMD", "D.DAT", "A.ZMD"},
         "A.ZMD: is one of the files to pack\n"},
        {"a song as the archive, even with -f",
         tundrapack,
         {{"A.ZMD", song}, {"B.ZMD", song}},
         {"-f", "A.ZMD", "B.ZMD"},
         "A.ZMD: is a ZMD song, not an archive (the archive's name comes first)\n"},
        {"a new TUNDRA archive over an old one",
         tundrapack,
         {{"D.DAT", tundra_archive}, {"A.ZMD", song}},
         {"D.DAT", "A.ZMD"},
         "D.DAT: exists, a TUNDRA archive (put files back with --update, or replace it with -f)\n"},
        {"a new COBALT archive over an old one",
         cobaltpack,
         {{"C.DAT", cobalt_archive}, {"CR00.ZMD", cobalt_song}},
         {"C.DAT", "CR00.ZMD"},
         "C.DAT: exists, a COBALT RIVER PLUS archive (put files back with --update, or replace it with "
         "-f)\n"},
        {"a new chunk archive over an old one",
         holmpack,
         {{"H.ARC", holm_archive}, {"000.DAT", Bytes{1}}},
         {"H.ARC", "000.DAT"},
         "H.ARC: exists, a chunk archive (put files back with --update, or replace it with -f)\n"},
        {"a new archive over a file of another kind",
         cobaltpack,
         {{"D.DAT", tundra_archive}, {"CR00.ZMD", cobalt_song}},
         {"D.DAT", "CR00.ZMD"},
         "D.DAT: exists (replace it with -f)\n"},
        {"an update written onto an existing archive",
         tundrapack,
         {{"D.DAT", tundra_archive}, {"E.DAT", tundra_archive}, {"A.ZMD", song}},
         {"-u", "-o", "E.DAT", "D.DAT", "A.ZMD"},
         "E.DAT: exists, a TUNDRA archive (replace it with -f)\n"},
        {"--update after the archive's name",
         tundrapack,
         {{"D.DAT", tundra_archive}, {"A.ZMD", song}},
         {"D.DAT", "--update", "A.ZMD"},
         "options go before the archive: --update\nusage:"},
        {"--raw after the files",
         tundrapack,
         {{"D.DAT", tundra_archive}, {"A.ZMD", song}},
         {"-u", "D.DAT", "A.ZMD", "--raw"},
         "options go before the archive: --raw\nusage:"},
        {"-o after the archive's name",
         cobaltpack,
         {{"C.DAT", cobalt_archive}, {"CR00.ZMD", cobalt_song}},
         {"-u", "C.DAT", "-o", "CR00.ZMD"},
         "options go before the archive: -o\nusage:"},
        {"--numbers= after the archive's name",
         cobaltpack,
         {{"CR00.ZMD", cobalt_song}},
         {"NEW.DAT", "CR00.ZMD", "--numbers=1"},
         "options go before the archive: --numbers=1\nusage:"},
        {"-f after the archive's name",
         holmpack,
         {{"H.ARC", holm_archive}, {"000.DAT", Bytes{1}}},
         {"H.ARC", "-f", "000.DAT"},
         "options go before the archive: -f\nusage:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::TestScratch dir;
        for (const auto& [name, bytes] : c.work)
            support::write_file(dir.work / name, bytes);
        const auto run = support::run_tool(c.packer, c.args, dir.work);
        const std::string name = std::filesystem::path(c.packer).stem().string();
        EXPECT_TRUE(run.err.starts_with(support::console_text(name + ": error: " + c.reason))) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(support::files_in(dir.work), c.work); // nothing written, nothing left behind
    }
}

namespace {

// One archive kind as an update sees it: its packer, its extractor and what
// an extraction prints for a member, the place and size left out.
struct Kind {
    const std::string& packer;
    std::string unpacker;
    // The member a printed line is for; `line` cut to what an update keeps
    // for a member not replaced (everything but where it lies) and for one
    // replaced (only which member it is).
    std::function<std::string(const std::string& line, std::size_t k)> member;
    std::function<std::string(const std::string& line, bool replaced)> kept;
};

std::string after_first_space(const std::string& line) {
    return line.substr(line.find(' ') + 1);
}

const Kind tundra_kind{
    .packer = tundrapack,
    .unpacker = TUNDRAUNPACK_EXE,
    .member = [](const std::string& line, std::size_t) { return line.substr(line.find("name:") + 5); },
    .kept =
        [](const std::string& line, bool replaced) {
            return replaced ? line.substr(line.find("name:")) : after_first_space(line);
        },
};
const Kind cobalt_kind{
    .packer = cobaltpack,
    .unpacker = COBALTUNPACK_EXE,
    .member =
        [](const std::string&, std::size_t k) {
            char name[16];
            std::snprintf(name, sizeof name, "CR%02u.ZMD", static_cast<unsigned>(k));
            return std::string(name);
        },
    .kept = [](const std::string& line,
               bool replaced) { return replaced ? line.substr(line.find("no:")) : after_first_space(line); },
};
const Kind holm_kind{
    .packer = holmpack,
    .unpacker = HOLMUNPACK_EXE,
    .member = [](const std::string& line, std::size_t) { return line.substr(0, line.find(' ')); },
    .kept = [](const std::string& line,
               bool replaced) { return replaced ? line.substr(0, line.find(' ')) : line; },
};

struct Extraction {
    std::vector<std::string> lines; // what a listing prints, banner left out
    std::map<std::string, Bytes> files;
};

Extraction extract(const Kind& kind, const std::filesystem::path& work, const std::string& archive,
                   const std::vector<std::string>& unpack_args, const std::string& folder) {
    Extraction e;
    std::vector<std::string> args = {"-t", archive};
    args.insert(args.end(), unpack_args.begin(), unpack_args.end());
    const auto listed = support::run_tool(kind.unpacker, args, work);
    EXPECT_EQ(listed.status, 0) << listed.out;
    std::string out = listed.out;
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        if (out.compare(start, 4, "ofs:") == 0 || &kind == &holm_kind)
            e.lines.push_back(out.substr(start, end - start));
    args[0] = "-C";
    args.insert(args.begin() + 1, folder);
    const auto written = support::run_tool(kind.unpacker, args, work);
    EXPECT_EQ(written.status, 0) << written.out;
    e.files = support::files_in(work / folder);
    return e;
}

struct UpdateCase {
    std::string what;
    const Kind& kind;
    Bytes archive;
    std::vector<File> files;                   // each named as the member it replaces
    std::vector<std::string> options = {};     // e.g. --raw
    std::vector<std::string> unpack_args = {}; // e.g. raw
    // Checks on the bytes themselves, old archive and new.
    std::function<void(const Bytes& before, const Bytes& after)> bytes_kept = {};
    std::string err = {}; // the packer's warnings
};

// Updates the case's archive and checks that it extracts, line by line and
// file by file, as the old one did but for the members replaced.
void check_update(const UpdateCase& c) {
    SCOPED_TRACE(c.what);
    support::TestScratch dir;
    support::write_file(dir.work / "A.ARC", c.archive);
    const Extraction before = extract(c.kind, dir.work, "A.ARC", c.unpack_args, "before");
    std::vector<std::string> args = {"--update"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("A.ARC");
    std::map<std::string, Bytes> expected_files = before.files;
    for (const File& f : c.files) {
        args.push_back(dir.input(f.name, f.bytes));
        ASSERT_TRUE(expected_files.count(f.name)) << f.name << " is no member";
        expected_files[f.name] = f.bytes;
    }
    const auto run = support::run_tool(c.kind.packer, args, dir.work);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, support::console_text(c.err));
    const Extraction after = extract(c.kind, dir.work, "A.ARC", c.unpack_args, "after");
    EXPECT_EQ(after.files, expected_files);
    ASSERT_EQ(after.lines.size(), before.lines.size());
    for (std::size_t k = 0; k < before.lines.size(); ++k) {
        const std::string member = c.kind.member(before.lines[k], k);
        const bool replaced =
            std::any_of(c.files.begin(), c.files.end(), [&](const File& f) { return f.name == member; });
        EXPECT_EQ(c.kind.kept(after.lines[k], replaced), c.kind.kept(before.lines[k], replaced)) << k;
    }
    if (c.bytes_kept) c.bytes_kept(c.archive, support::read_file(dir.work / "A.ARC"));
    EXPECT_TRUE(dir.outside_untouched());
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t size) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
}

Bytes zmd(const Bytes& signature, const std::string& text) {
    return support::concat(signature, support::bytes_of(text));
}

} // namespace

TEST(Update, KeepsEveryMemberItDoesNotReplace) {
    const Bytes data = support::random_letters(400, 7, 5);
    const auto at = [&](std::size_t from, std::size_t size) { return slice(data, from, size); };

    // TUNDRA, as no packer writes it: two names sharing a body, a full
    // 9-byte name with byte 9 set, one name twice over one body, a body
    // inside the directory (its offset wraps), gaps, and a terminator whose
    // other bytes are set.
    Bytes crafted(0x240, 0);
    support::put_tundra_entry(crafted, 0, "SHARED1", 0, 10);
    support::put_tundra_entry(crafted, 1, "SHARED2", 0, 10);
    support::put_tundra_entry(crafted, 2, "BATTLE_01", 20, 5);
    crafted[2 * 18 + 9] = 0xEE;
    support::put_tundra_entry(crafted, 3, "TWIN", 30, 6);
    support::put_tundra_entry(crafted, 4, "TWIN", 30, 6);
    support::put_tundra_entry(crafted, 5, "PAD", 0xFFFFFFFFu - 0x100 + 1, 20); // offset wraps to 0x140
    support::put_bytes(crafted, 0x140, support::bytes_of("bytes in the padding"));
    support::put_tundra_entry(crafted, 6, "JUNK", 77, 0);
    crafted[6 * 18 + 9] = 0x55;
    support::put_bytes(crafted, 0x240, at(0, 60));
    const auto tundra_directory_kept = [](const Bytes& before, const Bytes& after) {
        // Raw archives: every name field and byte 9 as it was, and the terminator whole.
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_EQ(slice(before, 18 * k, 10), slice(after, 18 * k, 10)) << k;
        EXPECT_EQ(slice(before, 6 * 18, 18), slice(after, 6 * 18, 18));
    };
    // 40 entries: the directory runs into the data area.
    Bytes long_directory(0x240, 0);
    for (std::size_t k = 0; k < 40; ++k) {
        support::put_tundra_entry(long_directory, k, "L" + std::to_string(k),
                                  static_cast<std::uint32_t>(200 + 5 * k), 5);
        support::put_bytes(long_directory, 0x240 + 200 + 5 * k, at(5 * k, 5));
    }
    // A body that runs past the decoded data into the zero fill.
    Bytes zero_fill(0x240, 0);
    support::put_tundra_entry(zero_fill, 0, "HEAD", 0, 40);
    support::put_tundra_entry(zero_fill, 1, "TAIL", 150, 100);
    support::put_bytes(zero_fill, 0x240, noise(200, 9));
    const Bytes zero_fill_archive = support::flaglz_pack(zero_fill);
    ASSERT_LT(zero_fill.size() + 50, 5 * zero_fill_archive.size());

    // COBALT: H past the table, with bytes in the gap; unused bytes set;
    // numbers out of order and repeated; a size-0 song; bytes after the last body.
    Bytes cobalt = support::cobalt_table(4 + 10 * 5 + 7 - 4, {{10, 7}, {0, 7}, {12, 0}, {5, 65534}}, true);
    for (std::size_t k = 0; k < 4; ++k)
        support::put_bytes(cobalt, 4 + 10 * k + 6, Bytes{0xA0, 0xA1, 0xA2, static_cast<std::uint8_t>(k)});
    support::put_bytes(cobalt, 54, Bytes(7, 0xAB));
    support::put_bytes(cobalt, 61, at(200, 27));
    support::put_bytes(cobalt, 88, support::bytes_of("TRAILER"));
    const auto cobalt_header_kept = [](const Bytes& before, const Bytes& after) {
        const Bytes old_image = support::flaglz_reference_decode(before, 5 * before.size());
        const Bytes new_image = support::flaglz_reference_decode(after, 5 * after.size());
        EXPECT_EQ(slice(old_image, 0, 4), slice(new_image, 0, 4)); // H
        for (std::size_t k = 0; k < 5; ++k)                        // every number and unused byte
            EXPECT_EQ(slice(old_image, 4 + 10 * k + 4, 6), slice(new_image, 4 + 10 * k + 4, 6)) << k;
        EXPECT_EQ(slice(old_image, 54, 7), slice(new_image, 54, 7)); // the gap
        EXPECT_EQ(slice(new_image, new_image.size() - 7, 7), support::bytes_of("TRAILER"));
    };
    std::vector<std::pair<std::uint16_t, Bytes>> many;
    for (std::uint16_t k = 0; k < 101; ++k)
        many.emplace_back(static_cast<std::uint16_t>(1000 + k), at(k, 3 + k % 7));

    // Chunks: bytes before the first, a stored one, two packed ones, junk after the last.
    const Bytes stored = support::concat(support::bytes_of("hcg4"), at(300, 40));
    const Bytes packed1 = support::runlz_pack(at(0, 100));
    const Bytes packed2 = support::runlz_pack(Bytes(300, 'q'));
    const Bytes area =
        support::concat(support::concat(support::bytes_of("PFX"), stored),
                        support::concat(support::concat(packed1, packed2), support::bytes_of("JUNK!")));
    const std::uint32_t o1 = 3 + static_cast<std::uint32_t>(stored.size());
    const std::uint32_t o2 = o1 + static_cast<std::uint32_t>(packed1.size());
    const std::uint32_t o3 = o2 + static_cast<std::uint32_t>(packed2.size());
    const Bytes chunks = support::chunk_archive_with_offsets({3, o1, o2, o3}, area);
    const auto chunks_copied = [&](const Bytes&, const Bytes& after) {
        // The chunk not replaced is there byte for byte, and so is the junk at the end.
        EXPECT_NE(std::search(after.begin(), after.end(), packed2.begin(), packed2.end()), after.end());
        EXPECT_EQ(slice(after, after.size() - 5, 5), support::bytes_of("JUNK!"));
    };

    const Bytes t = tundra_signature;
    const Bytes c = cobalt_signature;
    const UpdateCase cases[] = {
        {.what = "TUNDRA shared bodies, raw",
         .kind = tundra_kind,
         .archive = crafted,
         .files = {{"SHARED1.ZMD", zmd(t, "one of two")},
                   {"BATTLE_01.ZMD", zmd(t, "nine")},
                   {"TWIN.ZMD", zmd(t, "both twins")}},
         .options = {"--raw"},
         .unpack_args = {"raw"},
         .bytes_kept = tundra_directory_kept},
        {.what = "TUNDRA shared bodies, packed",
         .kind = tundra_kind,
         .archive = support::flaglz_pack(crafted),
         .files = {{"SHARED2.ZMD", zmd(t, "the other")}, {"PAD.ZMD", zmd(t, "was the padding")}}},
        {.what = "TUNDRA 40 entries",
         .kind = tundra_kind,
         .archive = support::flaglz_pack(long_directory),
         .files = {{"L0.ZMD", zmd(t, "first, longer than it was")},
                   {"L20.ZMD", zmd(t, "x")},
                   {"L39.ZMD", zmd(t, "last")}}},
        {.what = "TUNDRA zero fill",
         .kind = tundra_kind,
         .archive = zero_fill_archive,
         .files = {{"HEAD.ZMD", zmd(t, "a new head")}},
         .err =
             "tundrapack: warning: TAIL.ZMD: its last 50 bytes lie past the unpacked data and read as zeros; "
             "the archive may be cut short\n"},
        {.what = "COBALT H past the table",
         .kind = cobalt_kind,
         .archive = support::flaglz_pack(cobalt),
         .files = {{"CR00.ZMD", zmd(c, "a longer first song")},
                   {"CR01.ZMD", zmd(c, "was empty")},
                   {"CR03.ZMD", c}},
         .bytes_kept = cobalt_header_kept},
        {.what = "COBALT 101 songs",
         .kind = cobalt_kind,
         .archive = support::flaglz_pack(support::cobalt_image(many)),
         .files = {{"CR100.ZMD", zmd(c, "the hundredth")}, {"CR10.ZMD", zmd(c, "ten")}}},
        {.what = "chunks, stored for packed and packed for stored",
         .kind = holm_kind,
         .archive = chunks,
         .files = {{"000.DAT", at(10, 90)},
                   {"001.DAT", support::concat(support::bytes_of("CCG4"), at(0, 70000 % 300))}},
         .bytes_kept = chunks_copied},
    };
    for (const UpdateCase& u : cases)
        check_update(u);
}

TEST(Update, KeepsTheModeAndWritesWhereItIsTold) {
    const Bytes one = support::concat(tundra_signature, {1});
    support::TestScratch dir;
    const std::string song = dir.input("ONE.ZMD", one);
#ifndef _WIN32
    // A private archive stays private, created or updated.
    support::write_file(dir.work / "P.DAT", {});
    std::filesystem::permissions(dir.work / "P.DAT",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(support::run_tool(tundrapack, {"-f", "P.DAT", song}, dir.work).status, 0);
    const std::string two = dir.input("ONE.ZMD", support::concat(tundra_signature, {2, 2}));
    EXPECT_EQ(support::run_tool(tundrapack, {"-u", "P.DAT", two}, dir.work).status, 0);
    EXPECT_EQ(std::filesystem::status(dir.work / "P.DAT").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#else
    EXPECT_EQ(support::run_tool(tundrapack, {"P.DAT", song}, dir.work).status, 0);
    dir.input("ONE.ZMD", support::concat(tundra_signature, {2, 2}));
#endif
    // -o writes the update elsewhere and leaves the archive as it was.
    const Bytes kept = support::read_file(dir.work / "P.DAT");
    const std::string three = dir.input("ONE.ZMD", support::concat(tundra_signature, {3, 3, 3}));
    EXPECT_EQ(support::run_tool(tundrapack, {"--update", "--output=Q.DAT", "P.DAT", three}, dir.work).status,
              0);
    EXPECT_EQ(support::read_file(dir.work / "P.DAT"), kept);
    auto back = support::run_tool(TUNDRAUNPACK_EXE, {"-C", "q", "Q.DAT"}, dir.work);
    EXPECT_EQ(support::read_file(dir.work / "q" / "ONE.ZMD"), support::concat(tundra_signature, {3, 3, 3}));

    // "-" is standard output, for an archive made and for one updated from standard input.
    const auto piped = support::run_tool(holmpack, {"-", dir.input("000.DAT", Bytes(1000, 'h'))}, dir.work);
    ASSERT_EQ(piped.status, 0) << piped.err;
    const auto updated = support::run_tool(holmpack, {"-u", "-", dir.input("000.DAT", Bytes(5, 'i'))},
                                           dir.work, {.input = support::bytes_of(piped.out)});
    ASSERT_EQ(updated.status, 0) << updated.err;
    back = support::run_tool(HOLMUNPACK_EXE, {"-C", "h", "-"}, dir.work,
                             {.input = support::bytes_of(updated.out)});
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(support::read_file(dir.work / "h" / "000.DAT"), Bytes(5, 'i'));
}

// What -f lifts, and what an archive reached through a link or owned by
// someone else keeps.
TEST(Update, ReplacesOnlyWhatItIsAskedToAndKeepsLinksAndOwners) {
    const auto song = [](std::uint8_t k) { return support::concat(tundra_signature, Bytes(3, k)); };
    const auto songs_of = [](const std::filesystem::path& work, const std::string& archive) {
        return support::run_tool(TUNDRAUNPACK_EXE, {"-C", "x", archive}, work).status == 0
                   ? support::files_in(work / "x")
                   : std::map<std::string, Bytes>{};
    };
    support::TestScratch dir;
    const std::string a1 = dir.input("A.ZMD", song(1));
    ASSERT_EQ(support::run_tool(tundrapack, {"D.DAT", a1}, dir.work).status, 0);
    // -f replaces an existing archive with a new one.
    const std::string a2 = dir.input("A.ZMD", song(2));
    EXPECT_EQ(support::run_tool(tundrapack, {"-f", "D.DAT", a2}, dir.work).status, 0);
    EXPECT_EQ(songs_of(dir.work, "D.DAT")["A.ZMD"], song(2));
    // "--" ends the options: a file after the archive may be named like one.
    support::write_file(dir.work / "-o", song(3));
    const auto dashed = support::run_tool(tundrapack, {"--", "N.DAT", "-o"}, dir.work);
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_EQ(songs_of(dir.work, "N.DAT")["-o.ZMD"], song(3));
#ifndef _WIN32
    namespace fs = std::filesystem;
    const fs::path archive = dir.work / "D.DAT";
    // A write-protected archive is updated only with -f, and stays write-protected.
    fs::permissions(archive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Bytes before = support::read_file(archive);
    const std::string a4 = dir.input("A.ZMD", song(4));
    auto run = support::run_tool(tundrapack, {"-u", "D.DAT", a4}, dir.work);
    EXPECT_EQ(run.err, "tundrapack: error: D.DAT: is write-protected (replace it anyway with -f)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(support::read_file(archive), before);
    run = support::run_tool(tundrapack, {"-u", "-f", "D.DAT", a4}, dir.work);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(songs_of(dir.work, "D.DAT")["A.ZMD"], song(4));
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write);

    // Through a link, the file it leads to is updated and the link stays a link.
    fs::create_directory(dir.work / "game");
    fs::rename(archive, dir.work / "game" / "MUSIC.DAT");
    fs::create_symlink("game/MUSIC.DAT", archive);
    const std::string a5 = dir.input("A.ZMD", song(5));
    run = support::run_tool(tundrapack, {"--update", "D.DAT", a5}, dir.work);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(archive));
    EXPECT_EQ(songs_of(dir.work, "game/MUSIC.DAT")["A.ZMD"], song(5));
    EXPECT_EQ(support::files_in(dir.work / "game").size(), 1u); // no temporary left beside it

    // Run by root on another user's archive, the archive stays that user's.
    if (geteuid() == 0) {
        const fs::path other = dir.work / "game" / "MUSIC.DAT";
        ASSERT_EQ(chown(other.c_str(), 4321, 4322), 0);
        const std::string a6 = dir.input("A.ZMD", song(6));
        run = support::run_tool(tundrapack, {"--update", "game/MUSIC.DAT", a6}, dir.work);
        EXPECT_EQ(run.status, 0) << run.err;
        struct stat info {};
        ASSERT_EQ(stat(other.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4322u);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(songs_of(dir.work, "game/MUSIC.DAT")["A.ZMD"], song(6));
    } else {
        // Not root: the archive in another of the user's groups stays in it.
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
        groups.resize(
            static_cast<std::size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
        const auto other = std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != getegid(); });
        if (other == groups.end())
            GTEST_SKIP() << "the user is in no group but its own: the group can't be tried";
        const fs::path archive_file = dir.work / "game" / "MUSIC.DAT";
        ASSERT_EQ(chown(archive_file.c_str(), static_cast<uid_t>(-1), *other), 0);
        run = support::run_tool(tundrapack, {"--update", "game/MUSIC.DAT", dir.input("A.ZMD", song(6))},
                                dir.work);
        EXPECT_EQ(run.status, 0) << run.err;
        struct stat info {};
        ASSERT_EQ(stat(archive_file.c_str(), &info), 0);
        EXPECT_EQ(info.st_gid, *other);
    }
#endif
}

#ifdef __linux__
// The disk promises as the system calls show them: the archive is written
// unnamed in its own folder, flushed before it gets a name, moved (or, for
// a new one, linked) onto its name, and then the folder is flushed too; for
// a new archive, an update, and an update through a link.
TEST(Packers, WriteTheArchiveToTheDiskInOrder) {
    std::string strace;
    if (FILE* which = popen("command -v strace", "r")) {
        char path[512] = {};
        if (std::fgets(path, sizeof path, which)) strace = path;
        pclose(which);
    }
    while (!strace.empty() && (strace.back() == '\n' || strace.back() == '\r'))
        strace.pop_back();
    if (strace.empty())
        GTEST_SKIP() << "no strace here: the order of the archive's system calls can't be seen";
    support::TestScratch dir;
    std::filesystem::create_directory(dir.work / "out");
    const std::string song = dir.input("A.ZMD", support::concat(tundra_signature, {1, 2, 3}));
    std::filesystem::create_symlink("out/N.DAT", dir.work / "L.DAT");
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* final_call; // how the name is taken
    } rows[] = {
        {"a new archive", {"out/N.DAT", song}, "link("},
        // An update exchanges the new file with the old one in one step, then looks at what came out.
        {"an update", {"--update", "out/N.DAT", song}, "RENAME_EXCHANGE"},
        {"an update through a link", {"--update", "L.DAT", song}, "RENAME_EXCHANGE"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string trace = (dir.work / "trace.txt").string();
        // A sanitizer build's leak check can't run under ptrace, and is not what is looked at here.
        std::vector<std::string> args = {
            "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0",
            "-o", trace, "-e", "trace=openat,fsync,fdatasync,linkat,link,rename,renameat,renameat2"};
        args.push_back(tundrapack);
        args.insert(args.end(), row.args.begin(), row.args.end());
        const auto run = support::run_tool(strace, args, dir.work);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> calls;
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        std::filesystem::remove(trace);
        const auto find = [&](std::size_t from, const std::function<bool(const std::string&)>& is) {
            for (std::size_t k = from; k < calls.size(); ++k)
                if (is(calls[k])) return k;
            return calls.size();
        };
        const auto has = [](const std::string& line, std::initializer_list<const char*> parts) {
            return std::all_of(parts.begin(), parts.end(),
                               [&](const char* p) { return line.find(p) != std::string::npos; });
        };
        const auto fd_of = [](const std::string& line) { return line.substr(line.rfind("= ") + 2); };
        const std::size_t unnamed = find(0, [&](const std::string& l) {
            return has(l, {"out\"", "O_TMPFILE"});
        });
        ASSERT_LT(unnamed, calls.size()) << "no unnamed temporary in out/";
        const std::string fd = fd_of(calls[unnamed]);
        const std::size_t flushed =
            find(unnamed, [&](const std::string& l) { return has(l, {("fsync(" + fd + ")").c_str()}); });
        // Named by its descriptor, or through /proc where the system asks that.
        const std::size_t named = find(unnamed, [&](const std::string& l) {
            return (has(l, {"linkat(", ("/proc/self/fd/" + fd).c_str(), "out/.N.DAT."}) ||
                    has(l, {("linkat(" + fd + ", \"\"").c_str(), "out/.N.DAT.", "AT_EMPTY_PATH"})) &&
                   l.find("= -1") == std::string::npos;
        });
        const std::size_t taken = find(named, [&](const std::string& l) {
            return l.find(row.final_call) != std::string::npos && has(l, {"out/.N.DAT.", "out/N.DAT\""});
        });
        const std::size_t folder = find(taken, [&](const std::string& l) {
            return has(l, {"out\"", "O_DIRECTORY"});
        });
        ASSERT_LT(folder, calls.size()) << "the folder is never opened after the name is taken";
        const std::size_t folder_flushed = find(folder, [&](const std::string& l) {
            return has(l, {("fsync(" + fd_of(calls[folder]) + ")").c_str()});
        });
        EXPECT_LT(flushed, named) << "flushed before it is named";
        EXPECT_LT(named, taken);
        EXPECT_LT(taken, folder);
        EXPECT_LT(folder_flushed, calls.size()) << "the folder is flushed after the name is taken";
        EXPECT_TRUE(std::filesystem::is_symlink(dir.work / "L.DAT"));
    }
}

// Nothing that appears at the archive's name while a packer runs is
// replaced: a file made there during a build stays, and so does one moved
// onto an archive while it is updated. The windows are certain: the build
// reads its song from a FIFO the test holds open while it makes the file,
// and the update's archive is replaced the moment the packer has closed it
// (inotify), long before an encode of its songs ends.
TEST(Packers, ReplaceNothingThatAppearedMeanwhile) {
    support::TestScratch dir;
    const Bytes body = support::random_letters(400000, 7, 12);
    const std::filesystem::path fifo = dir.in / "SLOW.ZMD";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread feed([&] {
        std::ofstream out(fifo, std::ios::binary); // opens once the packer does
        out.write(reinterpret_cast<const char*>(tundra_signature.data()), 7);
        support::write_file(dir.work / "NEW.DAT", support::bytes_of("mine"));
        out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    });
    auto run = support::run_tool(tundrapack, {"NEW.DAT", fifo.string()}, dir.work);
    feed.join();
    EXPECT_EQ(run.err,
              "tundrapack: error: NEW.DAT: appeared while the archive was written (replace it with -f)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(support::files_in(dir.work),
              (std::map<std::string, Bytes>{{"NEW.DAT", support::bytes_of("mine")}}));

    const std::string song = dir.input("A.ZMD", support::concat(tundra_signature, body));
    const std::string replacement = dir.input("A.ZMD", support::concat(tundra_signature, {3, 3, 3}));
    const Bytes other = support::bytes_of("another file");
    // Another file moved onto the name, or the archive grown in place, while it is packed.
    for (const bool moved : {true, false}) {
        SCOPED_TRACE(moved ? "moved onto the name" : "appended to in place");
        std::filesystem::remove(dir.work / "MUSIC.DAT");
        run = support::run_tool(
            tundrapack, {"MUSIC.DAT", dir.input("A.ZMD", support::concat(tundra_signature, body))}, dir.work);
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes archive = support::read_file(dir.work / "MUSIC.DAT");
        support::write_file(dir.work / "other", other);
        // The archive is looked at first (is it a song?), then the files are
        // read, then the archive: the close of the archive after the file's is
        // the one that ends its read.
        support::write_file(replacement, support::concat(tundra_signature, {3, 3, 3}));
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        const int archive_watch =
            inotify_add_watch(watch, (dir.work / "MUSIC.DAT").c_str(), IN_CLOSE_NOWRITE);
        const int file_watch = inotify_add_watch(watch, replacement.c_str(), IN_CLOSE_NOWRITE);
        ASSERT_GE(archive_watch, 0);
        ASSERT_GE(file_watch, 0);
        std::thread replace([&] {
            bool file_read = false;
            alignas(inotify_event) char events[4096];
            for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;)
                for (char* at = events; at < events + got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(at);
                    if (event->wd == file_watch) file_read = true;
                    if (event->wd == archive_watch && file_read) {
                        if (moved) {
                            std::filesystem::rename(dir.work / "other", dir.work / "MUSIC.DAT");
                        } else {
                            std::ofstream grow(dir.work / "MUSIC.DAT", std::ios::binary | std::ios::app);
                            grow << "more";
                        }
                        return;
                    }
                    at += sizeof(inotify_event) + event->len;
                }
        });
        run = support::run_tool(tundrapack, {"--update", "-f", "MUSIC.DAT", replacement}, dir.work);
        replace.join();
        close(watch);
        EXPECT_EQ(run.err, "tundrapack: error: MUSIC.DAT: changed while it was updated; nothing written\n");
        EXPECT_EQ(run.status, 1);
        const Bytes kept = moved ? other : support::concat(archive, support::bytes_of("more"));
        std::map<std::string, Bytes> expected = {{"MUSIC.DAT", kept}, {"NEW.DAT", support::bytes_of("mine")}};
        if (!moved) expected["other"] = other;
        EXPECT_EQ(support::files_in(dir.work), expected);
        std::filesystem::remove(dir.work / "other");
    }
}

// Two updates of one archive at once: the second waits for the first and
// puts its file back into what the first wrote, so both changes are kept.
TEST(Packers, UpdateOneArchiveOneAtATime) {
    support::TestScratch dir;
    std::vector<std::string> chunks;
    for (int k = 0; k < 4; ++k)
        chunks.push_back(dir.input("c" + std::to_string(k), support::random_letters(60000, unsigned(k), 9)));
    std::vector<std::string> build = {"G.ARC"};
    build.insert(build.end(), chunks.begin(), chunks.end());
    for (int round = 0; round < 10; ++round) {
        std::filesystem::remove(dir.work / "G.ARC");
        ASSERT_EQ(support::run_tool(holmpack, build, dir.work).status, 0);
        const std::string a =
            dir.input("001.DAT", support::bytes_of("first change " + std::to_string(round)));
        std::filesystem::create_directories(dir.in / "b");
        const std::string b =
            dir.input("b/002.DAT", support::bytes_of("second change " + std::to_string(round)));
        support::ToolRun first;
        support::ToolRun second;
        std::thread one([&] { first = support::run_tool(holmpack, {"--update", "G.ARC", a}, dir.work); });
        std::thread two([&] { second = support::run_tool(holmpack, {"--update", "G.ARC", b}, dir.work); });
        one.join();
        two.join();
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(second.status, 0) << second.err;
        const support::ToolRun listed = support::run_tool(HOLMUNPACK_EXE, {"-C", "x", "G.ARC"}, dir.work);
        ASSERT_EQ(listed.status, 0);
        const std::map<std::string, Bytes> files = support::files_in(dir.work / "x");
        EXPECT_EQ(files.at("001.DAT"), support::read_file(a)) << "round " << round;
        EXPECT_EQ(files.at("002.DAT"), support::read_file(b)) << "round " << round;
        std::filesystem::remove_all(dir.work / "x");
    }
}
#endif

#ifndef _WIN32
// On a terminal: an archive is never written to it, and a pack that runs
// past a second shows its progress on standard error and erases it at the
// end, or when a stop signal ends the pack. The song comes through a FIFO
// that is fed only after a second, so the line shows whatever the speed.
TEST(Packers, OnATerminal) {
    support::TestScratch dir;
    const std::string song = dir.input("A.ZMD", support::concat(tundra_signature, {1, 2, 3}));
    support::RunOptions on_terminal;
    on_terminal.terminal = true;
    auto run = support::run_tool(tundrapack, {"-", song}, dir.work, on_terminal);
    EXPECT_EQ(run.out, "tundrapack: error: -: won't write an archive to a terminal\n");
    EXPECT_EQ(run.status, 1);

    if (!support::tool_wrapper().empty()) GTEST_SKIP() << "a 16 MiB pack: not under ARCHUNPACK_TOOL_WRAPPER";
    const Bytes body = support::random_letters(16u << 20, 3, 12);
    for (const int stop : {0, SIGINT}) {
        SCOPED_TRACE(stop);
        const std::filesystem::path fifo = dir.in / ("SLOW" + std::to_string(stop) + ".ZMD");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread feed([&] {
            std::ofstream out(fifo, std::ios::binary); // opens once the packer does
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            out.write(reinterpret_cast<const char*>(tundra_signature.data()), 7);
            out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
        });
        support::RunOptions options = on_terminal;
        if (stop != 0) {
            options.stop_signal = stop;
            options.stop_after = "tundrapack: searched ";
        }
        const std::string archive = "out" + std::to_string(stop) + ".arc";
        run = support::run_tool(tundrapack, {archive, fifo.string()}, dir.work, options);
        feed.join();
        EXPECT_EQ(run.status, stop == 0 ? 0 : 128 + stop) << run.out;
        const std::size_t line = run.out.find("\rtundrapack: searched ");
        ASSERT_NE(line, std::string::npos) << run.out;
        // The terminal's last line as it shows: every carriage return takes the
        // cursor back, so the line must end blank with the cursor at its start.
        std::string shown;
        std::size_t cursor = 0;
        for (const char c :
             run.out.substr(run.out.rfind('\n') == std::string::npos ? 0 : run.out.rfind('\n') + 1)) {
            if (c == '\r') {
                cursor = 0;
                continue;
            }
            if (cursor < shown.size())
                shown[cursor] = c;
            else
                shown.push_back(c);
            ++cursor;
        }
        EXPECT_EQ(shown.find_first_not_of(' '), std::string::npos) << shown;
        EXPECT_EQ(cursor, 0u);
        EXPECT_EQ(std::filesystem::exists(dir.work / archive), stop == 0);
        EXPECT_EQ(support::files_in(dir.work).size(), 1u); // out0.arc, and no temporary file
    }
}
#endif

// -T: the files a list names, after the command line's, pack exactly as the
// same names on the command line do: the archive's bytes, the messages and
// the status, in a build and in an update, from a file or standard input,
// one a line or NUL-ended. Then the lists a packer can't use.
TEST(Packers, TakeTheFilesNamedInAList) {
    const std::vector<File> tundra_songs = songs(3, tundra_signature);
    const std::vector<File> cobalt_songs = songs(3, cobalt_signature);
    const std::vector<File> chunks = {{"000.DAT", Bytes(300, 'c')},
                                      {"001.DAT", support::bytes_of("hcg4 kept")}};
    struct Row {
        std::string what;
        const std::string& packer;
        std::vector<File> files;        // written to in/new/, given in this order
        std::size_t on_line = 0;        // how many of them go on the command line; the list names the rest
        std::vector<File> members = {}; // with these, an archive of them is built first and updated
        std::vector<std::string> options = {};
        bool null = false;  // the list's names end in NUL bytes, with --null
        bool piped = false; // -T -
        int status = 0;
    };
    const Row rows[] = {
        {.what = "a TUNDRA build after a name on the command line",
         .packer = tundrapack,
         .files = tundra_songs,
         .on_line = 1},
        {.what = "a COBALT build with a number for every file",
         .packer = cobaltpack,
         .files = cobalt_songs,
         .options = {"--numbers", "9,1,4"},
         .null = true},
        {.what = "a chunk build from standard input", .packer = holmpack, .files = chunks, .piped = true},
        {.what = "a TUNDRA update",
         .packer = tundrapack,
         .files = {{"S1.ZMD", zmd(tundra_signature, "new")}},
         .members = tundra_songs,
         .null = true,
         .piped = true},
        {.what = "a COBALT update",
         .packer = cobaltpack,
         .files = {{"CR02.ZMD", zmd(cobalt_signature, "new")}},
         .members = cobalt_songs},
        {.what = "a chunk update",
         .packer = holmpack,
         .files = {{"001.DAT", Bytes(9, 'n')}},
         .members = chunks,
         .null = true},
        {.what = "the refusal of a listed file",
         .packer = tundrapack,
         .files = {tundra_songs[0], {"B.ZMD", Bytes{1}}},
         .on_line = 1,
         .status = 1},
        {.what = "a listed file no member is written as",
         .packer = holmpack,
         .files = {{"007.DAT", Bytes{1}}},
         .members = chunks,
         .piped = true,
         .status = 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        support::TestScratch dir;
        std::filesystem::create_directory(dir.in / "new");
        std::filesystem::create_directory(dir.in / "old");
        std::vector<std::string> paths;
        for (const File& f : row.files)
            paths.push_back(dir.input("new/" + f.name, f.bytes));
        const auto run = [&](const std::string& folder, bool listed) {
            const std::filesystem::path work = dir.work / folder;
            std::filesystem::create_directory(work);
            std::vector<std::string> args = row.options;
            if (!row.members.empty()) {
                std::vector<std::string> build = {"A.ARC"};
                for (const File& f : row.members)
                    build.push_back(dir.input("old/" + f.name, f.bytes));
                EXPECT_EQ(support::run_tool(row.packer, build, work).status, 0);
                args.push_back("--update");
            }
            // An empty name first, which is skipped.
            std::string list(1, row.null ? '\0' : '\n');
            for (std::size_t k = row.on_line; k < paths.size(); ++k)
                list += paths[k] + (row.null ? '\0' : '\n');
            support::RunOptions options;
            if (listed) {
                args.insert(args.end(),
                            {"-T", row.piped ? "-" : dir.input(folder + ".list", support::bytes_of(list))});
                if (row.null) args.push_back("--null");
                if (row.piped) options.input = support::bytes_of(list);
            }
            args.push_back("A.ARC");
            args.insert(args.end(), paths.begin(),
                        paths.begin() + static_cast<std::ptrdiff_t>(listed ? row.on_line : paths.size()));
            const support::ToolRun ran = support::run_tool(row.packer, args, work, options);
            return std::pair(ran, support::files_in(work));
        };
        const auto [plain, plain_files] = run("plain", false);
        const auto [listed, listed_files] = run("listed", true);
        EXPECT_EQ(plain.status, row.status) << plain.err;
        EXPECT_EQ(plain_files.count("A.ARC"), row.status == 0 || !row.members.empty() ? 1u : 0u);
        EXPECT_EQ(listed.status, plain.status);
        EXPECT_EQ(listed.err, plain.err);
        EXPECT_EQ(listed.out, "");
        EXPECT_EQ(listed_files, plain_files);
        EXPECT_TRUE(dir.outside_untouched());
    }

    // The mistakes: each says what it is on standard error, status 1, and writes nothing.
    struct Mistake {
        std::string what;
        const std::string& packer;
        std::vector<std::string> args; // "IN/" is the in/ folder, which holds `one` (a chunk) and `list`
        std::string list;              // in/list's bytes, and standard input's
        std::string err;               // "IN/" as in `args`
        bool usage = false;            // the usage lines follow it
    };
    const Mistake mistakes[] = {
        {"--null without -T",
         holmpack,
         {"--null", "A.ARC", "IN/one"},
         "",
         "holmpack: error: --null goes with -T\n",
         true},
        {"the names and the archive to update both from standard input",
         tundrapack,
         {"-u", "-T", "-", "-"},
         "A.ZMD\n",
         "tundrapack: error: -T - and the archive - can't both be read from standard input\n",
         true},
        {"the names and a file both from standard input",
         holmpack,
         {"-T", "-", "A.ARC"},
         "IN/one\n-\n",
         "holmpack: error: -T - and the file - can't both be read from standard input\n",
         true},
        {"a list that can't be read",
         cobaltpack,
         {"-T", "IN/missing", "A.ARC"},
         "",
         "cobaltpack: error: IN/missing: can't read the names (No such file or directory)\n"},
        {"NUL-ended names without --null",
         holmpack,
         {"-T", "-", "A.ARC"},
         std::string("IN/one\0IN/one\0", 14),
         "holmpack: error: -: line 1 holds a NUL byte (names ended by NUL bytes need --null)\n"},
        // Each line is a name as it is: a CR before the line end is part of it.
        {"a CR LF line",
         holmpack,
         {"-T", "IN/list", "A.ARC"},
         "IN/one\r\n",
#ifdef _WIN32
         // Windows refuses a CR in a name before it looks for the file.
         "holmpack: error: IN/one?: can't read (Invalid argument)\n"},
#else
         "holmpack: error: IN/one?: can't read (No such file or directory)\n"},
#endif
    };
    for (const Mistake& m : mistakes) {
        SCOPED_TRACE(m.what);
        support::TestScratch dir;
        const auto in = [&](std::string text) {
            const std::string folder = (dir.in / "").string();
            for (std::size_t at = 0; (at = text.find("IN/", at)) != std::string::npos; at += folder.size())
                text.replace(at, 3, folder);
            return text;
        };
        dir.input("one", Bytes{1});
        dir.input("list", support::bytes_of(in(m.list)));
        std::vector<std::string> args;
        for (const std::string& arg : m.args)
            args.push_back(in(arg));
        const std::string usage = m.usage ? support::run_tool(m.packer, {}, dir.work).err : "";
        support::RunOptions options;
        options.input = support::bytes_of(in(m.list));
        const auto run = support::run_tool(m.packer, args, dir.work, options);
        EXPECT_EQ(run.err, support::console_text(in(m.err)) + usage);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(support::files_in(dir.work).empty());
    }
}
