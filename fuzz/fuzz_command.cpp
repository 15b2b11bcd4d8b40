// The archunpack command in-process on any archive file, in a scratch
// folder: its choice of a kind and its pass-through to the program that
// fits. The first byte picks the action (none, -t, -x, -p), the second the
// kind (the choice, --kind with each kind's word, or a word of no kind),
// the third the member names given (how many, one no member is written
// as, -C into a folder); the rest is the archive. The library reads the
// same file to say what must happen:
// - without --kind, a file no one kind reads cleanly is refused with 1,
//   and nothing is written or printed;
// - else the program of that kind runs: -x writes exactly the members
//   named (all when none are), each its data under its name, -p writes
//   their data to standard output one after another, a listing writes no
//   file; it fails, with the program's own status, where the walk is
//   damaged or a name given is no member's;
// - with no names, what it prints and writes is what the program itself
//   prints and writes when run on the same file.
#include "archunpack/command.hpp"
#include "cobaltunpack/cobaltunpack.hpp"
#include "fuzz/fuzz_check.hpp"
#include "holmunpack/holmunpack.hpp"
#include "tundraunpack/tundraunpack.hpp"

#include "tests/support/tool_run.hpp"

#include <archunpack.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

enum Action { by_default, list, extract, print };
constexpr const char* action_words[] = {nullptr, "-t", "-x", "-p"};
constexpr const char* no_kind_word = "zip";
// The third byte.
constexpr unsigned names_mask = 3;  // how many members are named
constexpr unsigned stray_name = 4;  // and a name no member is written as
constexpr unsigned into_folder = 8; // -C out
constexpr char stray[] = "NO-SUCH.MEMBER";

using Files = std::map<std::string, std::vector<std::uint8_t>>;

struct Run {
    int status;
    std::vector<std::uint8_t> out;
    bool folder_made;
    Files written;
};

std::filesystem::path out_file() {
    return fuzz::tool_scratch().root / "in" / "stdout";
}

// Every file in `folder`, each a plain file; the folder emptied after.
Files take_files(const std::filesystem::path& folder) {
    Files files;
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        FUZZ_CHECK(entry.is_regular_file() && !entry.is_symlink());
        files.emplace(entry.path().filename().string(), support::read_file(entry.path()));
        std::filesystem::remove(entry.path());
    }
    return files;
}

template <typename Program>
Run run(Program program, std::vector<std::string> words, const char* folder) {
    const fuzz::ToolScratch& scratch = fuzz::tool_scratch();
    FUZZ_CHECK(std::freopen(out_file().c_str(), "wb", stdout) != nullptr);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    Run r{program(static_cast<int>(words.size()), argv.data()), {}, false, {}};
    std::fflush(stdout);
    r.out = support::read_file(out_file());
    // Nothing but plain files where the program writes, and nothing beside them.
    if (folder) {
        const std::filesystem::path into = scratch.work / folder;
        r.folder_made = std::filesystem::is_directory(into);
        r.written = take_files(into);
        std::filesystem::remove(into);
        FUZZ_CHECK(take_files(scratch.work).empty());
    } else {
        r.written = take_files(scratch.work);
    }
    fuzz::check_and_clear_scratch(scratch);
    return r;
}

struct Member {
    std::string name;
    std::vector<std::uint8_t> data;
};

// A listing as archunpack gives it for a kind whose lines name no file
// (COBALT's): each member's line ends with the file it is written as.
std::vector<std::uint8_t> with_file_names(const std::vector<std::uint8_t>& listing,
                                          const std::vector<Member>& members) {
    std::vector<std::uint8_t> out;
    std::size_t member = 0;
    for (std::size_t at = 0; at < listing.size();) {
        std::size_t end = at;
        while (end < listing.size() && listing[end] != '\n')
            ++end;
        out.insert(out.end(), listing.begin() + static_cast<std::ptrdiff_t>(at),
                   listing.begin() + static_cast<std::ptrdiff_t>(end));
        const bool a_member =
            end - at >= 4 && std::equal(listing.begin() + static_cast<std::ptrdiff_t>(at),
                                        listing.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                        std::string_view("ofs:").begin());
        if (a_member && member < members.size()) {
            const std::string said = " file:" + members[member++].name;
            out.insert(out.end(), said.begin(), said.end());
        }
        if (end < listing.size()) out.push_back('\n');
        at = end + 1;
    }
    return out;
}

std::vector<Member> members_of(std::span<const std::uint8_t> bytes, archunpack_kind kind,
                               archunpack_end& end) {
    archunpack_archive* archive = nullptr;
    FUZZ_CHECK(archunpack_open(bytes.data(), bytes.size(), kind, &archive, nullptr) == ARCHUNPACK_OK);
    archunpack_about about{};
    FUZZ_CHECK(archunpack_about_of(archive, &about, nullptr) == ARCHUNPACK_OK);
    end = about.end;
    std::vector<Member> members;
    for (std::size_t k = 0; k < about.members; ++k) {
        archunpack_member m{};
        FUZZ_CHECK(archunpack_member_at(archive, k, &m, nullptr) == ARCHUNPACK_OK);
        std::vector<std::uint8_t> data(static_cast<std::size_t>(m.size));
        FUZZ_CHECK(archunpack_member_data(archive, k, data.data(), data.size(), nullptr) == ARCHUNPACK_OK);
        members.push_back({m.name, std::move(data)});
    }
    archunpack_close(archive);
    return members;
}

// The program the command runs for `kind`, as its own main runs it.
int run_own(archunpack_kind kind, int argc, char** argv) {
    switch (kind) {
    case ARCHUNPACK_COBALT:
        return run_cobaltunpack(argc, argv);
    case ARCHUNPACK_CHUNK:
        return run_holmunpack(argc, argv);
    default:
        return run_tundraunpack(argc, argv);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const auto action = static_cast<Action>(data[0] % 4);
    const unsigned kind_choice = data[1] % 6u;
    const unsigned naming = data[2];
    const std::span<const std::uint8_t> bytes(data + 3, size - 3);
    const fuzz::ToolScratch& scratch = fuzz::tool_scratch();
    support::write_file(scratch.archive, bytes);

    archunpack_choice choice{};
    if (archunpack_choose(bytes.data(), bytes.size(), &choice, nullptr) != ARCHUNPACK_OK) return 0;
    archunpack_kind_info info{};
    const auto named_kind = static_cast<archunpack_kind>(kind_choice);
    if (kind_choice >= 1 && kind_choice <= 4)
        FUZZ_CHECK(archunpack_kind_about(named_kind, &info, nullptr) == ARCHUNPACK_OK);

    std::vector<std::string> words = {"archunpack"};
    if (action_words[action]) words.push_back(action_words[action]);
    if (kind_choice >= 1) words.insert(words.end(), {"--kind", kind_choice <= 4 ? info.word : no_kind_word});
    const char* folder = (naming & into_folder) != 0 ? "out" : nullptr;
    if (folder) words.insert(words.end(), {"-C", folder});
    words.push_back(scratch.archive.string());

    // The kind that must run, if one must.
    const bool runs = kind_choice == 0 ? choice.end == ARCHUNPACK_CHOSE_ONE : kind_choice <= 4;
    const archunpack_kind kind = kind_choice == 0 ? choice.kind : named_kind;
    archunpack_end end = ARCHUNPACK_END_CLEAN;
    const std::vector<Member> members = runs ? members_of(bytes, kind, end) : std::vector<Member>{};

    std::vector<std::string> names;
    std::mt19937 random(fuzz::input_hash({data, size}));
    for (unsigned k = 0; k < (naming & names_mask) && !members.empty(); ++k)
        names.push_back(members[random() % members.size()].name);
    if ((naming & stray_name) != 0) names.push_back(stray);
    words.insert(words.end(), names.begin(), names.end());

    const Run got = run(run_archunpack, words, folder);
    if (!runs) {
        FUZZ_CHECK(got.status == 1 && got.out.empty() && got.written.empty() && !got.folder_made);
        return 0;
    }

    // What the library says the program must do.
    const std::set<std::string> asked(names.begin(), names.end());
    std::set<std::string> met;
    Files chosen;
    std::vector<std::uint8_t> printed;
    for (const Member& m : members) {
        if (!asked.empty() && !asked.count(m.name)) continue;
        met.insert(m.name);
        chosen[m.name] = m.data;
        printed.insert(printed.end(), m.data.begin(), m.data.end());
    }
    const bool all_met = std::includes(met.begin(), met.end(), asked.begin(), asked.end());
    // A member named that is in no such archive has archunpack's own status, where nothing else failed.
    const int failure = kind == ARCHUNPACK_CHUNK ? 1 : -3;
    const int status = end == ARCHUNPACK_END_DAMAGED ? failure : !all_met ? 2 : 0;
    FUZZ_CHECK(got.status == status);
    FUZZ_CHECK(got.written == (action == extract ? chosen : Files{}));
    // A listing makes no folder, nor does a run that writes to standard output.
    if (folder) FUZZ_CHECK(got.folder_made == (action == extract));
    if (action == print) FUZZ_CHECK(got.out == printed);

    // With nothing named, the program's own run: the same lines, files and status.
    if (names.empty() && action != print) {
        archunpack_kind_info ran{};
        FUZZ_CHECK(archunpack_kind_about(kind, &ran, nullptr) == ARCHUNPACK_OK);
        std::vector<std::string> own = {ran.extractor};
        if (action != extract) own.push_back("-t");
        if (folder) own.insert(own.end(), {"-C", folder});
        own.push_back(scratch.archive.string());
        if (ran.raw) own.push_back("raw");
        Run direct = run([kind](int argc, char** argv) { return run_own(kind, argc, argv); }, own, folder);
        if (ran.numbered && action != extract) direct.out = with_file_names(direct.out, members);
        FUZZ_CHECK(direct.status == got.status && direct.out == got.out &&
                   direct.folder_made == got.folder_made && direct.written == got.written);
    }
    return 0;
}
