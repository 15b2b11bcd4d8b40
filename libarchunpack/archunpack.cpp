// The C face of the archive core: handles, statuses, messages and the
// caller's allocator over the same walks, updates and builds the programs
// run. Every C++ exception stops at this boundary and becomes a status.
#include "libarchunpack/archunpack.h"

#include "archive/kinds.hpp"
#include "archive/listing.hpp"
#include "archive/member_table.hpp"
#include "archive/put_back.hpp"
#include "archive/song_image.hpp"
#include "common/files/input_file.hpp"
#include "common/files/safe_write.hpp"
#include "common/member_name.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// File names made as member_at asks for them, each kept for the handle's
// life in blocks that never move. Where a name is kept is found in blocks
// too, made only for the members asked about.
class NameShelf {
  public:
    const char* keep(std::size_t k, std::size_t count, const std::string& name) {
        if (made_.empty()) made_.resize(count / slots_per_block + 1);
        auto& slots = made_[k / slots_per_block];
        if (!slots) slots = std::make_unique<const char*[]>(slots_per_block);
        const char*& slot = slots[k % slots_per_block];
        if (slot) return slot;
        if (block_left_ < name.size() + 1) {
            const std::size_t bytes = std::max(block_bytes, name.size() + 1);
            blocks_.push_back(std::make_unique<char[]>(bytes));
            block_next_ = blocks_.back().get();
            block_left_ = bytes;
        }
        std::memcpy(block_next_, name.c_str(), name.size() + 1);
        slot = block_next_;
        block_next_ += name.size() + 1;
        block_left_ -= name.size() + 1;
        return slot;
    }

  private:
    static constexpr std::size_t block_bytes = 64 * 1024;
    static constexpr std::size_t slots_per_block = 4096;
    std::vector<std::unique_ptr<const char*[]>> made_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* block_next_ = nullptr;
    std::size_t block_left_ = 0;
};

} // namespace

struct archunpack_archive {
    const KindRow* row = nullptr;
    std::vector<std::uint8_t> archive; // the file's bytes as opened (a packed kind's too, for its spans)
    SongImage image;                   // a packed kind's image
    MemberTable table;
    // What the handle makes when first asked, for any number of threads
    // reading it at once: each is filled under `lazy` and, once there, never
    // moves or goes before the handle does, so what a call gave stays valid.
    mutable std::mutex lazy;
    mutable NameShelf names;
    // Packed chunks decoded for a view.
    mutable std::vector<std::unique_ptr<std::vector<std::uint8_t>>> views;
    // Each member's index by the key of its file name (the first member
    // written so), made when a name is first looked up.
    mutable std::once_flag keys_made;
    mutable std::unordered_map<std::string, std::size_t> keys;
    // Each member's span of the file, found for all when one is first asked for.
    mutable std::once_flag spans_made;
    mutable std::vector<ByteRange> spans;

    ArchiveKind kind() const { return row->kind; }
    // What the walk reads: the image, or the archive itself.
    std::span<const std::uint8_t> bytes() const {
        if (!row->packed) return archive;
        return {image.bytes.get(), image.size};
    }
    std::size_t data_size() const { return row->packed ? image.data_size : archive.size(); }
};

namespace {

// A refusal carried from deep in a step to the interface's edge.
struct Failure {
    archunpack_status status;
    std::string message;
};

// Only for code that runs inside guarded, which catches the Failure. Being noreturn, it can stand
// as the last statement of a branch that would otherwise have to return a value.
[[noreturn]] void fail(archunpack_status status, std::string message) {
    throw Failure{status, std::move(message)};
}

// The error record is optional, but when there is one it is filled on success too, with an empty
// message. The status is handed back so that a caller can report and return in one statement.
archunpack_status report(archunpack_error* error, archunpack_status status, const std::string& message) {
    if (error) {
        error->status = status;
        // A long message is cut to leave room for the terminator, so the text in the record is a
        // proper C string whatever its length.
        const std::size_t length = std::min(message.size(), sizeof error->message - 1);
        std::memcpy(error->message, message.data(), length);
        error->message[length] = '\0';
    }
    return status;
}

// Runs `step`, turning whatever it throws into the call's status and message.
template <typename Step>
archunpack_status guarded(archunpack_error* error, Step&& step) {
    try {
        step();
        return report(error, ARCHUNPACK_OK, "");
    } catch (const Failure& failure) {
        return report(error, failure.status, failure.message);
    } catch (const std::bad_alloc&) {
        return report(error, ARCHUNPACK_OUT_OF_MEMORY, "out of memory");
    } catch (const std::length_error&) {
        // A vector or string asked to grow past its maximum size throws length_error rather than
        // bad_alloc; to the caller both mean that the memory can't be had.
        return report(error, ARCHUNPACK_OUT_OF_MEMORY, "out of memory");
    }
}

// A word the caller gave, cut to a readable length for a message.
std::string shown_word(std::string_view word) {
    constexpr std::size_t most = 40;
    return word.size() <= most ? std::string(word) : std::string(word.substr(0, most)) + "...";
}

void need(bool present, const char* what) {
    if (!present) fail(ARCHUNPACK_INVALID_ARGUMENT, std::string(what) + " is NULL");
}

// The kinds as C numbers them, from 1.
constexpr archunpack_kind c_kinds[] = {ARCHUNPACK_TUNDRA, ARCHUNPACK_TUNDRA_UNPACKED, ARCHUNPACK_COBALT,
                                       ARCHUNPACK_CHUNK};
static_assert(std::size(c_kinds) == std::size(archive_kinds));

archunpack_kind c_kind(ArchiveKind kind) {
    return c_kinds[static_cast<std::size_t>(kind)];
}

// The kinds' bits (1u << ArchiveKind) as the C numbers' (1u << archunpack_kind).
unsigned c_kind_bits(unsigned kinds) {
    unsigned bits = 0;
    for (const ArchiveKind kind : archive_kinds)
        if ((kinds >> static_cast<unsigned>(kind)) & 1u) bits |= 1u << static_cast<unsigned>(c_kind(kind));
    return bits;
}

std::optional<ArchiveKind> kind_of(archunpack_kind kind) {
    for (const ArchiveKind k : archive_kinds)
        if (c_kind(k) == kind) return k;
    return std::nullopt;
}

ArchiveKind need_kind(archunpack_kind kind) {
    const std::optional<ArchiveKind> known = kind_of(kind);
    if (!known)
        fail(ARCHUNPACK_INVALID_ARGUMENT, "no kind numbered " + std::to_string(static_cast<long>(kind)));
    return *known;
}

// A kind the caller names, or none for ARCHUNPACK_ANY_KIND: the one that reads the archive cleanly.
std::optional<ArchiveKind> need_kind_or_any(archunpack_kind kind) {
    if (kind == ARCHUNPACK_ANY_KIND) return std::nullopt;
    return need_kind(kind);
}

// A view of the caller's bytes, not a copy. A size of 0 is accepted with any pointer, NULL
// included; otherwise NULL is an invalid argument.
std::span<const std::uint8_t> bytes_of(const void* data, std::size_t size) {
    if (size == 0) return {};
    need(data != nullptr, "the data");
    return {static_cast<const std::uint8_t*>(data), size};
}

archunpack_status status_of(RefusalReason reason) {
    switch (reason) {
    case RefusalReason::bad_name:
        return ARCHUNPACK_BAD_NAME;
    case RefusalReason::bad_member:
        return ARCHUNPACK_BAD_MEMBER;
    case RefusalReason::too_big:
        return ARCHUNPACK_TOO_BIG;
    case RefusalReason::damaged:
        return ARCHUNPACK_DAMAGED;
    case RefusalReason::no_such_member:
        return ARCHUNPACK_NO_SUCH_MEMBER;
    case RefusalReason::cant_update:
        return ARCHUNPACK_CANT_UPDATE;
    case RefusalReason::cant_read:
        return ARCHUNPACK_FILE_ERROR;
    }
    return ARCHUNPACK_CANT_UPDATE;
}

// A refusal of the core's as the call's status and message: the file it
// names first, as the packers print it, unless its words name the file
// already or it names the archive, which the library has no name for.
[[noreturn]] void refuse(const Refusal& refusal, std::span<const archunpack_file> files) {
    std::string message = refusal.why;
    if (refusal.file < files.size() && refusal.reason != RefusalReason::no_such_member) {
        const char* name = files[refusal.file].name;
        message = (name ? std::string(name) : "file " + std::to_string(refusal.file + 1)) + ": " + message;
    }
    fail(status_of(refusal.reason), message);
}

void check(const std::optional<Refusal>& refusal, std::span<const archunpack_file> files,
           const archunpack_options& options) {
    if (!refusal) return;
    if (options.refused_file) *options.refused_file = refusal->file < files.size() ? refusal->file : SIZE_MAX;
    refuse(*refusal, files);
}

// The one kind that reads `data` cleanly; a refusal with every kind's verdict when none or more than one
// does.
ArchiveKind chosen_kind(std::span<const std::uint8_t> data, SongImage& image) {
    const KindChoice choice = choose_kind(data, &image);
    switch (choice.end) {
    case KindChoiceEnd::one:
        return choice.kind;
    case KindChoiceEnd::out_of_memory:
        throw std::bad_alloc();
    case KindChoiceEnd::none:
        fail(ARCHUNPACK_KIND_UNCLEAR, "no kind reads it cleanly (" + kind_verdicts(data) + ")");
    case KindChoiceEnd::more_than_one:
        break;
    }
    fail(ARCHUNPACK_KIND_UNCLEAR, "more than one kind reads it cleanly (" + kind_verdicts(data) + ")");
}

std::unique_ptr<archunpack_archive> open_archive(std::span<const std::uint8_t> data,
                                                 std::optional<ArchiveKind> kind) {
    auto a = std::make_unique<archunpack_archive>();
    // Chosen here, the image the choice decoded is the one kept.
    a->row = &kind_row(kind ? *kind : chosen_kind(data, a->image));
    if (a->row->packed) {
        if (!a->image.bytes && !decode_to_song_image(data, a->image)) throw std::bad_alloc();
    } else {
        a->image = SongImage{};
    }
    a->archive.assign(data.begin(), data.end());
    a->table = walk_members(a->kind(), a->bytes(), a->data_size());
    return a;
}

archunpack_end end_of(const archunpack_archive& a) {
    if (a.table.walk == WalkEnd::damaged) return ARCHUNPACK_END_DAMAGED;
    return a.table.past_data || a.image.cut_short ? ARCHUNPACK_END_PAST_DATA : ARCHUNPACK_END_CLEAN;
}

const MemberRecord& record_at(const archunpack_archive& a, std::size_t index) {
    if (index >= a.table.records.size())
        fail(ARCHUNPACK_INVALID_ARGUMENT, "no member " + std::to_string(index) + " (the archive has " +
                                              std::to_string(a.table.records.size()) + ")");
    return a.table.records[index];
}

// The caller's options as this version knows them: each field its size
// covers whole, the defaults for the rest. A size that ends inside a field
// is a caller's mistake: the field's bytes would be read torn.
archunpack_options options_of(const archunpack_options* given) {
    archunpack_options options = ARCHUNPACK_OPTIONS_INIT;
    if (!given) return options;
    const std::size_t size = given->size;
    const auto refused = [&] {
        fail(ARCHUNPACK_INVALID_ARGUMENT,
             "the options' size is " + std::to_string(size) + " (ARCHUNPACK_OPTIONS_INIT sets it)");
    };
    // Whether the caller's options hold the field at `offset`, of `bytes`.
    const auto holds = [&](std::size_t offset, std::size_t bytes) {
        if (size >= offset + bytes) return true;
        if (size > offset) refused();
        return false;
    };
    if (!holds(offsetof(archunpack_options, threads), sizeof options.threads)) refused();
    options.threads = given->threads;
    if (holds(offsetof(archunpack_options, allocate), sizeof options.allocate))
        options.allocate = given->allocate;
    if (holds(offsetof(archunpack_options, context), sizeof options.context))
        options.context = given->context;
    if (holds(offsetof(archunpack_options, refused_file), sizeof options.refused_file))
        options.refused_file = given->refused_file;
    return options;
}

// The archive's bytes for `image`, in the caller's memory.
void deliver(ArchiveKind kind, const std::vector<std::uint8_t>& image, const archunpack_options& options,
             void** out, std::size_t* out_size) {
    std::vector<std::uint8_t> packed;
    const std::vector<std::uint8_t>* archive = &image;
    if (kind_row(kind).packed) {
        packed = encode_song_image(image, options.threads);
        archive = &packed;
    }
    const std::size_t size = archive->size();
    void* bytes = options.allocate ? options.allocate(options.context, size == 0 ? 1 : size)
                                   : std::malloc(size == 0 ? 1 : size);
    if (!bytes) throw std::bad_alloc();
    if (size != 0) std::memcpy(bytes, archive->data(), size);
    *out = bytes;
    *out_size = size;
}

// The caller's files as the core takes them; a name is needed only where
// the kind names members by it.
std::vector<FileBytes> files_of(std::span<const archunpack_file> files, bool named, const char* what) {
    std::vector<FileBytes> given;
    given.reserve(files.size());
    for (const archunpack_file& file : files) {
        if (named) need(file.name != nullptr, what);
        const char* name = file.name ? file.name : "";
        given.push_back({name, std::string(base_name(name)), std::nullopt, bytes_of(file.data, file.size)});
    }
    return given;
}

void update(const archunpack_archive& a, std::span<const archunpack_file> files,
            const archunpack_options& options, void** out, std::size_t* out_size) {
    const std::vector<FileBytes> given = files_of(files, true, "a file's name");
    std::vector<std::uint8_t> updated;
    check(put_back_files(a.kind(), a.bytes(), a.data_size(), given, {}, updated, options.threads), files,
          options);
    deliver(a.kind(), updated, options, out, out_size);
}

void build(ArchiveKind kind, std::span<const archunpack_file> files, const std::uint16_t* numbers,
           const archunpack_options& options, void** out, std::size_t* out_size) {
    const KindRow& row = kind_row(kind);
    if (numbers && !row.numbered)
        fail(ARCHUNPACK_INVALID_ARGUMENT, "only a COBALT RIVER PLUS archive has song numbers");
    const std::vector<FileBytes> given = files_of(files, row.named, "a TUNDRA song's name");
    std::optional<std::vector<std::uint16_t>> chosen;
    if (numbers) chosen.emplace(numbers, numbers + files.size());
    std::vector<std::uint8_t> image;
    check(build_from_files(kind, given, chosen, {}, image, options.threads), files, options);
    deliver(kind, image, options, out, out_size);
}

// What member `index`'s file is: its head (a song's signature) and body,
// in the handle's bytes, or a packed chunk's data decoded into the handle.
archunpack_view view_of(const archunpack_archive& a, std::size_t index) {
    const MemberRecord& record = record_at(a, index);
    const std::uint64_t size = a.row->file_size(record);
    if (a.row->stored(record) == 0) {
        const std::lock_guard<std::mutex> hold(a.lazy);
        if (a.views.empty()) a.views.resize(a.table.records.size());
        auto& decoded = a.views[index];
        if (!decoded) {
            decoded = std::make_unique<std::vector<std::uint8_t>>(static_cast<std::size_t>(size));
            a.row->file_bytes(a.bytes(), record, *decoded);
        }
        return {nullptr, 0, decoded->data(), decoded->size()};
    }
    const std::span<const std::uint8_t> head = a.row->signature;
    const std::span<const std::uint8_t> body =
        record.size == 0 ? std::span<const std::uint8_t>()
                         : a.bytes().subspan(static_cast<std::size_t>(record.offset), record.size);
    return {head.data(), head.size(), body.data(), body.size()};
}

// The paths the caller gives are UTF-8 on every host.
std::string path_of(const char* path, const char* what) {
    need(path != nullptr, what);
    use_utf8_paths();
    return path;
}

[[noreturn]] void file_failure(const std::string& path, const std::string& what,
                               const std::error_code& error) {
    fail(error == std::errc::file_exists ? ARCHUNPACK_FILE_EXISTS : ARCHUNPACK_FILE_ERROR,
         path + ": " + what + " (" + error.message() + ")");
}

// A member kept because its file stands there already (ARCHUNPACK_EXTRACT_KEEP).
struct Kept {};

void extract(const archunpack_archive& a, std::size_t index, const char* folder, bool keep = false) {
    const archunpack_view view = view_of(a, index);
    const std::string path = output_path(folder, a.row->file_name(a.bytes(), index));
    if (keep && path_facts(path).exists) throw Kept{};
    if (const std::error_code error =
            write_member_file(path, {view.head, view.head_size}, {view.body, view.body_size}))
        file_failure(path, "can't write", error);
}

const char* output_folder(const char* folder) {
    if (!folder) return nullptr;
    const std::string path = path_of(folder, "the folder");
    if (!prepare_output_folder(path.c_str()))
        fail(ARCHUNPACK_FILE_ERROR, path + ": can't be made or written into as the output folder");
    return folder;
}

// A name that ends in a folder separator: nothing follows its last one.
bool names_a_folder(std::string_view path) {
    return !path.empty() && file_name_start(path) == path.size();
}

void save(std::span<const std::uint8_t> bytes, const std::string& path, bool replace) {
    const PathFacts facts = path_facts(path);
    if (names_a_folder(path) || facts.folder)
        fail(ARCHUNPACK_FILE_ERROR, path + ": is a folder, not an archive file");
    if (facts.special) fail(ARCHUNPACK_FILE_ERROR, path + ": is not a regular file; not replaced");
    if (facts.exists && !replace)
        fail(ARCHUNPACK_FILE_EXISTS, path + (facts.write_protected ? ": is write-protected" : ": exists") +
                                         " (replace it with ARCHUNPACK_SAVE_REPLACE)");
    // Through a link, the file it leads to is replaced, and the link stays.
    const std::error_code error = write_member_file(
        link_target(path), {}, bytes,
        {.keep_permissions = true, .durable = true, .no_replace = !replace && !facts.exists});
    if (error == std::errc::file_exists)
        fail(ARCHUNPACK_FILE_EXISTS,
             path + ": appeared while it was written (replace it with ARCHUNPACK_SAVE_REPLACE)");
    if (error) file_failure(path, "can't write", error);
}

} // namespace

extern "C" {

// The header's macros are the project's one version, set in CMakeLists.txt.
static_assert(std::string_view(ARCHUNPACK_VERSION) == ARCHUNPACK_VERSION_STRING,
              "archunpack.h's version macros are not the project's version");

const char* archunpack_version(void) {
    return ARCHUNPACK_VERSION_STRING;
}

unsigned archunpack_version_number(void) {
    return ARCHUNPACK_VERSION_NUMBER;
}

const char* archunpack_status_name(archunpack_status status) {
    switch (status) {
    case ARCHUNPACK_OK:
        return "ARCHUNPACK_OK";
    case ARCHUNPACK_INVALID_ARGUMENT:
        return "ARCHUNPACK_INVALID_ARGUMENT";
    case ARCHUNPACK_OUT_OF_MEMORY:
        return "ARCHUNPACK_OUT_OF_MEMORY";
    case ARCHUNPACK_DAMAGED:
        return "ARCHUNPACK_DAMAGED";
    case ARCHUNPACK_NO_SUCH_MEMBER:
        return "ARCHUNPACK_NO_SUCH_MEMBER";
    case ARCHUNPACK_TOO_BIG:
        return "ARCHUNPACK_TOO_BIG";
    case ARCHUNPACK_BAD_NAME:
        return "ARCHUNPACK_BAD_NAME";
    case ARCHUNPACK_BAD_MEMBER:
        return "ARCHUNPACK_BAD_MEMBER";
    case ARCHUNPACK_BUFFER_TOO_SMALL:
        return "ARCHUNPACK_BUFFER_TOO_SMALL";
    case ARCHUNPACK_CANT_UPDATE:
        return "ARCHUNPACK_CANT_UPDATE";
    case ARCHUNPACK_FILE_EXISTS:
        return "ARCHUNPACK_FILE_EXISTS";
    case ARCHUNPACK_FILE_ERROR:
        return "ARCHUNPACK_FILE_ERROR";
    case ARCHUNPACK_KIND_UNCLEAR:
        return "ARCHUNPACK_KIND_UNCLEAR";
    case ARCHUNPACK_STATUS_INT:
    case ARCHUNPACK_STATUS_INT_MIN:
        break;
    }
    return nullptr;
}

const char* archunpack_kind_name(archunpack_kind kind) {
    const std::optional<ArchiveKind> known = kind_of(kind);
    // The rows' titles are string literals, so each is NUL-terminated.
    return known ? kind_row(*known).title.data() : nullptr;
}

archunpack_status archunpack_open(const void* data, size_t size, archunpack_kind kind,
                                  archunpack_archive** archive, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the handle's place");
        *archive = nullptr;
        const std::optional<ArchiveKind> known = need_kind_or_any(kind);
        *archive = open_archive(bytes_of(data, size), known).release();
    });
}

// Null is fine, as delete ignores it. Closing also ends the life of the names that
// archunpack_member_at handed out.
void archunpack_close(archunpack_archive* archive) {
    delete archive;
}

archunpack_status archunpack_kinds_of(const void* data, size_t size, unsigned* kinds,
                                      archunpack_error* error) {
    return guarded(error, [&] {
        need(kinds != nullptr, "the kinds' place");
        *kinds = 0;
        const KindChoice choice = choose_kind(bytes_of(data, size));
        if (choice.end == KindChoiceEnd::out_of_memory) throw std::bad_alloc();
        *kinds = c_kind_bits(choice.clean);
    });
}

archunpack_status archunpack_choose(const void* data, size_t size, archunpack_choice* choice,
                                    archunpack_error* error) {
    return guarded(error, [&] {
        need(choice != nullptr, "the choice's place");
        *choice = {ARCHUNPACK_CHOSE_NONE, ARCHUNPACK_ANY_KIND, 0, 0};
        const KindChoice made = choose_kind(bytes_of(data, size));
        if (made.end == KindChoiceEnd::out_of_memory) throw std::bad_alloc();
        *choice = {.end = made.end == KindChoiceEnd::one    ? ARCHUNPACK_CHOSE_ONE
                          : made.end == KindChoiceEnd::none ? ARCHUNPACK_CHOSE_NONE
                                                            : ARCHUNPACK_CHOSE_MORE_THAN_ONE,
                   .kind = made.end == KindChoiceEnd::one ? c_kind(made.kind) : ARCHUNPACK_ANY_KIND,
                   .clean = c_kind_bits(made.clean),
                   .candidates = c_kind_bits(made.counted)};
    });
}

archunpack_status archunpack_kind_about(archunpack_kind kind, archunpack_kind_info* info,
                                        archunpack_error* error) {
    return guarded(error, [&] {
        need(info != nullptr, "the place for the kind's names");
        // The rows' texts are string literals, so each is NUL-terminated.
        const KindRow& row = kind_row(need_kind(kind));
        *info = {.word = row.word.data(),
                 .name = row.title.data(),
                 .words = row.words.data(),
                 .extractor = row.extractor.data(),
                 .packer = row.packer.data(),
                 .raw = row.raw ? 1 : 0,
                 .packed = row.packed ? 1 : 0,
                 .named = row.named ? 1 : 0,
                 .numbered = row.numbered ? 1 : 0,
                 .head_size = row.signature.size()};
    });
}

archunpack_status archunpack_kind_named(const char* word, archunpack_kind* kind, archunpack_error* error) {
    return guarded(error, [&] {
        need(word != nullptr, "the word");
        need(kind != nullptr, "the kind's place");
        const KindRow* row = kind_row_named(word);
        if (!row)
            fail(ARCHUNPACK_INVALID_ARGUMENT,
                 "no kind '" + shown_word(word) + "' (" + kind_word_list() + ")");
        *kind = c_kind(row->kind);
    });
}

archunpack_status archunpack_verdict(const void* data, size_t size, archunpack_kind kind, char* text,
                                     size_t capacity, archunpack_error* error) {
    return guarded(error, [&] {
        need(text != nullptr || capacity == 0, "the text's place");
        const std::string verdict = kind_verdict(bytes_of(data, size), need_kind(kind));
        if (capacity == 0) return;
        const std::size_t length = std::min(verdict.size(), capacity - 1);
        std::memcpy(text, verdict.data(), length);
        text[length] = '\0';
    });
}

archunpack_status archunpack_listing_json(const void* data, size_t size, archunpack_kind kind,
                                          const char* file_name, char** json, size_t* json_size,
                                          archunpack_error* error) {
    return guarded(error, [&] {
        need(json != nullptr, "the text's place");
        *json = nullptr;
        if (json_size) *json_size = 0;
        const std::optional<ArchiveKind> known = need_kind_or_any(kind);
        const ListingAsk ask{
            .file_name = file_name ? file_name : "", .kind = known, .kind_asked = known.has_value()};
        std::string text;
        if (!listing_json(bytes_of(data, size), ask, text)) throw std::bad_alloc();
        char* copy = static_cast<char*>(std::malloc(text.size() + 1));
        if (!copy) throw std::bad_alloc();
        std::memcpy(copy, text.c_str(), text.size() + 1);
        *json = copy;
        if (json_size) *json_size = text.size();
    });
}

archunpack_status archunpack_about_of(const archunpack_archive* archive, archunpack_about* about,
                                      archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        need(about != nullptr, "the place for what is known of it");
        *about = {.kind = c_kind(archive->kind()),
                  .members = archive->table.records.size(),
                  .end = end_of(*archive),
                  .cut_short = archive->image.cut_short ? 1 : 0,
                  .data_size = archive->data_size()};
    });
}

archunpack_status archunpack_member_at(const archunpack_archive* archive, size_t index,
                                       archunpack_member* member, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        need(member != nullptr, "the member's place");
        const archunpack_archive& a = *archive;
        const MemberFacts facts = member_facts(*a.row, a.bytes(), a.data_size(), record_at(a, index), index);
        const char* kept = nullptr;
        {
            const std::lock_guard<std::mutex> hold(a.lazy);
            kept = a.names.keep(index, a.table.records.size(), facts.file_name);
        }
        *member = {.name = kept,
                   .name_bytes = a.row->named ? facts.name.data() : nullptr,
                   .name_size = facts.name.size(),
                   .number = facts.number,
                   .stored = facts.stored,
                   .size = facts.file_size,
                   .past_data = facts.past_data,
                   .offset = facts.offset};
    });
}

archunpack_status archunpack_member_span(const archunpack_archive* archive, size_t index, uint64_t* start,
                                         uint64_t* end, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        need(start != nullptr && end != nullptr, "the span's place");
        const archunpack_archive& a = *archive;
        record_at(a, index);
        std::call_once(a.spans_made,
                       [&] { a.spans = member_packed_spans(*a.row, a.archive, a.image, a.table); });
        *start = a.spans[index].start;
        *end = a.spans[index].end;
    });
}

archunpack_status archunpack_find(const archunpack_archive* archive, const char* name, size_t* index,
                                  archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        need(name != nullptr, "the name");
        need(index != nullptr, "the index's place");
        const archunpack_archive& a = *archive;
        std::call_once(a.keys_made, [&] {
            a.keys.reserve(a.table.records.size());
            for (std::size_t k = 0; k < a.table.records.size(); ++k)
                a.keys.emplace(member_key(a.row->file_name(a.bytes(), k)), k);
        });
        const auto found = a.keys.find(member_key(name));
        if (found == a.keys.end())
            fail(ARCHUNPACK_NO_SUCH_MEMBER, "no member is written as " + std::string(name));
        *index = found->second;
    });
}

archunpack_status archunpack_member_data(const archunpack_archive* archive, size_t index, void* buffer,
                                         size_t capacity, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        const archunpack_archive& a = *archive;
        const MemberRecord& record = record_at(a, index);
        const std::uint64_t size = a.row->file_size(record);
        if (size > capacity)
            fail(ARCHUNPACK_BUFFER_TOO_SMALL, a.row->file_name(a.bytes(), index) + ": " +
                                                  std::to_string(size) + " bytes, the buffer holds " +
                                                  std::to_string(capacity));
        if (size == 0) return;
        need(buffer != nullptr, "the buffer");
        a.row->file_bytes(a.bytes(), record,
                          {static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(size)});
    });
}

archunpack_status archunpack_update(const archunpack_archive* archive, const archunpack_file* files,
                                    size_t count, const archunpack_options* options, void** out,
                                    size_t* out_size, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        need(out != nullptr && out_size != nullptr, "the output's place");
        need(files != nullptr || count == 0, "the files");
        *out = nullptr;
        *out_size = 0;
        const archunpack_options known = options_of(options);
        if (known.refused_file) *known.refused_file = SIZE_MAX;
        update(*archive, {files, count}, known, out, out_size);
    });
}

archunpack_status archunpack_build(archunpack_kind kind, const archunpack_file* files, size_t count,
                                   const uint16_t* numbers, const archunpack_options* options, void** out,
                                   size_t* out_size, archunpack_error* error) {
    return guarded(error, [&] {
        need(out != nullptr && out_size != nullptr, "the output's place");
        need(files != nullptr || count == 0, "the files");
        *out = nullptr;
        *out_size = 0;
        const archunpack_options known = options_of(options);
        if (known.refused_file) *known.refused_file = SIZE_MAX;
        build(need_kind(kind), {files, count}, numbers, known, out, out_size);
    });
}

archunpack_status archunpack_regions(const archunpack_archive* archive, archunpack_region* regions,
                                     size_t capacity, size_t* count, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        need(count != nullptr, "the count's place");
        const std::vector<ArchiveRegion> found =
            archive_regions(archive->kind(), archive->bytes(), archive->data_size(), archive->table);
        *count = found.size();
        if (found.size() > capacity)
            fail(ARCHUNPACK_BUFFER_TOO_SMALL,
                 std::to_string(found.size()) + " regions, the buffer holds " + std::to_string(capacity));
        if (found.empty()) return;
        need(regions != nullptr, "the regions' place");
        for (std::size_t k = 0; k < found.size(); ++k)
            regions[k] = {found[k].start, found[k].end, static_cast<archunpack_region_role>(found[k].role),
                          found[k].member};
    });
}

archunpack_status archunpack_member_view(const archunpack_archive* archive, size_t index,
                                         archunpack_view* view, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        need(view != nullptr, "the view's place");
        *view = view_of(*archive, index);
    });
}

archunpack_status archunpack_open_file(const char* path, archunpack_kind kind, archunpack_archive** archive,
                                       archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the handle's place");
        *archive = nullptr;
        const std::optional<ArchiveKind> known = need_kind_or_any(kind);
        const std::string name = path_of(path, "the path");
        InputBytes input;
        // A file of any kind is read as far as any kind reads one: the choice decides after.
        std::size_t limit = 0;
        for (const KindRow* row : kind_rows())
            if (!known || row->kind == *known) limit = std::max(limit, row->input_limit);
        switch (read_whole_input(name.c_str(), limit, input)) {
        case InputRead::ok:
            break;
        case InputRead::cant_open:
            file_failure(name, "can't read", input.error);
        case InputRead::out_of_memory:
            throw std::bad_alloc();
        }
        *archive = open_archive(input.bytes(), known).release();
    });
}

archunpack_status archunpack_extract_flags(const archunpack_archive* archive, size_t index,
                                           const char* folder, unsigned flags, char* path, size_t capacity,
                                           archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        record_at(*archive, index);
        if (path) {
            const std::string written = output_path(folder, archive->row->file_name(archive->bytes(), index));
            if (written.size() >= capacity)
                fail(ARCHUNPACK_BUFFER_TOO_SMALL, written + ": " + std::to_string(written.size() + 1) +
                                                      " bytes with its NUL, the buffer holds " +
                                                      std::to_string(capacity));
            std::memcpy(path, written.c_str(), written.size() + 1);
        }
        try {
            extract(*archive, index, output_folder(folder), (flags & ARCHUNPACK_EXTRACT_KEEP) != 0);
        } catch (const Kept&) {
            fail(ARCHUNPACK_FILE_EXISTS,
                 output_path(folder, archive->row->file_name(archive->bytes(), index)) + ": exists, kept");
        }
    });
}

archunpack_status archunpack_extract(const archunpack_archive* archive, size_t index, const char* folder,
                                     archunpack_error* error) {
    return archunpack_extract_flags(archive, index, folder, 0, nullptr, 0, error);
}

archunpack_status archunpack_extract_all_flags(const archunpack_archive* archive, const char* folder,
                                               unsigned flags, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        const char* const into = output_folder(folder);
        // As the extractors do: a member that fails is remembered, and the rest are written.
        std::optional<Failure> first;
        for (std::size_t k = 0; k < archive->table.records.size(); ++k) {
            try {
                extract(*archive, k, into, (flags & ARCHUNPACK_EXTRACT_KEEP) != 0);
            } catch (const Kept&) {
                // What was asked: that file stays.
            } catch (const Failure& failure) {
                if (!first) first = failure;
            }
        }
        if (first) throw *first;
    });
}

archunpack_status archunpack_extract_all(const archunpack_archive* archive, const char* folder,
                                         archunpack_error* error) {
    return archunpack_extract_all_flags(archive, folder, 0, error);
}

archunpack_status archunpack_save(const void* bytes, size_t size, const char* path, unsigned flags,
                                  archunpack_error* error) {
    return guarded(error, [&] {
        const std::span<const std::uint8_t> data = bytes_of(bytes, size);
        save(data, path_of(path, "the path"), (flags & ARCHUNPACK_SAVE_REPLACE) != 0);
    });
}

archunpack_status archunpack_read_numbers(const char* text, uint16_t* numbers, size_t capacity, size_t* count,
                                          archunpack_error* error) {
    return guarded(error, [&] {
        need(text != nullptr, "the text");
        need(count != nullptr, "the count's place");
        *count = 0;
        std::vector<std::uint16_t> read;
        if (const std::optional<std::string> why = read_cobalt_numbers(text, read))
            fail(ARCHUNPACK_INVALID_ARGUMENT, *why);
        *count = read.size();
        if (read.size() > capacity)
            fail(ARCHUNPACK_BUFFER_TOO_SMALL,
                 std::to_string(read.size()) + " numbers, the buffer holds " + std::to_string(capacity));
        need(numbers != nullptr, "the numbers' place");
        std::copy(read.begin(), read.end(), numbers);
    });
}

// Matches the malloc in deliver, so it is only for results made without the caller's own allocate
// function. Null is ignored, as free does.
void archunpack_free(void* bytes) {
    std::free(bytes);
}

} // extern "C"
