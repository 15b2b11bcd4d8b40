// archunpack --scan. The tree is walked first (each folder's entries in
// name order, links never followed), then the files are looked at by a few
// threads at once, each holding one file, while this thread says each in
// path order: what it is, then, with -x, its extraction by the program of
// its kind, one archive at a time, so what the programs say comes in that
// order too. A window keeps the threads at most a few files ahead, so what
// waits to be said stays small.
#include "archunpack/scan.hpp"

#include "archive/listing.hpp"
#include "archunpack/command.hpp"
#include "common/files/file_platform.hpp"
#include "common/files/input_file.hpp"
#include "common/files/safe_write.hpp"
#include "common/json_writer.hpp"
#include "frame/notices.hpp"
#include "frame/output_file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int status_ok = 0;
constexpr int status_failed = 1;
constexpr int status_stopped = 130; // as a shell reports a run ended by Ctrl-C

volatile std::sig_atomic_t stop_asked = 0;

extern "C" void ask_to_stop(int) {
    stop_asked = 1;
}

// What a scan found a path to be.
enum class Found {
    archive,    // one kind reads it cleanly
    unclear,    // more than one kind does
    damaged,    // none does, but most of it reads as one kind's members
    other,      // no archive
    unreadable, // a file or folder that could not be read
    not_read,   // a link (never followed) or no regular file (a device, a FIFO)
};
constexpr std::size_t found_kinds = 6;

struct Entry {
    std::string path;           // as said: the path given, and the names under it
    std::string under;          // where its files go under -C: its path under the path given
    Found found = Found::other; // `other` until looked at: a regular file, to be read
    bool folder = false;        // an unreadable folder
    std::string why = {};       // for those found unreadable or not read
};

// One file as looked at.
struct Look {
    Found found = Found::other;
    ArchiveKind kind = {};   // an archive's, or the kind a damaged file reads furthest as
    std::size_t members = 0; // as that kind
    std::string why;         // what the line says after the kind, or in its place
    std::uint64_t bytes = 0; // its size
    std::string json_fields; // with --json: the listing's fields
};

std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return folder.empty() ? name : "./" + name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

void add_folder(const fs::path& folder, const std::string& shown, const std::string& under,
                std::vector<Entry>& entries) {
    std::error_code error;
    // A folder that can't be opened gives the end at once, with the error.
    fs::directory_iterator it(folder, error);
    std::vector<std::string> names;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        names.push_back(it->path().filename().string());
    }
    if (error) {
        entries.push_back({.path = shown,
                           .under = under,
                           .found = Found::unreadable,
                           .folder = true,
                           .why = "can't read (" + error.message() + ")"});
        return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const fs::path child = folder / name;
        const std::string child_shown = joined(shown, name);
        const std::string child_under = under.empty() ? name : under + "/" + name;
        const fs::file_status status = fs::symlink_status(child, error);
        if (error) {
            entries.push_back({.path = child_shown,
                               .under = child_under,
                               .found = Found::unreadable,
                               .why = "can't read (" + error.message() + ")"});
        } else if (fs::is_symlink(status)) {
            entries.push_back({.path = child_shown,
                               .under = child_under,
                               .found = Found::not_read,
                               .why = "a link, not followed"});
        } else if (fs::is_directory(status)) {
            add_folder(child, child_shown, child_under, entries);
        } else if (fs::is_regular_file(status)) {
            entries.push_back({.path = child_shown, .under = child_under});
        } else {
            entries.push_back({.path = child_shown,
                               .under = child_under,
                               .found = Found::not_read,
                               .why = "not a regular file, not read"});
        }
    }
}

// Every path given, in order, and under each folder every file in it.
std::vector<Entry> entries_of(const std::vector<std::string>& paths) {
    std::vector<Entry> entries;
    for (const std::string& path : paths) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(fs::path(path), error);
        std::string base = fs::path(path).filename().string();
        if (base.empty() || base == "." || base == "..") base = "archive";
        if (error) {
            entries.push_back({.path = path,
                               .under = base,
                               .found = Found::unreadable,
                               .why = "can't read (" + error.message() + ")"});
        } else if (fs::is_directory(status)) {
            add_folder(fs::path(path), path, "", entries);
        } else if (fs::is_symlink(status) && fs::is_regular_file(fs::status(fs::path(path), error))) {
            // A link named on the command line is what the user asked for.
            entries.push_back({.path = path, .under = base});
        } else if (fs::is_regular_file(status)) {
            entries.push_back({.path = path, .under = base});
        } else {
            entries.push_back(
                {.path = path,
                 .under = base,
                 .found = Found::not_read,
                 .why = fs::is_symlink(status) ? "a link, not followed" : "not a regular file, not read"});
        }
    }
    return entries;
}

Look look_at(const Entry& entry, const ScanAsk& ask) {
    Look look;
    InputBytes input;
    switch (read_whole_input(entry.path.c_str(), std::numeric_limits<std::size_t>::max() / 2, input)) {
    case InputRead::ok:
        break;
    case InputRead::cant_open:
        look.found = Found::unreadable;
        look.why = "can't read (" + input.error.message() + ")";
        return look;
    case InputRead::out_of_memory:
        look.found = Found::unreadable;
        look.why = "out of memory";
        return look;
    }
    look.bytes = input.size;
    SongImage image;
    const FileReading reading = read_every_kind(input.bytes(), &image);
    std::optional<ArchiveKind> kind;
    switch (reading.choice.end) {
    case KindChoiceEnd::one:
        look.found = Found::archive;
        kind = reading.choice.kind;
        look.kind = *kind;
        look.members = reading.kinds[static_cast<std::size_t>(*kind)].members;
        look.why = std::string(kind_row(*kind).words) + ", " + count_of(look.members, "member", "members");
        break;
    case KindChoiceEnd::more_than_one: {
        look.found = Found::unclear;
        std::string words;
        for (const ArchiveKind candidate : reading.choice.candidates())
            words.append(words.empty() ? "" : ", ").append(kind_row(candidate).word);
        look.why =
            "more than one kind reads it cleanly (" + words + "); archunpack --kind KIND reads it as one";
        break;
    }
    case KindChoiceEnd::out_of_memory:
        look.found = Found::unreadable;
        look.why = "out of memory";
        return look;
    case KindChoiceEnd::none:
        if (input.size == 0) {
            look.why = "empty";
        } else if (const std::optional<ArchiveKind> gone_bad = damaged_as(reading)) {
            look.found = Found::damaged;
            look.kind = *gone_bad;
            look.members = reading.kinds[static_cast<std::size_t>(*gone_bad)].members;
            look.why = "damaged: no kind reads it cleanly; as " + std::string(kind_row(*gone_bad).word) +
                       ": " + reading.kinds[static_cast<std::size_t>(*gone_bad)].verdict();
        } else {
            std::string verdicts;
            for (const KindReading& one : reading.kinds)
                verdicts.append(verdicts.empty() ? "" : "; ")
                    .append("as ")
                    .append(kind_row(one.kind).word)
                    .append(": ")
                    .append(one.verdict());
            look.why = "no kind reads it (" + verdicts + ")";
        }
        break;
    }
    if (ask.json) {
        OpenedArchive opened;
        if (kind && !open_as(*kind, input.bytes(), std::move(image), opened)) {
            look.found = Found::unreadable;
            look.why = "out of memory";
            return look;
        }
        ListingAsk listing{.file_name = entry.path, .kind = kind};
        if (ask.charset) listing.names = tundra_names_in(ask.charset);
        JsonWriter json = JsonWriter::fields_at(3);
        write_listing_fields(json, input.bytes(), reading, kind ? &opened : nullptr, listing);
        look.json_fields = json.take();
    }
    return look;
}

// What a file was found to be, in a document: "archive", ..., "not-read".
constexpr const char* found_words[found_kinds] = {"archive", "unclear",    "damaged",
                                                  "other",   "unreadable", "not-read"};
const char* found_word(Found found) {
    return found_words[static_cast<std::size_t>(found)];
}
// ... and as a field of the summary's counts.
std::string found_field(Found found) {
    std::string field = found_word(found);
    std::replace(field.begin(), field.end(), '-', '_');
    return field;
}

// Makes `folder` and every folder above it that is missing; the system's reason when it can't.
bool make_folders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1))
        if (!prepare_output_folder(folder.substr(0, slash).c_str())) return false;
    return prepare_output_folder(folder.c_str());
}

// A line that changes in place on a terminal: how far the scan is, once it has run a second.
class Progress {
  public:
    explicit Progress(bool shown) : shown_(shown && is_terminal(stderr)) {}

    void tell(std::size_t looked, std::uint64_t bytes, std::size_t archives) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        const std::string line = "archunpack: " + count_of(looked, "file", "files") + " looked at, " +
                                 std::to_string(bytes >> 20) + " MiB, " +
                                 count_of(archives, "archive", "archives") + " found";
        clear();
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        width_ = line.size();
    }
    // Before anything else is said on the terminal.
    void clear() {
        if (width_ == 0) return;
        std::string blank(width_ + 2, ' ');
        blank.front() = '\r';
        blank.back() = '\r';
        std::fputs(blank.c_str(), stderr);
        std::fflush(stderr);
        width_ = 0;
    }

  private:
    bool shown_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_ = start_;
    std::size_t width_ = 0;
};

// A kind as the summary counts it: "3 TUNDRA", "10 chunk".
std::string counted_as(const KindRow& row) {
    std::string title(row.title);
    if (title.ends_with(" archive")) title.resize(title.size() - std::string_view(" archive").size());
    return title;
}

struct Tally {
    std::size_t files = 0;
    std::array<std::size_t, found_kinds> of = {}; // by Found
    std::vector<std::size_t> of_kind = std::vector<std::size_t>(kind_rows().size());
    bool extraction_failed = false;

    std::size_t count(Found found) const { return of[static_cast<std::size_t>(found)]; }

    void add(Found found, ArchiveKind kind) {
        ++files;
        ++of[static_cast<std::size_t>(found)];
        if (found == Found::archive) ++of_kind[static_cast<std::size_t>(kind)];
    }

    // "312 files: 14 archives (3 TUNDRA, 1 COBALT RIVER PLUS, 10 chunk), 2 damaged, 296 other"
    std::string line() const {
        std::string text =
            count_of(files, "file", "files") + ": " + count_of(count(Found::archive), "archive", "archives");
        std::string kinds;
        for (const KindRow* row : kind_rows())
            if (const std::size_t n = of_kind[static_cast<std::size_t>(row->kind)])
                kinds.append(kinds.empty() ? "" : ", ").append(std::to_string(n) + " " + counted_as(*row));
        if (!kinds.empty()) text += " (" + kinds + ")";
        if (const std::size_t n = count(Found::unclear))
            text += ", " + std::to_string(n) + " of more than one kind";
        text += ", " + std::to_string(count(Found::damaged)) + " damaged, " +
                std::to_string(count(Found::other)) + " other";
        if (const std::size_t n = count(Found::unreadable)) text += ", " + std::to_string(n) + " unreadable";
        if (const std::size_t n = count(Found::not_read))
            text += ", " + std::to_string(n) + " not read (links and no regular files)";
        return text;
    }

    void write(JsonWriter& json) const {
        json.begin_object();
        json.key("files").number(std::uint64_t{files});
        json.key("archives").number(std::uint64_t{count(Found::archive)});
        json.key("kinds").begin_object(true);
        for (const KindRow* row : kind_rows())
            json.key(row->word).number(std::uint64_t{of_kind[static_cast<std::size_t>(row->kind)]});
        json.end_object();
        for (const Found found :
             {Found::unclear, Found::damaged, Found::other, Found::unreadable, Found::not_read})
            json.key(found_field(found)).number(std::uint64_t{count(found)});
        json.end_object();
    }

    bool clean() const {
        return count(Found::damaged) == 0 && count(Found::unclear) == 0 && count(Found::unreadable) == 0 &&
               !extraction_failed;
    }
};

// The files looked at by `jobs` threads, each handed to `say` in order.
template <typename Say, typename Waiting>
void look_in_order(const std::vector<Entry>& entries, const ScanAsk& ask, unsigned jobs, Say&& say,
                   Waiting&& waiting) {
    const std::size_t window = std::size_t{jobs} * 4;
    std::vector<std::optional<Look>> looks(entries.size());
    std::mutex lock;
    std::condition_variable ready;
    std::condition_variable room;
    std::size_t next = 0;
    std::size_t said = 0;
    bool done = false;
    const auto work = [&] {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock<std::mutex> hold(lock);
                room.wait(hold, [&] { return done || stop_asked || next < said + window; });
                if (done || stop_asked || next >= entries.size()) return;
                k = next++;
            }
            Look look;
            if (entries[k].found == Found::other) {
                look = look_at(entries[k], ask);
            } else {
                look.found = entries[k].found;
                look.why = entries[k].why;
            }
            {
                const std::lock_guard<std::mutex> hold(lock);
                looks[k] = std::move(look);
            }
            ready.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < jobs; ++t)
        threads.emplace_back(work);
    for (std::size_t k = 0; k < entries.size() && !stop_asked; ++k) {
        Look look;
        {
            std::unique_lock<std::mutex> hold(lock);
            while (!looks[k] && !stop_asked)
                if (!ready.wait_for(hold, std::chrono::milliseconds(100),
                                    [&] { return looks[k].has_value(); })) {
                    hold.unlock();
                    waiting();
                    hold.lock();
                }
            if (!looks[k]) break;
            look = std::move(*looks[k]);
            looks[k].reset();
            said = k + 1;
        }
        room.notify_all();
        say(k, look);
        // An extraction keeps this thread from waiting: the progress is told between files too.
        waiting();
    }
    {
        const std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    room.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace

int run_scan(const ScanAsk& ask) {
    stop_asked = 0;
    const auto before_int = std::signal(SIGINT, ask_to_stop);
#ifdef SIGTERM
    const auto before_term = std::signal(SIGTERM, ask_to_stop);
#endif
    const std::vector<Entry> entries = entries_of(ask.paths);
    const unsigned jobs = ask.jobs ? ask.jobs : std::max(1u, std::thread::hardware_concurrency());
    const std::string out = ask.folder ? ask.folder : ".";
    Tally tally;
    Progress progress(true);
    std::atomic<std::uint64_t> bytes{0};
    JsonWriter json;
    if (ask.json) {
        json.begin_object();
        json.key("format").number(listing_format);
        json.key("paths").begin_array(true);
        for (const std::string& path : ask.paths)
            json.string(path);
        json.end_array();
        json.key("files").begin_array();
    }
    std::map<std::string, std::string> folders_taken; // each extraction's folder, and whose it is
    const auto say = [&](std::size_t k, const Look& look) {
        const Entry& entry = entries[k];
        tally.add(look.found, look.kind);
        bytes += look.bytes;
        progress.clear();
        std::string extracted_into;
        bool extracted = false;
        if (ask.extract && look.found == Found::archive) {
            extracted_into = joined(out, entry.under);
            // Two paths given can hold archives of one name: the second must not write over the first's
            // files.
            const auto [first, added] = folders_taken.try_emplace(extracted_into, entry.path);
            if (!added) {
                print_notice("archunpack", "error: " + shown_name(entry.path) +
                                               ": not extracted: " + shown_name(extracted_into) + "/ holds " +
                                               shown_name(first->second) + "'s files\n");
            } else if (!make_folders(extracted_into)) {
                print_notice("archunpack", "error: " + shown_name(entry.path) + ": can't make the folder " +
                                               shown_name(extracted_into) + "\n");
            } else {
                KindRun run{
                    .path = entry.path.c_str(),
                    .folder = extracted_into.c_str(),
                    .charset = ask.charset,
                    .choice = {.asker = "archunpack", .keep = ask.keep, .quiet = true, .stop = &stop_asked}};
                extracted = run_extractor_of(kind_row(look.kind), run) == 0;
            }
            if (!extracted) tally.extraction_failed = true;
        }
        if (ask.json) {
            json.begin_object();
            if (look.json_fields.empty()) {
                json.key("file").string(entry.path + (entry.folder ? "/" : ""));
                json.key("kind").null();
            }
            json.fields(look.json_fields);
            json.key("found").string(found_word(look.found));
            json.key("why");
            if (look.found == Found::unreadable || look.found == Found::not_read)
                json.string(look.why);
            else
                json.null();
            if (ask.extract) {
                json.key("extracted_into");
                if (look.found == Found::archive)
                    json.string(extracted_into);
                else
                    json.null();
                json.key("extracted").boolean(extracted);
            }
            json.end_object();
            return;
        }
        std::string line = shown_name(entry.path) + (entry.folder ? "/" : "") + ": " + look.why;
        if (ask.extract && look.found == Found::archive)
            line +=
                extracted ? ", extracted into " + shown_name(extracted_into) + "/" : ", not all extracted";
        // A line a file as it is known, for a script reading the scan as it goes.
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    };
    const auto waiting = [&] {
        std::fflush(stdout);
        progress.tell(tally.files, bytes, tally.count(Found::archive));
    };
    look_in_order(entries, ask, jobs, say, waiting);
    progress.clear();
    std::signal(SIGINT, before_int);
#ifdef SIGTERM
    std::signal(SIGTERM, before_term);
#endif
    if (stop_asked) {
        std::fflush(stdout);
        print_notice("archunpack", "stopped after " + count_of(tally.files, "file", "files") +
                                       " (nothing is left half written)\n");
        return status_stopped;
    }
    if (ask.json) {
        json.end_array();
        json.key("summary");
        tally.write(json);
        json.end_object();
        std::fputs(json.text().c_str(), stdout);
    } else {
        std::fputs((tally.line() + "\n").c_str(), stdout);
    }
    return finish_console(tally.clean() ? status_ok : status_failed, status_failed);
}
