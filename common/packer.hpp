// What the three packers share: their command line (options, then the
// archive, then the files), loading each file whole, refusing with one
// message and status 1, and writing the archive through the safe writer, so
// a refusal or a failure leaves no archive behind. Header-only: holmpack
// links nothing of the song tools.
#pragma once

#include "input_file.hpp"
#include "output_file.hpp"
#include "tool_args.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int pack_status_ok = 0;
inline constexpr int pack_status_failed = 1;

struct PackOption {
    std::string_view name; // "--raw"
    bool takes_value;      // "--numbers N,N,..."
    const char* value = nullptr;
    bool given = false;
};

struct PackArgs {
    ToolAction action = ToolAction::run;
    std::string problem;
    const char* archive = nullptr;
    std::vector<const char*> files;
};

// -h/--help, -V/--version, the tool's own `options`, and -- to end them;
// then the archive's name and the files.
inline PackArgs read_pack_args(int argc, char** argv, std::span<PackOption> options) {
    PackArgs args;
    const auto stop = [&](ToolAction action, std::string problem = {}) {
        args.action = action;
        args.problem = std::move(problem);
        return args;
    };
    int i = 1;
    for (std::string_view arg; !(arg = next_option(argc, argv, i)).empty();) {
        if (arg == "-h" || arg == "--help") return stop(ToolAction::help);
        if (arg == "-V" || arg == "--version") return stop(ToolAction::version);
        const auto option =
            std::find_if(options.begin(), options.end(), [&](const PackOption& o) { return arg == o.name; });
        if (option == options.end()) return stop(ToolAction::unknown_option, std::string(arg));
        option->given = true;
        if (option->takes_value) {
            if (i == argc) return stop(ToolAction::missing_value, std::string(arg));
            option->value = argv[i++];
        }
    }
    if (i < argc) args.archive = argv[i++];
    for (; i < argc; ++i)
        args.files.push_back(argv[i]);
    return args;
}

inline void pack_print(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    flush_console();
}

// The refusal every packer makes: one line naming what and why, status 1.
inline int pack_refuse(const std::string& what, const std::string& why) {
    pack_print("error: " + what + ": " + why + "\n");
    return pack_status_failed;
}

// Reads `path` whole into `bytes`; false (after the refusal's message) when
// it can't be read.
inline bool pack_load(const char* path, InputBytes& bytes) {
    if (read_whole_input(path, std::numeric_limits<std::size_t>::max() / 2, bytes) == InputRead::ok)
        return true;
    pack_refuse(path, "can't read");
    return false;
}

// Reads the song file `path` whole into `song` and sets `body` to what
// follows its `signature`; false (after the refusal's message) when it
// can't be read or does not begin with the signature, which `format` names.
inline bool pack_load_song(const char* path, std::span<const std::uint8_t> signature, std::string_view format,
                           InputBytes& song, std::span<const std::uint8_t>& body) {
    if (!pack_load(path, song)) return false;
    const std::span<const std::uint8_t> bytes = song.bytes();
    if (bytes.size() < signature.size() || !std::equal(signature.begin(), signature.end(), bytes.begin())) {
        pack_refuse(path, "not a ZMD file (no " + std::string(format) + " signature)");
        return false;
    }
    body = bytes.subspan(signature.size());
    return true;
}

// The file's name without its folders.
inline std::string_view base_name(std::string_view path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Handles the options every packer shares and the missing operands. Returns
// true when `args` asks for a run; otherwise sets `status`.
inline bool pack_args_ok(const PackArgs& args, std::string_view tool, std::string_view usage,
                         std::string_view help, int& status) {
    switch (args.action) {
    case ToolAction::run:
        break;
    case ToolAction::help:
        pack_print(std::string(help));
        status = finish_console(pack_status_ok, pack_status_failed);
        return false;
    case ToolAction::version:
        pack_print(std::string(tool) + " " + archunpack_version + "\n");
        status = finish_console(pack_status_ok, pack_status_failed);
        return false;
    case ToolAction::unknown_option:
        pack_print("error: unknown option " + args.problem + "\n" + std::string(usage));
        status = pack_status_failed;
        return false;
    case ToolAction::missing_value:
        pack_print("error: " + args.problem + " needs a value\n" + std::string(usage));
        status = pack_status_failed;
        return false;
    }
    if (!args.archive) {
        pack_print(std::string(usage));
        status = pack_status_failed;
        return false;
    }
    return true;
}

// Writes the archive whole through the safe writer; on failure nothing is
// left at its name but what was there.
inline int pack_write(const char* archive, std::span<const std::uint8_t> bytes) {
    if (!write_member_file(archive, {}, bytes, FileIdentity{})) return pack_refuse(archive, "can't write");
    return finish_console(pack_status_ok, pack_status_failed);
}
