// What every tool promises about its output, run on all three: whatever
// stands at a member's name is replaced, never written through; a failed
// write keeps the old file; stdout failing does not stop the walk; an
// archive may come through a pipe; a stop signal leaves no temporary file.
#include "tests/support/archives.hpp"
#include "tests/support/e2e.hpp"
#include "tests/tool_models.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>

#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

using support::Bytes;
using support::concat;
using tools_seen::cobalt;
using tools_seen::holm;
using tools_seen::Tool;
using tools_seen::tools;
using tools_seen::tundra;

namespace {

Bytes body(std::size_t size, unsigned seed) {
    return support::random_letters(size, seed, 5);
}

enum class Obstacle { link_outside, dangling_link, hard_link, fifo, folder, read_only, write_only };

// Puts `what` at work/`name`; things it points at lie outside work/.
void plant(const support::ScratchDir& dir, const std::string& name, Obstacle what) {
    namespace fs = std::filesystem;
    const fs::path at = dir.work / name;
    switch (what) {
    case Obstacle::link_outside:
        fs::create_symlink("../sentinel", at);
        break;
    case Obstacle::dangling_link:
        fs::create_symlink("../made-through-a-link", at);
        break;
    case Obstacle::hard_link:
        support::write_file(dir.in / "hard-linked", support::bytes_of("old bytes"));
        fs::create_hard_link(dir.in / "hard-linked", at);
        break;
    case Obstacle::fifo:
#ifndef _WIN32
        ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
#endif
        break;
    case Obstacle::folder:
        fs::create_directory(at);
        break;
    case Obstacle::read_only:
        support::write_file(at, support::bytes_of("old bytes"));
        fs::permissions(at, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        break;
    case Obstacle::write_only:
        support::write_file(at, support::bytes_of("old bytes"));
        fs::permissions(at, fs::perms::owner_write);
        break;
    }
}

} // namespace

TEST(SafeOutput, ExistingThingsAtOutputNamesAreReplacedNotFollowed) {
#ifdef _WIN32
    const std::vector<Obstacle> obstacles = {Obstacle::read_only, Obstacle::folder};
#else
    const std::vector<Obstacle> obstacles = {
        Obstacle::link_outside, Obstacle::dangling_link, Obstacle::hard_link, Obstacle::fifo,
        Obstacle::folder,       Obstacle::read_only,     Obstacle::write_only};
#endif
    for (const Tool* tool : tools) {
        SCOPED_TRACE(tool->name);
        support::TestScratch dir;
        std::vector<Bytes> bodies;
        for (std::size_t k = 0; k < obstacles.size(); ++k)
            bodies.push_back(body(100 + 30000 * (k % 2), static_cast<unsigned>(k)));
        const std::string archive = dir.input("archive.bin", tool->archive(bodies));

        std::string out = tool->banner;
        std::map<std::string, Bytes> files;
        for (std::size_t k = 0; k < obstacles.size(); ++k) {
            const std::string name = tool->file_name(k);
            plant(dir, name, obstacles[k]);
            out += tool->line(bodies, k);
            if (obstacles[k] == Obstacle::folder) {
                out += tool->cant_write(name);
                files[name] = support::not_a_plain_file;
            } else {
                files[name] = tool->contents(bodies[k]);
            }
        }
        const auto run = support::run_tool(tool->exe, {archive}, dir.work);
        EXPECT_EQ(run.out, support::console_text(out));
        // Each member not written has the system's reason on standard error.
        std::string reasons;
        for (std::size_t k = 0; k < obstacles.size(); ++k)
            if (obstacles[k] == Obstacle::folder) {
                const std::string start = tool->name + ": " + tool->file_name(k) + ": ";
                EXPECT_NE(run.err.find(start), std::string::npos) << run.err;
            }
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'),
                  std::count(obstacles.begin(), obstacles.end(), Obstacle::folder))
            << run.err;
        EXPECT_EQ(run.status, tool->failure_status);
        EXPECT_EQ(support::files_in(dir.work), files); // no temporary file either
        EXPECT_TRUE(dir.outside_untouched());
#ifndef _WIN32
        EXPECT_EQ(support::read_file(dir.in / "hard-linked"), support::bytes_of("old bytes"));
#endif
        for (std::size_t k = 0; k < obstacles.size(); ++k) {
            if (obstacles[k] != Obstacle::read_only) continue;
            const auto perms = std::filesystem::status(dir.work / tool->file_name(k)).permissions();
            EXPECT_NE(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
        }
    }
}

TEST(SafeOutput, TheArchiveIsNeverReplacedByAnOutput) {
    for (const Tool* tool : tools) {
        SCOPED_TRACE(tool->name);
        support::TestScratch dir;
        const std::vector<Bytes> bodies = {body(10, 1), body(20, 2)};
        const Bytes archive = tool->archive(bodies);
        // The archive sits in the tool's folder under its first member's name.
        support::write_file(dir.work / tool->file_name(0), archive);
        const auto run = support::run_tool(tool->exe, {tool->file_name(0)}, dir.work);
        EXPECT_EQ(run.out,
                  support::console_text(tool->banner + tool->line(bodies, 0) +
                                        tool->cant_write(tool->file_name(0)) + tool->line(bodies, 1)));
        EXPECT_EQ(run.status, tool->failure_status);
        EXPECT_EQ(support::files_in(dir.work),
                  (std::map<std::string, Bytes>{{tool->file_name(0), archive},
                                                {tool->file_name(1), tool->contents(bodies[1])}}));
    }
}

// A write that fails is reported, keeps what stood at the name, and the
// walk goes on to the next member: past the file-size limit (SIGXFSZ would
// end a tool that did not ignore it), and with a folder at the name.
TEST(SafeOutput, AFailedWriteKeepsTheOldFileAndTheWalkGoesOn) {
    const struct {
        std::string what;
        bool folder; // else a file that stood there, and a file-size limit
    } failures[] = {
#ifndef _WIN32
        {"past the file-size limit", false},
#endif
        {"a folder at the name", true},
    };
    for (const auto& failure : failures) {
        for (const Tool* tool : tools) {
            SCOPED_TRACE(tool->name + ", " + failure.what);
            support::TestScratch dir;
            const std::vector<Bytes> bodies = {body(5000, 5), body(40, 6)};
            const std::string archive = dir.input("archive.bin", tool->archive(bodies));
            support::RunOptions options;
            Bytes stood = support::bytes_of("the old file");
            if (failure.folder) {
                std::filesystem::create_directory(dir.work / tool->file_name(0));
                stood = support::not_a_plain_file;
            } else {
                support::write_file(dir.work / tool->file_name(0), stood);
                options.file_size_limit = 1000;
            }
            const auto run = support::run_tool(tool->exe, {archive}, dir.work, options);
            EXPECT_EQ(run.out,
                      support::console_text(tool->banner + tool->line(bodies, 0) +
                                            tool->cant_write(tool->file_name(0)) + tool->line(bodies, 1)));
            EXPECT_EQ(run.status, tool->failure_status);
            EXPECT_EQ(support::files_in(dir.work),
                      (std::map<std::string, Bytes>{{tool->file_name(0), stood},
                                                    {tool->file_name(1), tool->contents(bodies[1])}}));
        }
    }
}

#ifndef _WIN32

TEST(SafeOutput, AnArchiveThroughAPipe) {
    for (const Tool* tool : tools) {
        SCOPED_TRACE(tool->name);
        support::TestScratch dir;
        // Larger than a pipe's buffer, so the tool must read it in pieces.
        const std::vector<Bytes> bodies = {body(60000, 3), body(60000, 4), body(60000, 5), body(30, 6)};
        support::RunOptions options;
        options.input = tool->archive(bodies);
        const auto run = support::run_tool(tool->exe, {"/dev/stdin"}, dir.work, options);
        std::string out = tool->banner;
        std::map<std::string, Bytes> files;
        for (std::size_t k = 0; k < bodies.size(); ++k) {
            out += tool->line(bodies, k);
            files[tool->file_name(k)] = tool->contents(bodies[k]);
        }
        EXPECT_EQ(run.out, support::console_text(out));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(support::files_in(dir.work), files);
    }
}

TEST(SafeOutput, AClosedStdoutFailsTheRunButEveryMemberIsWritten) {
    for (const Tool* tool : {&tundra, &cobalt}) {
        SCOPED_TRACE(tool->name);
        support::TestScratch dir;
        std::vector<Bytes> bodies;
        std::map<std::string, Bytes> files;
        for (unsigned k = 0; k < 30; ++k) {
            bodies.push_back(body(k + 1, k));
            files[tool->file_name(k)] = tool->contents(bodies.back());
        }
        const std::string archive = dir.input("archive.bin", tool->archive(bodies));
        support::RunOptions options;
        options.close_stdout = true;
        const auto run = support::run_tool(tool->exe, {archive}, dir.work, options);
        EXPECT_EQ(run.status, tool->failure_status);
        EXPECT_EQ(support::files_in(dir.work), files);
    }
}

// Runs that need room or time beyond the other end-to-end cases, and limits
// that a memory checker can't run under.
#define SKIP_UNDER_A_TOOL_WRAPPER()                                                                          \
    if (!support::tool_wrapper().empty()) GTEST_SKIP() << "not under ARCHUNPACK_TOOL_WRAPPER"

TEST(ToolLimits, AStopSignalLeavesNoTemporaryFile) {
    SKIP_UNDER_A_TOOL_WRAPPER();
    // A kill no handler sees too: a member is written with no name until it is whole.
    for (const int stop : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(stop);
        support::TestScratch dir;
        // Raw mode, four entries sharing one 48 MiB body in a sparse file:
        // the signal comes while a big file is being written.
        constexpr std::uint32_t big = 48u << 20;
        Bytes directory;
        for (std::size_t k = 0; k < 4; ++k)
            support::put_tundra_entry(directory, k, "BIG" + std::to_string(k), 0, big);
        support::put_tundra_entry(directory, 4, "", 0, 0);
        const std::string archive = dir.input("raw.bin", directory);
        std::filesystem::resize_file(archive, 0x240 + big);
        support::RunOptions options;
        options.stop_signal = stop;
        options.stop_after = "name:BIG0.ZMD\n";
        const auto run = support::run_tool(tundra.exe, {archive, "raw"}, dir.work, options);
        EXPECT_EQ(run.status, 128 + stop);
        for (const auto& [name, contents] : support::files_in(dir.work)) {
            EXPECT_NE(name[0], '.') << "temporary file left: " << name;
            EXPECT_EQ(contents.size(), 7 + std::size_t{big}) << name; // every file left is whole
        }
    }
}

TEST(ToolLimits, SizesFromTwoGiBPrintUnsigned) {
    SKIP_UNDER_A_TOOL_WRAPPER();
    support::TestScratch dir;
    constexpr std::uint32_t size = 0x80000000;
    Bytes directory;
    support::put_tundra_entry(directory, 0, "HUGE", 0, size);
    const std::string archive = dir.input("raw.bin", directory);
    std::filesystem::resize_file(archive, 0x240 + std::uint64_t{size}); // sparse: no disk used
    support::RunOptions options;
    options.file_size_limit = 1 << 20; // and the 2 GiB file is never written
    const auto run = support::run_tool(tundra.exe, {archive, "raw"}, dir.work, options);
    EXPECT_EQ(run.out,
              tundra.banner + "ofs:240 size:2147483648 name:HUGE.ZMD\n" + "error: can't write HUGE.ZMD\n");
    EXPECT_EQ(run.status, 253);
    EXPECT_TRUE(support::files_in(dir.work).empty());
}

#if defined(__SANITIZE_ADDRESS__)
#define ARCHUNPACK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARCHUNPACK_UNDER_ASAN 1
#endif
#endif

TEST(ToolLimits, AnEndlessArchiveRunsOutOfMemory) {
    SKIP_UNDER_A_TOOL_WRAPPER();
#ifdef ARCHUNPACK_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer can't run under an address-space limit";
#endif
    for (const Tool* tool : {&tundra, &cobalt}) {
        SCOPED_TRACE(tool->name);
        support::TestScratch dir;
        support::RunOptions options;
        options.memory_limit = 512ull << 20;
        const auto run = support::run_tool(tool->exe, {"/dev/zero"}, dir.work, options);
        EXPECT_EQ(run.out, tool->banner + "error: out of memory\n");
        EXPECT_EQ(run.status, 253);
        EXPECT_TRUE(support::files_in(dir.work).empty());
    }
}

// Memory running out in a packer, reading a song, building the image or
// decoding an archive that unpacks to far more than it is: one line, status
// 1, nothing written.
TEST(ToolLimits, APackerOutOfMemorySaysSo) {
    SKIP_UNDER_A_TOOL_WRAPPER();
#ifdef ARCHUNPACK_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer can't run under an address-space limit";
#endif
    support::TestScratch dir;
    // A 96 MiB song, sparse on the disk.
    const std::string big = dir.input("BIG.ZMD", concat(Bytes{0x10, 'Z', 'm', 'u', 'S', 'i', 'C'}, Bytes{1}));
    std::filesystem::resize_file(big, 96u << 20);
    // An archive of 1.5 MiB that unpacks to 384 MiB: extended matches of 256 bytes.
    std::vector<support::FlagLzToken> tokens = {{.literal = 0}};
    while (tokens.size() < (1u << 20) * 3 / 2)
        tokens.push_back({.form = support::FlagLzForm::long_extended, .length = 256, .distance = 1});
    const std::string dense = dir.input("DENSE.DAT", support::flaglz_stream_of(tokens));
    const std::string small = dir.input("A.ZMD", Bytes{0x10, 'Z', 'm', 'u', 'S', 'i', 'C', 1});
    const struct {
        std::vector<std::string> args;
        std::string file; // the one the message names
    } cases[] = {
        {{"out.arc", big}, "out.arc"},
        {{"-u", "-o", "out.arc", dense, small}, dense},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        support::RunOptions options;
        options.memory_limit = 256ull << 20;
        const auto run = support::run_tool(TUNDRAPACK_EXE, c.args, dir.work, options);
        EXPECT_EQ(run.err, "tundrapack: error: " + c.file + ": out of memory\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(support::files_in(dir.work).empty());
    }
}

#endif

#ifndef _WIN32
// The runner's hang guard holds for a tool that closed both its streams
// and goes on running: it is killed, and the run says it did not finish.
TEST(ToolRunner, StopsWaitingForAToolThatClosedItsStreams) {
    if (!support::tool_wrapper().empty()) GTEST_SKIP() << "the wrapper's deadline is ten times as long";
    support::TestScratch dir;
    support::RunOptions options;
    options.deadline_seconds = 1;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(support::run_tool("/bin/sh", {"-c", "exec >&- 2>&-; exec sleep 30"}, dir.work, options),
                 std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}
#endif
