#include "archives.hpp"
#include "e2e.hpp"

#include <gtest/gtest.h>

#include <cstdio>

using support::Bytes;
using support::concat;

namespace {

const std::string exe = HOLMUNPACK_EXE;
// "アーカイブが壊れています\n" in Shift-JIS: the archive is damaged.
const std::string damaged =
    "\x83\x41\x81\x5B\x83\x4A\x83\x43\x83\x75\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\n";

Bytes text(const char* s) {
    return support::bytes_of(s);
}

std::string dat(unsigned k) {
    char name[16];
    std::snprintf(name, sizeof name, "%03u.DAT", k);
    return name;
}

} // namespace

TEST(HolmUnpack, Archives) {
    const Bytes song = text("a packed chunk, a packed chunk, a packed chunk!");
    const Bytes stored_a = text("hcg4 stored as it is");
    const Bytes stored_b = text("CCG4\x01\x02\x03");
    const Bytes upper = text("HCG4 is not a signature");
    const Bytes mixed = support::chunk_archive({stored_a, support::runlz_pack(song), stored_b, upper});
    const std::map<std::string, Bytes> mixed_files = {
        {"000.DAT", stored_a}, {"001.DAT", song}, {"002.DAT", stored_b}, {"003.DAT", {}}};

    // Chunks of 0 to 3 bytes match no signature and decode to nothing.
    const Bytes tiny = support::chunk_archive_with_offsets({0, 5, 5, 6, 8, 11}, text("hcg4Xabcdef"));

    Bytes big_stored = text("CCG4");
    while (big_stored.size() < 100000)
        big_stored.push_back(static_cast<std::uint8_t>(big_stored.size() * 7));
    const Bytes big_packed = support::runlz_pack(Bytes(70000, 'z'));

    // 256 non-zero offsets: the index has no terminating 0 inside its 1024 bytes.
    std::vector<std::uint32_t> endless;
    for (std::uint32_t k = 0; k < 256; ++k)
        endless.push_back(k + 1);
    std::map<std::string, Bytes> endless_files;
    for (unsigned k = 0; k < 255; ++k)
        endless_files[dat(k)] = {};

    std::vector<support::LzToken> song_literals;
    for (const std::uint8_t b : song)
        song_literals.push_back({1, 0, b});
    const Bytes cut_block = support::runlz_encode(song_literals); // cutting k bytes loses k bytes
    const Bytes cut_stored = text("hcg4 but the file ends");

    const support::ToolCase cases[] = {
        {"stored, packed and case-sensitive signatures", mixed, {}, "", 0, mixed_files},
        {"no chunks", support::chunk_archive_with_offsets({0}, {}), {"ignored"}, "", 0, {}},
        {"first chunk at a non-zero offset",
         support::chunk_archive_with_offsets({3, 7}, text("...hcg4")),
         {},
         "",
         0,
         {{"000.DAT", text("hcg4")}}},
        {"0- to 3-byte chunks",
         tiny,
         {},
         "",
         0,
         {{"000.DAT", text("hcg4X")}, {"001.DAT", {}}, {"002.DAT", {}}, {"003.DAT", {}}, {"004.DAT", {}}}},
        {"size-0 chunk far past the end",
         support::chunk_archive_with_offsets({0xFFFFFFF0, 0xFFFFFFF0}, {}),
         {},
         "",
         0,
         {{"000.DAT", {}}}},
        {"stored chunk over 64 KiB; packed output capped at 64 KiB",
         support::chunk_archive({big_stored, big_packed}),
         {},
         "",
         0,
         {{"000.DAT", big_stored}, {"001.DAT", Bytes(65536, 'z')}}},
        // Damage: what can be written is, then one message, status 1.
        {"file shorter than a header", {0x08, 0x00, 0x01}, {}, damaged, 1, {}},
        {"index block cut short", {0x0A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, {}, damaged, 1, {}},
        {"chunk ending before it starts",
         support::chunk_archive_with_offsets({0, 4, 2, 6}, text("hcg4hcg4")),
         {},
         damaged,
         1,
         {{"000.DAT", text("hcg4")}}},
        {"stored chunk past the end of the file",
         support::chunk_archive_with_offsets({0, 2, 200}, concat(text("ab"), cut_stored)),
         {},
         damaged,
         1,
         {{"000.DAT", {}}, {"001.DAT", cut_stored}}},
        {"packed chunk past the end of the file",
         support::chunk_archive_with_offsets({0, 0xFFFFFFFF}, Bytes(cut_block.begin(), cut_block.end() - 5)),
         {},
         damaged,
         1,
         {{"000.DAT", Bytes(song.begin(), song.end() - 5)}}},
        {"index without a terminating 0",
         support::chunk_archive_with_offsets(endless, Bytes(300, 1)),
         {},
         damaged,
         1,
         endless_files},
    };
    for (const auto& c : cases)
        support::check_tool_case(exe, c);
}

TEST(HolmUnpack, UsageAndUnreadableArchives) {
    support::ScratchDir dir;
    const auto no_arg = support::run_tool(exe, {}, dir.work);
    EXPECT_EQ(no_arg.out, support::console_text("holmunpack.exe [infile]\n\n"));
    EXPECT_EQ(no_arg.status, 0);

    // "%s が存在しません\n": %s does not exist.
    const std::string missing_tail = " \x82\xAA\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1\n";
    const std::string missing = (dir.in / "missing.dat").string();
    const auto gone = support::run_tool(exe, {missing}, dir.work);
    EXPECT_EQ(gone.out, support::console_text(missing + missing_tail));
    EXPECT_EQ(gone.status, 1);
    const auto folder = support::run_tool(exe, {dir.in.string()}, dir.work);
    EXPECT_EQ(folder.out, support::console_text(dir.in.string() + missing_tail));
    EXPECT_EQ(folder.status, 1);

    EXPECT_EQ(no_arg.err + gone.err + folder.err, "");
    EXPECT_TRUE(support::files_in(dir.work).empty());
    EXPECT_TRUE(dir.outside_untouched());
}

TEST(HolmUnpack, WriteFailureIsReportedAndTheWalkGoesOn) {
    support::ScratchDir dir;
    const std::string archive =
        dir.input("a.bin", support::chunk_archive({text("hcg4one"), text("hcg4two")}));
    std::filesystem::create_directory(dir.work / "000.DAT");
    const auto run = support::run_tool(exe, {archive}, dir.work);
    // "%s に書き込めません\n": can't write %s.
    EXPECT_EQ(run.out, support::console_text(
                           "000.DAT \x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1\n"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(support::read_file(dir.work / "001.DAT"), text("hcg4two"));
}
