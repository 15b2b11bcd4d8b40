// One end-to-end case for a tool: the archive file it is given, and all it
// must do: stdout byte for byte, the exit status, the exact files it leaves.
#pragma once

#include "tests/support/tool_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace support {

// A scratch folder that stays, its path printed, when the test has failed.
struct TestScratch : ScratchDir {
    ~TestScratch() {
        if (::testing::Test::HasFailure()) keep = true;
    }
};

struct ToolCase {
    std::string what;
    Bytes archive;
    std::vector<std::string> extra_args = {}; // after the archive name
    std::string out;
    int status;
    std::map<std::string, Bytes> files;
    std::string err = {}; // standard error: the warnings, "@ARCHIVE@" for the archive's path
    // The walk is not clean and no kind reads the archive cleanly: the tool's note ends standard error.
    bool noted = false;
};

// That note, as `exe` ends standard error with it for `archive`.
inline std::string unclean_note(const std::string& exe, const std::string& archive) {
    const std::string tool = std::filesystem::path(exe).stem().string();
    if (tool == "holmunpack")
        return tool + ": note: " + archive +
               " does not read cleanly as a chunk archive: it may be damaged, cut short or another kind "
               "(archunpack " +
               archive + " says which kind reads it cleanly, if one does)\n";
    return tool + ": note: " + archive +
           " reads cleanly as no kind of archive: it may be damaged, cut short or something else "
           "(archunpack " +
           archive + " says what each kind makes of it)\n";
}

// Runs `exe` on the case's archive in a fresh folder and checks everything.
inline void check_tool_case(const std::string& exe, const ToolCase& c) {
    SCOPED_TRACE(c.what);
    TestScratch dir;
    std::vector<std::string> args{dir.input("archive.bin", c.archive)};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    const ToolRun run = run_tool(exe, args, dir.work);
    EXPECT_EQ(run.out, console_text(c.out));
    std::string err = c.err;
    if (const std::size_t at = err.find("@ARCHIVE@"); at != std::string::npos) err.replace(at, 9, args[0]);
    if (c.noted) err += unclean_note(exe, args[0]);
    EXPECT_EQ(run.err, console_text(err));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(files_in(dir.work), c.files);
    EXPECT_TRUE(dir.outside_untouched());
}

} // namespace support
