// Running a built tool the way a user does: in a fresh folder of its own,
// with a sentinel file one level up that no run may touch.
#pragma once

#include "tests/support/packers.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct ToolRun {
    std::string out;
    std::string err;
    int status = -1; // as a POSIX shell sees it (0..255)
};

// A fresh scratch tree, removed on destruction unless `keep` is set (then its
// path is printed): root/sentinel, root/in/ for the archives a test makes,
// and root/work/, the tool's current directory.
struct ScratchDir {
    std::filesystem::path root;
    std::filesystem::path in;
    std::filesystem::path work;
    bool keep = false;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // Writes an input file under in/ and returns its path.
    std::string input(const std::string& name, std::span<const std::uint8_t> bytes) const;
    // True when root holds just what the constructor put there, sentinel intact.
    bool outside_untouched() const;
};

// The command every tool runs under, from ARCHUNPACK_TOOL_WRAPPER (words
// split at spaces; none when it is unset), e.g. a memory checker. POSIX only.
std::vector<std::string> tool_wrapper();

// How a run differs from a plain one. On Windows only `input` and `own_console` apply.
struct RunOptions {
    std::optional<Bytes> input;        // fed to the tool's stdin through a pipe
    bool close_stdout = false;         // the reading end of stdout is closed before the tool starts
    std::uint64_t file_size_limit = 0; // RLIMIT_FSIZE in bytes, 0 for none
    std::uint64_t memory_limit = 0;    // RLIMIT_AS in bytes, 0 for none
    int stop_signal = 0;               // sent once stdout holds `stop_after`, and `stop_when` says so
    std::string stop_after = {};
    std::function<bool()> stop_when = {}; // asked every few milliseconds while the tool runs
    bool terminal = false;                // stdout and stderr are one pseudo-terminal (read back as `out`)
    bool own_console = false;             // Windows only: the tool gets a console no other process shares
    int deadline_seconds = 0;             // the hang guard's, in place of tool_run_deadline_seconds (0)
};

// A hang guard, not a speed check: a tool still running after this many
// seconds (ten times as many under ARCHUNPACK_TOOL_WRAPPER) is killed, and
// run_tool throws "did not finish".
inline constexpr int tool_run_deadline_seconds = 60;

ToolRun run_tool(const std::string& exe, const std::vector<std::string>& args,
                 const std::filesystem::path& directory, const RunOptions& options = {});

// `text` as a tool's console output holds it on this host (CR LF on Windows).
std::string console_text(std::string text);

// What files_in gives for a link, a FIFO or a folder.
inline const Bytes not_a_plain_file = {0xDE, 0xAD};
// Every entry directly in `directory`, by name: a plain file's bytes, or not_a_plain_file.
std::map<std::string, Bytes> files_in(const std::filesystem::path& directory);

} // namespace support
