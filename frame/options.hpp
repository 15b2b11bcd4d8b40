// The one option table of all six programs: each program lists its rows
// (the shared ones below and its own), and one reader parses them and
// prints the help's option block from them. Options come before the
// operands, each a word of its own: -x, --long, and for an option with a
// value -x VALUE, --long VALUE or --long=VALUE. "--" ends the options, and
// "-" alone is an operand (standard input, or a packer's standard output).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The project's version, set once in CMakeLists.txt.
extern const char tools_version[];

struct OptionRow {
    char short_name = 0;           // 'C' for -C; 0 for none
    std::string_view long_name{};  // "directory" for --directory; "" for the row of "--" itself
    std::string_view value_name{}; // "DIR" in the help; "" for an option without a value
    std::string_view missing{};    // what "error: -C needs ..." says is missing
    std::string_view help{};
};

inline constexpr OptionRow option_help{.short_name = 'h', .long_name = "help", .help = "print this help"};
inline constexpr OptionRow option_version{
    .short_name = 'V', .long_name = "version", .help = "print the version"};

enum class ToolAction {
    run,            // the program's work
    help,           // -h, --help
    version,        // -V, --version
    unknown_option, // `problem` holds the word as typed
    missing_value,  // `problem` holds the option as typed, `problem_row` its row
};

struct ParsedOption {
    const OptionRow* row;
    const char* value; // null for an option without a value
};

struct ParsedArgs {
    ToolAction action = ToolAction::run;
    std::string problem;
    const OptionRow* problem_row = nullptr;
    std::vector<ParsedOption> given; // in the order typed
    int operands = 0;                // argv index of the first operand; argc when there is none

    // Whether an option of `row`'s long name was given, and the value it was
    // last given (null when none).
    bool has(const OptionRow& row) const;
    const char* value(const OptionRow& row) const;
};

// Reads the options of argv[1..] against `rows`. -h/--help and -V/--version
// (when they are rows) stop the reading at once, so that they answer
// whatever follows; so do an unknown option and a missing value.
ParsedArgs read_options(int argc, char** argv, std::span<const OptionRow> rows);

// The help's option block: a line per row, its names (and value) padded to
// two columns past the longest, then its help text.
std::string option_block(std::span<const OptionRow> rows);

// True when `word` is one of `rows`' option words (-x, --long, --long=...).
bool is_option_word(std::string_view word, std::span<const OptionRow> rows);
