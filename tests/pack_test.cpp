// The packers, run as programs: every archive they write reads back through
// the extractors as exactly the files that went in, and every refusal names
// the file and the reason and leaves no archive behind.
#include "archives.hpp"
#include "e2e.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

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
    std::string out = "";                      // the packer's stdout ("" when it packs)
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
    EXPECT_EQ(run.out, support::console_text(c.out));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
    if (c.status != 0) {
        EXPECT_TRUE(support::files_in(dir.work).empty()); // no archive, no temporary file
        return round;
    }
    EXPECT_EQ(support::files_in(dir.work).size(), 1u);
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
        {},
        {{"ONE.ZMD", support::concat(tundra_signature, {1})}},
        {{"ABCDEFGH.ZMD", support::concat(tundra_signature, support::bytes_of("at the length limit"))}},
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
        {},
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
    EXPECT_NE(numbered.unpack_out.find(support::console_text("no:7\n")), std::string::npos);
    EXPECT_NE(numbered.unpack_out.find(support::console_text("no:0\n")), std::string::npos);
    EXPECT_NE(numbered.unpack_out.find(support::console_text("no:65534\n")), std::string::npos);
}

TEST(HolmPack, RoundTrips) {
    std::vector<File> many;
    for (unsigned k = 0; k < 254; ++k)
        many.push_back({"f" + std::to_string(k), support::random_letters(k % 50, k, 3)});
    const std::vector<std::vector<File>> lists = {
        {},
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
    const std::string usage = "usage: tundrapack [--raw] <archive> <file>...\n";
    const struct {
        const std::string& packer;
        PackCase c;
        std::string reason; // after "error: in/<first file>: "; "" when c.out says it all
    } cases[] = {
        {tundrapack,
         {.what = "not a ZMD file", .files = {{"X.ZMD", {1, 2, 3}}}, .status = 1},
         "not a ZMD file (no TUNDRA signature)"},
        {tundrapack,
         {.what = "name too long", .files = {{"ABCDEFGHI.ZMD", song}}, .status = 1},
         "name too long (8 bytes at most, less .ZMD)"},
#ifndef _WIN32 // no Windows file system holds such a name
        {tundrapack,
         {.what = "a colon", .files = {{"A:B", song}}, .status = 1},
         "its name holds / \\ : or a control byte"},
#endif
        {tundrapack,
         {.what = "empty song", .files = {{"E.ZMD", tundra_signature}}, .status = 1},
         "an empty song (a size of 0 ends the directory)"},
        {cobaltpack,
         {.what = "not a ZMD file", .files = {{"X", {0x10, 1, 2}}}, .status = 1},
         "not a ZMD file (no COBALT RIVER PLUS signature)"},
        {holmpack,
         {.what = "too big to pack", .files = {{"big", Bytes(65537, 0)}}, .status = 1},
         "too big to pack (65536 bytes at most, and a packed block of 64 KiB)"},
        {holmpack,
         {.what = "incompressible 64 KiB", .files = {{"noise", noise(65536, 5)}}, .status = 1},
         "too big to pack (65536 bytes at most, and a packed block of 64 KiB)"},
        {cobaltpack,
         {.what = "bad numbers",
          .files = {{"A", support::concat(cobalt_signature, {1})}},
          .options = {"--numbers", "65535"},
          .out = "error: --numbers: '65535' is not a song number (0 to 65534)\n",
          .status = 1},
         ""},
        {cobaltpack,
         {.what = "numbers for other files",
          .files = {{"A", support::concat(cobalt_signature, {1})}},
          .options = {"--numbers", "1,2"},
          .out = "error: --numbers: 2 numbers for 1 files\n",
          .status = 1},
         ""},
        {tundrapack,
         {.what = "unknown option",
          .files = {},
          .options = {"-x"},
          .out = "error: unknown option -x\n" + usage,
          .status = 1},
         ""},
    };
    for (const auto& row : cases) {
        const PackCase& c = row.c;
        SCOPED_TRACE(c.what);
        support::TestScratch dir;
        std::vector<std::string> args = c.options;
        args.push_back("out.arc");
        for (const File& f : c.files)
            args.push_back(dir.input(f.name, f.bytes));
        const auto run = support::run_tool(row.packer, args, dir.work);
        const std::string expected =
            row.reason.empty() ? c.out
                               : "error: " + (dir.in / c.files[0].name).string() + ": " + row.reason + "\n";
        EXPECT_EQ(run.out, support::console_text(expected));
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(support::files_in(dir.work).empty()); // no archive, no temporary file
    }

    // 255 chunks, a missing file, and an archive name that is a folder.
    support::TestScratch dir;
    std::vector<std::string> args = {"out.arc"};
    for (unsigned k = 0; k < 255; ++k)
        args.push_back(dir.input("c" + std::to_string(k), {}));
    auto run = support::run_tool(holmpack, args, dir.work);
    EXPECT_EQ(run.out, support::console_text("error: " + (dir.in / "c254").string() +
                                             ": too many chunks (254 at most)\n"));
    const std::string missing = (dir.in / "missing").string();
    run = support::run_tool(tundrapack, {"out.arc", missing}, dir.work);
    EXPECT_EQ(run.out, support::console_text("error: " + missing + ": can't read\n"));
    std::filesystem::create_directory(dir.work / "out.arc");
    run = support::run_tool(holmpack, {"out.arc"}, dir.work);
    EXPECT_EQ(run.out, support::console_text("error: out.arc: can't write\n"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(support::files_in(dir.work),
              (std::map<std::string, Bytes>{{"out.arc", support::not_a_plain_file}}));
}
