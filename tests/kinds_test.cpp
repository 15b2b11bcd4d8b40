// The right program, told: an extractor whose walk is not clean says which
// other kind reads the archive cleanly (on standard error; standard output,
// the files and the status stay as they are), and a packer refuses to put
// files back into an archive of another kind.
#include "tests/support/archives.hpp"
#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using support::Bytes;

namespace {

// The first six bytes are the whole COBALT signature, so a song that starts with this one also
// starts with the other; the seventh byte tells them apart.
const Bytes tundra_signature = {0x10, 'Z', 'm', 'u', 'S', 'i', 'C'};
const Bytes cobalt_signature = {0x10, 'Z', 'm', 'u', 'S', 'i'};

// The kind is the key by which the tests look up programs, packers and expected wording in their
// maps, so a new kind needs an entry in each.
struct Archive {
    const char* kind;
    Bytes bytes;
};

// One intact archive per kind, built anew on each call. The tests index the result, 0 for TUNDRA
// and 1 for COBALT, so the order matters. Both song kinds carry the same song, which leaves the
// container as the difference between them.
std::vector<Archive> archives() {
    const Bytes song = support::random_letters(700, 3, 4);
    // Begins with a stored chunk's signature and is filled up to 300 bytes, so the chunk archive
    // holds one packed and one stored member.
    Bytes stored = support::bytes_of("hcg4");
    stored.resize(300, 'q');
    return {
        {"tundra", support::flaglz_pack_greedy(support::tundra_image({{"FIELD", song}, {"BATTLE", song}}))},
        {"cobalt", support::flaglz_pack_greedy(support::cobalt_image({{3, song}, {9, song}}))},
        {"chunk", support::chunk_archive({support::runlz_pack(song), stored})},
    };
}

} // namespace

// Two extractors, three archives and two modes make twelve runs. holmunpack is not in the table:
// its message on a foreign archive is a note worded differently, checked in Words.
TEST(OtherKinds, AnExtractorSaysWhichProgramFits) {
    const struct {
        const char* exe;
        const char* own;
    } extractors[] = {{TUNDRAUNPACK_EXE, "tundra"}, {COBALTUNPACK_EXE, "cobalt"}};
    // The middle of the expected warning by the archive's kind, ending in the program to use; the
    // hint below adds the caller's name, the path and the closing words.
    const std::map<std::string, std::string> said = {
        {"tundra", "a TUNDRA archive: tundraunpack"},
        {"cobalt", "a COBALT RIVER PLUS archive: cobaltunpack"},
        {"chunk", "a chunk archive: holmunpack"},
    };
    for (const auto& extractor : extractors)
        for (const Archive& archive : archives())
            for (const bool list : {true, false}) {
                SCOPED_TRACE(std::string(extractor.exe) + " on " + archive.kind + (list ? " -t" : ""));
                support::TestScratch dir;
                const std::string path = dir.input("A.DAT", archive.bytes);
                std::vector<std::string> args = {path};
                // The flag goes in front of the path, because a second argument after the archive
                // has a meaning of its own: it turns on raw mode in tundraunpack.
                if (list) args.insert(args.begin(), "-t");
                const support::ToolRun run = support::run_tool(extractor.exe, args, dir.work);
                // The stem drops the folder and an .exe ending, so the expected name is the bare
                // program name on each platform.
                const std::string hint = std::filesystem::path(extractor.exe).stem().string() +
                                         ": warning: " + path + " reads cleanly as " + said.at(archive.kind) +
                                         " extracts it\n";
                // Made into a std::string so that the letters are compared and not two pointers.
                // On its own kind the extractor must keep standard error empty.
                if (archive.kind == std::string(extractor.own)) {
                    EXPECT_EQ(run.err, "");
                    EXPECT_EQ(run.status, 0);
                } else {
                    // The word comes last, after whatever the walk printed and warned of.
                    EXPECT_TRUE(run.err.ends_with(support::console_text(hint))) << run.err;
                    // The first and the last match are the same place, so the phrase occurs once.
                    // Two misses would be equal as well, but the check above has already required
                    // one.
                    EXPECT_EQ(run.err.find(" reads cleanly as "), run.err.rfind(" reads cleanly as "))
                        << "once";
                }
            }
}

// The word comes in raw mode too, where the walk reads the archive's own bytes.
TEST(OtherKinds, ARawRunSaysWhichProgramFits) {
    support::TestScratch dir;
    const std::string path = dir.input("A.DAT", archives()[1].bytes); // COBALT
    // The word after the path selects raw mode. The walk then takes the packed bytes for an
    // unpacked image, yet the warning has to name the kind they have when unpacked.
    const support::ToolRun run = support::run_tool(TUNDRAUNPACK_EXE, {"-t", path, "raw"}, dir.work);
    EXPECT_TRUE(run.err.ends_with(
        support::console_text("tundraunpack: warning: " + path +
                              " reads cleanly as a COBALT RIVER PLUS archive: cobaltunpack extracts it\n")))
        << run.err;
}

// Each packer is tried on the two archives of other kinds, six runs in all. The file it is given
// has the name and signature of its own kind, so the archive is what gets refused.
TEST(OtherKinds, APackerRefusesToUpdateAnotherKind) {
    const std::vector<Archive> all = archives();
    const struct {
        const char* exe;
        const char* own;
        Bytes file;
        const char* name;
        // The packer's own kind as it stands after "not" in the message, which is why the wording
        // differs from the map of archive kinds below.
        const char* why;
    } packers[] = {
        {TUNDRAPACK_EXE, "tundra", support::concat(tundra_signature, {1, 2}), "FIELD.ZMD", "a TUNDRA one"},
        {COBALTPACK_EXE, "cobalt", support::concat(cobalt_signature, {1, 2}), "CR00.ZMD",
         "a COBALT RIVER PLUS one"},
        {HOLMPACK_EXE, "chunk", {1, 2, 3}, "000.DAT", "a chunk archive"},
    };
    const std::map<std::string, std::string> other = {
        {"tundra", "a TUNDRA archive"},
        {"cobalt", "a COBALT RIVER PLUS archive"},
        {"chunk", "a chunk archive"},
    };
    const std::map<std::string, std::string> packer_of = {
        {"tundra", "tundrapack"}, {"cobalt", "cobaltpack"}, {"chunk", "holmpack"}};
    for (const auto& packer : packers)
        for (const Archive& archive : all) {
            if (archive.kind == std::string(packer.own)) continue;
            SCOPED_TRACE(std::string(packer.exe) + " --update of " + archive.kind);
            support::TestScratch dir;
            const std::string path = dir.input("A.DAT", archive.bytes);
            // The archive and the file lie outside the work folder, and out.arc is relative to it.
            // An empty work folder afterwards therefore shows that no output was left behind.
            const support::ToolRun run = support::run_tool(
                packer.exe, {"--update", "-o", "out.arc", path, dir.input(packer.name, packer.file)},
                dir.work);
            // For tundrapack on the COBALT archive this reads: tundrapack: error: PATH: a COBALT
            // RIVER PLUS archive, not a TUNDRA one (cobaltpack --update puts files back into it).
            EXPECT_EQ(run.err, support::console_text(
                                   std::filesystem::path(packer.exe).stem().string() + ": error: " + path +
                                   ": " + other.at(archive.kind) + ", not " + packer.why + " (" +
                                   packer_of.at(archive.kind) + " --update puts files back into it)\n"));
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(support::files_in(dir.work).empty());
        }
}

// cobaltunpack's listing as archunpack gives it: each song's line ends with
// the file it is written as, the name --update takes.
std::string with_file_names(const std::string& listing) {
    std::string out;
    // Counts the song lines seen so far. The file number is the song's place in the listing, so
    // the songs given as 3 and 9 in archives() become CR00.ZMD and CR01.ZMD.
    std::size_t song = 0;
    for (std::size_t at = 0; at < listing.size();) {
        const std::size_t end = listing.find('\n', at);
        std::string line = listing.substr(at, end - at);
        const bool cr = line.ends_with('\r'); // a Windows console's line end
        if (cr) line.pop_back();
        // Lines that do not start with "ofs:" are no songs: they are copied unchanged and do not
        // move the counter.
        if (line.starts_with("ofs:")) {
            line += " file:CR" + std::string(song < 10 ? "0" : "") + std::to_string(song) + ".ZMD";
            ++song;
        }
        // The carriage return was taken off so that the file name lands before it; here it goes
        // back, and the result can be compared byte for byte with the console's text.
        out += line + (cr ? "\r\n" : "\n");
        at = end + 1;
    }
    return out;
}

// archunpack runs the program that fits: for each kind, its listing and its
// extraction are that program's own (standard output, files and status),
// members named after the archive choose what is written, -p writes their
// bytes to standard output, and --update is the packer's. A file of no kind,
// and a cut archive, are named with every kind's verdict, and --kind chooses.
TEST(Archunpack, RunsTheProgramThatFits) {
    // For each kind, the program whose results archunpack must match, and the sentence it prints
    // about its choice. The sizes in the sentences, 7 and 6, are the lengths of the two signatures
    // above.
    const std::map<std::string, std::pair<std::string, std::string>> programs = {
        {"tundra",
         {TUNDRAUNPACK_EXE, "a TUNDRA archive, listed by tundraunpack (size: counts a song's body; its file "
                            "is 7 bytes more, the signature)"}},
        {"cobalt",
         {COBALTUNPACK_EXE,
          "a COBALT RIVER PLUS archive, listed by cobaltunpack (size: counts a song's body; "
          "its file is 6 bytes more, the signature)"}},
        {"chunk", {HOLMUNPACK_EXE, "a chunk archive, listed by holmunpack (each size is the file's)"}},
    };
    const std::map<std::string, std::string> packers = {
        {"tundra", TUNDRAPACK_EXE}, {"cobalt", COBALTPACK_EXE}, {"chunk", HOLMPACK_EXE}};
    for (const Archive& archive : archives()) {
        SCOPED_TRACE(archive.kind);
        const auto& [program, said] = programs.at(archive.kind);
        support::TestScratch dir;
        const std::string path = dir.input("A.DAT", archive.bytes);
        // A path with no option lists the archive, which the program of the kind does with -t.
        const support::ToolRun listed = support::run_tool(ARCHUNPACK_EXE, {path}, dir.work);
        const support::ToolRun own_list = support::run_tool(program, {"-t", path}, dir.work);
        // The COBALT listing is the one that archunpack extends, so the expected text is built
        // from the program's own by adding the file names.
        EXPECT_EQ(listed.out, std::string_view(archive.kind) == "cobalt" ? with_file_names(own_list.out) : own_list.out);
        EXPECT_EQ(listed.status, own_list.status);
        EXPECT_EQ(listed.err, support::console_text("archunpack: " + path + ": " + said + "\n"));

        // The two extractions go to separate folders, so neither can overwrite or stand in for the
        // other's files when they are compared.
        const support::ToolRun extracted =
            support::run_tool(ARCHUNPACK_EXE, {"-x", "-C", "mine", path}, dir.work);
        const support::ToolRun own = support::run_tool(program, {"-C", "theirs", path}, dir.work);
        EXPECT_EQ(extracted.out, own.out);
        EXPECT_EQ(extracted.status, own.status);
        const std::map<std::string, Bytes> files = support::files_in(dir.work / "theirs");
        EXPECT_EQ(support::files_in(dir.work / "mine"), files);

        // One member chosen, and its bytes on standard output.
        const std::string first = files.begin()->first;
        // The name is the first in sorted order and not in the archive: for TUNDRA it is
        // BATTLE.ZMD, though FIELD is stored first. Simply taking the archive's first member would
        // fail here.
        const support::ToolRun one =
            support::run_tool(ARCHUNPACK_EXE, {"-x", "-C", "one", path, first}, dir.work);
        EXPECT_EQ(one.status, 0) << one.err;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's argument.
        EXPECT_EQ(support::files_in(dir.work / "one"), (std::map<std::string, Bytes>{*files.begin()}));
        const support::ToolRun printed = support::run_tool(ARCHUNPACK_EXE, {"-p", path, first}, dir.work);
        EXPECT_EQ(printed.status, 0) << printed.err;
        EXPECT_EQ(support::bytes_of(printed.out), files.begin()->second);
        const support::ToolRun missing =
            support::run_tool(ARCHUNPACK_EXE, {"-x", "-C", "none", path, "NO.ZMD"}, dir.work);
        EXPECT_NE(missing.status, 0);
        EXPECT_TRUE(missing.err.ends_with(
            support::console_text("archunpack: error: " + path + ": no member is written as NO.ZMD\n")))
            << missing.err;

        // The way back through the packer of the kind, as that packer puts it.
        const std::string changed = dir.input(first, files.begin()->second);
        // The member goes back with the bytes it was extracted with. What is tested is that
        // archunpack and the kind's packer build the same archive from the same input, and -o
        // leaves the source archive alone for the second run.
        const support::ToolRun updated =
            support::run_tool(ARCHUNPACK_EXE, {"--update", "-o", "new.arc", path, changed}, dir.work);
        EXPECT_EQ(updated.status, 0) << updated.err;
        const support::ToolRun packed = support::run_tool(
            packers.at(archive.kind), {"--update", "-o", "own.arc", path, changed}, dir.work);
        EXPECT_EQ(packed.status, 0) << packed.err;
        // Compares the archives byte for byte, so a different packing of the same members would
        // fail.
        EXPECT_EQ(support::read_file(dir.work / "new.arc"), support::read_file(dir.work / "own.arc"));
    }

    // No kind, or a cut archive: every kind's verdict, and the usage status; --kind takes it as one.
    support::TestScratch dir;
    // Plain text with no archive structure, so the message must give a verdict for each kind and
    // choose none.
    const std::string text = dir.input("notes.txt", support::bytes_of("These are notes, not an archive.\n"));
    const support::ToolRun none = support::run_tool(ARCHUNPACK_EXE, {text}, dir.work);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.status, 1);
    // Searching backwards from position 0 can match at the start alone, so a result of 0 means
    // "begins with". The middle, with the single verdicts, is left open; the end is checked next.
    EXPECT_EQ(none.err.rfind("archunpack: error: " + text + ": no kind reads it cleanly (as tundra: ", 0), 0u)
        << none.err;
    EXPECT_TRUE(none.err.ends_with(support::console_text(
        "); it may be damaged, cut short or no archive at all; --kind KIND reads it as one anyway\n")))
        << none.err;
    // A copy and not a reference: the vector that archives() returns is gone after this statement.
    const Bytes cobalt = archives()[1].bytes;
    const std::string cut = dir.input(
        "cut.arc", Bytes(cobalt.begin(), cobalt.begin() + static_cast<std::ptrdiff_t>(cobalt.size() / 2)));
    // Half of the COBALT archive reads cleanly as no kind, so archunpack stops with status 1, but
    // the verdicts still include the COBALT one.
    const support::ToolRun as_cut = support::run_tool(ARCHUNPACK_EXE, {cut}, dir.work);
    EXPECT_EQ(as_cut.status, 1);
    EXPECT_NE(as_cut.err.find("as cobalt: "), std::string::npos) << as_cut.err;
    // Bytes that read cleanly as both song kinds: archunpack does not guess between them.
    const std::string two =
        dir.input("two.arc", support::flaglz_pack_greedy(support::two_song_kinds_image()));
    const support::ToolRun ambiguous = support::run_tool(ARCHUNPACK_EXE, {two}, dir.work);
    EXPECT_EQ(ambiguous.status, 1);
    EXPECT_EQ(ambiguous.err.rfind("archunpack: error: " + two + ": more than one kind reads it cleanly (", 0),
              0u)
        << ambiguous.err;
    // In archunpack -k is short for --kind, whereas in tundraunpack it means to keep existing
    // files. Naming the kind settles the ambiguity, and the listing must equal that of the
    // program.
    const support::ToolRun chosen = support::run_tool(ARCHUNPACK_EXE, {"-k", "tundra", two}, dir.work);
    EXPECT_EQ(chosen.out, support::run_tool(TUNDRAUNPACK_EXE, {"-t", two}, dir.work).out);

    // With the kind given, the damage no longer stops archunpack: the cut archive is listed as far
    // as cobaltunpack lists it, and that program's status is passed on.
    const support::ToolRun forced = support::run_tool(ARCHUNPACK_EXE, {"--kind", "cobalt", cut}, dir.work);
    const support::ToolRun own = support::run_tool(COBALTUNPACK_EXE, {"-t", cut}, dir.work);
    EXPECT_EQ(forced.out, with_file_names(own.out));
    EXPECT_EQ(forced.status, own.status);
}

// archunpack reads its archive once and hands those bytes to the program
// that fits: standard input, /dev/stdin on a pipe and a FIFO are chosen for
// and extracted from as the file itself is.
TEST(Archunpack, ReadsItsArchiveOnce) {
    const Archive tundra = archives()[0];
    support::TestScratch dir;
    const std::string path = dir.input("A.DAT", tundra.bytes);
    const support::ToolRun own = support::run_tool(TUNDRAUNPACK_EXE, {"-C", "own", path}, dir.work);
    // Stops the test here on failure, since each later comparison takes this run's files as the
    // expected ones.
    ASSERT_EQ(own.status, 0);
    const std::map<std::string, Bytes> files = support::files_in(dir.work / "own");
    // The checks read the output folder from args[2], so a row must keep "-x", "-C" and the folder
    // as its first three words. Each row has its own folder, so files from an earlier run cannot
    // hide a missing one.
    const struct {
        const char* what;
        std::vector<std::string> args;
    } rows[] = {
        {"-", {"-x", "-C", "a", "-"}},
#ifndef _WIN32
        {"/dev/stdin on a pipe", {"-x", "-C", "b", "/dev/stdin"}},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The archive's bytes are fed to the program's standard input; the path on disk is not
        // passed at all.
        const support::ToolRun run =
            support::run_tool(ARCHUNPACK_EXE, row.args, dir.work, {.input = tundra.bytes});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, own.out);
        EXPECT_EQ(support::files_in(dir.work / row.args[2]), files);
    }
#ifndef _WIN32
    // A FIFO is read to its end once; a second read would wait for ever.
    const std::string fifo = (dir.work / "fifo").string();
    // Without the FIFO the writer below would create an ordinary file of that name, and the test
    // would no longer show that one read is enough.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing waits until a reader opens it, and run_tool returns once the
    // program is done. The two must overlap, so the writer gets its own thread, started first. It
    // refers to fifo and tundra, which outlive it because it is joined before the test ends.
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        // The stream writes char, so the bytes are viewed as such. Leaving the lambda closes the
        // stream, which gives the reader its end of file.
        out.write(reinterpret_cast<const char*>(tundra.bytes.data()),
                  static_cast<std::streamsize>(tundra.bytes.size()));
    });
    const support::ToolRun from_fifo = support::run_tool(ARCHUNPACK_EXE, {"-x", "-C", "c", fifo}, dir.work);
    writer.join();
    EXPECT_EQ(from_fifo.status, 0) << from_fifo.err;
    EXPECT_EQ(support::files_in(dir.work / "c"), files);
#endif
}

// A value or a name echoed in archunpack's message is cut to a readable length.
TEST(Archunpack, CutsWhatItEchoes) {
    support::TestScratch dir;
    const std::string path = dir.input("A.DAT", archives()[0].bytes);
    const std::string long_word(20000, 'k'); // within a Windows command line
    const support::ToolRun kind = support::run_tool(ARCHUNPACK_EXE, {"--kind", long_word, path}, dir.work);
    EXPECT_EQ(kind.status, 1);
    // Of the 20000 letters 64 are kept, followed by three dots, and the list of valid kinds still
    // follows where it can be read.
    EXPECT_EQ(kind.err, support::console_text("archunpack: error: --kind: no kind '" + std::string(64, 'k') +
                                              "...' (tundra, tundra-unpacked, cobalt or chunk)\n"));
    const support::ToolRun member =
        support::run_tool(ARCHUNPACK_EXE, {"-x", "-C", "out", path, long_word}, dir.work);
    EXPECT_NE(member.status, 0);
    // The path comes before this text, so the end of the message is compared. On failure the first
    // 300 characters are printed, enough to see the fault without the whole word.
    EXPECT_TRUE(member.err.ends_with(
        support::console_text(": no member is written as " + std::string(64, 'k') + "...\n")))
        << member.err.substr(0, 300);
    // Guards the message as a whole: the long word must not turn up uncut somewhere before the
    // ending checked above.
    EXPECT_LT(member.err.size(), 1000u);
}

// What archunpack is told reaches the program it runs: -O, the kind asked
// for, --update's -f, and an archive whose name begins with '-'.
TEST(Archunpack, PassesWhatItIsToldOn) {
    support::TestScratch dir;
    // Carries the signature in front, as an extracted song file does.
    const Bytes song = support::concat(tundra_signature, support::random_letters(300, 5, 4));
    // A name in Shift-JIS (Japanese "ongaku"), which only -O CP932 writes as UTF-8.
    const Bytes image = support::tundra_image({{"\x89\xb9\x8a\x79", song}});
    const std::string packed = dir.input("-t.DAT", support::flaglz_pack_greedy(image));
    // The same image without the packing step, which is what tundra-unpacked stands for.
    const std::string raw = dir.input("RAW.DAT", image);
    // Each row holds the archunpack command and the tundraunpack command it should amount to. For
    // instance, --kind tundra-unpacked has to become the second argument that turns on raw mode.
    const struct {
        const char* what;
        std::vector<std::string> archunpack;
        std::vector<std::string> program;
    } rows[] = {
        {"-O", {"-O", "CP932", "--", packed}, {"-t", "-O", "CP932", "--", packed}},
        {"--kind tundra-unpacked", {"--kind", "tundra-unpacked", raw}, {"-t", raw, "raw"}},
        {"an archive named -t.DAT", {"--", packed}, {"-t", "--", packed}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const support::ToolRun ran = support::run_tool(ARCHUNPACK_EXE, row.archunpack, dir.work);
        const support::ToolRun own = support::run_tool(TUNDRAUNPACK_EXE, row.program, dir.work);
        // Status and standard output are compared, but not standard error, where archunpack adds
        // its own line about the kind.
        EXPECT_EQ(ran.status, own.status) << ran.err;
        EXPECT_EQ(ran.out, own.out);
    }
#ifndef _WIN32
    // --update -f of a write-protected archive: the packer's -f.
    const std::string archive =
        dir.input("RO.DAT", support::flaglz_pack_greedy(support::tundra_image({{"A", song}})));
    // Leaves the owner read permission alone, so the update in place, without -o, meets a
    // write-protected file.
    std::filesystem::permissions(archive, std::filesystem::perms::owner_read);
    // Named after the archive's member A, so it counts as a replacement and not as a new song. Its
    // body differs from the original, so a successful update must change the archive.
    const std::string changed = dir.input("A.ZMD", support::concat(tundra_signature, {9, 9, 9}));
    // The refusal comes first, while the archive is still unchanged; the same command then
    // succeeds with -f.
    const support::ToolRun refused =
        support::run_tool(ARCHUNPACK_EXE, {"--update", archive, changed}, dir.work);
    EXPECT_EQ(refused.status, 1);
    const support::ToolRun forced =
        support::run_tool(ARCHUNPACK_EXE, {"--update", "-f", archive, changed}, dir.work);
    EXPECT_EQ(forced.status, 0) << forced.err;
    // Compares with the original archive built afresh. Status 0 alone would not show that the file
    // was really rewritten.
    EXPECT_NE(support::read_file(archive), support::flaglz_pack_greedy(support::tundra_image({{"A", song}})));
#endif
}

// The next step, said on standard error where a user's likely slip meets
// the tools; standard output and the status stay the formats'.
TEST(Words, TheNextStepIsSaid) {
    const std::vector<Archive> all = archives();
    // These are references into all, which therefore has to be a named variable that lives to the
    // end of the test.
    const Bytes& tundra = all[0].bytes;
    const Bytes& cobalt = all[1].bytes;
    const Bytes song = support::concat(tundra_signature, support::random_letters(200, 2, 4));
    const struct {
        const char* what;
        std::string exe;
        std::vector<std::string> args; // "@A" is the archive's path
        Bytes archive;
        // Empty for the missing archive, where the system words the reason and just the beginning
        // can be compared.
        std::string err; // exact, "@A" for the archive's path
        int status;
        // Prepares the work folder before the run, such as the folder songs that triggers the
        // advice about -C. Rows that need nothing leave it empty, which the loop tests before
        // calling it.
        std::function<void(const std::filesystem::path& work)> before = {};
    } rows[] = {
        {"a text file",
         TUNDRAUNPACK_EXE,
         {"@A"},
         support::bytes_of("notes\n"),
         "tundraunpack: note: @A reads cleanly as no kind of archive: it may be damaged, cut short or "
         "something "
         "else (archunpack @A says what each kind makes of it)\n",
         0},
        {"holmunpack on a COBALT archive",
         HOLMUNPACK_EXE,
         {"@A"},
         cobalt,
         "holmunpack: note: @A does not read cleanly as a chunk archive: it may be damaged, cut short or "
         "another "
         "kind (archunpack @A says which kind reads it cleanly, if one does)\n",
         0},
        {"a folder after the archive",
         TUNDRAUNPACK_EXE,
         {"@A", "songs"},
         tundra,
         "tundraunpack: warning: a second argument reads @A as already unpacked (raw mode); to write the "
         "songs into "
         "songs/, use -C songs\n"
         "tundraunpack: warning: @A reads cleanly as a TUNDRA archive: tundraunpack without the second "
         "argument extracts it\n",
         253,
         [](const std::filesystem::path& work) { std::filesystem::create_directory(work / "songs"); }},
        {"a word after the archive",
         COBALTUNPACK_EXE,
         {"@A", "songs"},
         cobalt,
         "cobaltunpack: warning: songs is not read: the songs go into the current folder (-C songs writes "
         "them "
         "there)\n",
         0},
        {"-k keeps an edited song",
         TUNDRAUNPACK_EXE,
         {"-k", "@A"},
         tundra,
         "tundraunpack: FIELD.ZMD: exists, kept (-k)\n",
         0,
         [](const std::filesystem::path& work) {
             // Placed in the work folder, where the program would write its own FIELD.ZMD, so that
             // -k has a file to keep.
             support::write_file(work / "FIELD.ZMD", support::bytes_of("edited"));
         }},
        {"a missing archive, with the reason", TUNDRAUNPACK_EXE, {"NO.DAT"}, {}, "", 254},
        {"archunpack -o without --update",
         ARCHUNPACK_EXE,
         {"-o", "x", "@A"},
         tundra,
         "archunpack: error: --output goes with --update\n",
         1},
        {"archunpack, a kind asked for",
         ARCHUNPACK_EXE,
         {"--kind", "cobalt", "@A"},
         cobalt,
         "archunpack: @A: read as a COBALT RIVER PLUS archive, as --kind asked, listed by cobaltunpack "
         "(size: "
         "counts a song's body; its file is 6 bytes more, the signature)\n",
         0},
        {"archunpack, a member that is not there",
         ARCHUNPACK_EXE,
         {"-x", "@A", "NO.ZMD"},
         tundra,
         "archunpack: error: @A: no member is written as NO.ZMD\n",
         2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        support::TestScratch dir;
        // Written for each row, even the one about a missing archive, whose arguments name NO.DAT
        // instead.
        const std::string path = dir.input("A.DAT", row.archive);
        if (row.before) row.before(dir.work);
        std::vector<std::string> args;
        // An argument is replaced when it is the marker as a whole; other words go through as they
        // are.
        for (const std::string& a : row.args)
            args.push_back(a == "@A" ? path : a);
        const support::ToolRun run = support::run_tool(row.exe, args, dir.work);
        // A copy, because the row is const and its err is still needed to choose the comparison
        // below.
        std::string err = row.err;
        // Repeats until no marker is left, since a message can name the archive more than once:
        // the text file's note does so twice.
        for (std::size_t at; (at = err.find("@A")) != std::string::npos;)
            err.replace(at, 2, path);
        // Three ways to compare: a prefix where the system supplies the reason, a prefix where
        // archunpack prints its usage after the error, and otherwise the whole text, so that an
        // extra warning fails the row.
        if (row.err.empty()) {
            // The system's reason, after the format's line.
            EXPECT_EQ(run.err.rfind(std::string("tundraunpack: NO.DAT: "), 0), 0u) << run.err;
        } else if (row.exe == ARCHUNPACK_EXE && row.status == 1) {
            EXPECT_EQ(run.err.rfind(support::console_text(err), 0), 0u) << run.err; // the usage follows
        } else {
            EXPECT_EQ(run.err, support::console_text(err));
        }
        EXPECT_EQ(run.status, row.status);
    }
    // -k keeps the edited song and writes the rest.
    support::TestScratch dir;
    support::write_file(dir.work / "FIELD.ZMD", support::bytes_of("edited"));
    // The table's row checked the message; this run checks the files. The existing song must not
    // turn the run into a failure.
    ASSERT_EQ(support::run_tool(TUNDRAUNPACK_EXE, {"-k", dir.input("A.DAT", tundra)}, dir.work).status, 0);
    EXPECT_EQ(support::read_file(dir.work / "FIELD.ZMD"), support::bytes_of("edited"));
    // The kept file must not end the extraction: the archive's other song is still written.
    EXPECT_EQ(support::files_in(dir.work).count("BATTLE.ZMD"), 1u);
    // An update's file that is a new song: the way to add it.
    const std::string archive = dir.input("M.DAT", tundra);
    const std::string fresh = dir.input("NEW.ZMD", song);
    // The archive holds FIELD and BATTLE, so NEW.ZMD matches no member. An update replaces songs
    // and does not add them, hence status 1.
    const support::ToolRun update = support::run_tool(TUNDRAPACK_EXE, {"--update", archive, fresh}, dir.work);
    EXPECT_EQ(update.status, 1);
    // The suggested command takes its pattern from the folder of the given file, so it names
    // dir.in and not the work folder in which the program runs.
    EXPECT_TRUE(
        update.err.ends_with(support::console_text(" (to add a song, build the archive anew: tundrapack -f " +
                                                   archive + " " + (dir.in / "*.ZMD").string() + ")\n")))
        << update.err;
}
