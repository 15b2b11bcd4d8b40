// One choice of a kind, the same through every face: for each file, what
// the library chooses (archunpack_choose, archunpack_open of any kind) is
// what archunpack says and what Python's open() takes, with the same
// verdict words for every kind.
#include "tests/support/archives.hpp"
#include "tests/support/e2e.hpp"

#include <archunpack.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using support::Bytes;

namespace {

struct ChoiceCase {
    const char* what;
    Bytes bytes;
    archunpack_choice_end end;
    archunpack_kind kind; // with ARCHUNPACK_CHOSE_ONE
};

// A TUNDRA archive with bytes no member reads at the end of its data, its
// stream cut in its last token.
Bytes cut_inside_a_token(const Bytes& song) {
    Bytes image = support::tundra_image({{"FIELD", song}});
    const Bytes tail = support::random_letters(64, 9, 3);
    image.insert(image.end(), tail.begin(), tail.end());
    Bytes packed = support::flaglz_pack_greedy(image);
    packed.pop_back();
    return packed;
}

std::vector<ChoiceCase> choice_cases() {
    const Bytes song = support::random_letters(700, 3, 4);
    Bytes stored = support::bytes_of("hcg4");
    stored.resize(300, 'q');
    const Bytes cobalt = support::flaglz_pack_greedy(support::cobalt_image({{3, song}, {9, song}}));
    return {
        {"TUNDRA", support::flaglz_pack_greedy(support::tundra_image({{"FIELD", song}, {"BATTLE", song}})),
         ARCHUNPACK_CHOSE_ONE, ARCHUNPACK_TUNDRA},
        {"unpacked TUNDRA", support::tundra_image({{"FIELD", song}}), ARCHUNPACK_CHOSE_ONE,
         ARCHUNPACK_TUNDRA_UNPACKED},
        {"COBALT", cobalt, ARCHUNPACK_CHOSE_ONE, ARCHUNPACK_COBALT},
        {"chunks", support::chunk_archive({support::runlz_pack(song), stored}), ARCHUNPACK_CHOSE_ONE,
         ARCHUNPACK_CHUNK},
        {"two kinds", support::flaglz_pack_greedy(support::two_song_kinds_image()),
         ARCHUNPACK_CHOSE_MORE_THAN_ONE, ARCHUNPACK_ANY_KIND},
        {"no kind", support::bytes_of("These are notes, not an archive.\n"), ARCHUNPACK_CHOSE_NONE,
         ARCHUNPACK_ANY_KIND},
        {"cut", Bytes(cobalt.begin(), cobalt.begin() + static_cast<std::ptrdiff_t>(cobalt.size() / 2)),
         ARCHUNPACK_CHOSE_NONE, ARCHUNPACK_ANY_KIND},
        // Cut one byte short, inside its last token: every entry and body still
        // reads, from what the stream left, but the stream is cut, so it is no clean archive.
        {"cut inside a token", cut_inside_a_token(song), ARCHUNPACK_CHOSE_NONE, ARCHUNPACK_ANY_KIND},
        // A directory whose entry has no name reads through, but as no TUNDRA archive a packer would make.
        {"a nameless entry", support::tundra_image({{"", song}}), ARCHUNPACK_CHOSE_NONE, ARCHUNPACK_ANY_KIND},
    };
}

[[maybe_unused]] std::string word_of(archunpack_kind kind) {
    archunpack_kind_info info{};
    return archunpack_kind_about(kind, &info, nullptr) == ARCHUNPACK_OK ? info.word : "";
}

// "as tundra: ...; as tundra-unpacked: ..." from the library's verdicts, in its order of kinds.
std::string verdicts_of(const Bytes& bytes) {
    std::string all;
    archunpack_kind_info info{};
    for (int k = 1; archunpack_kind_about(static_cast<archunpack_kind>(k), &info, nullptr) == ARCHUNPACK_OK;
         ++k) {
        char text[256];
        EXPECT_EQ(archunpack_verdict(bytes.data(), bytes.size(), static_cast<archunpack_kind>(k), text,
                                     sizeof text, nullptr),
                  ARCHUNPACK_OK);
        all += std::string(all.empty() ? "" : "; ") + "as " + info.word + ": " + text;
    }
    return all;
}

} // namespace

TEST(KindChoice, IsTheSameThroughEveryFace) {
    for (const ChoiceCase& c : choice_cases()) {
        SCOPED_TRACE(c.what);
        // The library.
        archunpack_choice choice{};
        ASSERT_EQ(archunpack_choose(c.bytes.data(), c.bytes.size(), &choice, nullptr), ARCHUNPACK_OK);
        EXPECT_EQ(choice.end, c.end);
        EXPECT_EQ(choice.kind, c.kind);
        archunpack_archive* opened = nullptr;
        archunpack_error error{};
        const archunpack_status status =
            archunpack_open(c.bytes.data(), c.bytes.size(), ARCHUNPACK_ANY_KIND, &opened, &error);
        const std::string verdicts = verdicts_of(c.bytes);
        if (c.end == ARCHUNPACK_CHOSE_ONE) {
            ASSERT_EQ(status, ARCHUNPACK_OK) << error.message;
            archunpack_about about{};
            ASSERT_EQ(archunpack_about_of(opened, &about, nullptr), ARCHUNPACK_OK);
            EXPECT_EQ(about.kind, c.kind);
            EXPECT_EQ(about.end, ARCHUNPACK_END_CLEAN);
        } else {
            EXPECT_EQ(status, ARCHUNPACK_KIND_UNCLEAR);
            EXPECT_EQ(error.message,
                      std::string(c.end == ARCHUNPACK_CHOSE_NONE ? "no kind" : "more than one kind") +
                          " reads it cleanly (" + verdicts + ")");
        }
        archunpack_close(opened);

        // The command: its word for the kind it runs, or every kind's verdict.
        support::TestScratch dir;
        const std::string path = dir.input("A.DAT", c.bytes);
        const support::ToolRun listed = support::run_tool(ARCHUNPACK_EXE, {path}, dir.work);
        archunpack_kind_info info{};
        if (c.end == ARCHUNPACK_CHOSE_ONE) {
            ASSERT_EQ(archunpack_kind_about(c.kind, &info, nullptr), ARCHUNPACK_OK);
            EXPECT_EQ(
                listed.err.rfind(
                    support::console_text("archunpack: " + path + ": " + info.words + ", listed by "), 0),
                0u)
                << listed.err;
        } else {
            EXPECT_EQ(listed.status, 1);
            const std::string next =
                c.end == ARCHUNPACK_CHOSE_NONE
                    ? "it may be damaged, cut short or no archive at all; --kind KIND reads "
                      "it as one anyway"
                    : "name one with --kind";
            EXPECT_EQ(listed.err, support::console_text(
                                      "archunpack: error: " + path + ": " +
                                      (c.end == ARCHUNPACK_CHOSE_NONE ? "no kind" : "more than one kind") +
                                      " reads it cleanly (" + verdicts + "); " + next + "\n"));
        }

#ifdef ARCHUNPACK_PYTHON_EXE
        // Python's open() without a kind; not under a tool wrapper, which is for the programs.
        if (!support::tool_wrapper().empty()) continue;
        const support::ToolRun python =
            support::run_tool("/usr/bin/env",
                              {"PYTHONPATH=" ARCHUNPACK_PYTHON_PATH, ARCHUNPACK_PYTHON_EXE, "-c",
                               "import sys, archunpack\n"
                               "try:\n"
                               "    print('one', archunpack.open(sys.argv[1]).kind, end='')\n"
                               "except archunpack.KindUnclearError as e:\n"
                               "    print('more', e, end='')\n"
                               "except archunpack.DamagedArchiveError as e:\n"
                               "    print('none', e, end='')\n",
                               path},
                              dir.work);
        EXPECT_EQ(python.status, 0) << python.err;
        if (c.end == ARCHUNPACK_CHOSE_ONE) {
            EXPECT_EQ(python.out, "one " + word_of(c.kind));
        } else {
            const std::string said =
                c.end == ARCHUNPACK_CHOSE_NONE ? "none no kind" : "more more than one kind";
            EXPECT_EQ(python.out.rfind(said + " reads it cleanly (" + verdicts + "); open it with ", 0), 0u)
                << python.out;
        }
#endif
    }
}

TEST(KindChoice, KindsAreNamedByTheLibrary) {
    // The kinds are numbered from 1 with no gap, each with a word that names it back.
    int count = 0;
    archunpack_kind_info info{};
    while (archunpack_kind_about(static_cast<archunpack_kind>(count + 1), &info, nullptr) == ARCHUNPACK_OK) {
        ++count;
        archunpack_kind named{};
        ASSERT_EQ(archunpack_kind_named(info.word, &named, nullptr), ARCHUNPACK_OK) << info.word;
        EXPECT_EQ(named, static_cast<archunpack_kind>(count));
        EXPECT_STREQ(archunpack_kind_name(named), info.name);
    }
    EXPECT_EQ(count, 4);
    archunpack_kind named{};
    archunpack_error error{};
    EXPECT_EQ(archunpack_kind_named("zip", &named, &error), ARCHUNPACK_INVALID_ARGUMENT);
    EXPECT_STREQ(error.message, "no kind 'zip' (tundra, tundra-unpacked, cobalt or chunk)");
    EXPECT_EQ(archunpack_kind_about(ARCHUNPACK_ANY_KIND, &info, nullptr), ARCHUNPACK_INVALID_ARGUMENT);
}

// COBALT's song numbers have one parser, the core's: cobaltpack's --numbers
// and the library's archunpack_read_numbers refuse the same texts in the
// same words (Python's build and the page go through these two).
TEST(SongNumbers, AreRefusedInTheSameWordsByEveryCaller) {
    const struct {
        const char* text;
        const char* why; // empty: read
    } rows[] = {
        {"1,2", ""},
        {"1;2", "'1;2' is not a song number (0 to 65534)"},
        {"x,2", "'x' is not a song number (0 to 65534)"},
        {"70000,1", "'70000' is not a song number (0 to 65534)"},
        {"-1,1", "'-1' is not a song number (0 to 65534)"},
        {"1,", "'' is not a song number (0 to 65534)"},
        {"65535,1", "'65535' is not a song number (0 to 65534)"},
    };
    const Bytes song = {0x10, 'Z', 'm', 'u', 'S', 'i', 1, 2};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::uint16_t numbers[4] = {};
        std::size_t count = 0;
        archunpack_error error{};
        const archunpack_status status = archunpack_read_numbers(row.text, numbers, 4, &count, &error);
        support::TestScratch dir;
        const support::ToolRun run = support::run_tool(
            COBALTPACK_EXE,
            {"--numbers", row.text, "out.arc", dir.input("A.ZMD", song), dir.input("B.ZMD", song)}, dir.work);
        if (*row.why == '\0') {
            EXPECT_EQ(status, ARCHUNPACK_OK);
            EXPECT_EQ(count, 2u);
            EXPECT_EQ(run.status, 0) << run.err;
            continue;
        }
        EXPECT_EQ(status, ARCHUNPACK_INVALID_ARGUMENT);
        EXPECT_STREQ(error.message, row.why);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  support::console_text(std::string("cobaltpack: error: --numbers: ") + row.why + "\n"));
    }
}
