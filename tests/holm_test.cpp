/*
 * Runs the holmunpack program on chunk archives built in memory and compares its output, exit
 * status and written files with what each table row expects. The inputs are made first, from
 * stored and packed chunks, hand-placed offsets and data cut on purpose. One table then pairs each
 * archive with its result, and a loop hands the rows to check_tool_case. The intact archives come
 * first with status 0, the damaged ones after them with status 1 and the files that could still be
 * written.
 */
#include "tests/support/archives.hpp"
#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>

#include <cstdio>

using support::Bytes;
using support::concat;

namespace {

const std::string exe = HOLMUNPACK_EXE;
// "アーカイブが壊れています\n" in Shift-JIS: the archive is damaged.
const std::string damaged =
    "\x83\x41\x81\x5B\x83\x4A\x83\x43\x83\x75\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\n";

// Takes a bare pointer, so the literal's length is lost and a zero byte inside it could not be
// told from its end; rows that need zero bytes use brace lists instead.
Bytes text(const char* s) {
    return support::bytes_of(s);
}

// Pads to three digits, so 7 gives 007.DAT. The longest unsigned has ten digits, which with ".DAT"
// and the ending zero makes 15 bytes, within the 16 of name.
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
    // Not signatures: each is read as a packed block, whose header asks for more than the chunk has.
    const Bytes upper = text("HCG4 is not a signature");
    const Bytes digit = text("hcg5 is not one either");
    const Bytes other = text("CCG3 nor is this");
    const Bytes mixed =
        support::chunk_archive({stored_a, support::runlz_pack(song), stored_b, upper, digit, other});
    // A stored chunk comes out whole, signature included, while a packed one comes out decoded.
    // The three lookalikes decode to nothing but still get an empty file each, so the numbering
    // has no gaps and the status stays 0.
    const std::map<std::string, Bytes> mixed_files = {{"000.DAT", stored_a}, {"001.DAT", song},
                                                      {"002.DAT", stored_b}, {"003.DAT", {}},
                                                      {"004.DAT", {}},       {"005.DAT", {}}};

    // Chunks of 0 to 3 bytes match no signature and decode to nothing.
    const Bytes tiny = support::chunk_archive_with_offsets({0, 5, 5, 6, 8, 11}, text("hcg4Xabcdef"));

    // The byte at index i is i * 7 cut to 8 bits (28 at index 4), so lost or shifted data would
    // show. At 100000 bytes the chunk is well past 65536, the cap that applies to packed output.
    Bytes big_stored = text("CCG4");
    while (big_stored.size() < 100000)
        big_stored.push_back(static_cast<std::uint8_t>(big_stored.size() * 7));
    // Asks for 70000 bytes of output where 65536 are expected, so the last 4464 are dropped
    // without counting as damage.
    const Bytes big_packed = support::runlz_pack(Bytes(70000, 'z'));

    // 256 non-zero offsets: the index has no terminating 0 inside its 1024 bytes.
    std::vector<std::uint32_t> endless;
    // Starts at 1 because a 0 would end the index. The 256 offsets of 4 bytes fill the 1024 bytes
    // exactly and bound 255 chunks of one byte each.
    for (std::uint32_t k = 0; k < 256; ++k)
        endless.push_back(k + 1);
    std::map<std::string, Bytes> endless_files;
    for (unsigned k = 0; k < 255; ++k)
        endless_files[dat(k)] = {};

    std::vector<support::LzToken> song_literals;
    // One token per byte of song, so the end of the block matches the end of the song: the row
    // that cuts 5 bytes off the block expects the song less its last 5.
    for (const std::uint8_t b : song)
        song_literals.push_back({1, 0, b});
    const Bytes cut_block = support::runlz_block_of(song_literals); // cutting k bytes loses k bytes
    const Bytes cut_stored = text("hcg4 but the file ends");

    // Neighbouring offsets bound a chunk, so n offsets give n - 1 files and {0} gives none. With
    // {0, 4, 2, 6} the first chunk is written, then 4 to 2 runs backwards and the walk stops,
    // leaving 2 to 6 unwritten. With {0, 2, 200} over 24 bytes, the second chunk starts at 2 and
    // is written as far as the data goes.
    const support::ToolCase cases[] = {
        {.what = "stored, packed and case-sensitive signatures",
         .archive = mixed,
         .out = "",
         .status = 0,
         .files = mixed_files},
        {.what = "no chunks",
         .archive = support::chunk_archive_with_offsets({0}, {}),
         .extra_args = {"ignored"},
         .out = "",
         .status = 0,
         .files = {},
         .err = "holmunpack: warning: ignored is not read: the chunks go into the current folder (-C ignored "
                "writes "
                "them there)\n",
         .noted = true},
        {.what = "first chunk at a non-zero offset",
         .archive = support::chunk_archive_with_offsets({3, 7}, text("...hcg4")),
         .out = "",
         .status = 0,
         .files = {{"000.DAT", text("hcg4")}}},
        {.what = "0- to 3-byte chunks",
         .archive = tiny,
         .out = "",
         .status = 0,
         .files = {{"000.DAT", text("hcg4X")},
                   {"001.DAT", {}},
                   {"002.DAT", {}},
                   {"003.DAT", {}},
                   {"004.DAT", {}}}},
        {.what = "size-0 chunk far past the end",
         .archive = support::chunk_archive_with_offsets({0xFFFFFFF0, 0xFFFFFFF0}, {}),
         .out = "",
         .status = 0,
         .files = {{"000.DAT", {}}}},
        {.what = "stored chunk over 64 KiB; packed output capped at 64 KiB",
         .archive = support::chunk_archive({big_stored, big_packed}),
         .out = "",
         .status = 0,
         .files = {{"000.DAT", big_stored}, {"001.DAT", Bytes(65536, 'z')}}},
        // Damage: what can be written is, then one message, status 1.
        {.what = "file shorter than a header",
         .archive = {0x08, 0x00, 0x01},
         .out = damaged,
         .status = 1,
         .files = {},
         .noted = true},
        {.what = "index block cut short",
         .archive = {0x0A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
         .out = damaged,
         .status = 1,
         .files = {},
         .noted = true},
        {.what = "chunk ending before it starts",
         .archive = support::chunk_archive_with_offsets({0, 4, 2, 6}, text("hcg4hcg4")),
         .out = damaged,
         .status = 1,
         .files = {{"000.DAT", text("hcg4")}},
         .noted = true},
        {.what = "stored chunk past the end of the file",
         .archive = support::chunk_archive_with_offsets({0, 2, 200}, concat(text("ab"), cut_stored)),
         .out = damaged,
         .status = 1,
         .files = {{"000.DAT", {}}, {"001.DAT", cut_stored}},
         .noted = true},
        {.what = "packed chunk past the end of the file",
         .archive = support::chunk_archive_with_offsets({0, 0xFFFFFFFF},
                                                        Bytes(cut_block.begin(), cut_block.end() - 5)),
         .out = damaged,
         .status = 1,
         .files = {{"000.DAT", Bytes(song.begin(), song.end() - 5)}},
         .noted = true},
        {.what = "index without a terminating 0",
         .archive = support::chunk_archive_with_offsets(endless, Bytes(300, 1)),
         .out = damaged,
         .status = 1,
         .files = endless_files,
         .noted = true},
    };
    for (const auto& c : cases)
        support::check_tool_case(exe, c);
}
