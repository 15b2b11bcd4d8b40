// The library against the programs: for each kind, what it reads from an
// archive is what the extractor writes, and what it builds and puts back is
// what the packers write, byte for byte. Then its refusals, each with its
// code and message.
#include "tests/library/read_members.h"
#include "tests/support/archives.hpp"
#include "tests/support/e2e.hpp"

#include <archunpack.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

using support::Bytes;

namespace {

// COBALT's signature is the first six bytes of TUNDRA's, so a TUNDRA song also begins with
// COBALT's signature, but not the other way round.
const Bytes tundra_signature = {0x10, 'Z', 'm', 'u', 'S', 'i', 'C'};
const Bytes cobalt_signature = {0x10, 'Z', 'm', 'u', 'S', 'i'};

struct File {
    std::string name;
    Bytes bytes;
};

// One kind's whole round trip: the programs with their command lines, the files to pack, and one
// member to replace. The rows name their fields and leave some out, so a new field needs a default
// unless every row sets it.
struct KindCase {
    archunpack_kind kind;
    std::string packer;
    // Placed ahead of the output name when packing; update_options goes ahead of --update in the
    // same way.
    std::vector<std::string> pack_options = {};
    std::vector<std::string> update_options = {};
    std::string unpacker;
    std::vector<std::string> unpack_args = {}; // after the archive
    std::vector<File> files;
    // Has to repeat the --numbers option in pack_options: the program takes the numbers from its
    // command line and the library from here, and the two archives are compared byte for byte.
    std::vector<std::uint16_t> numbers = {}; // COBALT's --numbers, or none
    // The name the archive gives the member, which can differ from the name of the file packed:
    // COBALT's row packs a.zmd, b.zmd and c.zmd but replaces CR01.ZMD, and the chunk row packs x
    // but replaces 000.DAT.
    std::string replaced;                    // the member an update replaces
    Bytes replacement;
};

// Song k is the signature and 300 + 900 * k letters, so three names give bodies of 300, 1200 and
// 2100 bytes. The first TUNDRA song is therefore 7 + 300 = 307 bytes, a figure that one of the
// expected refusal messages quotes.
std::vector<File> songs(const Bytes& signature, const std::vector<std::string>& names) {
    std::vector<File> files;
    for (std::size_t k = 0; k < names.size(); ++k)
        files.push_back(
            {names[k], support::concat(signature, support::random_letters(300 + 900 * k, unsigned(k), 5))});
    return files;
}

// Other tests pick rows by position, [0] for packed TUNDRA and [3] for the chunk archive, so a new
// row belongs at the end.
std::vector<KindCase> kind_cases() {
    const auto tundra_songs = songs(tundra_signature, {"ALPHA.ZMD", "BETA.ZMD", "GAMMA_9.ZMD"});
    const Bytes new_song = support::concat(tundra_signature, support::random_letters(4000, 77, 3));
    // A chunk that begins with a stored signature, so that the chunk row covers a stored member
    // beside the others. The resize keeps those 4 bytes and adds 896 of filler.
    Bytes stored = support::bytes_of("hcg4");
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
    support::TestScratch dir;
    // Files go last on the command line and in the order given, which is what makes their order
    // the member order when packing. For an update, the old archive's path is already in args and
    // the replacement follows it.
    for (const File& f : files)
        args.push_back(dir.input(f.name, f.bytes));
    const support::ToolRun run = support::run_tool(exe, args, dir.work);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one. After a failed run the code goes on to read the result, so the first failure
    // reported is the one to look at.
    EXPECT_EQ(run.status, 0) << run.err;
    return support::read_file(dir.work / result);
}

// What the extractor writes for `archive`.
std::map<std::string, Bytes> extracted(const KindCase& c, const Bytes& archive) {
    support::TestScratch dir;
    // The archive's path comes first and the kind's own arguments after it, as in "archive.bin
    // raw" for unpacked TUNDRA.
    std::vector<std::string> args{dir.input("archive.bin", archive)};
    args.insert(args.end(), c.unpack_args.begin(), c.unpack_args.end());
    const support::ToolRun run = support::run_tool(c.unpacker, args, dir.work);
    // Extractors report their errors on standard output, so that is the text shown here, where
    // program_output shows the packer's standard error.
    EXPECT_EQ(run.status, 0) << run.out;
    return support::files_in(dir.work);
}

// What one walk of an archive gathers through see. Files are keyed by name, so two members of the
// same name would leave a single entry, while numbers gets one entry per member in walk order.
struct Seen {
    std::map<std::string, Bytes> files;
    std::vector<std::int32_t> numbers;
    std::vector<std::string> order;
};

// Matches c_member_seen, with the Seen object travelling as the untyped context. The bytes have to
// be copied here: c_read_members frees its buffer as soon as this returns, and the member record
// is a local of its loop.
void see(void* context, const archunpack_member* member, const std::uint8_t* bytes) {
    auto& seen = *static_cast<Seen*>(context);
    seen.files[member->name] = Bytes(bytes, bytes + member->size);
    seen.numbers.push_back(member->number);
    seen.order.push_back(member->name);
}

// Takes over a block the library allocated: copies it, then releases it with archunpack_free, so
// the caller's pointer is dead afterwards. Blocks from a caller's own allocator don't belong here.
Bytes take(void* bytes, std::size_t size) {
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    Bytes copy(b, b + size);
    archunpack_free(bytes);
    return copy;
}

Bytes built(archunpack_kind kind, const std::vector<File>& files, const std::vector<std::uint16_t>& numbers,
            unsigned threads = 0) {
    // These records borrow the names and bytes in files instead of copying them, so files has to
    // stay unchanged until the build returns.
    std::vector<archunpack_file> given;
    for (const File& f : files)
        given.push_back({f.name.c_str(), f.bytes.data(), f.bytes.size()});
    // No allocator is given, so the result is the library's own memory and goes through take.
    const archunpack_options options{threads, nullptr, nullptr};
    void* out = nullptr;
    std::size_t size = 0;
    archunpack_error error{};
    // An empty list of numbers is passed as a null pointer, the form for kinds that have none. On
    // a refusal the test is marked failed and an empty archive is returned, without touching out.
    const archunpack_status status =
        archunpack_build(kind, given.data(), given.size(), numbers.empty() ? nullptr : numbers.data(),
                         &options, &out, &size, &error);
    EXPECT_EQ(status, ARCHUNPACK_OK) << error.message;
    return status == ARCHUNPACK_OK ? take(out, size) : Bytes{};
}

// An update or a build whose archive is thrown away: its status is what counts.
archunpack_status update_status(const archunpack_archive* a, std::span<const archunpack_file> files,
                                archunpack_error* error) {
    // Starts as null because archunpack_free below runs whatever the status is, and a refused
    // update may not have set it.
    void* out = nullptr;
    std::size_t size = 0;
    const archunpack_status status =
        archunpack_update(a, files.data(), files.size(), nullptr, &out, &size, error);
    archunpack_free(out);
    return status;
}

// The counterpart of update_status for a build. Numbers are handed on as given, so a caller with
// none passes null, and the files are only borrowed for the call.
archunpack_status build_status(archunpack_kind kind, std::span<const archunpack_file> files,
                               const std::uint16_t* numbers, archunpack_error* error) {
    void* out = nullptr;
    std::size_t size = 0;
    const archunpack_status status =
        archunpack_build(kind, files.data(), files.size(), numbers, nullptr, &out, &size, error);
    archunpack_free(out);
    return status;
}

} // namespace

// The packer's archive is the reference for each kind. The library has to build the same bytes,
// read from it what the extractor writes, recognise its kind, and after replacing one member match
// the packer's own update.
TEST(Library, ReadsBuildsAndUpdatesAsTheProgramsDo) {
    for (const KindCase& c : kind_cases()) {
        SCOPED_TRACE(archunpack_kind_name(c.kind));
        std::vector<std::string> pack_args = c.pack_options;
        pack_args.push_back("out.arc");
        const Bytes archive = program_output(c.packer, pack_args, c.files, "out.arc");
        // One thread and four have to give the same archive: the thread count may change the speed
        // but not a byte of the output.
        EXPECT_EQ(built(c.kind, c.files, c.numbers, 1), archive);
        EXPECT_EQ(built(c.kind, c.files, c.numbers, 4), archive);

        Seen seen;
        archunpack_about about{};
        ASSERT_EQ(c_read_members(archive.data(), archive.size(), c.kind, see, &seen, &about), ARCHUNPACK_OK);
        // Compared with the extractor's files and not with c.files, since some kinds give members
        // names of their own, such as 000.DAT for x.
        EXPECT_EQ(seen.files, extracted(c, archive));
        EXPECT_EQ(about.end, ARCHUNPACK_END_CLEAN);
        EXPECT_EQ(about.members, c.files.size());
        // Both sides are widened to 32 bits for the comparison. Kinds without numbers skip it, as
        // their rows give nothing to compare with.
        if (!c.numbers.empty()) {
            EXPECT_EQ(seen.numbers, std::vector<std::int32_t>(c.numbers.begin(), c.numbers.end()));
        }

        // A set of bits, with bit k standing for the kind numbered k. One archive may pass for
        // several kinds, so the test asks for this kind's bit and leaves the others open.
        unsigned kinds = 0;
        ASSERT_EQ(archunpack_kinds_of(archive.data(), archive.size(), &kinds, nullptr), ARCHUNPACK_OK);
        EXPECT_NE(kinds & (1u << c.kind), 0u) << kinds;

        // Holds the old archive while program_output works in a scratch folder of its own, so it
        // has to live until the packer has read old.arc.
        support::TestScratch dir;
        const std::string old_path = dir.input("old.arc", archive);
        std::vector<std::string> update_args = c.update_options;
        // For unpacked TUNDRA the whole line becomes --raw --update -o new.arc, the old archive's
        // path, then the path of GAMMA_9.ZMD, which program_output adds.
        update_args.insert(update_args.end(), {"--update", "-o", "new.arc", old_path});
        const Bytes program_update =
            program_output(c.packer, update_args, {{c.replaced, c.replacement}}, "new.arc");
        std::uint8_t* out = nullptr;
        std::size_t size = 0;
        archunpack_error error{};
        // ASSERT stops the test here on a refusal; going on would let take copy from a pointer
        // that may still be null.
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
    const KindCase tundra = kind_cases()[0];
    const Bytes archive = built(ARCHUNPACK_TUNDRA, tundra.files, {});
    // The last song's end lies past the data, inside the 5n image.
    const Bytes cut(archive.begin(), archive.end() - 3);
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
    // Opening succeeds for every row, even for no bytes at all: how the walk ended is told by
    // about.end, not by the status of archunpack_open.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        archunpack_archive* a = nullptr;
        ASSERT_EQ(archunpack_open(row.bytes.data(), row.bytes.size(), row.kind, &a, nullptr), ARCHUNPACK_OK);
        archunpack_about about{};
        ASSERT_EQ(archunpack_about_of(a, &about, nullptr), ARCHUNPACK_OK);
        EXPECT_EQ(about.end, row.end);
        if (row.end == ARCHUNPACK_END_DAMAGED) {
            // A file with a proper TUNDRA signature, so the refusal is down to the archive. The
            // chunk row has no member called ALPHA.ZMD and still has to answer "damaged", so
            // damage is reported ahead of a missing member.
            const archunpack_file file{"ALPHA.ZMD", tundra.replacement.data(), tundra.replacement.size()};
            void* out = nullptr;
            std::size_t size = 0;
            archunpack_error error{};
            EXPECT_EQ(archunpack_update(a, &file, 1, nullptr, &out, &size, &error), ARCHUNPACK_DAMAGED);
            EXPECT_STREQ(error.message, "damaged archive, not updated");
            EXPECT_EQ(out, nullptr);
        }
        archunpack_close(a);
    }
    // Begins with all bits set, so that the 0 expected for the text proves the call wrote its
    // answer.
    unsigned kinds = ~0u;
    EXPECT_EQ(archunpack_kinds_of(text.data(), text.size(), &kinds, nullptr), ARCHUNPACK_OK);
    EXPECT_EQ(kinds, 0u);
    // For the cut archive just the TUNDRA bit has to be clear; the other bits are left open.
    EXPECT_EQ(archunpack_kinds_of(cut.data(), cut.size(), &kinds, nullptr), ARCHUNPACK_OK);
    EXPECT_EQ(kinds & (1u << ARCHUNPACK_TUNDRA), 0u);
}

// Each row is a call that must be refused. All of them share the handle a, opened once here and
// closed after the loop, and the lambdas hold references to the locals above them, which therefore
// have to outlive the table.
TEST(Library, RefusesWithACodeAndAMessage) {
    const KindCase tundra = kind_cases()[0];
    const Bytes archive = built(ARCHUNPACK_TUNDRA, tundra.files, {});
    archunpack_archive* a = nullptr;
    ASSERT_EQ(archunpack_open(archive.data(), archive.size(), ARCHUNPACK_TUNDRA, &a, nullptr), ARCHUNPACK_OK);
    const Bytes song = tundra.replacement;
    // One byte over the 65536 that a chunk may have; its first 40 bytes also serve as a song
    // without a signature.
    const Bytes big(65537, 'x');
    const struct {
        const char* what;
        // Takes the error record as a parameter so that the loop can make the same call with a
        // record and with null.
        std::function<archunpack_status(archunpack_error*)> call;
        archunpack_status status;
        const char* message;
    } rows[] = {
        {"an unknown kind",
         [&](archunpack_error* e) {
             // A separate handle, so that this call has no way to overwrite the shared one.
             archunpack_archive* b = nullptr;
             return archunpack_open(archive.data(), archive.size(), static_cast<archunpack_kind>(9), &b, e);
         },
         ARCHUNPACK_INVALID_ARGUMENT, "no kind numbered 9"},
        {"no place for the handle",
         [&](archunpack_error* e) {
             return archunpack_open(archive.data(), archive.size(), ARCHUNPACK_TUNDRA, nullptr, e);
         },
         ARCHUNPACK_INVALID_ARGUMENT, "the handle's place is NULL"},
        {"a member past the last",
         [&](archunpack_error* e) {
             // Members count from 0, so with three of them index 3 is the first one out of range.
             archunpack_member m;
             return archunpack_member_at(a, 3, &m, e);
         },
         ARCHUNPACK_INVALID_ARGUMENT, "no member 3 (the archive has 3)"},
        {"a buffer too small",
         [&](archunpack_error* e) {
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
        {"an update of a member it lacks",
         [&](archunpack_error* e) {
             // The folder part of a given path is dropped before the lookup: songs/DELTA.ZMD is
             // refused as DELTA.ZMD.
             const archunpack_file f[] = {{"songs/DELTA.ZMD", song.data(), song.size()}};
             return update_status(a, f, e);
         },
         ARCHUNPACK_NO_SUCH_MEMBER, "no member is written as DELTA.ZMD"},
        {"two files for one member",
         [&](archunpack_error* e) {
             // Once the folder is dropped, both paths name BETA.ZMD, and neither file is quietly
             // preferred.
             const archunpack_file f[] = {{"BETA.ZMD", song.data(), song.size()},
                                          {"new/BETA.ZMD", song.data(), song.size()}};
             return update_status(a, f, e);
         },
         ARCHUNPACK_BAD_NAME, "BETA.ZMD: given twice for one member"},
        {"a song without its signature",
         [&](archunpack_error* e) {
             const archunpack_file f[] = {{"BETA.ZMD", big.data(), 40}};
             return update_status(a, f, e);
         },
         ARCHUNPACK_BAD_MEMBER, "BETA.ZMD: not a ZMD file (no TUNDRA signature)"},
        {"a name too long for an entry",
         [&](archunpack_error* e) {
             // Ten characters before the extension, where GAMMA_9 with its seven packs without
             // complaint. The null message means the wording isn't compared, just that there is
             // some.
             const archunpack_file f[] = {{"TEN_BYTES_.ZMD", song.data(), song.size()}};
             return build_status(ARCHUNPACK_TUNDRA, f, nullptr, e);
         },
         ARCHUNPACK_BAD_NAME, nullptr},
        {"a chunk too big to pack",
         [&](archunpack_error* e) {
             const archunpack_file f[] = {{"big.bin", big.data(), big.size()}};
             return build_status(ARCHUNPACK_CHUNK, f, nullptr, e);
         },
         ARCHUNPACK_TOO_BIG, "big.bin: too big to pack (65536 bytes at most, and a packed block of 64 KiB)"},
        {"an empty song in a build",
         [&](archunpack_error* e) {
             // The size given covers the 7 signature bytes and nothing after them, so the song
             // proper has length 0, though the buffer behind it is longer.
             const archunpack_file f[] = {{"EMPTY.ZMD", song.data(), tundra_signature.size()}};
             return build_status(ARCHUNPACK_TUNDRA, f, nullptr, e);
         },
         ARCHUNPACK_BAD_MEMBER, "EMPTY.ZMD: an empty song (a size of 0 ends the directory)"},
        {"an empty song in an update",
         [&](archunpack_error* e) {
             const archunpack_file f[] = {{"BETA.ZMD", song.data(), tundra_signature.size()}};
             return update_status(a, f, e);
         },
         ARCHUNPACK_BAD_MEMBER, "BETA.ZMD: an empty song (a size of 0 ends the directory)"},
        {"song number 65535",
         [&](archunpack_error* e) {
             // Without a name the message falls back on the file's position counted from 1, "file
             // 1". The number 0xFFFF is 65535, one past the highest allowed.
             const Bytes s = support::concat(cobalt_signature, {1, 2, 3});
             const archunpack_file f[] = {{nullptr, s.data(), s.size()}};
             const std::uint16_t number = 0xFFFF;
             return build_status(ARCHUNPACK_COBALT, f, &number, e);
         },
         ARCHUNPACK_BAD_MEMBER, "file 1: song number 65535 (0 to 65534)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        archunpack_error error{};
        EXPECT_EQ(row.call(&error), row.status);
        EXPECT_EQ(error.status, row.status);
        if (row.message) {
            EXPECT_STREQ(error.message, row.message);
        }
        EXPECT_NE(error.message[0], '\0');
        // The second call repeats the first with no error record: the status has to be the same,
        // which also requires that a refused call leaves the shared archive as it was.
        EXPECT_EQ(row.call(nullptr), row.status); // no message asked for
    }
    archunpack_close(a);
}

// The caller's allocator gets the archive's bytes, told their size first.
TEST(Library, WritesThroughTheCallersAllocator) {
    // Owns the memory it hands out, so it has to outlive out, and the result is not passed to
    // archunpack_free. It is declared before the options that point to it.
    struct Pool {
        std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
        std::vector<std::size_t> sizes;
    } pool;
    // A lambda that captures nothing converts to the plain function pointer the C interface takes;
    // its state comes in through the context pointer, the last field.
    const archunpack_options options{1,
                                     [](void* context, std::size_t size) -> void* {
                                         auto& p = *static_cast<Pool*>(context);
                                         // Growing the vector moves the owning pointers and not
                                         // the blocks, so an address already returned stays good.
                                         p.blocks.emplace_back(new std::uint8_t[size]);
                                         p.sizes.push_back(size);
                                         return p.blocks.back().get();
                                     },
                                     &pool};
    const KindCase chunks = kind_cases()[3];
    std::vector<archunpack_file> given;
    for (const File& f : chunks.files)
        given.push_back({f.name.c_str(), f.bytes.data(), f.bytes.size()});
    void* out = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(archunpack_build(ARCHUNPACK_CHUNK, given.data(), given.size(), nullptr, &options, &out, &size,
                               nullptr),
              ARCHUNPACK_OK);
    // A single request, for exactly the final size, and out is that very block: no trial
    // allocation and no copy to other memory at the end.
    ASSERT_EQ(pool.blocks.size(), 1u);
    EXPECT_EQ(out, pool.blocks[0].get());
    EXPECT_EQ(pool.sizes[0], size);
    const auto* bytes = static_cast<const std::uint8_t*>(out);
    EXPECT_EQ(Bytes(bytes, bytes + size), built(ARCHUNPACK_CHUNK, chunks.files, {}));
}

// Handles of their own on threads of their own: each reads and builds what
// one thread alone does.
TEST(Library, DifferentHandlesOnDifferentThreads) {
    const std::vector<KindCase> cases = kind_cases();
    std::vector<Bytes> archives;
    for (const KindCase& c : cases)
        archives.push_back(built(c.kind, c.files, c.numbers, 1));
    std::vector<std::thread> threads;
    // One counter per thread, each written by its own thread alone, so no lock is needed. With
    // vector<bool> neighbours could share a byte and the writes would race.
    std::vector<int> agreed(8, 0);
    // Eight threads over four kinds, so every kind is worked on by two threads at once, for
    // example chunk archives by threads 3 and 7. The index t is captured by value because the loop
    // goes on changing it.
    for (std::size_t t = 0; t < agreed.size(); ++t)
        threads.emplace_back([&, t] {
            const KindCase& c = cases[t % cases.size()];
            for (int round = 0; round < 5; ++round) {
                Seen seen;
                archunpack_about about{};
                const Bytes& archive = archives[t % cases.size()];
                const bool read = c_read_members(archive.data(), archive.size(), c.kind, see, &seen,
                                                 &about) == ARCHUNPACK_OK &&
                                  seen.files.size() == c.files.size();
                // Adds 1 for a round in which both reading and building agree, so five good rounds
                // leave 5. A failed read skips the build.
                agreed[t] += read && built(c.kind, c.files, c.numbers, 2) == archive;
            }
        });
    // All threads have to be joined before agreed is read, and before the locals they refer to go
    // away.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(agreed, std::vector<int>(agreed.size(), 5));
}
