/*
 * Reads a command line in one pass over argv, looking each word up in the caller's rows, and lays
 * out the same rows as help text. read_options and is_option_word share find_row, so they agree on
 * what an option is. The parsed options point into argv and the rows, so both must outlive the
 * ParsedArgs.
 */
#include "frame/options.hpp"

#include <algorithm>

const char tools_version[] = ARCHUNPACK_VERSION;

namespace {

bool matches(std::string_view word, const OptionRow& row, std::string_view& attached, bool& has_attached) {
    has_attached = false;
    // Without this, "--" would match the row with the empty long name, since nothing follows its
    // dashes.
    if (row.long_name.empty()) return false;
    if (row.short_name != 0 && word.size() == 2 && word[0] == '-' && word[1] == row.short_name) return true;
    if (!word.starts_with("--")) return false;
    const std::string_view rest = word.substr(2);
    if (rest == row.long_name) return true;
    // The size test keeps the index of '=' in range. A row without a value never matches here, so
    // --help=x is an unknown option.
    if (!row.value_name.empty() && rest.size() > row.long_name.size() && rest.starts_with(row.long_name) &&
        rest[row.long_name.size()] == '=') {
        attached = rest.substr(row.long_name.size() + 1);
        has_attached = true;
        return true;
    }
    return false;
}

const OptionRow* find_row(std::string_view word, std::span<const OptionRow> rows, std::string_view& attached,
                          bool& has_attached) {
    for (const OptionRow& row : rows)
        if (matches(word, row, attached, has_attached)) return &row;
    return nullptr;
}

} // namespace

bool ParsedArgs::has(const OptionRow& row) const {
    return std::any_of(given.begin(), given.end(),
                       [&](const ParsedOption& o) { return o.row->long_name == row.long_name; });
}

// The last one given wins. Null also comes back for an option that takes no value, so has() is
// what tells whether it was given.
const char* ParsedArgs::value(const OptionRow& row) const {
    const char* found = nullptr;
    for (const ParsedOption& o : given)
        if (o.row->long_name == row.long_name) found = o.value;
    return found;
}

ParsedArgs read_options(int argc, char** argv, std::span<const OptionRow> rows) {
    ParsedArgs args;
    // Setting operands to argc leaves a caller no operands to work on after an early stop.
    const auto stop = [&](ToolAction action, std::string_view problem, const OptionRow* row) {
        args.action = action;
        args.problem = std::string(problem);
        args.problem_row = row;
        args.operands = argc;
        return args;
    };
    int i = 1;
    while (i < argc) {
        const std::string_view word = argv[i];
        if (word == "--") {
            ++i;
            break;
        }
        // The first operand ends the options; an empty word counts as one too.
        if (word.size() < 2 || word[0] != '-') break;
        ++i;
        std::string_view attached;
        bool has_attached = false;
        const OptionRow* row = find_row(word, rows, attached, has_attached);
        if (!row) return stop(ToolAction::unknown_option, word, nullptr);
        if (row->long_name == option_help.long_name) return stop(ToolAction::help, {}, row);
        if (row->long_name == option_version.long_name) return stop(ToolAction::version, {}, row);
        const char* value = nullptr;
        if (has_attached) {
            value = attached.data(); // the rest of argv[i - 1], so it ends where the word does
        } else if (!row->value_name.empty()) {
            // i is already past the option. The next word is taken whatever it looks like, even
            // "--" or one that names an option.
            if (i == argc) return stop(ToolAction::missing_value, word, row);
            value = argv[i++];
        }
        args.given.push_back({row, value});
    }
    // For "tool -C out a.bin", with -C taking a value, this is 3.
    args.operands = i;
    return args;
}

namespace {

std::string names_of(const OptionRow& row) {
    std::string names = "  ";
    if (row.short_name != 0) {
        names.push_back('-');
        names.push_back(row.short_name);
        names.append(", ");
    }
    names.append("--").append(row.long_name);
    if (!row.value_name.empty()) names.append(" ").append(row.value_name);
    return names;
}

} // namespace

std::string option_block(std::span<const OptionRow> rows) {
    std::size_t column = 0;
    for (const OptionRow& row : rows)
        column = std::max(column, names_of(row).size() + 2);
    std::string block;
    for (const OptionRow& row : rows) {
        std::string names = names_of(row);
        // Can't wrap, as column is at least two more than each row's names. With only help and
        // version, column is 15 + 2 = 17, and the 12 characters of "  -h, --help" get 5 spaces.
        names.append(column - names.size(), ' ');
        block += names + std::string(row.help) + "\n";
    }
    return block;
}

bool is_option_word(std::string_view word, std::span<const OptionRow> rows) {
    std::string_view attached;
    bool has_attached = false;
    return find_row(word, rows, attached, has_attached) != nullptr;
}
