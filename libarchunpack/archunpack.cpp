// The C face of the archive core: handles, statuses, messages and the
// caller's allocator over the same walks, updates and builds the programs
// run. Every C++ exception stops at this boundary and becomes a status.
#include "libarchunpack/archunpack.h"

#include "archive/chunk_archive.hpp"
#include "archive/member_table.hpp"
#include "archive/put_back.hpp"
#include "archive/song_archive.hpp"
#include "archive/song_image.hpp"
#include "common/files/input_file.hpp"
#include "common/files/safe_write.hpp"
#include "common/member_name.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
    ArchiveKind kind = ArchiveKind::tundra;
    std::vector<std::uint8_t> archive; // a chunk archive's bytes, as opened
    SongImage image;                   // a song archive's image (TUNDRA unpacked: the bytes opened)
    MemberTable table;
    mutable NameShelf names;
    // Packed chunks decoded for a view, kept for the handle's life.
    mutable std::vector<std::unique_ptr<std::vector<std::uint8_t>>> views;

    // What the walk reads: the image, or the chunk archive itself.
    std::span<const std::uint8_t> bytes() const {
        if (kind == ArchiveKind::chunk) return archive;
        return {image.bytes.get(), image.size};
    }
    std::size_t data_size() const { return kind == ArchiveKind::chunk ? archive.size() : image.data_size; }
};

namespace {

// A refusal carried from deep in a step to the interface's edge.
struct Failure {
    archunpack_status status;
    std::string message;
};

[[noreturn]] void fail(archunpack_status status, std::string message) {
    throw Failure{status, std::move(message)};
}

archunpack_status report(archunpack_error* error, archunpack_status status, const std::string& message) {
    if (error) {
        error->status = status;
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
        return report(error, ARCHUNPACK_OUT_OF_MEMORY, "out of memory");
    }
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

void check(const std::optional<Refusal>& refusal, std::span<const archunpack_file> files) {
    if (refusal) refuse(*refusal, files);
}

std::unique_ptr<archunpack_archive> open_archive(std::span<const std::uint8_t> data, ArchiveKind kind) {
    auto a = std::make_unique<archunpack_archive>();
    a->kind = kind;
    switch (kind) {
    case ArchiveKind::chunk:
        a->archive.assign(data.begin(), data.end());
        break;
    case ArchiveKind::tundra_unpacked:
        a->image.size = a->image.data_size = data.size();
        a->image.bytes = allocate_bytes(data.size(), false);
        if (!a->image.bytes) throw std::bad_alloc();
        if (!data.empty()) std::memcpy(a->image.bytes.get(), data.data(), data.size());
        break;
    case ArchiveKind::tundra:
    case ArchiveKind::cobalt:
        if (!decode_to_song_image(data, a->image)) throw std::bad_alloc();
        break;
    }
    a->table = walk_members(kind, a->bytes(), a->data_size());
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

// The caller's options as this version knows them: the fields its size
// covers, the defaults for the rest.
archunpack_options options_of(const archunpack_options* given) {
    archunpack_options options = ARCHUNPACK_OPTIONS_INIT;
    if (!given) return options;
    if (given->size < offsetof(archunpack_options, threads) + sizeof given->threads)
        fail(ARCHUNPACK_INVALID_ARGUMENT,
             "the options' size is " + std::to_string(given->size) + " (ARCHUNPACK_OPTIONS_INIT sets it)");
    std::memcpy(&options, given, std::min(given->size, sizeof options));
    options.size = sizeof options;
    return options;
}

// The archive's bytes for `image`, in the caller's memory.
void deliver(ArchiveKind kind, const std::vector<std::uint8_t>& image, const archunpack_options* given,
             void** out, std::size_t* out_size) {
    const archunpack_options options = options_of(given);
    std::vector<std::uint8_t> packed;
    const std::vector<std::uint8_t>* archive = &image;
    if (is_packed_song_kind(kind)) {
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
            const archunpack_options* options, void** out, std::size_t* out_size) {
    const std::vector<FileBytes> given = files_of(files, true, "a file's name");
    std::vector<std::uint8_t> updated;
    check(put_back_files(a.kind, a.bytes(), a.data_size(), given, {}, updated), files);
    deliver(a.kind, updated, options, out, out_size);
}

void build(ArchiveKind kind, std::span<const archunpack_file> files, const std::uint16_t* numbers,
           const archunpack_options* options, void** out, std::size_t* out_size) {
    if (numbers && kind != ArchiveKind::cobalt)
        fail(ARCHUNPACK_INVALID_ARGUMENT, "only a COBALT RIVER PLUS archive has song numbers");
    const bool named = kind == ArchiveKind::tundra || kind == ArchiveKind::tundra_unpacked;
    const std::vector<FileBytes> given = files_of(files, named, "a TUNDRA song's name");
    std::optional<std::vector<std::uint16_t>> chosen;
    if (numbers) chosen.emplace(numbers, numbers + files.size());
    std::vector<std::uint8_t> image;
    check(build_from_files(kind, given, chosen, {}, image), files);
    deliver(kind, image, options, out, out_size);
}

// What member `index`'s file is: its head (a song's signature) and body,
// in the handle's bytes, or a packed chunk's data decoded into the handle.
archunpack_view view_of(const archunpack_archive& a, std::size_t index) {
    const MemberRecord& record = record_at(a, index);
    const std::uint64_t size = member_file_size(a.kind, record);
    if (a.kind == ArchiveKind::chunk && (record.extra & member_stored_bit) == 0) {
        if (a.views.empty()) a.views.resize(a.table.records.size());
        auto& decoded = a.views[index];
        if (!decoded) {
            decoded = std::make_unique<std::vector<std::uint8_t>>(static_cast<std::size_t>(size));
            member_file_bytes(a.kind, a.bytes(), record, *decoded);
        }
        return {nullptr, 0, decoded->data(), decoded->size()};
    }
    const std::span<const std::uint8_t> head =
        a.kind == ArchiveKind::chunk ? std::span<const std::uint8_t>() : song_signature(a.kind);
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

void extract(const archunpack_archive& a, std::size_t index, const char* folder) {
    const archunpack_view view = view_of(a, index);
    const std::string path = output_path(folder, member_file_name(a.kind, a.bytes(), index));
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
    case ARCHUNPACK_STATUS_INT:
    case ARCHUNPACK_STATUS_INT_MIN:
        break;
    }
    return nullptr;
}

const char* archunpack_kind_name(archunpack_kind kind) {
    const std::optional<ArchiveKind> known = kind_of(kind);
    if (!known) return nullptr;
    switch (*known) {
    case ArchiveKind::tundra:
        return "TUNDRA";
    case ArchiveKind::tundra_unpacked:
        return "TUNDRA unpacked";
    case ArchiveKind::cobalt:
        return "COBALT RIVER PLUS";
    case ArchiveKind::chunk:
        return "chunk archive";
    }
    return nullptr;
}

archunpack_status archunpack_open(const void* data, size_t size, archunpack_kind kind,
                                  archunpack_archive** archive, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the handle's place");
        *archive = nullptr;
        const ArchiveKind known = need_kind(kind);
        *archive = open_archive(bytes_of(data, size), known).release();
    });
}

void archunpack_close(archunpack_archive* archive) {
    delete archive;
}

archunpack_status archunpack_kinds_of(const void* data, size_t size, unsigned* kinds,
                                      archunpack_error* error) {
    return guarded(error, [&] {
        need(kinds != nullptr, "the kinds' place");
        *kinds = 0;
        unsigned clean = 0;
        if (!clean_kinds(bytes_of(data, size), clean)) throw std::bad_alloc();
        // Bit (1u << the C kind) for each kind the core found clean.
        unsigned found = 0;
        for (const ArchiveKind kind : archive_kinds)
            if ((clean >> static_cast<unsigned>(kind)) & 1u)
                found |= 1u << static_cast<unsigned>(c_kind(kind));
        *kinds = found;
    });
}

archunpack_status archunpack_about_of(const archunpack_archive* archive, archunpack_about* about,
                                      archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        need(about != nullptr, "the place for what is known of it");
        *about = {.kind = c_kind(archive->kind),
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
        const MemberRecord& record = record_at(a, index);
        const std::span<const std::uint8_t> name_bytes = member_name_bytes(a.kind, a.bytes(), index);
        *member = {
            .name = a.names.keep(index, a.table.records.size(), member_file_name(a.kind, a.bytes(), index)),
            .name_bytes = a.kind == ArchiveKind::tundra || a.kind == ArchiveKind::tundra_unpacked
                              ? name_bytes.data()
                              : nullptr,
            .name_size = name_bytes.size(),
            .number = a.kind == ArchiveKind::cobalt ? static_cast<std::int32_t>(record.extra) : -1,
            .stored = a.kind != ArchiveKind::chunk              ? -1
                      : (record.extra & member_stored_bit) != 0 ? 1
                                                                : 0,
            .size = member_file_size(a.kind, record),
            .past_data = member_past_data(a.kind, record, a.data_size()),
            .offset = record.offset};
    });
}

archunpack_status archunpack_find(const archunpack_archive* archive, const char* name, size_t* index,
                                  archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        need(name != nullptr, "the name");
        need(index != nullptr, "the index's place");
        const std::string key = member_key(name);
        for (std::size_t k = 0; k < archive->table.records.size(); ++k)
            if (member_key(member_file_name(archive->kind, archive->bytes(), k)) == key) {
                *index = k;
                return;
            }
        fail(ARCHUNPACK_NO_SUCH_MEMBER, "no member is written as " + std::string(name));
    });
}

archunpack_status archunpack_member_data(const archunpack_archive* archive, size_t index, void* buffer,
                                         size_t capacity, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        const archunpack_archive& a = *archive;
        const MemberRecord& record = record_at(a, index);
        const std::uint64_t size = member_file_size(a.kind, record);
        if (size > capacity)
            fail(ARCHUNPACK_BUFFER_TOO_SMALL, member_file_name(a.kind, a.bytes(), index) + ": " +
                                                  std::to_string(size) + " bytes, the buffer holds " +
                                                  std::to_string(capacity));
        if (size == 0) return;
        need(buffer != nullptr, "the buffer");
        member_file_bytes(a.kind, a.bytes(), record,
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
        update(*archive, {files, count}, options, out, out_size);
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
        build(need_kind(kind), {files, count}, numbers, options, out, out_size);
    });
}

archunpack_status archunpack_regions(const archunpack_archive* archive, archunpack_region* regions,
                                     size_t capacity, size_t* count, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        need(count != nullptr, "the count's place");
        const std::vector<ArchiveRegion> found =
            archive_regions(archive->kind, archive->bytes(), archive->data_size(), archive->table);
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
        const ArchiveKind known = need_kind(kind);
        const std::string name = path_of(path, "the path");
        InputBytes input;
        switch (read_whole_input(name.c_str(), is_packed_song_kind(known) ? song_archive_limit : SIZE_MAX / 2,
                                 input)) {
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

archunpack_status archunpack_extract(const archunpack_archive* archive, size_t index, const char* folder,
                                     archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        record_at(*archive, index);
        extract(*archive, index, output_folder(folder));
    });
}

archunpack_status archunpack_extract_all(const archunpack_archive* archive, const char* folder,
                                         archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        const char* const into = output_folder(folder);
        // As the extractors do: a member that fails is remembered, and the rest are written.
        std::optional<Failure> first;
        for (std::size_t k = 0; k < archive->table.records.size(); ++k) {
            try {
                extract(*archive, k, into);
            } catch (const Failure& failure) {
                if (!first) first = failure;
            }
        }
        if (first) throw *first;
    });
}

archunpack_status archunpack_save(const void* bytes, size_t size, const char* path, unsigned flags,
                                  archunpack_error* error) {
    return guarded(error, [&] {
        const std::span<const std::uint8_t> data = bytes_of(bytes, size);
        save(data, path_of(path, "the path"), (flags & ARCHUNPACK_SAVE_REPLACE) != 0);
    });
}

void archunpack_free(void* bytes) {
    std::free(bytes);
}

} // extern "C"
