#include "tests/support/archives.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/reference.hpp"
#include "tundraunpack/tundra_format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#ifdef _WIN32
#include <windows.h>
#endif

using support::Bytes;
using support::concat;

namespace {

const std::string exe = TUNDRAUNPACK_EXE;
const std::string banner = "TUNDRA 68K decompress tool (May 23 2009) ripkit\n";
const Bytes signature = {0x10, 'Z', 'm', 'u', 'S', 'i', 'C'};
constexpr int damaged_status = 253;

// The file expected for a body: the archive stores bodies without the signature, and the extractor
// puts it in front.
Bytes zmd(const Bytes& body) {
    return concat(signature, body);
}

// `offset` is the position in the image, not the directory's field, which counts from 0x240. A
// song with field 0 and size 300 is therefore printed as "ofs:240 size:300".
std::string line(std::uint32_t offset, std::int32_t size, const std::string& name) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "ofs:%x size:%d name:%s\n", offset, size, name.c_str());
    return buf;
}

// The same size and seed have to give the same bytes each time, since tests call this once to make
// a body and again to check it.
Bytes pattern(std::size_t size, unsigned seed) {
    return support::random_letters(size, seed, 7);
}

// A stream of literals only: its length depends on nothing but the image's.
Bytes literal_stream(const Bytes& image) {
    // One token per image byte, with no matches, so changing a byte's value never changes the
    // stream's length. past_data below depends on that.
    std::vector<support::FlagLzToken> tokens;
    for (const std::uint8_t b : image)
        tokens.push_back({support::FlagLzForm::literal, 1, 0, b});
    return support::flaglz_stream_of(tokens);
}

} // namespace

TEST(TundraNames, BecomePlainFileNames) {
    // A field with a NUL inside is built with an explicit length, as a plain literal would end at
    // the NUL and lose the bytes behind it. An empty windows_name means that Windows gives the
    // same name as other systems.
    const struct {
        std::string field;
        std::string file_name;
        std::string windows_name; // where the Windows rules differ
    } rows[] = {
        {"SONG01", "SONG01.ZMD", ""},
        {std::string("\0ABC", 4), ".ZMD", ""},
        {"../a:b\\c", ".._a_b_c.ZMD", ""},
        {"C:\\x", "C__x.ZMD", ""},
        {"/etc/pas", "_etc_pas.ZMD", ""},
        {"ABCDEFGHI", "ABCDEFGHI.ZMD", ""}, // no NUL in the field: all nine bytes
        {std::string("AB\0CD", 5), "AB.ZMD", ""},
        {"a<b>\"|?*", "a<b>\"|?*.ZMD", "a_b_____.ZMD"},
        {"\x01tab\t\x1f", "_tab__.ZMD", ""}, // control bytes never reach a terminal or a name
        {"a\x7f\x1b[2J", "a__[2J.ZMD", ""},
        {"x\nofs:1", "x_ofs_1.ZMD", ""},
        {"NUL", "NUL.ZMD", "_NUL.ZMD"},
        {"con.txt", "con.txt.ZMD", "_con.txt.ZMD"},
        {"Com7", "Com7.ZMD", "_Com7.ZMD"},
        {"lpt1 ", "lpt1 .ZMD", "_lpt1 .ZMD"},
        {"COM0", "COM0.ZMD", "_COM0.ZMD"},
        {"lpt0.x", "lpt0.x.ZMD", "_lpt0.x.ZMD"},
        {"COM\xB9", "COM\xB9.ZMD", "_COM\xB9.ZMD"},             // COM followed by a superscript one
        {"LPT\xC2\xB3", "LPT\xC2\xB3.ZMD", "_LPT\xC2\xB3.ZMD"}, // ... a superscript three, in UTF-8
        {"CONIN$", "CONIN$.ZMD", "_CONIN$.ZMD"},
        {"conout$", "conout$.ZMD", "_conout$.ZMD"},
        {"COM10", "COM10.ZMD", ""},
        {"CONSOLE", "CONSOLE.ZMD", ""},
        {"\xE9\x9F\xB3", "\xE9\x9F\xB3.ZMD", ""}, // bytes above 0x7F pass as they are
    };
    for (const auto& row : rows) {
        // The name field is nine bytes, padded with zeros, and a shorter name ends at the first of
        // them. The copy doesn't check the length, so no row may hold more than nine bytes.
        Bytes field(9, 0);
        std::copy(row.field.begin(), row.field.end(), field.begin());
#ifdef _WIN32
        const std::string& expected = row.windows_name.empty() ? row.file_name : row.windows_name;
#else
        const std::string& expected = row.file_name;
#endif
        EXPECT_EQ(tundra_file_name(field), expected) << row.field;
    }
}

TEST(TundraUnpack, Archives) {
    const Bytes song1 = pattern(300, 1);
    const Bytes song2 = pattern(50, 2);
    const Bytes two_songs = support::tundra_image({{"SONG01", song1}, {"BGM", song2}});
    const std::string two_lines = line(0x240, 300, "SONG01.ZMD") + line(0x36c, 50, "BGM.ZMD");
    const std::map<std::string, Bytes> two_files = {{"SONG01.ZMD", zmd(song1)}, {"BGM.ZMD", zmd(song2)}};

    // 33 entries: the 33rd lies in the first 18 bytes of the data area.
    Bytes long_dir;
    std::string long_lines;
    std::map<std::string, Bytes> long_files;
    {
        std::uint32_t offset = 34 * 18 - 0x240;
        for (std::uint32_t k = 0; k < 33; ++k) {
            const std::string name = "S" + std::to_string(k);
            const Bytes body = pattern(k + 1, k);
            support::put_tundra_entry(long_dir, k, name, offset, k + 1);
            support::put_bytes(long_dir, 0x240 + offset, body);
            long_lines += line(0x240 + offset, static_cast<std::int32_t>(k + 1), name + ".ZMD");
            long_files[name + ".ZMD"] = zmd(body);
            offset += k + 1;
        }
    }

    // One body that runs past the decoded data to the image's very end
    // (5 * the archive's size), and the same one byte longer.
    const Bytes tail = pattern(200, 3);
    const auto past_data = [&](std::uint32_t extra) {
        Bytes image;
        support::put_tundra_entry(image, 0, "TAIL", 0, 0);
        support::put_bytes(image, 0x240, tail);
        const std::size_t n = literal_stream(image).size();
        support::put_tundra_entry(image, 0, "TAIL", 0, static_cast<std::uint32_t>(5 * n - 0x240 + extra));
        return literal_stream(image);
    };
    const Bytes fits = past_data(0);
    const std::uint32_t fits_size = static_cast<std::uint32_t>(5 * fits.size() - 0x240);

    // Packed much tighter than 5:1; the image grows to hold it all.
    Bytes long_song;
    while (long_song.size() < 30000)
        long_song.push_back(long_song.size() % 2 ? 'b' : 'a');
    const Bytes dense = support::flaglz_pack_greedy(support::tundra_image({{"LONG", long_song}}));

    Bytes names;
    support::put_tundra_entry(names, 0, std::string("\0X", 2), 0, 1);
    support::put_tundra_entry(names, 1, "../a:b\\c", 1, 2);
    support::put_tundra_entry(names, 2, "SAME", 3, 3);
    support::put_tundra_entry(names, 3, "SAME", 6, 4);
    support::put_tundra_entry(names, 4, "NUL", 10, 1);
    support::put_tundra_entry(names, 5, "a?b", 11, 1);
    support::put_bytes(names, 0x240, support::bytes_of("ABBCCCDDDDEF"));
#ifdef _WIN32
    const std::string device = "_NUL.ZMD";
    const std::string query = "a_b.ZMD";
#else
    const std::string device = "NUL.ZMD";
    const std::string query = "a?b.ZMD";
#endif

    // Offset fields that wrap past 2^32 point back into the directory.
    Bytes wrapped;
    support::put_tundra_entry(wrapped, 0, "A", 0xFFFFFDC0, 18);
    support::put_tundra_entry(wrapped, 1, "B", 0xFFFFFDC0 + 18, 18);
    const Bytes wrapped_a(wrapped.begin(), wrapped.begin() + 18);
    const Bytes wrapped_b(wrapped.begin() + 18, wrapped.begin() + 36);
    Bytes wrapped_done = wrapped;
    support::put_tundra_entry(wrapped_done, 2, "", 0, 0);

    Bytes body_outside = support::tundra_image({{"OK", song2}});
    support::put_tundra_entry(body_outside, 1, "BAD", 50, 0x7FFFFFFF);
    Bytes sign_bit = support::tundra_image({{"OK", song2}});
    support::put_tundra_entry(sign_bit, 1, "NEG", 0, 0x80000000);

    const support::ToolCase cases[] = {
        {.what = "two songs, packed",
         .archive = support::flaglz_pack(two_songs),
         .out = banner + two_lines,
         .status = 0,
         .files = two_files},
        {.what = "two songs, raw",
         .archive = two_songs,
         .extra_args = {"raw"},
         .out = banner + two_lines,
         .status = 0,
         .files = two_files},
        {.what = "first entry of size 0",
         .archive = support::flaglz_pack(Bytes(0x240, 0)),
         .out = banner,
         .status = 0,
         .files = {},
         .noted = true},
        {.what = "33 entries",
         .archive = support::flaglz_pack(long_dir),
         .out = banner + long_lines,
         .status = 0,
         .files = long_files},
        {.what = "33 entries, raw",
         .archive = long_dir,
         .extra_args = {"raw"},
         .out = banner + long_lines,
         .status = 0,
         .files = long_files},
        {.what = "body past the decoded data",
         .archive = fits,
         .out = banner + line(0x240, static_cast<std::int32_t>(fits_size), "TAIL.ZMD"),
         .status = 0,
         .files = {{"TAIL.ZMD", zmd(concat(tail, Bytes(fits_size - tail.size(), 0)))}},
         .err = "tundraunpack: warning: TAIL.ZMD: its last " + std::to_string(fits_size - tail.size()) +
                " bytes lie past the unpacked data and read as zeros; the archive may be cut short\n",
         .noted = true},
        {.what = "body one byte past the image",
         .archive = past_data(1),
         .out = banner + "error: damaged archive\n",
         .status = damaged_status,
         .files = {},
         .noted = true},
        {.what = "archive packed tighter than 5:1",
         .archive = dense,
         .out = banner + line(0x240, 30000, "LONG.ZMD"),
         .status = 0,
         .files = {{"LONG.ZMD", zmd(long_song)}}},
        {.what = "names and a repeated name",
         .archive = support::flaglz_pack(names),
         .out = banner + line(0x240, 1, ".ZMD") + line(0x241, 2, ".._a_b_c.ZMD") +
                line(0x243, 3, "SAME.ZMD") + line(0x246, 4, "SAME.ZMD") + line(0x24a, 1, device) +
                line(0x24b, 1, query),
         .status = 0,
         .files = {{".ZMD", zmd(support::bytes_of("A"))},
                   {".._a_b_c.ZMD", zmd(support::bytes_of("BB"))},
                   {"SAME.ZMD", zmd(support::bytes_of("DDDD"))},
                   {device, zmd(support::bytes_of("E"))},
                   {query, zmd(support::bytes_of("F"))}},
         .noted = true},
        {.what = "wrapped offsets, terminated",
         .archive = wrapped_done,
         .extra_args = {"raw"},
         .out = banner + line(0, 18, "A.ZMD") + line(18, 18, "B.ZMD"),
         .status = 0,
         .files = {{"A.ZMD", zmd(wrapped_a)}, {"B.ZMD", zmd(wrapped_b)}}},
        {.what = "file ends before the terminating entry",
         .archive = wrapped,
         .extra_args = {"raw"},
         .out = banner + line(0, 18, "A.ZMD") + line(18, 18, "B.ZMD") + "error: damaged archive\n",
         .status = damaged_status,
         .files = {{"A.ZMD", zmd(wrapped_a)}, {"B.ZMD", zmd(wrapped_b)}},
         .noted = true},
        {.what = "body outside the image",
         .archive = support::flaglz_pack(body_outside),
         .out = banner + line(0x240, 50, "OK.ZMD") + "error: damaged archive\n",
         .status = damaged_status,
         .files = {{"OK.ZMD", zmd(song2)}},
         .noted = true},
        {.what = "size with the sign bit set",
         .archive = sign_bit,
         .extra_args = {"raw"},
         .out = banner + line(0x240, 50, "OK.ZMD") + "error: damaged archive\n",
         .status = damaged_status,
         .files = {{"OK.ZMD", zmd(song2)}},
         .noted = true},
        {.what = "empty archive file",
         .archive = {},
         .out = banner + "error: damaged archive\n",
         .status = damaged_status,
         .files = {},
         .noted = true},
        {.what = "empty archive file, raw",
         .archive = {},
         .extra_args = {"raw", "more"},
         .out = banner + "error: damaged archive\n",
         .status = damaged_status,
         .files = {},
         .noted = true},
    };
    for (const auto& c : cases)
        support::check_tool_case(exe, c);
}

// An archive cut short extracts exactly as its image reads: standard output,
// the files and the status are those of its zero-filled image read raw.
// Standard error warns of every song that reads past the unpacked data, and
// of a stream that stops inside a token; a listing and an update say so too.
TEST(TundraUnpack, CutArchivesAreWarnedOf) {
    Bytes image = support::tundra_image(
        {{"ONE", pattern(300, 1)}, {"TWO", pattern(300, 2)}, {"THREE", pattern(300, 3)}});
    // A long match inside TWO, so a cut can fall between its two bytes.
    const std::size_t match_at = 0x240 + 400;
    std::copy_n(image.begin() + match_at - 20, 9, image.begin() + match_at);
    std::vector<support::FlagLzToken> tokens;
    for (std::size_t k = 0; k < image.size(); ++k) {
        if (k == match_at) {
            tokens.push_back({.form = support::FlagLzForm::long_match, .length = 9, .distance = 20});
            k += 8;
        } else {
            tokens.push_back({.literal = image[k]});
        }
    }
    const Bytes stream = support::flaglz_stream_of(tokens);
    const std::size_t after_match =
        support::flaglz_stream_of(std::span(tokens).first(match_at + 1)).size(); // just past its data
    const struct {
        std::string what;
        std::size_t cut;
        bool inside_a_token;
    } cases[] = {
        {"whole", stream.size(), false},
        {"cut before the match", after_match - 2, false},
        {"cut inside the match", after_match - 1, true},
        {"cut in the directory", 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::TestScratch dir;
        const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(c.cut));
        Bytes decoded = support::flaglz_reference_decode(cut, 5 * cut.size());
        const std::size_t data = decoded.size();
        decoded.resize(5 * cut.size(), 0);
        const std::string archive = dir.input("CUT.DAT", cut);
        const auto raw =
            support::run_tool(exe, {"-C", "raw", dir.input("image.bin", decoded), "raw"}, dir.work);
        const auto run = support::run_tool(exe, {"-C", "cut", archive}, dir.work);
        EXPECT_EQ(run.out, raw.out);
        EXPECT_EQ(run.status, raw.status);
        EXPECT_EQ(support::files_in(dir.work / "cut"), support::files_in(dir.work / "raw"));

        // The warnings, from the lines printed and the data's length.
        std::string warnings = c.inside_a_token
                                   ? "tundraunpack: warning: " + archive +
                                         ": the packed data stops inside a token; the archive is cut short\n"
                                   : "";
        std::vector<std::string> kept; // what an update of ONE keeps past the data
        for (std::size_t at = 0; (at = run.out.find("ofs:", at)) != std::string::npos; ++at) {
            unsigned offset = 0;
            unsigned size = 0;
            char name[32] = {};
            ASSERT_EQ(std::sscanf(run.out.c_str() + at, "ofs:%x size:%u name:%31s", &offset, &size, name), 3);
            if (offset + size <= data) continue;
            const std::string line =
                std::string(name) + ": its last " +
                std::to_string(offset + size - std::max<std::size_t>(offset, data)) +
                " bytes lie past the unpacked data and read as zeros; the archive may be cut short\n";
            warnings += "tundraunpack: warning: " + line;
            if (std::string(name) != "ONE.ZMD") kept.push_back("tundrapack: warning: " + line);
        }
        // A cut archive is no clean one of any kind: the note ends it.
        if (c.what != "whole") warnings += support::unclean_note(exe, archive);
        EXPECT_EQ(run.err, support::console_text(warnings));
        EXPECT_EQ(support::run_tool(exe, {"-t", archive}, dir.work).err, support::console_text(warnings));
        if (c.what == "cut in the directory") {
            EXPECT_EQ(run.status, damaged_status); // TWO lies past the image
            continue;
        }
        EXPECT_EQ(run.status, 0);
        const auto updated = support::run_tool(
            TUNDRAPACK_EXE, {"-u", "-o", "NEW.DAT", archive, dir.input("ONE.ZMD", zmd(Bytes{1}))}, dir.work);
        std::string update_warnings =
            c.inside_a_token ? "tundrapack: warning: " + archive +
                                   ": the packed data stops inside a token; the archive is cut short\n"
                             : "";
        for (const std::string& line : kept)
            update_warnings += line;
        EXPECT_EQ(updated.err, support::console_text(update_warnings));
        EXPECT_EQ(updated.status, 0);
    }
}

// Names in the user's own script: with -O CP932 the extractor writes each
// Shift-JIS name as UTF-8 and the packer puts the files back under those
// names, byte for byte as the archive held them; a name that does not decode
// keeps its bytes, with a warning; a file name the set can't hold in nine
// bytes is refused.
#ifndef _WIN32
// A name decoded with -O can't steer a terminal or a line either: its C1
// controls and bidirectional overrides and isolates become '_', in the
// file's name and in its name: line, as the C0 controls do.
TEST(TundraNames, DecodedControlsAndOverridesAreMadeSafe) {
    const struct {
        const char* charset;
        std::string field;
        std::string file;
    } rows[] = {
        {"ISO-8859-1",
         "A\x9B"
         "B",
         "A_B.ZMD"},                      // U+009B, a terminal's CSI
        {"UTF-8", "\xC2\x85G", "_G.ZMD"}, // U+0085
        {"UTF-8",
         "C\xE2\x80\xAE"
         "D",
         "C_D.ZMD"}, // U+202E, right-to-left override
        {"UTF-8",
         "E\xE2\x81\xA6"
         "F",
         "E_F.ZMD"}, // U+2066, left-to-right isolate
        // The ends of each range.
        {"UTF-8", "\xC2\x9FH", "_H.ZMD"}, // U+009F
        {"UTF-8",
         "I\xE2\x80\xAA"
         "J",
         "I_J.ZMD"}, // U+202A, left-to-right embedding
        {"UTF-8",
         "K\xE2\x81\xA9"
         "L",
         "K_L.ZMD"}, // U+2069, pop directional isolate
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        support::TestScratch dir;
        const Bytes body = pattern(30, 5);
        const std::string archive =
            dir.input("A.DAT", support::flaglz_pack(support::tundra_image({{row.field, body}})));
        const auto run = support::run_tool(exe, {"-O", row.charset, archive}, dir.work);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("name:" + row.file + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(support::files_in(dir.work), (std::map<std::string, Bytes>{{row.file, zmd(body)}}));
    }
}
#endif

TEST(TundraNames, RoundTripInTheirOwnScript) {
    const struct {
        std::string what;
        std::string field; // the archive's bytes
        std::string file;  // what -O CP932 writes (UTF-8)
        bool decodes = true;
    } rows[] = {
        {"ASCII", "PLAIN", "PLAIN.ZMD"},
        {"Shift-JIS",
         "\x8B\xC8"
         "01",
         "\xE6\x9B\xB2"
         "01.ZMD"},                                                // 曲01
        {"a second byte of 0x5C", "\x83\x5C", "\xE3\x82\xBD.ZMD"}, // ソ: no '_' for its '\'
        // Where CP932 and SHIFT_JIS differ: the wrong table gives 〜 (U+301C), or nothing.
        {"CP932's wave dash", "\x81\x60", "\xEF\xBD\x9E.ZMD"},   // ～ U+FF5E
        {"CP932's circled one", "\x87\x40", "\xE2\x91\xA0.ZMD"}, // ① U+2460
#ifndef _WIN32 // a name of raw bytes is no name Windows can be given
        {"not Shift-JIS",
         "\x82\xFF"
         "X",
         "\x82\xFF"
         "X.ZMD",
         false},
#endif
    };
    std::vector<support::Song> songs;
    for (std::size_t k = 0; k < std::size(rows); ++k)
        songs.push_back({rows[k].field, pattern(20 + k, static_cast<unsigned>(k))});
    support::TestScratch dir;
    const std::string archive = dir.input("A.DAT", support::flaglz_pack(support::tundra_image(songs)));
    const auto run = support::run_tool(exe, {"-O", "CP932", "-C", "songs", archive}, dir.work);
    EXPECT_EQ(run.status, 0);
    std::string err;
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        SCOPED_TRACE(rows[k].what);
        const std::filesystem::path file = dir.work / "songs" / std::filesystem::u8path(rows[k].file);
        EXPECT_EQ(support::read_file(file), zmd(songs[k].body));
        if (!rows[k].decodes)
            err += "tundraunpack: warning: the name \\x82\\xFFX is not valid in the archive's character set; "
                   "it keeps its bytes\n";
#ifndef _WIN32
        EXPECT_NE(run.out.find("name:" + rows[k].file + "\n"), std::string::npos);
#endif
    }
    EXPECT_EQ(run.err, support::console_text(err));

#ifdef _WIN32
    // A name reaches a program in the system's code page: the way back needs
    // one that holds it. The suite runs this test once more under a Japanese
    // locale (code page 932), and says so: there it must not be skipped.
    const char* expected_page = std::getenv("ARCHUNPACK_EXPECT_ACP");
    if (expected_page && std::to_string(GetACP()) != expected_page)
        ADD_FAILURE() << "the code page is " << GetACP() << ", not " << expected_page
                      << " (no ja_JP locale?)";
    if (GetACP() != 932) return;
#endif
    std::vector<std::string> args = {"-O", "CP932", "--update", archive};
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        const std::filesystem::path file = dir.work / "songs" / std::filesystem::u8path(rows[k].file);
        support::write_file(file, zmd(pattern(50 + k, 99)));
#ifdef _WIN32
        // As a console passes it: in the system's code page.
        const std::wstring wide = file.wstring();
        std::string ansi(static_cast<std::size_t>(
                             WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr)),
                         '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(), static_cast<int>(ansi.size()), nullptr,
                            nullptr);
        ansi.pop_back();
        args.push_back(ansi);
#else
        args.push_back(file.string());
#endif
    }
    const auto updated = support::run_tool(TUNDRAPACK_EXE, args, dir.work);
    EXPECT_EQ(updated.status, 0) << updated.err;
    // Every song the new one, under its name.
    EXPECT_EQ(support::run_tool(exe, {"-O", "CP932", "-C", "back", archive}, dir.work).status, 0);
    for (std::size_t k = 0; k < std::size(rows); ++k)
        EXPECT_EQ(support::read_file(dir.work / "back" / std::filesystem::u8path(rows[k].file)),
                  zmd(pattern(50 + k, 99)))
            << rows[k].what;
#ifndef _WIN32
    // Without -O the archive's own bytes show: every name field as it was.
    const auto listed = support::run_tool(exe, {"-C", "raw", archive}, dir.work);
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        SCOPED_TRACE(rows[k].what);
        std::string name = rows[k].field + ".ZMD";
        if (rows[k].what == "a second byte of 0x5C") name = "\x83_.ZMD"; // the bytes rule: '\' is '_'
        EXPECT_NE(listed.out.find("name:" + name), std::string::npos) << listed.out;
        EXPECT_EQ(support::read_file(dir.work / "raw" / name), zmd(pattern(50 + k, 99)));
    }
#endif

#ifdef _WIN32
    // The names below are UTF-8 bytes, which a Windows command line can't
    // carry: it takes the code page's.
    return;
#endif
    // A build names its entries by CP932's own table: ～ (U+FF5E) and ① are
    // 81 60 and 87 40 there, and SHIFT_JIS has no ～ at all.
    std::filesystem::create_directories(dir.in / "build");
    const std::string tilde = dir.input("build/\xEF\xBD\x9E"
                                        "1.ZMD",
                                        zmd({1, 2}));
    const std::string circled = dir.input("build/\xE2\x91\xA0.ZMD", zmd({3, 4}));
    const auto built = support::run_tool(TUNDRAPACK_EXE, {"-O", "CP932", "B.DAT", tilde, circled}, dir.work);
    EXPECT_EQ(built.status, 0) << built.err;
    const auto fields = support::run_tool(exe, {"-t", "B.DAT"}, dir.work);
    EXPECT_NE(fields.out.find("name:\x81\x60"
                              "1.ZMD\n"),
              std::string::npos)
        << fields.out;
    EXPECT_NE(fields.out.find("name:\x87\x40.ZMD\n"), std::string::npos) << fields.out;

    // A file name that does not fit: too long once encoded, or a character the set lacks.
    const std::string song =
        dir.input("\xE6\x9B\xB2\xE6\x9B\xB2\xE6\x9B\xB2\xE6\x9B\xB2\xE6\x9B\xB2.ZMD", zmd({1}));
    auto refused = support::run_tool(TUNDRAPACK_EXE, {"-O", "CP932", "N.DAT", song}, dir.work);
    EXPECT_EQ(refused.err,
              support::console_text("tundrapack: error: " + song +
                                    ": name too long (9 bytes at most in the archive's character "
                                    "set, less .ZMD)\n"));
    const std::string euro = dir.input("\xE2\x82\xAC.ZMD", zmd({1}));
    refused = support::run_tool(TUNDRAPACK_EXE, {"-O", "CP932", "N.DAT", euro}, dir.work);
    EXPECT_EQ(refused.err,
              support::console_text("tundrapack: error: " + euro +
                                    ": its name has a character the archive's character set lacks\n"));
#ifndef _WIN32
    // A character the set maps one way only would come back under another
    // name (the yen sign is the backslash's byte, which reads back as '\').
    const std::string yen = dir.input("\xC2\xA5.ZMD", zmd({1}));
    for (const char* set : {"SHIFT_JIS", "CP932"}) {
        SCOPED_TRACE(set);
        refused = support::run_tool(TUNDRAPACK_EXE, {"-O", set, "N.DAT", yen}, dir.work);
        EXPECT_EQ(refused.err, "tundrapack: error: " + yen +
                                   ": its name has a character the archive's character set can't keep\n");
        EXPECT_EQ(refused.status, 1);
    }
#endif
    refused = support::run_tool(TUNDRAPACK_EXE, {"-O", "NO-SUCH-SET", "N.DAT", euro}, dir.work);
    EXPECT_EQ(refused.err, support::console_text(
                               "tundrapack: error: -O NO-SUCH-SET: no character set this system knows\n"));
    EXPECT_EQ(refused.status, 1);
}
