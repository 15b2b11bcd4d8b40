// Running a built tool the way a user does: in a fresh folder of its own,
// with a sentinel file one level up that no run may touch.
#pragma once

#include "packers.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct ToolRun {
    std::string out;
    std::string err;
    int status = -1; // as a POSIX shell sees it (0..255)
};

// A fresh scratch tree, removed on destruction: root/sentinel, root/in/ for
// the archives a test makes, and root/work/, the tool's current directory.
struct ScratchDir {
    std::filesystem::path root;
    std::filesystem::path in;
    std::filesystem::path work;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // Writes an input file under in/ and returns its path.
    std::string input(const std::string& name, std::span<const std::uint8_t> bytes) const;
    // True when root holds just what the constructor put there, sentinel intact.
    bool outside_untouched() const;
};

ToolRun run_tool(const std::string& exe, const std::vector<std::string>& args,
                 const std::filesystem::path& directory);

// `text` as a tool's console output holds it on this host (CR LF on Windows).
std::string console_text(std::string text);

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Bytes read_file(const std::filesystem::path& path);
// Every regular file directly in `directory`, by name.
std::map<std::string, Bytes> files_in(const std::filesystem::path& directory);

} // namespace support
