// The library against the programs: for each kind, what it reads from an
// archive is what the extractor writes, and what it builds and puts back is
// what the packers write, byte for byte. Then its refusals, each with its
// code and message.
#include "tests/library/read_members.h"
#include "tests/support/archives.hpp"
#include "tests/support/e2e.hpp"

#include <archunpack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using support::Bytes;

namespace {

// The seven bytes that open a TUNDRA song. Their first six are the COBALT signature, so a TUNDRA
// song also starts as a COBALT one does, but not the other way round. The lengths enter sizes
// expected further down: a song of 300 letters is a member of 307 bytes here and would be one of
// 306 with the COBALT signature.
const Bytes tundra_signature = {0x10, 'Z', 'm', 'u', 'S', 'i', 'C'};
const Bytes cobalt_signature = {0x10, 'Z', 'm', 'u', 'S', 'i'};

// One input: its name as a caller gives it, which may hold folders such as sub/A.ZMD, and its
// whole content, signature included. The tests lend both to the library as raw pointers, so a File
// has to outlive every archunpack_file made from it.
struct File {
    std::string name;
    Bytes bytes;
};

// One archive kind with what both routes need: the options and paths that make the programs do a
// job, and the files, numbers and replacement that make the library do the same one. The entries
// in kind_cases name these fields in the order they are declared, as C++ requires, so moving a
// field here means moving it there.
struct KindCase {
    archunpack_kind kind;
    std::string packer;
    std::vector<std::string> pack_options = {};
    std::vector<std::string> update_options = {};
    // The extractor takes the archive first and unpack_args after it, while a packer takes its
    // options first and the files last.
    std::string unpacker;
    std::vector<std::string> unpack_args = {}; // after the archive
    std::vector<File> files;
    // Parallel to files: numbers[k] belongs to files[k]. When it is empty, built passes a null
    // pointer and the numbers read back are not compared.
    std::vector<std::uint16_t> numbers = {}; // COBALT's --numbers, or none
    // The name under which the archive lists the member, which need not be the name of the file it
    // was packed from. COBALT and chunk members are named by position, so b.zmd is replaced as
    // CR01.ZMD and the file x as 000.DAT.
    std::string replaced;                    // the member an update replaces
    Bytes replacement;
};

// Each song is the signature and 300 + 900 * k letters, so three names give bodies of 300, 1200
// and 2100 letters. The index also goes in as the second argument of random_letters, and with the
// lengths all different a mixed-up member shows at once.
std::vector<File> songs(const Bytes& signature, const std::vector<std::string>& names) {
    std::vector<File> files;
    for (std::size_t k = 0; k < names.size(); ++k)
        files.push_back(
            {names[k], support::concat(signature, support::random_letters(300 + 900 * k, unsigned(k), 5))});
    return files;
}

// The order of the entries matters: other tests take [0] as the packed TUNDRA case and [3] as the
// chunk case. A new kind belongs at the end, or those indices must change with it.
std::vector<KindCase> kind_cases() {
    const auto tundra_songs = songs(tundra_signature, {"ALPHA.ZMD", "BETA.ZMD", "GAMMA_9.ZMD"});
    const Bytes new_song = support::concat(tundra_signature, support::random_letters(4000, 77, 3));
    Bytes stored = support::bytes_of("hcg4");
    // The first four bytes stay hcg4 and 896 bytes of 0x5A follow, so one chunk of the case begins
    // with that mark while its neighbours are plain letters and random bytes.
    stored.resize(900, 0x5A);
    return {
        {.kind = ARCHUNPACK_TUNDRA,
         .packer = TUNDRAPACK_EXE,
         .unpacker = TUNDRAUNPACK_EXE,
         .files = tundra_songs,
         .replaced = "BETA.ZMD",
         .replacement = new_song},
        {.kind = ARCHUNPACK_TUNDRA_UNPACKED,
         .packer = TUNDRAPACK_EXE,
         .pack_options = {"--raw"},
         .update_options = {"--raw"},
         .unpacker = TUNDRAUNPACK_EXE,
         .unpack_args = {"raw"},
         .files = tundra_songs,
         .replaced = "GAMMA_9.ZMD",
         .replacement = new_song},
        {.kind = ARCHUNPACK_COBALT,
         .packer = COBALTPACK_EXE,
         .pack_options = {"--numbers=7,3,900"},
         .unpacker = COBALTUNPACK_EXE,
         .files = songs(cobalt_signature, {"a.zmd", "b.zmd", "c.zmd"}),
         .numbers = {7, 3, 900},
         .replaced = "CR01.ZMD",
         .replacement = support::concat(cobalt_signature, support::random_letters(2500, 78, 4))},
        {.kind = ARCHUNPACK_CHUNK,
         .packer = HOLMPACK_EXE,
         .unpacker = HOLMUNPACK_EXE,
         .files = {{"x", support::random_letters(3000, 1, 6)},
                   {"y", stored},
                   {"z", support::random_bytes(500, 2)}},
         .replaced = "000.DAT",
         .replacement = support::random_letters(6000, 3, 2)},
    };
}

// Runs `exe` on `args` (files under in/ named first) and returns the one file it leaves as `result`.
Bytes program_output(const std::string& exe, std::vector<std::string> args, const std::vector<File>& files,
                     const std::string& result) {
    // The inputs are written into a scratch of this call and their paths go after the arguments
    // given. The tool runs in the work folder, so a bare name such as out.arc in the arguments
    // lands where the result is read from.
    support::TestScratch dir;
    for (const File& f : files)
        args.push_back(dir.input(f.name, f.bytes));
    const support::ToolRun run = support::run_tool(exe, args, dir.work);
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // can't stand in a function that returns Bytes. A failed run is recorded and the reading still
    // goes on.
    EXPECT_EQ(run.status, 0) << run.err;
    return support::read_file(dir.work / result);
}

// What the extractor writes for `archive`.
std::map<std::string, Bytes> extracted(const KindCase& c, const Bytes& archive) {
    // The extractor runs in an empty work folder and whatever it leaves there is the answer, keyed
    // by file name. An extra file would therefore break a comparison as surely as a wrong or a
    // missing one.
    support::TestScratch dir;
    std::vector<std::string> args{dir.input("archive.bin", archive)};
    args.insert(args.end(), c.unpack_args.begin(), c.unpack_args.end());
    const support::ToolRun run = support::run_tool(c.unpacker, args, dir.work);
    EXPECT_EQ(run.status, 0) << run.out;
    return support::files_in(dir.work);
}

// What the callback gathers from one walk. The map holds one entry for each name, so members of
// equal names would collapse into one there, while numbers gets an entry for every call and keeps
// the archive's order.
struct Seen {
    std::map<std::string, Bytes> files;
    std::vector<std::int32_t> numbers;
    std::vector<std::string> order;
};

// Called by c_read_members once for each member. The buffer is freed as soon as this returns, so
// the bytes are copied here, and the name goes into a string of its own. The context must point to
// a Seen.
void see(void* context, const archunpack_member* member, const std::uint8_t* bytes) {
    auto& seen = *static_cast<Seen*>(context);
    seen.files[member->name] = Bytes(bytes, bytes + member->size);
    seen.numbers.push_back(member->number);
    seen.order.push_back(member->name);
}

// Takes over a block from the library: copies it, then releases it with archunpack_free. It fits
// memory the library allocated itself. A block from a caller's own allocator must not come here,
// since its owner would free it a second time.
Bytes take(void* bytes, std::size_t size) {
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    Bytes copy(b, b + size);
    archunpack_free(bytes);
    return copy;
}

// Builds an archive in memory and hands back a copy of its bytes. A refusal is recorded as a test
// failure with the library's message and gives an empty result, so a test that goes on compares
// against nothing and does not read a null block.
Bytes built(archunpack_kind kind, const std::vector<File>& files, const std::vector<std::uint16_t>& numbers,
            unsigned threads = 0) {
    // The entries only point into files, which is why the vector is passed by reference and has to
    // stay unchanged until the build returns.
    std::vector<archunpack_file> given;
    for (const File& f : files)
        given.push_back({f.name.c_str(), f.bytes.data(), f.bytes.size()});
    // Filled by position: the struct's own size, the threads, then the allocator and its context.
    // With no allocator the result is malloc's memory, which is what lets take release it.
    const archunpack_options options{sizeof(archunpack_options), threads, nullptr, nullptr, nullptr};
    void* out = nullptr;
    std::size_t size = 0;
    archunpack_error error{};
    const archunpack_status status =
        archunpack_build(kind, given.data(), given.size(), numbers.empty() ? nullptr : numbers.data(),
                         &options, &out, &size, &error);
    EXPECT_EQ(status, ARCHUNPACK_OK) << error.message;
    return status == ARCHUNPACK_OK ? take(out, size) : Bytes{};
}

// An update or a build whose archive is thrown away: its status is what counts.
archunpack_status update_status(const archunpack_archive* a, std::span<const archunpack_file> files,
                                archunpack_error* error, std::size_t* refused_file = nullptr) {
    // It starts as null because archunpack_free runs on every path. After a refusal that leaves
    // the pointer alone, the call gets null and not an indeterminate value.
    void* out = nullptr;
    std::size_t size = 0;
    // The initialiser sets the size field, without which the options are refused, so the one field
    // wanted is set on top of it and the struct is not filled by hand.
    archunpack_options options = ARCHUNPACK_OPTIONS_INIT;
    options.refused_file = refused_file;
    const archunpack_status status =
        archunpack_update(a, files.data(), files.size(), &options, &out, &size, error);
    archunpack_free(out);
    return status;
}

// The twin of update_status for a build. The numbers may be null, for kinds without them or for a
// build that doesn't choose them. Otherwise they must hold one entry for each file.
archunpack_status build_status(archunpack_kind kind, std::span<const archunpack_file> files,
                               const std::uint16_t* numbers, archunpack_error* error,
                               std::size_t* refused_file = nullptr) {
    void* out = nullptr;
    std::size_t size = 0;
    archunpack_options options = ARCHUNPACK_OPTIONS_INIT;
    options.refused_file = refused_file;
    const archunpack_status status =
        archunpack_build(kind, files.data(), files.size(), numbers, &options, &out, &size, error);
    archunpack_free(out);
    return status;
}

} // namespace

// The packer's archive is the reference for everything in the loop: the library must build it,
// read it as the extractor does, recognise its kind and update it to the bytes the packer's own
// update gives. A fatal failure in one kind leaves the test, so the kinds after it are not tried.
TEST(Library, ReadsBuildsAndUpdatesAsTheProgramsDo) {
    for (const KindCase& c : kind_cases()) {
        SCOPED_TRACE(archunpack_kind_name(c.kind));
        std::vector<std::string> pack_args = c.pack_options;
        // The output name comes after the options and before the inputs, which program_output
        // appends.
        pack_args.push_back("out.arc");
        const Bytes archive = program_output(c.packer, pack_args, c.files, "out.arc");
        // Built once on one thread and once on four. Both must equal the packer's bytes, so the
        // way work is split among threads must not show in the archive.
        EXPECT_EQ(built(c.kind, c.files, c.numbers, 1), archive);
        EXPECT_EQ(built(c.kind, c.files, c.numbers, 4), archive);

        Seen seen;
        archunpack_about about{};
        // The reading goes through the C translation unit, so this also proves that the callback
        // and the structs agree between C and C++.
        ASSERT_EQ(c_read_members(archive.data(), archive.size(), c.kind, see, &seen, &about), ARCHUNPACK_OK);
        EXPECT_EQ(seen.files, extracted(c, archive));
        EXPECT_EQ(about.end, ARCHUNPACK_END_CLEAN);
        EXPECT_EQ(about.members, c.files.size());
        // The numbers are given as 16 bits and read back as 32, so they are widened into a new
        // vector before the comparison. For COBALT that is 7, 3, 900, in the order given and not
        // sorted.
        if (!c.numbers.empty()) {
            EXPECT_EQ(seen.numbers, std::vector<std::int32_t>(c.numbers.begin(), c.numbers.end()));
        }

        unsigned kinds = 0;
        ASSERT_EQ(archunpack_kinds_of(archive.data(), archive.size(), &kinds, nullptr), ARCHUNPACK_OK);
        // kinds is a set of bits in which the bit 1 << kind stands for a kind. Only the bit of
        // this kind is asked for, so an archive that also passes as another kind does not fail
        // here.
        EXPECT_NE(kinds & (1u << c.kind), 0u) << kinds;

        // The old archive sits in a scratch of this loop, because program_output makes another one
        // for itself. Its path is handed over among the arguments and used from that other work
        // folder.
        support::TestScratch dir;
        const std::string old_path = dir.input("old.arc", archive);
        std::vector<std::string> update_args = c.update_options;
        update_args.insert(update_args.end(), {"--update", "-o", "new.arc", old_path});
        // The new content is written to a file named as the member is in the archive, because the
        // packer finds the member to replace by that name.
        const Bytes program_update =
            program_output(c.packer, update_args, {{c.replaced, c.replacement}}, "new.arc");
        std::uint8_t* out = nullptr;
        std::size_t size = 0;
        archunpack_error error{};
        // The same replacement through the library, from C and on one thread. The block it returns
        // is released by take after the comparison.
        ASSERT_EQ(c_put_back(archive.data(), archive.size(), c.kind, c.replaced.c_str(), c.replacement.data(),
                             c.replacement.size(), &out, &size, &error),
                  ARCHUNPACK_OK)
            << error.message;
        EXPECT_EQ(take(out, size), program_update);
    }
}

// A cut or damaged archive opens, says how its walk ended, and is not
// updated; a buffer of another kind reads cleanly as none.
TEST(Library, SaysHowADamagedOrForeignArchiveReads) {
    // Only the files and the replacement of the first case are used. They give a sound TUNDRA
    // archive to damage, by cutting its end or by opening it as another kind.
    const KindCase tundra = kind_cases()[0];
    const Bytes archive = built(ARCHUNPACK_TUNDRA, tundra.files, {});
    // The last song's end lies past the data, inside the 5n image.
    const Bytes cut(archive.begin(), archive.end() - 3);
    // Used twice: opened as a chunk archive it reads as damaged, and kinds_of finds no kind in it.
    const Bytes text = support::bytes_of("a plain text file, no archive of any kind\n");
    const struct {
        const char* what;
        Bytes bytes;
        archunpack_kind kind;
        archunpack_end end;
    } rows[] = {
        {"cut short", cut, ARCHUNPACK_TUNDRA, ARCHUNPACK_END_PAST_DATA},
        {"a packed archive read as unpacked", archive, ARCHUNPACK_TUNDRA_UNPACKED, ARCHUNPACK_END_DAMAGED},
        {"text as a chunk archive", text, ARCHUNPACK_CHUNK, ARCHUNPACK_END_DAMAGED},
        {"nothing at all", {}, ARCHUNPACK_COBALT, ARCHUNPACK_END_DAMAGED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        archunpack_archive* a = nullptr;
        // Opening succeeds for every row, even for no bytes at all. Damage is not an error of the
        // open: it is told afterwards in about.end, so a caller has to look there before relying
        // on the members.
        ASSERT_EQ(archunpack_open(row.bytes.data(), row.bytes.size(), row.kind, &a, nullptr), ARCHUNPACK_OK);
        archunpack_about about{};
        ASSERT_EQ(archunpack_about_of(a, &about, nullptr), ARCHUNPACK_OK);
        EXPECT_EQ(about.end, row.end);
        // Only the rows that end as damaged try an update. The cut archive ends past its data,
        // which is another state, and no update of it is asked for here.
        if (row.end == ARCHUNPACK_END_DAMAGED) {
            // The file is a proper TUNDRA song whatever the row's kind is. The refusal must speak
            // of the archive, so its damage is reported ahead of anything that could be said about
            // the file.
            const archunpack_file file{"ALPHA.ZMD", tundra.replacement.data(), tundra.replacement.size()};
            void* out = nullptr;
            std::size_t size = 0;
            archunpack_error error{};
            EXPECT_EQ(archunpack_update(a, &file, 1, nullptr, &out, &size, &error), ARCHUNPACK_DAMAGED);
            EXPECT_STREQ(error.message, "damaged archive, not updated");
            // A refused update leaves the caller's pointer as it was, so there is nothing to free.
            EXPECT_EQ(out, nullptr);
        }
        archunpack_close(a);
    }
    // All bits start set, so a zero afterwards must have been written by the call.
    unsigned kinds = ~0u;
    EXPECT_EQ(archunpack_kinds_of(text.data(), text.size(), &kinds, nullptr), ARCHUNPACK_OK);
    EXPECT_EQ(kinds, 0u);
    EXPECT_EQ(archunpack_kinds_of(cut.data(), cut.size(), &kinds, nullptr), ARCHUNPACK_OK);
    // The cut archive opened as TUNDRA above, yet kinds_of does not list that kind. Recognising a
    // kind is stricter than opening as one.
    EXPECT_EQ(kinds & (1u << ARCHUNPACK_TUNDRA), 0u);
}

// Every refusal of the way back, made once by the archive core, through
// both faces: the packer's line and status 1 with no archive left, and the
// library's status and message. A packer names a file as it was given (a
// path) or the archive; the library names a file by the name it was given.
TEST(Refusals, AreTheSameThroughThePackersAndTheLibrary) {
    // One sound song for each of the two song kinds. A row uses them wherever the refusal must
    // come from something other than the content, such as the name or the archive.
    const Bytes song = support::concat(tundra_signature, support::random_letters(400, 9, 4));
    const Bytes cobalt_song = support::concat(cobalt_signature, {1, 2, 3});
    const std::vector<File> tundra_files = {{"ALPHA.ZMD", song}, {"BETA.ZMD", song}};
    // The archives the update rows start from. The rows keep pointers to them, so they must stay
    // alive and in place until the loop ends.
    const Bytes tundra_archive = built(ARCHUNPACK_TUNDRA, tundra_files, {});
    const Bytes cobalt_archive = built(ARCHUNPACK_COBALT, {{"s", cobalt_song}}, {});
    const Bytes chunk_archive = built(ARCHUNPACK_CHUNK, {{"c", Bytes(300, 'c')}}, {});
    // One chunk more than the 254 allowed, each of a single byte. The names run from c0 to c254,
    // so the first file over the limit is c254, at index 254.
    std::vector<File> many_chunks;
    for (unsigned k = 0; k < 255; ++k)
        many_chunks.push_back({"c" + std::to_string(k), {static_cast<std::uint8_t>(k)}});
    // An unpacked archive too short for its first entry.
    const Bytes cut = Bytes(tundra_archive.begin(), tundra_archive.begin() + 4);
    // A COBALT table whose data area starts inside the table (H = 0): readers
    // walk it, an update can't keep it.
    Bytes inside = support::cobalt_image({{0, Bytes(cobalt_song.begin() + 6, cobalt_song.end())}});
    // Overwrites the first four bytes of the unpacked image. This has to come before the packing
    // below, since the packed bytes no longer hold the field at a place that can be patched.
    support::put_be32(inside, 0, 0);
    const Bytes data_in_table = support::flaglz_pack_greedy(inside);
    // A null pointer used as a mark. The code compares the pointer itself, and tests for it before
    // names is read as a string, because a std::string can't be compared with or made from null.
    constexpr const char* archive = nullptr; // the row's refusal names the archive
    // One refusal, written once and checked through both faces. The library's message and the
    // packer's line are both put together from names, why and other, so a change of wording in the
    // core is made in one place here.
    struct Row {
        std::string what;
        archunpack_kind kind;
        // Null means a build of the row's files. Otherwise the files replace members of this
        // archive, and the packer is run with --update.
        const Bytes* old = nullptr; // put the files back into this archive (unpacked) instead of a build
        std::vector<File> files;
        archunpack_status status;
        const char* names;           // the file the refusal names, or `archive`
        std::string why;             // the words after the name
        // When set, why must end with exactly this name, because the packer's version is made by
        // cutting that many characters off the end and putting the path there.
        const char* other = nullptr; // a file the words end with, which a packer shows as its path
    };
    // Most rows sit just past a rule. ABCDEFGHIJ is 10 bytes once .ZMD is off, and 9 fit; 65537
    // bytes is one more than a chunk holds. A.ZMD and sub/A.ZMD clash since folders are dropped,
    // and the later one is refused. An empty song is refused under the file's name in a build, but
    // under the archive's in an update.
    const Row rows[] = {
        {"a song without its signature",
         ARCHUNPACK_TUNDRA,
         nullptr,
         {{"X.ZMD", {1, 2, 3}}},
         ARCHUNPACK_BAD_MEMBER,
         "X.ZMD",
         "not a ZMD file (no TUNDRA signature)"},
        {"a COBALT song without its signature",
         ARCHUNPACK_COBALT,
         nullptr,
         {{"X", {0x10, 1, 2}}},
         ARCHUNPACK_BAD_MEMBER,
         "X",
         "not a ZMD file (no COBALT RIVER PLUS signature)"},
        {"a name too long for an entry",
         ARCHUNPACK_TUNDRA,
         nullptr,
         {{"ABCDEFGHIJ.ZMD", song}},
         ARCHUNPACK_BAD_NAME,
         "ABCDEFGHIJ.ZMD",
         "name too long (9 bytes at most, less .ZMD)"},
#ifndef _WIN32 // no Windows file system holds such names
        {"a colon in a name",
         ARCHUNPACK_TUNDRA,
         nullptr,
         {{"A:B", song}},
         ARCHUNPACK_BAD_NAME,
         "A:B",
         "its name holds / \\ : or a control byte"},
#endif
        {"an empty name: nothing but .ZMD",
         ARCHUNPACK_TUNDRA,
         nullptr,
         {{".ZMD", song}},
         ARCHUNPACK_BAD_NAME,
         ".ZMD",
         "its name is empty (less .ZMD)"},
        {"two files of one entry name",
         ARCHUNPACK_TUNDRA,
         nullptr,
         {{"A.ZMD", song}, {"sub/A.ZMD", song}},
         ARCHUNPACK_BAD_NAME,
         "sub/A.ZMD",
         "the same entry name as A.ZMD",
         "A.ZMD"},
        {"an empty song in a build",
         ARCHUNPACK_TUNDRA,
         nullptr,
         {{"A.ZMD", song}, {"E.ZMD", tundra_signature}},
         ARCHUNPACK_BAD_MEMBER,
         "E.ZMD",
         "an empty song (a size of 0 ends the directory)"},
        {"a chunk too big to pack",
         ARCHUNPACK_CHUNK,
         nullptr,
         {{"big", Bytes(65537, 'x')}},
         ARCHUNPACK_TOO_BIG,
         "big",
         "too big to pack (65536 bytes at most, and a packed block of 64 KiB)"},
        {"255 chunks", ARCHUNPACK_CHUNK, nullptr, many_chunks, ARCHUNPACK_TOO_BIG, "c254",
         "too many chunks (254 at most)"},
        {"an update of a member it lacks",
         ARCHUNPACK_TUNDRA,
         &tundra_archive,
         {{"DELTA.ZMD", song}},
         ARCHUNPACK_NO_SUCH_MEMBER,
         "DELTA.ZMD",
         "no member is written as DELTA.ZMD"},
        {"a chunk it lacks",
         ARCHUNPACK_CHUNK,
         &chunk_archive,
         {{"009.DAT", {1}}},
         ARCHUNPACK_NO_SUCH_MEMBER,
         "009.DAT",
         "no member is written as 009.DAT"},
        {"a later file that matches no member",
         ARCHUNPACK_TUNDRA,
         &tundra_archive,
         {{"ALPHA.ZMD", song}, {"DELTA.ZMD", song}},
         ARCHUNPACK_NO_SUCH_MEMBER,
         "DELTA.ZMD",
         "no member is written as DELTA.ZMD"},
        {"a layout an update can't keep",
         ARCHUNPACK_COBALT,
         &data_in_table,
         {{"CR00.ZMD", cobalt_song}},
         ARCHUNPACK_CANT_UPDATE,
         archive,
         "its data area does not lie between its table and its end, so it can't be updated in place"},
        {"two files for one member",
         ARCHUNPACK_COBALT,
         &cobalt_archive,
         {{"CR00.ZMD", cobalt_song}, {"sub/CR00.ZMD", cobalt_song}},
         ARCHUNPACK_BAD_NAME,
         "sub/CR00.ZMD",
         "replaces the same member as CR00.ZMD",
         "CR00.ZMD"},
        {"an empty song in an update",
         ARCHUNPACK_TUNDRA,
         &tundra_archive,
         {{"BETA.ZMD", tundra_signature}},
         ARCHUNPACK_BAD_MEMBER,
         archive,
         "an empty song (a size of 0 ends the directory)"},
        {"an update of a damaged archive",
         ARCHUNPACK_TUNDRA_UNPACKED,
         &cut,
         {{"ALPHA.ZMD", song}},
         ARCHUNPACK_DAMAGED,
         archive,
         "damaged archive, not updated"},
        {"a song without its signature in an update",
         ARCHUNPACK_TUNDRA,
         &tundra_archive,
         {{"BETA.ZMD", {1}}},
         ARCHUNPACK_BAD_MEMBER,
         "BETA.ZMD",
         "not a ZMD file (no TUNDRA signature)"},
    };
    // Both TUNDRA kinds share one program. The unpacked one is chosen by the --raw argument added
    // further down.
    const std::map<archunpack_kind, std::string> packers = {{ARCHUNPACK_TUNDRA, TUNDRAPACK_EXE},
                                                            {ARCHUNPACK_TUNDRA_UNPACKED, TUNDRAPACK_EXE},
                                                            {ARCHUNPACK_COBALT, COBALTPACK_EXE},
                                                            {ARCHUNPACK_CHUNK, HOLMPACK_EXE}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The library.
        std::vector<archunpack_file> given;
        for (const File& f : row.files)
            given.push_back({f.name.c_str(), f.bytes.data(), f.bytes.size()});
        archunpack_error error{};
        // Starts at 0, which is a valid index, so a refusal about the archive passes only if the
        // library itself writes SIZE_MAX.
        std::size_t refused_file = 0;
        // Even the damaged archive and the one with an odd layout must open. The refusal is due
        // from the update, not from the open.
        if (row.old) {
            archunpack_archive* a = nullptr;
            ASSERT_EQ(archunpack_open(row.old->data(), row.old->size(), row.kind, &a, nullptr),
                      ARCHUNPACK_OK);
            EXPECT_EQ(update_status(a, given, &error, &refused_file), row.status);
            archunpack_close(a);
        } else {
            EXPECT_EQ(build_status(row.kind, given, nullptr, &error, &refused_file), row.status);
        }
        // The status is told twice, as the return value and inside the error, and the two must
        // agree.
        EXPECT_EQ(error.status, row.status);
        // The file it is about, by its place among those given.
        std::size_t named_file = SIZE_MAX;
        // Finds the place of the named file among those given. For A.ZMD and sub/A.ZMD with the
        // second refused that is 1. For a refusal about the archive nothing matches and SIZE_MAX
        // stays.
        for (std::size_t k = 0; k < row.files.size(); ++k)
            if (row.names != archive && row.files[k].name == row.names) named_file = k;
        EXPECT_EQ(refused_file, named_file);
        // The library puts the file's name and a colon in front, as in "X.ZMD: not a ZMD file (no
        // TUNDRA signature)". It leaves them out when the words already hold the name, as "no
        // member is written as DELTA.ZMD" does, or when the archive is meant.
        const bool words_name_it = row.status == ARCHUNPACK_NO_SUCH_MEMBER || row.names == archive;
        EXPECT_EQ(std::string(error.message),
                  words_name_it ? row.why : std::string(row.names) + ": " + row.why);

        // The packer.
        support::TestScratch dir;
        std::vector<std::string> args;
        if (row.kind == ARCHUNPACK_TUNDRA_UNPACKED) args.push_back("--raw");
        std::string archive_path;
        if (row.old) {
            archive_path = dir.input("old.arc", *row.old);
            // The old archive must be the last of these, with the replacements after it. The -o
            // keeps the old file out of the way, so an output, had there been one, would be a new
            // file in the work folder.
            args.insert(args.end(), {"--update", "-o", "out.arc", archive_path});
        } else {
            args.push_back("out.arc");
        }
        // For a refusal about the archive this start value stays. A build has no old archive, so
        // it starts empty there, and each build row names a file that fills it in the loop.
        std::string named = archive_path;
        std::string why = row.why;
        for (const File& f : row.files) {
            // A name such as sub/A.ZMD needs its folder before the file can be written. For a
            // plain name this is the input folder itself, and nothing new is made.
            std::filesystem::create_directories((dir.in / f.name).parent_path());
            args.push_back(dir.input(f.name, f.bytes));
            if (row.names != archive && f.name == row.names) named = args.back();
            // Turns "the same entry name as A.ZMD" into the same words ending in the path of
            // A.ZMD, as the packer saw it. Only one file of a row bears that name, so the end is
            // replaced once.
            if (row.other && f.name == row.other)
                why.replace(why.size() - f.name.size(), f.name.size(), args.back());
        }
        if (row.status == ARCHUNPACK_NO_SUCH_MEMBER) {
            // The 9 characters replaced are "no member", so "no member is written as DELTA.ZMD"
            // becomes "no member of", the archive's path, then "is written as DELTA.ZMD".
            why.replace(0, 9, "no member of " + archive_path);
            // The packer's next step: a build adds a member (the library's words stay the core's).
            const bool chunks = row.kind == ARCHUNPACK_CHUNK;
            // The advice names the program without its extension, the old archive as the output to
            // overwrite and a pattern for the inputs, *.DAT for chunks and *.ZMD for songs. It
            // must match the packer's text to the character.
            why += std::string(" (to add a ") + (chunks ? "chunk" : "song") + ", build the archive anew: " +
                   std::filesystem::path(packers.at(row.kind)).stem().string() + " -f " + archive_path + " " +
                   (dir.in / (chunks ? "*.DAT" : "*.ZMD")).string() + ")";
        }
        const std::string packer = packers.at(row.kind);
        const support::ToolRun run = support::run_tool(packer, args, dir.work);
        // The whole error stream is compared, so a second line or a stray warning would fail the
        // row too.
        EXPECT_EQ(run.err, support::console_text(std::filesystem::path(packer).stem().string() +
                                                 ": error: " + named + ": " + why + "\n"));
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(support::files_in(dir.work).empty()); // no archive, no temporary file
    }
}

// A table of thousands: members past the records' first blocks and names
// past the name shelf's first block (one-byte songs fill a 64 KiB block of
// names exactly at some member) read back member by member; two views of
// one packed chunk taken apart are the same bytes, and stay so.
TEST(Library, ReadsEveryMemberOfALongTable) {
    // All 12000 songs have the same given name and are told apart by what the archive makes of
    // them. Each is the six signature bytes and one byte, k % 251, so neighbours differ and a slip
    // of 256 places shows as well.
    std::vector<File> songs;
    std::vector<std::uint16_t> numbers;
    for (unsigned k = 0; k < 12000; ++k) {
        songs.push_back({"s", support::concat(cobalt_signature, {static_cast<std::uint8_t>(k % 251)})});
        // The numbers fall from 65000 to 53001. They stay in 16 bits and under 65535, which is
        // refused as a song number, and they run against the index, so a number taken for a
        // position can't pass.
        numbers.push_back(static_cast<std::uint16_t>(65000 - k));
    }
    const Bytes archive = built(ARCHUNPACK_COBALT, songs, numbers);
    archunpack_archive* a = nullptr;
    ASSERT_EQ(archunpack_open(archive.data(), archive.size(), ARCHUNPACK_COBALT, &a, nullptr), ARCHUNPACK_OK);
    // Keeps the library's own pointers and not copies of the text, to see later whether the names
    // made for thousands of other members have moved or overwritten them.
    std::vector<const char*> names;
    for (std::size_t k = 0; k < songs.size(); ++k) {
        archunpack_member m{};
        ASSERT_EQ(archunpack_member_at(a, k, &m, nullptr), ARCHUNPACK_OK);
        char expected[32];
        // Two digits at least and more when needed: CR00, CR99, CR100, up to CR11999. The names
        // therefore grow in length along the table.
        std::snprintf(expected, sizeof expected, "CR%02zu.ZMD", k);
        ASSERT_STREQ(m.name, expected);
        ASSERT_EQ(m.number, 65000 - static_cast<std::int32_t>(k));
        // The size that member_at reports is exactly the buffer member_data needs, signature
        // included, so 7 bytes for each of these songs.
        Bytes bytes(m.size);
        ASSERT_EQ(archunpack_member_data(a, k, bytes.data(), bytes.size(), nullptr), ARCHUNPACK_OK);
        ASSERT_EQ(bytes, songs[k].bytes) << expected;
        names.push_back(m.name);
    }
    // Steps of 997 sample 13 names, from 0 to 11964, all over the table. This must stand before
    // the close, since the names belong to the handle.
    for (std::size_t k = 0; k < songs.size(); k += 997) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "CR%02zu.ZMD", k);
        EXPECT_STREQ(names[k], expected) << "a name given once stays";
    }
    // The handle is closed before the variable is used again for the chunk archive, or the first
    // one could no longer be released.
    archunpack_close(a);

    std::vector<File> chunks;
    for (unsigned k = 0; k < 3; ++k)
        chunks.push_back({"c", support::random_letters(5000, k, 6)});
    const Bytes chunk_archive = built(ARCHUNPACK_CHUNK, chunks, {});
    ASSERT_EQ(archunpack_open(chunk_archive.data(), chunk_archive.size(), ARCHUNPACK_CHUNK, &a, nullptr),
              ARCHUNPACK_OK);
    archunpack_view first{};
    archunpack_view again{};
    archunpack_view other{};
    // The views are taken in the order 1, 2, 1, and none is checked before all three exist. Were
    // chunks decoded into one reused buffer, the view of chunk 2 would have overwritten the first
    // view by then.
    ASSERT_EQ(archunpack_member_view(a, 1, &first, nullptr), ARCHUNPACK_OK);
    ASSERT_EQ(archunpack_member_view(a, 2, &other, nullptr), ARCHUNPACK_OK);
    ASSERT_EQ(archunpack_member_view(a, 1, &again, nullptr), ARCHUNPACK_OK);
    EXPECT_EQ(Bytes(first.body, first.body + first.body_size), chunks[1].bytes);
    EXPECT_EQ(Bytes(again.body, again.body + again.body_size), chunks[1].bytes);
    EXPECT_EQ(Bytes(other.body, other.body + other.body_size), chunks[2].bytes);
    archunpack_close(a);
}

// What only the library is asked: its arguments, its buffers, its kinds.
TEST(Library, RefusesAWrongArgumentWithACodeAndAMessage) {
    // Three songs, of which ALPHA.ZMD is the first. The messages below that speak of 3 members and
    // of 307 bytes rest on this case.
    const KindCase tundra = kind_cases()[0];
    const Bytes archive = built(ARCHUNPACK_TUNDRA, tundra.files, {});
    archunpack_archive* a = nullptr;
    ASSERT_EQ(archunpack_open(archive.data(), archive.size(), ARCHUNPACK_TUNDRA, &a, nullptr), ARCHUNPACK_OK);
    const Bytes song = tundra.replacement;
    // Each row wraps its call in a function of the error pointer, so the loop can make the same
    // call twice, with and without a place for the message. The functions refer to the handle, the
    // archive and the song, so all three must live until the loop is done.
    const struct {
        const char* what;
        std::function<archunpack_status(archunpack_error*)> call;
        archunpack_status status;
        const char* message;
    } rows[] = {
        {"an unknown kind",
         [&](archunpack_error* e) {
             archunpack_archive* b = nullptr;
             return archunpack_open(archive.data(), archive.size(), static_cast<archunpack_kind>(9), &b, e);
         },
         ARCHUNPACK_INVALID_ARGUMENT, "no kind numbered 9"},
        {"a negative kind",
         [&](archunpack_error* e) { return build_status(static_cast<archunpack_kind>(-1), {}, nullptr, e); },
         ARCHUNPACK_INVALID_ARGUMENT, "no kind numbered -1"},
        {"the smallest int as a kind",
         [&](archunpack_error* e) { return build_status(ARCHUNPACK_KIND_INT_MIN, {}, nullptr, e); },
         ARCHUNPACK_INVALID_ARGUMENT, "no kind numbered -2147483648"},
        {"no place for the handle",
         [&](archunpack_error* e) {
             return archunpack_open(archive.data(), archive.size(), ARCHUNPACK_TUNDRA, nullptr, e);
         },
         ARCHUNPACK_INVALID_ARGUMENT, "the handle's place is NULL"},
        {"a member past the last",
         [&](archunpack_error* e) {
             archunpack_member m;
             // Members count from 0, so with three of them index 3 is the first that doesn't
             // exist. The message gives the index as asked and the number of members.
             return archunpack_member_at(a, 3, &m, e);
         },
         ARCHUNPACK_INVALID_ARGUMENT, "no member 3 (the archive has 3)"},
        {"a span past the last member",
         [&](archunpack_error* e) {
             std::uint64_t start = 0;
             std::uint64_t end = 0;
             return archunpack_member_span(a, 3, &start, &end, e);
         },
         ARCHUNPACK_INVALID_ARGUMENT, "no member 3 (the archive has 3)"},
        {"a buffer too small",
         [&](archunpack_error* e) {
             // The first song needs 7 + 300 = 307 bytes. The message tells the size needed, so a
             // caller can get a bigger buffer and ask again.
             std::uint8_t buffer[16];
             return archunpack_member_data(a, 0, buffer, sizeof buffer, e);
         },
         ARCHUNPACK_BUFFER_TOO_SMALL, "ALPHA.ZMD: 307 bytes, the buffer holds 16"},
        {"a name no member has",
         [&](archunpack_error* e) {
             std::size_t index = 0;
             return archunpack_find(a, "DELTA.ZMD", &index, e);
         },
         ARCHUNPACK_NO_SUCH_MEMBER, "no member is written as DELTA.ZMD"},
        {"an update by a file of no name",
         [&](archunpack_error* e) {
             // Nothing is left of songs/ once the folders are dropped. An update only looks the
             // name up, so its message lacks the "less .ZMD" that the build below adds, where the
             // extension is taken off to make the entry name.
             const archunpack_file f[] = {{"songs/", song.data(), song.size()}};
             return update_status(a, f, e);
         },
         ARCHUNPACK_BAD_NAME, "songs/: its name is empty"},
        {"a build with a name empty once its folders go",
         [&](archunpack_error* e) {
             const archunpack_file f[] = {{"A/", song.data(), song.size()}};
             return build_status(ARCHUNPACK_TUNDRA, f, nullptr, e);
         },
         ARCHUNPACK_BAD_NAME, "A/: its name is empty (less .ZMD)"},
        {"a listing with no place for its text",
         [&](archunpack_error* e) {
             return archunpack_listing_json(archive.data(), archive.size(), ARCHUNPACK_ANY_KIND, "A.DAT",
                                            nullptr, nullptr, e);
         },
         ARCHUNPACK_INVALID_ARGUMENT, "the text's place is NULL"},
        {"a listing as an unknown kind",
         [&](archunpack_error* e) {
             char* json = nullptr;
             return archunpack_listing_json(archive.data(), archive.size(), static_cast<archunpack_kind>(9),
                                            "A.DAT", &json, nullptr, e);
         },
         ARCHUNPACK_INVALID_ARGUMENT, "no kind numbered 9"},
        {"song number 65535",
         [&](archunpack_error* e) {
             // The file has no name, so the message falls back to its place, counted from 1: index
             // 0 becomes "file 1". The number is one past the highest allowed, 65534.
             const Bytes s = support::concat(cobalt_signature, {1, 2, 3});
             const archunpack_file f[] = {{nullptr, s.data(), s.size()}};
             const std::uint16_t number = 0xFFFF;
             return build_status(ARCHUNPACK_COBALT, f, &number, e);
         },
         ARCHUNPACK_BAD_MEMBER, "file 1: song number 65535 (0 to 65534)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Fresh for each row, so a status or a message left by the row before can't make this one
        // pass.
        archunpack_error error{};
        EXPECT_EQ(row.call(&error), row.status);
        EXPECT_EQ(error.status, row.status);
        EXPECT_STREQ(error.message, row.message);
        // The error is optional in these calls: a null pointer must change nothing but the loss of
        // the message.
        EXPECT_EQ(row.call(nullptr), row.status); // no message asked for
    }
    archunpack_close(a);
}

// The caller's allocator gets the archive's bytes, told their size first.
TEST(Library, WritesThroughTheCallersAllocator) {
    // The caller's memory. The pool owns every block it hands out and frees them when the test
    // ends, which is why the result below is neither passed to take nor to archunpack_free.
    struct Pool {
        std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
        std::vector<std::size_t> sizes;
    } pool;
    // The lambda captures nothing, so that it converts to the plain function pointer the C struct
    // holds. Its state comes in through the context, the pointer after it.
    const archunpack_options options{sizeof(archunpack_options), 1,
                                     [](void* context, std::size_t size) -> void* {
                                         auto& p = *static_cast<Pool*>(context);
                                         // The vector may grow and move its owners, but the blocks
                                         // stay where they are, so an address handed out earlier
                                         // remains valid.
                                         p.blocks.emplace_back(new std::uint8_t[size]);
                                         p.sizes.push_back(size);
                                         return p.blocks.back().get();
                                     },
                                     &pool, nullptr};
    const KindCase chunks = kind_cases()[3];
    std::vector<archunpack_file> given;
    for (const File& f : chunks.files)
        given.push_back({f.name.c_str(), f.bytes.data(), f.bytes.size()});
    void* out = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(archunpack_build(ARCHUNPACK_CHUNK, given.data(), given.size(), nullptr, &options, &out, &size,
                               nullptr),
              ARCHUNPACK_OK);
    // One block is asked for in all, and of exactly the archive's final size. A library that
    // allocated early and grew, or asked for scratch memory here, would fail one of these checks.
    ASSERT_EQ(pool.blocks.size(), 1u);
    EXPECT_EQ(out, pool.blocks[0].get());
    EXPECT_EQ(pool.sizes[0], size);
    const auto* bytes = static_cast<const std::uint8_t*>(out);
    EXPECT_EQ(Bytes(bytes, bytes + size), built(ARCHUNPACK_CHUNK, chunks.files, {}));
}

// Handles of their own on threads of their own: each reads and builds what
// one thread alone does.
TEST(Library, DifferentHandlesOnDifferentThreads) {
    // The cases and the archives are made before a thread starts and are only read afterwards, so
    // the threads share them without a lock.
    const std::vector<KindCase> cases = kind_cases();
    std::vector<Bytes> archives;
    for (const KindCase& c : cases)
        archives.push_back(built(c.kind, c.files, c.numbers, 1));
    std::vector<std::thread> threads;
    // One slot for each thread, as int and not bool: the elements of a vector<bool> share storage,
    // and threads writing neighbouring ones would race.
    std::vector<int> agreed(8, 0);
    for (std::size_t t = 0; t < agreed.size(); ++t)
        threads.emplace_back([&, t] {
            // Eight threads over four kinds put two threads on each kind, at work on the same
            // archive bytes through different handles.
            const KindCase& c = cases[t % cases.size()];
            for (int round = 0; round < 5; ++round) {
                Seen seen;
                archunpack_about about{};
                const Bytes& archive = archives[t % cases.size()];
                // A round counts as read when the walk succeeds and yields as many different names
                // as there were files.
                const bool read = c_read_members(archive.data(), archive.size(), c.kind, see, &seen,
                                                 &about) == ARCHUNPACK_OK &&
                                  seen.files.size() == c.files.size();
                // Adds 1 for a round that read well and built the same bytes on two threads, so
                // five good rounds leave 5. A failed read skips the build through the short
                // circuit.
                agreed[t] += read && built(c.kind, c.files, c.numbers, 2) == archive;
            }
        });
    // Every thread is joined before the slots are read. The join is what makes their writes
    // visible here.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(agreed, std::vector<int>(agreed.size(), 5));
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// Random bytes as a COBALT archive read millions of empty entries through
// the image's zero fill: the table keeps each in a few words, and kinds_of
// keeps none, so both fit in what the image takes and little more. Run in a
// child under an address-space limit of 64 MiB past what the test already
// maps, with 2 MB of input (a 10 MB image of a million entries, a 16 MB table).
TEST(Library, FitsRandomBytesInLittleMemory) {
    // Made before the fork, so the child finds the bytes already in its memory and they count as
    // mapped before the limit is set.
    const Bytes noise = support::random_bytes(2'000'000, 11);
    // The process's address space in bytes. The VmSize line holds a number after padding and then
    // kB: stoull skips the spaces, stops at the unit, and the factor 1024 turns kB into bytes. It
    // gives 0 when there is no such line.
    const auto mapped = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
        return 0ull;
    };
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    // The child leaves by _exit on every path, so it doesn't run the test program's own clean-up
    // or go on into the remaining tests. Each step has its own exit code, from 2 to 6, and the
    // parent's failed comparison shows which one it was.
    if (child == 0) {
        // RLIMIT_AS counts the whole address space and not only what is added from now on, so the
        // 64 MiB go on top of what is mapped already. AddressSanitizer reserves a huge range for
        // its shadow, which makes such a limit useless under it.
        const rlimit limit{mapped() + (64u << 20), mapped() + (64u << 20)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        archunpack_archive* a = nullptr;
        if (archunpack_open(noise.data(), noise.size(), ARCHUNPACK_COBALT, &a, nullptr) != ARCHUNPACK_OK)
            _exit(3);
        archunpack_about about{};
        // At least 100,000 members must be listed, or the input would not have produced the long
        // table whose memory use is the point.
        if (archunpack_about_of(a, &about, nullptr) != ARCHUNPACK_OK || about.members < 100'000) _exit(4);
        archunpack_member last{};
        // A size of 6 is the COBALT signature and no body, so the last member is one of the empty
        // entries and still reads as a proper member.
        if (archunpack_member_at(a, about.members - 1, &last, nullptr) != ARCHUNPACK_OK || last.size != 6)
            _exit(5);
        archunpack_close(a);
        // Starts as 1, so that the 0 expected afterwards must have come from the call.
        unsigned kinds = 1;
        if (archunpack_kinds_of(noise.data(), noise.size(), &kinds, nullptr) != ARCHUNPACK_OK || kinds != 0)
            _exit(6);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code. This is checked first because WEXITSTATUS means
    // something only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// What a caller checks the library it runs with by, and what it logs.
TEST(Library, SaysItsVersionAndItsStatusesNames) {
    // The function answers from the library linked in and the macro from the header compiled
    // against. A header of another version than the library would show here.
    EXPECT_STREQ(archunpack_version(), ARCHUNPACK_VERSION_STRING);
    // The braces refuse a narrowing conversion, so a version number that did not fit an unsigned
    // would already fail to compile.
    EXPECT_EQ(archunpack_version_number(), unsigned{ARCHUNPACK_VERSION_NUMBER});
    EXPECT_EQ(std::to_string(ARCHUNPACK_VERSION_MAJOR) + "." + std::to_string(ARCHUNPACK_VERSION_MINOR) +
                  "." + std::to_string(ARCHUNPACK_VERSION_PATCH),
              ARCHUNPACK_VERSION_STRING);
    EXPECT_STREQ(archunpack_status_name(ARCHUNPACK_OK), "ARCHUNPACK_OK");
    EXPECT_STREQ(archunpack_status_name(ARCHUNPACK_CANT_UPDATE), "ARCHUNPACK_CANT_UPDATE");
    // A value that is no status gives null and not some placeholder text, so a caller that logs
    // the name has to check it first.
    EXPECT_EQ(archunpack_status_name(static_cast<archunpack_status>(-1)), nullptr);
}

// One handle shared by many threads, all asking at once for what it makes
// when first asked (packed chunks decoded for a view, members' names, the
// index of names): each thread gets the whole of every member, and a name
// and a view given once stay as they were.
TEST(Library, AHandleIsSafeToShareBetweenThreads) {
    // 24 chunks of 40000 to 40023 letters. No two have the same length, so a thread that got
    // another member's bytes would see it from the size alone.
    std::vector<File> chunks;
    for (unsigned k = 0; k < 24; ++k)
        chunks.push_back({"c" + std::to_string(k), support::random_letters(40000 + k, k, 5)});
    const Bytes archive = built(ARCHUNPACK_CHUNK, chunks, {});
    constexpr int threads = 8;
    // What is made on first asking is made once for a handle, so each round opens a new one to get
    // another chance at the same meeting of threads.
    for (int round = 0; round < 20; ++round) {
        archunpack_archive* a = nullptr;
        ASSERT_EQ(archunpack_open(archive.data(), archive.size(), ARCHUNPACK_CHUNK, &a, nullptr),
                  ARCHUNPACK_OK);
        // A starting gate: every thread takes 1 off and then spins until the count is 0, so none
        // begins before the last has arrived.
        std::atomic<int> waiting{threads};
        // The threads only count what went wrong, and the check is made once by the test itself
        // after they are joined.
        std::atomic<int> wrong{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                // All at once, so the first asks meet.
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                }
                // All threads walk the members in the same order, so they keep meeting at members
                // not decoded or named yet, and not only at the first.
                for (std::size_t k = 0; k < chunks.size(); ++k) {
                    archunpack_view view{};
                    archunpack_member member{};
                    std::size_t found = 0;
                    char name[32];
                    std::snprintf(name, sizeof name, "%03zu.DAT", k);
                    // The view is taken first and its bytes are compared last, after the calls for
                    // the name and the index, so those must not have disturbed it. A member adds
                    // at most 1 for each thread, however many of its checks fail.
                    if (archunpack_member_view(a, k, &view, nullptr) != ARCHUNPACK_OK ||
                        archunpack_member_at(a, k, &member, nullptr) != ARCHUNPACK_OK ||
                        archunpack_find(a, name, &found, nullptr) != ARCHUNPACK_OK || found != k ||
                        std::string(member.name) != name ||
                        Bytes(view.body, view.body + view.body_size) != chunks[k].bytes)
                        wrong.fetch_add(1);
                }
            });
        for (std::thread& t : pool)
            t.join();
        EXPECT_EQ(wrong.load(), 0) << "round " << round;
        // Closed only after the joins, because the views and names the threads compare belong to
        // the handle.
        archunpack_close(a);
    }
}

// Options from a caller built against an older, shorter struct are read as
// far as their size says; one too short to hold the threads, or ending
// inside a field, is refused.
TEST(Library, ReadsOptionsAsFarAsTheirSizeSays) {
    const std::vector<File> files = {{"A.ZMD", support::concat(tundra_signature, {1, 2, 3})}};
    const archunpack_file given[] = {{files[0].name.c_str(), files[0].bytes.data(), files[0].bytes.size()}};
    // A refused build gives empty bytes, which can't equal a real archive, so the comparison below
    // also catches a refusal.
    const auto build_with = [&](const archunpack_options& options) {
        void* out = nullptr;
        std::size_t size = 0;
        const archunpack_status status =
            archunpack_build(ARCHUNPACK_TUNDRA, given, 1, nullptr, &options, &out, &size, nullptr);
        return status == ARCHUNPACK_OK ? take(out, size) : Bytes{};
    };
    archunpack_options older = ARCHUNPACK_OPTIONS_INIT;
    // The size ends where the allocate field begins, so it covers the size and the threads and
    // nothing after them, as an older struct would.
    older.size = offsetof(archunpack_options, allocate); // no allocator: malloc's
    older.threads = 1;
    // An allocator that fails on purpose. Were it read in spite of the size, the build would have
    // no memory to write to and the comparison would fail.
    older.allocate = [](void*, std::size_t) -> void* { return nullptr; }; // past the size: not read
    EXPECT_EQ(build_with(older), built(ARCHUNPACK_TUNDRA, files, {}));
    archunpack_options broken = ARCHUNPACK_OPTIONS_INIT;
    broken.size = 0;
    // Shared by the two refused builds that follow. It must still be null after both.
    void* out = nullptr;
    std::size_t size = 0;
    archunpack_error error{};
    EXPECT_EQ(archunpack_build(ARCHUNPACK_TUNDRA, given, 1, nullptr, &broken, &out, &size, &error),
              ARCHUNPACK_INVALID_ARGUMENT);
    EXPECT_STREQ(error.message, "the options' size is 0 (ARCHUNPACK_OPTIONS_INIT sets it)");
    // Half of the allocator's pointer: refused, never called torn.
    archunpack_options torn = older;
    // Ends in the middle of the pointer: with pointers of 8 bytes, 4 of them are inside the stated
    // size. The size reaches into the field without covering it, so the field can be neither used
    // nor ignored.
    torn.size = offsetof(archunpack_options, allocate) + sizeof(void*) / 2;
    EXPECT_EQ(archunpack_build(ARCHUNPACK_TUNDRA, given, 1, nullptr, &torn, &out, &size, &error),
              ARCHUNPACK_INVALID_ARGUMENT);
    EXPECT_EQ(out, nullptr);
}

// The library's files are the programs': a file opened as its bytes are,
// every member extracted as the extractor writes it (views and copies of the
// same bytes), and what stands at a member's name handled as the extractor
// handles it: a link replaced, never followed; a read-only file replaced; a
// folder kept, that member refused and the rest written.
TEST(Library, ExtractsAsTheExtractorsWrite) {
    for (const KindCase& c : kind_cases()) {
        SCOPED_TRACE(archunpack_kind_name(c.kind));
        // Built by the library, while the expected files come from the extractor program run on
        // these very bytes.
        const Bytes archive = built(c.kind, c.files, c.numbers);
        const std::map<std::string, Bytes> expected = extracted(c, archive);
        support::TestScratch dir;
        archunpack_archive* a = nullptr;
        // Opened by its path, so what follows also covers a handle whose bytes the library read
        // from a file itself.
        ASSERT_EQ(archunpack_open_file(dir.input("in.arc", archive).c_str(), c.kind, &a, nullptr),
                  ARCHUNPACK_OK);
        for (std::size_t k = 0; k < c.files.size(); ++k) {
            archunpack_member m{};
            ASSERT_EQ(archunpack_member_at(a, k, &m, nullptr), ARCHUNPACK_OK);
            archunpack_view view{};
            ASSERT_EQ(archunpack_member_view(a, k, &view, nullptr), ARCHUNPACK_OK);
            // A view comes in two pieces, a head and a body that need not be neighbours in memory.
            // Only the two joined in this order are the member as it is written to a file.
            Bytes seen(view.head, view.head + view.head_size);
            seen.insert(seen.end(), view.body, view.body + view.body_size);
            EXPECT_EQ(seen, expected.at(m.name));
            // Exactly the size fits; one byte less, in an allocation of its own, is refused untouched.
            auto exact = std::make_unique<std::uint8_t[]>(m.size);
            EXPECT_EQ(archunpack_member_data(a, k, exact.get(), m.size, nullptr), ARCHUNPACK_OK);
            EXPECT_EQ(Bytes(exact.get(), exact.get() + m.size), seen);
            auto short_by_one = std::make_unique<std::uint8_t[]>(m.size - 1);
            // The filler shows whether the refused call wrote anything. All m.size - 1 bytes must
            // still be 0xEE, and a write past them would leave the allocation, where a memory
            // checker sees it.
            std::fill_n(short_by_one.get(), m.size - 1, 0xEE);
            EXPECT_EQ(archunpack_member_data(a, k, short_by_one.get(), m.size - 1, nullptr),
                      ARCHUNPACK_BUFFER_TOO_SMALL);
            EXPECT_EQ(std::count(short_by_one.get(), short_by_one.get() + m.size - 1, 0xEE),
                      static_cast<std::ptrdiff_t>(m.size - 1));
        }
        const std::string out = (dir.work / "out").string();
        // The out folder does not exist yet, so the extraction has to make it.
        ASSERT_EQ(archunpack_extract_all(a, out.c_str(), nullptr), ARCHUNPACK_OK);
        EXPECT_EQ(support::files_in(dir.work / "out"), expected);

#ifndef _WIN32 // links and modes as POSIX has them
        // What stands at the members' names, then a second extraction.
        archunpack_member first{}, second{};
        archunpack_member_at(a, 0, &first, nullptr);
        archunpack_member_at(a, 1, &second, nullptr);
        const std::filesystem::path outside = dir.input("outside", Bytes{1, 2, 3});
        // The extracted file must go first, since a link can't be created at a name that is taken.
        // The first, second and last members are three different ones, as every case has three
        // files.
        std::filesystem::remove(dir.work / "out" / first.name);
        std::filesystem::create_symlink(outside, dir.work / "out" / first.name);
        std::filesystem::permissions(dir.work / "out" / second.name, std::filesystem::perms::owner_read);
        archunpack_member last{};
        archunpack_member_at(a, c.files.size() - 1, &last, nullptr);
        std::filesystem::remove(dir.work / "out" / last.name);
        std::filesystem::create_directory(dir.work / "out" / last.name);
        archunpack_error error{};
        // The folder at the last member's name makes the whole call report a file error, though
        // the other members are still written, as the comparison below checks.
        EXPECT_EQ(archunpack_extract_all(a, out.c_str(), &error), ARCHUNPACK_FILE_ERROR);
        EXPECT_EQ(std::string(error.message), out + "/" + last.name + ": can't write (Is a directory)");
        // The expected state after the second extraction: all files as before, with the mark for
        // something that is not a plain file where the folder stands.
        std::map<std::string, Bytes> with_folder = expected;
        with_folder[last.name] = support::not_a_plain_file;
        EXPECT_EQ(support::files_in(dir.work / "out"), with_folder);
        // The file the link led to still holds its three bytes, so the member replaced the link
        // and was not written through it.
        EXPECT_EQ(support::read_file(outside), (Bytes{1, 2, 3}));
#endif
        archunpack_close(a);
    }
    archunpack_archive* a = nullptr;
    archunpack_error error{};
    EXPECT_EQ(archunpack_open_file("no/such.arc", ARCHUNPACK_CHUNK, &a, &error), ARCHUNPACK_FILE_ERROR);
    // The system's own words follow; these are POSIX's.
    EXPECT_EQ(std::string(error.message).rfind("no/such.arc: can't read (", 0), 0u) << error.message;
#ifndef _WIN32
    EXPECT_STREQ(error.message, "no/such.arc: can't read (No such file or directory)");
#endif
    // A failed open leaves the handle's place null, so there is nothing to close.
    EXPECT_EQ(a, nullptr);
}

// An archive saved as the packers write one: a new name taken, an existing
// file kept unless replacing is asked for (then its mode stays), a folder
// refused, and through a link the file it leads to replaced.
TEST(Library, SavesAsThePackersWrite) {
    support::TestScratch dir;
    const Bytes first = {1, 2, 3};
    // Shorter than the first content, so a save that wrote over the old file without cutting it
    // would leave a third byte behind and be found out.
    const Bytes second = {4, 5};
    const std::string path = (dir.work / "new.arc").string();
    // No flag is set, and this succeeds only because the name is still free. The same call a few
    // lines on is refused.
    ASSERT_EQ(archunpack_save(first.data(), first.size(), path.c_str(), 0, nullptr), ARCHUNPACK_OK);
    EXPECT_EQ(support::read_file(path), first);
    archunpack_error error{};
    EXPECT_EQ(archunpack_save(second.data(), second.size(), path.c_str(), 0, &error), ARCHUNPACK_FILE_EXISTS);
    EXPECT_EQ(std::string(error.message), path + ": exists (replace it with ARCHUNPACK_SAVE_REPLACE)");
    EXPECT_EQ(support::read_file(path), first);
#ifndef _WIN32
    // Read and write for the owner and read for the group, 0640, is not what a new file gets under
    // the common umask of 022. A file made afresh in place of the old one would lose it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    const std::string link = (dir.work / "link.arc").string();
    // The target is relative and is resolved from the folder the link is in, so it leads to
    // new.arc beside it.
    std::filesystem::create_symlink("new.arc", link);
    ASSERT_EQ(archunpack_save(second.data(), second.size(), link.c_str(), ARCHUNPACK_SAVE_REPLACE, nullptr),
              ARCHUNPACK_OK);
    // The link must still be a link afterwards. Renaming a new file over the path as given would
    // have replaced the link and left new.arc with its old bytes.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(support::read_file(path), second);
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
#endif
    // The trailing slash is kept in the message, which repeats the path as it was given. The
    // replace flag does not help against a folder.
    const std::string folder = dir.work.string() + "/";
    EXPECT_EQ(archunpack_save(first.data(), first.size(), folder.c_str(), ARCHUNPACK_SAVE_REPLACE, &error),
              ARCHUNPACK_FILE_ERROR);
    EXPECT_EQ(std::string(error.message), folder + ": is a folder, not an archive file");
#ifndef _WIN32
    const std::string fifo = (dir.work / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing waits until somebody reads from it, so a save that did not look
    // first would hang here and not fail.
    EXPECT_EQ(archunpack_save(first.data(), first.size(), fifo.c_str(), ARCHUNPACK_SAVE_REPLACE, &error),
              ARCHUNPACK_FILE_ERROR);
    EXPECT_EQ(std::string(error.message), fifo + ": is not a regular file; not replaced");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
#endif
}

// An extraction says the path it wrote, before it writes, and keeps on request.
TEST(Library, GivesBackThePathItWrote) {
    const KindCase c = kind_cases()[0];
    const Bytes archive = built(c.kind, c.files, c.numbers);
    archunpack_archive* a = nullptr;
    ASSERT_EQ(archunpack_open(archive.data(), archive.size(), c.kind, &a, nullptr), ARCHUNPACK_OK);
    archunpack_member m{};
    ASSERT_EQ(archunpack_member_at(a, 0, &m, nullptr), ARCHUNPACK_OK);
    support::TestScratch dir;
    const std::string folder = (dir.work / "out").string();
    const std::string expected = folder + "/" + m.name;
    // The path needs expected.size() + 1 characters with its NUL, so this buffer is short by
    // exactly one.
    std::vector<char> small(expected.size()); // no room for the NUL
    EXPECT_EQ(archunpack_extract_flags(a, 0, folder.c_str(), 0, small.data(), small.size(), nullptr),
              ARCHUNPACK_BUFFER_TOO_SMALL);
    // The refusal comes before anything is written, so a caller who gets it can repeat the call
    // with more room and find no file left behind.
    EXPECT_FALSE(std::filesystem::exists(expected));
    char path[4096];
    ASSERT_EQ(archunpack_extract_flags(a, 0, folder.c_str(), 0, path, sizeof path, nullptr), ARCHUNPACK_OK);
    EXPECT_EQ(std::string(path), expected);
    EXPECT_TRUE(std::filesystem::exists(expected));
    // Bytes that differ from the member's, so that a file kept can be told from one written again.
    support::write_file(expected, support::bytes_of("edited"));
    archunpack_error error{};
    EXPECT_EQ(
        archunpack_extract_flags(a, 0, folder.c_str(), ARCHUNPACK_EXTRACT_KEEP, path, sizeof path, &error),
        ARCHUNPACK_FILE_EXISTS);
    EXPECT_EQ(std::string(error.message), expected + ": exists, kept");
    // With the same flag the two calls differ: extracting one member over an existing file reports
    // that it exists, while extracting them all passes over it and succeeds.
    EXPECT_EQ(archunpack_extract_all_flags(a, folder.c_str(), ARCHUNPACK_EXTRACT_KEEP, nullptr),
              ARCHUNPACK_OK);
    EXPECT_EQ(support::read_file(expected), support::bytes_of("edited"));
    archunpack_close(a);
}

// The layout a picture draws: the directory, each body once (a shared one
// named by its first member), the bytes nothing reads, and what members
// read past the unpacked data, with each member's offset.
TEST(Library, GivesTheArchivesRegions) {
    // Unpacked TUNDRA: ALPHA and BETA share a body; 10 bytes no one reads; GAMMA.
    Bytes image;
    // The offsets given here count from 0x240, where the bodies start. GAMMA at 20 therefore lies
    // at 0x254, and its 5 bytes end at 0x259.
    support::put_tundra_entry(image, 0, "ALPHA", 0, 10);
    support::put_tundra_entry(image, 1, "BETA", 0, 10);
    support::put_tundra_entry(image, 2, "GAMMA", 20, 5);
    // An entry of size 0 ends the directory. It counts as part of it, so four entries of 18 bytes
    // make the 72 bytes of the first region.
    support::put_tundra_entry(image, 3, "", 0, 0);
    // 25 bytes cover everything up to GAMMA's end, 20 + 5. The 10 of them after the shared body
    // belong to no entry and show up as a region of their own.
    support::put_bytes(image, 0x240, Bytes(25, 'x'));
    // A COBALT archive whose last song reads 4 bytes past its unpacked data.
    Bytes table = support::cobalt_table(30, {{6, 1}, {8, 2}}, true);
    // The data starts at 4 + 30 = 34. The first song takes 6 bytes, up to 40, and the second
    // claims 8, up to 48, but only 4 of them are there. The image ends at 44, and 44 to 48 is the
    // part past the data.
    table.resize(4 + 30 + 6 + 4, 'y');
    const Bytes cut = support::flaglz_pack_greedy(table);
    const struct {
        const char* what;
        archunpack_kind kind;
        Bytes bytes;
        // The regions in the order the library must give them. They may overlap: the body at 40 to
        // 48 includes the part at 44 to 48 that is listed again as past the data.
        std::vector<archunpack_region> regions;
        std::vector<std::uint64_t> offsets;
    } rows[] = {
        {"shared bodies and a gap",
         ARCHUNPACK_TUNDRA_UNPACKED,
         image,
         {{0, 72, ARCHUNPACK_REGION_DIRECTORY, 0},
          {72, 0x240, ARCHUNPACK_REGION_UNCOVERED, 0},
          {0x240, 0x24A, ARCHUNPACK_REGION_BODY, 0},
          {0x24A, 0x254, ARCHUNPACK_REGION_UNCOVERED, 0},
          {0x254, 0x259, ARCHUNPACK_REGION_BODY, 2}},
         {0x240, 0x240, 0x254}},
        {"a song read past the data",
         ARCHUNPACK_COBALT,
         cut,
         {{0, 34, ARCHUNPACK_REGION_DIRECTORY, 0},
          {34, 40, ARCHUNPACK_REGION_BODY, 0},
          {40, 48, ARCHUNPACK_REGION_BODY, 1},
          {44, 48, ARCHUNPACK_REGION_PAST_DATA, 0}},
         {34, 40}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        archunpack_archive* a = nullptr;
        ASSERT_EQ(archunpack_open(row.bytes.data(), row.bytes.size(), row.kind, &a, nullptr), ARCHUNPACK_OK);
        std::size_t count = 0;
        // A null buffer with room for 0 asks for the count. The status says the buffer is too
        // small, and the count is set all the same.
        EXPECT_EQ(archunpack_regions(a, nullptr, 0, &count, nullptr), ARCHUNPACK_BUFFER_TOO_SMALL);
        ASSERT_EQ(count, row.regions.size());
        std::vector<archunpack_region> found(count);
        ASSERT_EQ(archunpack_regions(a, found.data(), found.size(), &count, nullptr), ARCHUNPACK_OK);
        for (std::size_t k = 0; k < count; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(found[k].start, row.regions[k].start);
            EXPECT_EQ(found[k].end, row.regions[k].end);
            EXPECT_EQ(found[k].role, row.regions[k].role);
            EXPECT_EQ(found[k].member, row.regions[k].member);
        }
        for (std::size_t k = 0; k < row.offsets.size(); ++k) {
            archunpack_member m{};
            ASSERT_EQ(archunpack_member_at(a, k, &m, nullptr), ARCHUNPACK_OK);
            // The offset is where the body starts in the unpacked data, so ALPHA and BETA have the
            // same one.
            EXPECT_EQ(m.offset, row.offsets[k]);
        }
        archunpack_close(a);
    }
}

// Each member's span of the file. A packed one is checked by decoding the
// file's prefixes: up to the span's end the body decodes whole, one byte
// fewer it does not, and up to its start nothing of it does (across the
// image's marks too: the songs make over a MiB). Members that share a body
// share its span; a chunk's and an unpacked body's are their own bytes.
TEST(Library, GivesEachMembersSpanOfTheFile) {
    // The bodies add up to 1,603,001 bytes. A song of a single byte stands between the two long
    // ones, where an error of one byte in a span can't hide.
    const std::vector<File> big = {
        {"LONG.ZMD", support::concat(tundra_signature, support::random_letters(700000, 1, 4))},
        {"ONE.ZMD", support::concat(tundra_signature, {0x42})},
        {"LONGER.ZMD", support::concat(tundra_signature, support::random_letters(900000, 2, 6))},
        {"LAST.ZMD", support::concat(tundra_signature, support::random_letters(3000, 3, 5))}};
    Bytes shared;
    support::put_tundra_entry(shared, 0, "ALPHA", 0, 600);
    support::put_tundra_entry(shared, 1, "BETA", 0, 600);
    support::put_tundra_entry(shared, 2, "GAMMA", 600, 50);
    support::put_tundra_entry(shared, 3, "", 0, 0);
    // One run of 650 bytes: the first 600 are the body ALPHA and BETA share and the last 50 are
    // GAMMA's.
    support::put_bytes(shared, 0x240, support::random_letters(650, 4, 3));
    const std::vector<Bytes> chunk_bytes = {support::concat(support::bytes_of("hcg4"), {1, 2, 3}),
                                            support::runlz_pack(support::random_letters(900, 5, 3)),
                                            support::bytes_of("hcg4")};
    const Bytes chunks = support::chunk_archive(chunk_bytes);
    // Counted back from the end of the file, because the three chunks are its last bytes: 7 for
    // the first, the packed one, and 4 for the last. The size of whatever stands before them need
    // not be known.
    const std::uint64_t chunks_at = chunks.size() - (7 + chunk_bytes[1].size() + 4);
    const std::uint64_t packed_chunk_end = chunks_at + 7 + chunk_bytes[1].size();
    using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    const struct {
        const char* what;
        archunpack_kind kind;
        Bytes file;
        // For each member, the index of the first one with the same span. {0, 0, 2} says that the
        // second shares the first one's body and the third has its own.
        std::vector<std::size_t> shares; // each member, the first member of its span
        Spans spans = {};                // where the kind is not packed
    } rows[] = {
        {"TUNDRA over its marks", ARCHUNPACK_TUNDRA, built(ARCHUNPACK_TUNDRA, big, {}), {0, 1, 2, 3}},
        {"a shared body", ARCHUNPACK_TUNDRA, support::flaglz_pack_greedy(shared), {0, 0, 2}},
        {"COBALT",
         ARCHUNPACK_COBALT,
         built(ARCHUNPACK_COBALT, songs(cobalt_signature, {"a", "b"}), {}),
         {0, 1}},
        {"unpacked TUNDRA",
         ARCHUNPACK_TUNDRA_UNPACKED,
         shared,
         {0, 0, 2},
         {{0x240, 0x240 + 600}, {0x240, 0x240 + 600}, {0x240 + 600, 0x240 + 650}}},
        {"chunks",
         ARCHUNPACK_CHUNK,
         chunks,
         {0, 1, 2},
         {{chunks_at, chunks_at + 7}, {chunks_at + 7, packed_chunk_end}, {packed_chunk_end, chunks.size()}}},
    };
    // Tells how much data the first prefix bytes of a file decode to. It works since a cut archive
    // still opens and reports its data size. The numbers are in the caller's own struct, so they
    // can be read after the handle is closed.
    const auto decodes_to = [](archunpack_kind kind, const Bytes& file, std::uint64_t prefix) {
        archunpack_archive* cut = nullptr;
        archunpack_about about{};
        EXPECT_EQ(archunpack_open(file.data(), static_cast<std::size_t>(prefix), kind, &cut, nullptr),
                  ARCHUNPACK_OK);
        archunpack_about_of(cut, &about, nullptr);
        archunpack_close(cut);
        return about.data_size;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        archunpack_archive* a = nullptr;
        ASSERT_EQ(archunpack_open(row.file.data(), row.file.size(), row.kind, &a, nullptr), ARCHUNPACK_OK);
        archunpack_kind_info info{};
        ASSERT_EQ(archunpack_kind_about(row.kind, &info, nullptr), ARCHUNPACK_OK);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
        for (std::size_t k = 0; k < row.shares.size(); ++k) {
            SCOPED_TRACE(k);
            archunpack_member m{};
            archunpack_view view{};
            std::uint64_t start = 0;
            std::uint64_t end = 0;
            ASSERT_EQ(archunpack_member_at(a, k, &m, nullptr), ARCHUNPACK_OK);
            ASSERT_EQ(archunpack_member_view(a, k, &view, nullptr), ARCHUNPACK_OK);
            ASSERT_EQ(archunpack_member_span(a, k, &start, &end, nullptr), ARCHUNPACK_OK);
            spans.emplace_back(start, end);
            EXPECT_EQ(spans[k], spans[row.shares[k]]);
            // The member's size counts the head, such as a song's signature, but the offset points
            // to the body. A song of 607 bytes with a head of 7 at 0x240 ends at 0x240 + 600.
            const std::uint64_t body_end = m.offset + (m.size - info.head_size);
            // Kinds that are not packed have their spans written out in the table. The packed rows
            // leave that list empty, so it must not be indexed for them, and they go on to the
            // decoding checks.
            if (!info.packed) {
                EXPECT_EQ(spans[k], row.spans[k]);
                continue;
            }
            EXPECT_LT(start, end);
            EXPECT_GE(decodes_to(row.kind, row.file, end), body_end);
            // With the line before, this makes the end exact: a prefix up to it holds the whole
            // body and one byte less does not. A span too long by a single byte would fail here.
            EXPECT_LT(decodes_to(row.kind, row.file, end - 1), body_end);
            EXPECT_LE(decodes_to(row.kind, row.file, start), m.offset);
        }
        archunpack_close(a);
    }
}
