// The options every tool takes before its archive name, read the same way in
// all three: -h/--help, -V/--version, -t/--list, -C DIR/--directory DIR
// (or --directory=DIR), and -- to end them. Each option is a word of its
// own. "-" alone is the archive name for standard input. Everything from the
// archive name on is left to the tool, so every command line without
// options reads as it always has. Header-only: every
// tool uses it, and holmunpack links nothing of the song tools.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

// The project's version, set once in CMakeLists.txt.
inline constexpr char archunpack_version[] = ARCHUNPACK_VERSION;

enum class ToolAction {
    run,            // extract, or list with `list`
    help,           // -h, --help
    version,        // -V, --version
    unknown_option, // `problem` holds the option as typed
    missing_value,  // an option that takes a value (-C DIR) with nothing after it
};

struct ToolArgs {
    ToolAction action = ToolAction::run;
    bool list = false;
    const char* folder = nullptr; // -C DIR, or null for the current folder
    int archive_index = 0;        // argv index of the archive name; argc when there is none
    std::string problem;
};

// The next option word at argv[i], moving i past it; an empty view once the
// options have ended, with i at the first operand: at "--" (skipped), at a
// word that does not begin with '-', or at "-" itself (standard input).
inline std::string_view next_option(int argc, char** argv, int& i) {
    if (i >= argc) return {};
    const std::string_view arg = argv[i];
    if (arg == "--") {
        ++i;
        return {};
    }
    if (arg.size() < 2 || arg[0] != '-') return {};
    ++i;
    return arg;
}

inline ToolArgs read_tool_args(int argc, char** argv) {
    ToolArgs args;
    const auto stop = [&](ToolAction action, std::string problem = {}) {
        args.action = action;
        args.problem = std::move(problem);
        args.archive_index = argc;
        return args;
    };
    int i = 1;
    for (std::string_view arg; !(arg = next_option(argc, argv, i)).empty();) {
        if (arg == "-h" || arg == "--help") return stop(ToolAction::help);
        if (arg == "-V" || arg == "--version") return stop(ToolAction::version);
        if (arg == "-t" || arg == "--list") {
            args.list = true;
        } else if (arg == "-C" || arg == "--directory") {
            if (i == argc) return stop(ToolAction::missing_value, std::string(arg));
            args.folder = argv[i++];
        } else if (arg.starts_with("--directory=")) {
            args.folder = arg.data() + std::string_view("--directory=").size();
        } else {
            return stop(ToolAction::unknown_option, std::string(arg));
        }
    }
    args.archive_index = i;
    return args;
}
