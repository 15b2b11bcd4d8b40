// The right program, told: an extractor whose walk is not clean says which
// other kind reads the archive cleanly (on standard error; standard output,
// the files and the status stay as they are), and a packer refuses to put
// files back into an archive of another kind.
#include "tests/support/archives.hpp"
#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using support::Bytes;

namespace {

const Bytes tundra_signature = {0x10, 'Z', 'm', 'u', 'S', 'i', 'C'};
const Bytes cobalt_signature = {0x10, 'Z', 'm', 'u', 'S', 'i'};

struct Archive {
    const char* kind;
    Bytes bytes;
};

std::vector<Archive> archives() {
    const Bytes song = support::random_letters(700, 3, 4);
    Bytes stored = support::bytes_of("hcg4");
    stored.resize(300, 'q');
    return {
        {"tundra", support::flaglz_pack_greedy(support::tundra_image({{"FIELD", song}, {"BATTLE", song}}))},
        {"cobalt", support::flaglz_pack_greedy(support::cobalt_image({{3, song}, {9, song}}))},
        {"chunk", support::chunk_archive({support::runlz_pack(song), stored})},
    };
}

} // namespace

TEST(OtherKinds, AnExtractorSaysWhichProgramFits) {
    const struct {
        const char* exe;
        const char* own;
    } extractors[] = {{TUNDRAUNPACK_EXE, "tundra"}, {COBALTUNPACK_EXE, "cobalt"}};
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
                if (list) args.insert(args.begin(), "-t");
                const support::ToolRun run = support::run_tool(extractor.exe, args, dir.work);
                const std::string hint = std::filesystem::path(extractor.exe).stem().string() +
                                         ": warning: " + path + " reads cleanly as " + said.at(archive.kind) +
                                         " extracts it\n";
                if (archive.kind == std::string(extractor.own)) {
                    EXPECT_EQ(run.err, "");
                    EXPECT_EQ(run.status, 0);
                } else {
                    // The word comes last, after whatever the walk printed and warned of.
                    EXPECT_TRUE(run.err.ends_with(support::console_text(hint))) << run.err;
                    EXPECT_EQ(run.err.find(" reads cleanly as "), run.err.rfind(" reads cleanly as "))
                        << "once";
                }
            }
}

TEST(OtherKinds, APackerRefusesToUpdateAnotherKind) {
    const std::vector<Archive> all = archives();
    const struct {
        const char* exe;
        const char* own;
        Bytes file;
        const char* name;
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
            const support::ToolRun run = support::run_tool(
                packer.exe, {"--update", "-o", "out.arc", path, dir.input(packer.name, packer.file)},
                dir.work);
            EXPECT_EQ(run.err, support::console_text(
                                   std::filesystem::path(packer.exe).stem().string() + ": error: " + path +
                                   ": " + other.at(archive.kind) + ", not " + packer.why + " (" +
                                   packer_of.at(archive.kind) + " --update puts files back into it)\n"));
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(support::files_in(dir.work).empty());
        }
}
