// The options every tool takes before its archive name, read the same way in
// all three: -h/--help, -V/--version, -t/--list, -C/--directory DIR, and --
// to end them. Short flags may be bundled (-tC DIR) and -C may hold its
// folder (-CDIR, --directory=DIR). "-" alone is the archive name for standard
// input. Everything from the archive name on is left to the tool, so every
// command line without options reads as it always has. Header-only: every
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
    missing_folder, // -C or --directory with nothing after it
};

struct ToolArgs {
    ToolAction action = ToolAction::run;
    bool list = false;
    const char* folder = nullptr; // -C DIR, or null for the current folder
    int archive_index = 0;        // argv index of the archive name; argc when there is none
    std::string problem;
};

inline ToolArgs read_tool_args(int argc, char** argv) {
    ToolArgs args;
    int i = 1;
    const auto stop = [&](ToolAction action, std::string problem = {}) {
        args.action = action;
        args.problem = std::move(problem);
        args.archive_index = argc;
        return args;
    };
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') break; // the archive name, "-" included
        if (arg[1] == '-') {
            const std::string_view name = arg.substr(0, arg.find('='));
            if (arg == "--help") return stop(ToolAction::help);
            if (arg == "--version") return stop(ToolAction::version);
            if (arg == "--list") {
                args.list = true;
            } else if (name == "--directory") {
                if (name.size() < arg.size()) {
                    args.folder = argv[i] + name.size() + 1;
                } else if (i + 1 < argc) {
                    args.folder = argv[++i];
                } else {
                    return stop(ToolAction::missing_folder, std::string(arg));
                }
            } else {
                return stop(ToolAction::unknown_option, std::string(name));
            }
            continue;
        }
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const char flag = arg[k];
            if (flag == 'h') return stop(ToolAction::help);
            if (flag == 'V') return stop(ToolAction::version);
            if (flag == 't') {
                args.list = true;
            } else if (flag == 'C') {
                if (k + 1 < arg.size()) {
                    args.folder = argv[i] + k + 1;
                } else if (i + 1 < argc) {
                    args.folder = argv[++i];
                } else {
                    return stop(ToolAction::missing_folder, "-C");
                }
                break;
            } else {
                return stop(ToolAction::unknown_option, std::string{'-', flag});
            }
        }
    }
    args.archive_index = i;
    return args;
}
