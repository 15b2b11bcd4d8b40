/*
 * Holds the mounted folder as a map from names to nodes: members read from a shared view of the
 * archive, and files that live in memory. A change starts as a copy of the member's bytes in its
 * node and goes back at the last writer's close, or by sync, release, a truncate by path or
 * finish. put_back checks that the archive is still the one read, runs the packer, and look_again
 * then installs a fresh view. mutex_ guards the nodes and handles; put_mutex_ lets one put back
 * run at a time and is taken first.
 */
#include "archunpack/mount_tree.hpp"

#include "archunpack/command.hpp"
#include "common/files/file_platform.hpp"
#include "frame/notices.hpp"
#include "frame/packer.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

// A file in the folder: a member's, or one that lives in memory only.
struct MountNode {
    std::string name;
    // A member has a view and, while changed, bytes in written too; a file in memory has no view
    // and so must have written filled.
    bool member = false;
    std::shared_ptr<const ArchiveView> view; // a member's: the archive it was last read from
    std::size_t file = 0;                    // a member's place in view->files
    // A member's change not yet put back; a file in memory's bytes, always.
    std::optional<std::vector<std::uint8_t>> written;
    std::uint64_t changes = 0; // counts the writes, so a put back knows whether one came after it
    std::uint64_t seen = 0;    // the tree's count of other programs' changes when this change began
    unsigned writers = 0;      // handles writing (MountHandle::writing)
    std::int64_t modified = 0;
    unsigned mode = 0644;
};

namespace {

constexpr char tool_name[] = "archunpack";

void say(const std::string& text) {
    print_notice(tool_name, text + "\n");
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What a refused put back gives the program that closed the file: a song
// the format can't take as it is, one past the format's limits, and the
// archive's side (the disk, the lock, a change meanwhile) as a failed write.
int errno_of(const std::optional<RefusalReason>& reason) {
    if (!reason) return EIO;
    switch (*reason) {
    case RefusalReason::bad_name:
    case RefusalReason::bad_member:
    case RefusalReason::no_such_member:
        return EPERM;
    case RefusalReason::too_big:
    case RefusalReason::cant_update:
        return EFBIG;
    case RefusalReason::damaged:
    case RefusalReason::cant_read:
        return EIO;
    }
    return EIO;
}

// The packer's hooks, unset on every way out.
struct PackHooks {
    // Lives for one packer run: both functions refer to run_packer's locals, so they must be unset
    // before those go.
    PackHooks(PackFileSource source, std::function<void(const PackRefusal&)> listen) {
        take_pack_files_from(std::move(source));
        listen_for_pack_refusals(std::move(listen));
    }
    ~PackHooks() {
        take_pack_files_from({});
        listen_for_pack_refusals({});
    }
    PackHooks(const PackHooks&) = delete;
    PackHooks& operator=(const PackHooks&) = delete;
};

long copy_out(std::span<const std::uint8_t> bytes, std::span<char> out, std::uint64_t offset) {
    // An offset at or past the end gives 0, which reads as end of file. With 10 bytes, offset 8
    // and room for 4, 2 are copied.
    if (offset >= bytes.size()) return 0;
    const std::size_t count = std::min(out.size(), bytes.size() - static_cast<std::size_t>(offset));
    if (count != 0) std::memcpy(out.data(), bytes.data() + offset, count);
    return static_cast<long>(count);
}

// An archive is read whole, as archunpack reads it.
constexpr std::size_t archive_read_limit = std::numeric_limits<std::size_t>::max() / 2;

} // namespace

// Makes a file's bytes at the first call for it and hands out the same buffer afterwards, to
// several threads at once if need be. If making them throws, the once_flag stays unset and the
// next call tries again. The span is good only as long as the view.
std::span<const std::uint8_t> ArchiveView::bytes_of(const KindRow& row, std::size_t k) const {
    std::call_once(made_once_[k], [&] {
        const File& file = files[k];
        if (file.size > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size));
        row.file_bytes(walked, table.records[file.member], bytes);
        made_[k] = std::move(bytes);
    });
    return made_[k];
}

std::shared_ptr<const ArchiveView> make_archive_view(const KindRow& row, const TundraNames& names,
                                                     InputBytes archive, SongImage image) {
    auto view = std::make_shared<ArchiveView>();
    view->archive = std::move(archive);
    if (row.packed) {
        if (!image.bytes && !decode_to_song_image(view->archive.bytes(), image)) throw std::bad_alloc();
        view->image = std::move(image);
        // walked points into bytes the view owns, so image and archive must be in their final
        // place before it is set.
        view->walked = {view->image.bytes.get(), view->image.size};
        view->data_size = view->image.data_size;
    } else {
        view->walked = view->archive.bytes();
        view->data_size = view->walked.size();
    }
    view->table = walk_members(row.kind, view->walked, view->data_size);
    // Where two members are written under one name, the later one is the file.
    std::map<std::string, std::size_t> place;
    for (std::size_t k = 0; k < view->table.records.size(); ++k) {
        ArchiveView::File file{member_file_name_as(row, view->walked, k, names), k,
                               row.file_size(view->table.records[k])};
        // Members a, b, a make two files: a, in the first place but leading to member 2, and b,
        // leading to member 1.
        const auto [at, fresh] = place.emplace(file.name, view->files.size());
        if (fresh)
            view->files.push_back(std::move(file));
        else
            view->files[at->second] = std::move(file);
    }
    const MemberTable& table = view->table;
    if (table.walk != WalkEnd::complete || table.records.empty() || table.past_data || table.nameless ||
        view->image.cut_short)
        view->unclean = kind_verdict(view->archive.bytes(), row.kind);
    view->made_once_ = std::make_unique<std::once_flag[]>(view->files.size());
    view->made_.resize(view->files.size());
    return view;
}

MountTree::MountTree(MountSetup setup, std::shared_ptr<const ArchiveView> view) : setup_(std::move(setup)) {
    // An empty read_only_ means that members can be changed; otherwise it holds the reason, worded
    // for the messages. look_again may fill it later and nothing empties it again.
    if (!setup_.write)
        read_only_ = "mounted without --write";
    else if (!view->unclean.empty())
        read_only_ = view->unclean;
    install(std::move(view));
}

MountTree::~MountTree() {
    for (MountHandle* handle : handles_)
        delete handle;
}

bool MountTree::writable() const {
    const std::lock_guard lock(mutex_);
    return read_only_.empty();
}

// The caller holds mutex_. The shared pointer lets a node outlive its place in the folder while a
// handle has it open.
std::shared_ptr<MountNode> MountTree::node_at(const std::string& name) const {
    const auto at = nodes_.find(name);
    return at == nodes_.end() ? nullptr : at->second;
}

std::vector<std::uint8_t> MountTree::bytes_now(const MountNode& node) const {
    if (node.written) return *node.written;
    const std::span<const std::uint8_t> bytes = node.view->bytes_of(*setup_.row, node.file);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t>& MountTree::written(MountNode& node) {
    // The first change copies the member's present bytes, so that a write to a part of it keeps
    // the rest, and notes the count of outside changes it started from. Each call counts as a
    // change, which tells put_back_change that its copy has been overtaken.
    if (!node.written) {
        node.written = bytes_now(node);
        node.seen = looks_;
    }
    ++node.changes;
    node.modified = now_ns();
    return *node.written;
}

std::uint64_t MountTree::length_limit() const {
    // One byte past what a member can hold, so the packer refuses it in its own words.
    const std::uint64_t most =
        setup_.row->file_length_max != 0 ? setup_.row->file_length_max : std::uint64_t{0xFFFFFFFF};
    // A limit of 1000 gives 1001, and no limit of the format's own gives 4294967296.
    return most + 1;
}

// The caller holds mutex_, except the constructor. A member that stays keeps its node, so open
// handles and a pending change carry over to the new view.
void MountTree::install(std::shared_ptr<const ArchiveView> view) {
    std::set<std::string> now;
    for (std::size_t k = 0; k < view->files.size(); ++k) {
        const std::string& name = view->files[k].name;
        now.insert(name);
        std::shared_ptr<MountNode>& node = nodes_[name];
        // A file in memory under a name the archive now has gives way to the member.
        if (!node || !node->member) {
            node = std::make_shared<MountNode>();
            node->name = name;
            node->member = true;
        }
        node->view = view;
        node->file = k;
    }
    // Members the archive no longer has go; whoever has one open reads what it held.
    for (auto at = nodes_.begin(); at != nodes_.end();)
        at = at->second->member && now.count(at->first) == 0 ? nodes_.erase(at) : std::next(at);
    view_ = std::move(view);
}

int MountTree::stat(const std::string& name, MountStat& out) const {
    const std::lock_guard lock(mutex_);
    const bool can_write = read_only_.empty();
    out = {};
    if (name.empty()) {
        out.folder = true;
        // Follows --write and not read_only_, as files in memory can be made even when the archive
        // takes no changes.
        out.mode = setup_.write ? 0755 : 0555;
        out.modified = view_->archive.modified;
        return 0;
    }
    const std::shared_ptr<MountNode> node = node_at(name);
    if (!node) return ENOENT;
    out.mode = !node->member ? node->mode : can_write ? 0644 : 0444;
    out.size = node->written ? node->written->size() : node->view->files[node->file].size;
    out.modified = node->written ? node->modified : node->view->archive.modified;
    return 0;
}

std::vector<std::string> MountTree::names() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, node] : nodes_)
        names.push_back(name);
    return names;
}

// Called with put_mutex_ held and mutex_ free: reading and decoding happen before mutex_ is taken,
// so other calls go on with the old view meanwhile. unasked means another program changed the
// archive, and raising looks_ makes put_back refuse changes begun before that.
void MountTree::look_again(bool unasked) {
    InputBytes input;
    std::string why;
    std::shared_ptr<const ArchiveView> view;
    switch (read_whole_input(setup_.archive.c_str(), archive_read_limit, input)) {
    case InputRead::ok:
        try {
            view = make_archive_view(*setup_.row, setup_.names, std::move(input), {});
        } catch (const std::bad_alloc&) {
            why = "out of memory";
        }
        break;
    case InputRead::cant_open:
        why = "can't read (" + input.error.message() + ")";
        break;
    case InputRead::out_of_memory:
        why = "out of memory";
        break;
    }
    const std::lock_guard lock(mutex_);
    if (unasked) {
        ++looks_;
        say(shown_name(setup_.archive) + ": changed by another program; read again");
    }
    const std::string broken = view ? view->unclean : why;
    if (!broken.empty() && read_only_.empty()) {
        read_only_ = broken;
        say("warning: " + shown_name(setup_.archive) + ": " + broken + "; nothing more is put back");
    }
    // An archive that can't be read leaves the old view in use, while a damaged one is installed
    // and shown as far as it goes.
    if (view) install(std::move(view));
}

int MountTree::open(const std::string& name, bool write, bool truncate, bool append, MountHandle*& handle) {
    // Another program's change is seen here; a put back under way reads the archive again itself.
    if (std::unique_lock put(put_mutex_, std::try_to_lock); put.owns_lock()) {
        std::unique_lock lock(mutex_);
        const InputBytes& read = view_->archive;
        const bool changed = read.regular && !is_file_as_read(link_target(setup_.archive), read.identity,
                                                              read.length, read.modified);
        // Let go first, since look_again takes mutex_ itself and would wait for ever.
        lock.unlock();
        if (changed) look_again(true);
    }
    const std::lock_guard lock(mutex_);
    const std::shared_ptr<MountNode> node = node_at(name);
    if (!node) return ENOENT;
    if (write && node->member && !read_only_.empty()) return EROFS;
    if (write) {
        ++node->writers;
        // The cut alone doesn't set wrote, so a close without a write puts nothing back and
        // release does it.
        if (truncate) written(*node).clear();
    }
    handle = new MountHandle{.node = node, .write = write, .append = append, .writing = write};
    handles_.insert(handle);
    return 0;
}

int MountTree::create(const std::string& name, unsigned mode, MountHandle*& handle) {
    const std::lock_guard lock(mutex_);
    // Asks for --write alone and not read_only_, since the new file stays in memory until a rename
    // puts it onto a member.
    if (!setup_.write) return EROFS;
    if (nodes_.count(name) != 0) return EEXIST;
    auto node = std::make_shared<MountNode>();
    node->name = name;
    node->written.emplace();
    node->modified = now_ns();
    node->mode = mode & 07777;
    node->writers = 1;
    nodes_[name] = node;
    handle = new MountHandle{.node = node, .write = true, .writing = true};
    handles_.insert(handle);
    return 0;
}

long MountTree::read(MountHandle& handle, std::span<char> out, std::uint64_t offset) const {
    // Sharing the view keeps its buffers alive if look_again installs another one after the lock
    // is let go. A pending change is copied under the lock instead, because a write may move its
    // bytes.
    std::shared_ptr<const ArchiveView> view;
    std::size_t file = 0;
    {
        const std::lock_guard lock(mutex_);
        const MountNode& node = *handle.node;
        if (node.written) return copy_out(*node.written, out, offset);
        view = node.view;
        file = node.file;
    }
    // Made outside the lock: a packed chunk decodes while other files are read.
    return copy_out(view->bytes_of(*setup_.row, file), out, offset);
}

long MountTree::write(MountHandle& handle, std::span<const char> in, std::uint64_t offset, long process) {
    const std::lock_guard lock(mutex_);
    MountNode& node = *handle.node;
    if (!handle.write) return -EBADF;
    if (node.member && !read_only_.empty()) return -EROFS;
    // An earlier close has already counted this handle out, so a write through another copy of the
    // descriptor counts it in again.
    if (!handle.writing) {
        handle.writing = true;
        ++node.writers;
    }
    handle.wrote = true;
    if (process != MountHandle::no_process) handle.writer = process;
    std::vector<std::uint8_t>& bytes = written(node);
    const std::uint64_t limit = length_limit();
    const std::uint64_t at = handle.append ? bytes.size() : offset;
    // Compared by subtraction so that the sum can't overflow: with a limit of 1001, 2 bytes at
    // 1000 exceed the 1 that is left.
    if (at > limit || in.size() > limit - at) return -EFBIG;
    const std::size_t start = static_cast<std::size_t>(at);
    // A write past the end fills the gap with zeros: 5 bytes at 20 in a file of 10 make 25, bytes
    // 10 to 19 being 0.
    if (bytes.size() < start + in.size()) bytes.resize(start + in.size());
    if (!in.empty()) std::memcpy(bytes.data() + start, in.data(), in.size());
    return static_cast<long>(in.size());
}

int MountTree::truncate(const std::string& name, MountHandle* handle, std::uint64_t size) {
    std::shared_ptr<MountNode> node;
    {
        const std::lock_guard lock(mutex_);
        node = handle ? handle->node : node_at(name);
        if (!node) return ENOENT;
        if (node->member && !read_only_.empty()) return EROFS;
        if (size > length_limit()) return EFBIG;
        written(*node).resize(static_cast<std::size_t>(size));
        if (handle) {
            handle->wrote = true;
            if (!handle->writing) ++node->writers;
            handle->writing = true;
        }
        // Where a handle is writing, its close or release puts the change back; a cut by path with
        // no writer has no close to come, so it goes back now.
        if (!node->member || handle || node->writers > 0) return 0;
    }
    return put_back_change(node);
}

int MountTree::close(MountHandle& handle, long process) {
    {
        const std::lock_guard lock(mutex_);
        MountNode& node = *handle.node;
        if (!handle.wrote) return 0;
        // A process that got a copy of the descriptor, as a child does by fork, may close it while
        // the writer goes on: with writer 100, a close by 200 puts nothing back. If either is
        // unknown, the close counts.
        if (process != MountHandle::no_process && handle.writer != MountHandle::no_process &&
            process != handle.writer)
            return 0;
        handle.wrote = false;
        if (handle.writing) {
            handle.writing = false;
            --node.writers;
        }
        if (node.writers > 0 || !node.member || !node.written) return 0;
    }
    return put_back_change(handle.node);
}

// Puts the change back without waiting for the other writers; they stay counted, and their next
// write starts a new copy.
int MountTree::sync(MountHandle& handle) {
    {
        const std::lock_guard lock(mutex_);
        if (!handle.node->member || !handle.node->written) return 0;
    }
    return put_back_change(handle.node);
}

void MountTree::release(MountHandle* handle) {
    std::shared_ptr<MountNode> node;
    bool last = false;
    {
        const std::lock_guard lock(mutex_);
        if (handles_.erase(handle) == 0) return;
        node = handle->node;
        // No close counted (a file opened, cut and closed; a write through a
        // copy of the descriptor, or a mapping, after the close): no one hears
        // this put back's word but standard error.
        if (handle->writing) {
            --node->writers;
            last = node->writers == 0 && node->member && node->written;
        }
        delete handle;
    }
    if (last) static_cast<void>(put_back_change(node));
}

int MountTree::put_back_change(const std::shared_ptr<MountNode>& node) {
    const std::lock_guard put(put_mutex_);
    std::vector<std::uint8_t> bytes;
    std::uint64_t changes = 0;
    std::uint64_t seen = 0;
    {
        const std::lock_guard lock(mutex_);
        if (!node->written) return 0; // put back meanwhile, by another close
        // The node was taken out of the folder when the changed archive was read again, so its
        // bytes belong to no member any more and are dropped.
        if (node_at(node->name) != node) {
            say("error: " + shown_name(node->name) + ": no longer in " + shown_name(setup_.archive) +
                ", which another program changed; not put back");
            node->written.reset();
            return EIO;
        }
        // A copy, so that mutex_ is free and others read and write while the packer runs.
        bytes = *node->written;
        changes = node->changes;
        seen = node->seen;
    }
    const int error = put_back(node->name, bytes, seen);
    // Put back or refused, the member now reads as the archive holds it, unless written again meanwhile.
    const std::lock_guard lock(mutex_);
    // If the count was 3 at the copy and is 4 now, the later write stays pending for its own put
    // back.
    if (node->changes == changes) node->written.reset();
    return error;
}

// The caller holds put_mutex_ and not mutex_. The checks go from the archive's state to the
// change's age to its content, and the packer runs only when all of them call for it. 0 means that
// the archive now holds these bytes.
int MountTree::put_back(const std::string& name, std::span<const std::uint8_t> bytes, std::uint64_t seen) {
    std::shared_ptr<const ArchiveView> view;
    {
        const std::lock_guard lock(mutex_);
        if (!read_only_.empty()) {
            say("error: " + shown_name(name) + ": not put back: " + read_only_);
            return EIO;
        }
        view = view_;
    }
    const InputBytes& read = view->archive;
    if (!is_file_as_read(link_target(setup_.archive), read.identity, read.length, read.modified)) {
        look_again(true);
        say("error: " + shown_name(name) + ": not put back: the archive changed since it was read");
        return EIO;
    }
    {
        const std::lock_guard lock(mutex_);
        // Catches what the file check above can't: an open may have read the changed archive
        // already, so that the view is current but the change was made from older bytes. Begun at
        // count 2 with looks_ now 3, it is refused.
        if (seen != looks_) {
            say("error: " + shown_name(name) +
                ": not put back: the archive changed while it was being written");
            return EIO;
        }
    }
    // Written back as it was (an editor's save of an unchanged file): nothing to put back.
    for (std::size_t k = 0; k < view->files.size(); ++k)
        if (view->files[k].name == name) {
            const std::span<const std::uint8_t> held = view->bytes_of(*setup_.row, k);
            if (std::equal(held.begin(), held.end(), bytes.begin(), bytes.end())) return 0;
        }
    if (const int error = run_packer(name, bytes)) return error;
    // This change is the mount's own, so looks_ stays and other pending changes remain valid.
    look_again(false);
    return 0;
}

int MountTree::run_packer(const std::string& name, std::span<const std::uint8_t> bytes) {
    // The command line `archunpack --update ARCHIVE FILE` runs, with the file's bytes in memory.
    const KindUpdate update{.path = setup_.archive.c_str(),
                            .files = {name},
                            .charset = setup_.charset_word.empty() ? nullptr : setup_.charset_word.c_str()};
    std::optional<RefusalReason> reason;
    const PackHooks hooks(
        [&](std::string_view file) -> std::optional<std::span<const std::uint8_t>> {
            if (file == name) return bytes;
            return std::nullopt;
        },
        [&](const PackRefusal& refusal) { reason = refusal.reason; });
    return run_packer_of(*setup_.row, update) == pack_status_ok ? 0 : errno_of(reason);
}

int MountTree::keep_member(const std::string& name) {
    if (!hinted_) {
        hinted_ = true;
        say("error: " + shown_name(name) +
            ": a mounted archive's members can't be removed or renamed (to do that, build the archive "
            "anew: " +
            std::string(setup_.row->packer_words) + " -f " + shown_name(setup_.archive) +
            " with the files it is to hold)");
    }
    return EPERM;
}

int MountTree::remove(const std::string& name) {
    const std::lock_guard lock(mutex_);
    const auto at = nodes_.find(name);
    if (at == nodes_.end()) return ENOENT;
    if (at->second->member) return keep_member(name);
    nodes_.erase(at);
    return 0;
}

int MountTree::rename(const std::string& from, const std::string& to, bool no_replace, bool exchange) {
    std::shared_ptr<MountNode> source;
    {
        const std::lock_guard lock(mutex_);
        source = node_at(from);
        const std::shared_ptr<MountNode> target = node_at(to);
        if (!source) return ENOENT;
        if (from == to) return 0;
        if (source->member) return keep_member(from);
        if (exchange) {
            if (!target) return ENOENT;
            if (target->member) return keep_member(to);
            std::swap(nodes_[from], nodes_[to]);
            return 0;
        }
        if (target && no_replace) return EEXIST;
        if (!target || !target->member) {
            nodes_[to] = source;
            nodes_.erase(from);
            return 0;
        }
        if (!read_only_.empty()) return EROFS;
    }
    // Onto a member, as an editor saves: the file's bytes are put back as that member.
    const std::lock_guard put(put_mutex_);
    std::vector<std::uint8_t> bytes;
    std::uint64_t seen = 0;
    {
        const std::lock_guard lock(mutex_);
        bytes = *source->written;
        // The bytes come from a file of its own rather than from the member, so only a change of
        // the archive from here on counts against them.
        seen = looks_;
    }
    if (const int error = put_back(to, bytes, seen)) return error;
    const std::lock_guard lock(mutex_);
    // On a refusal the file has stayed under its old name for another try. The check is for a name
    // given to some other file while the packer ran.
    if (node_at(from) == source) nodes_.erase(from);
    return 0;
}

int MountTree::set_mode(const std::string& name, MountHandle* handle, unsigned mode) {
    const std::lock_guard lock(mutex_);
    const std::shared_ptr<MountNode> node = handle ? handle->node : node_at(name);
    if (!node) return ENOENT;
    if (node->member) return EPERM;
    node->mode = mode & 07777;
    return 0;
}

int MountTree::set_modified(const std::string& name, MountHandle* handle, std::int64_t modified) {
    const std::lock_guard lock(mutex_);
    const std::shared_ptr<MountNode> node = handle ? handle->node : node_at(name);
    if (!node) return ENOENT;
    // A member's time is the archive's: kept, and not refused, so touch and cp -p go on.
    if (!node->member) node->modified = modified;
    return 0;
}

bool MountTree::finish() {
    // Collected first, because put_back_change takes both locks itself and reading the archive
    // again alters the map. Files in memory aren't pending: they go with the mount.
    std::vector<std::shared_ptr<MountNode>> pending;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [name, node] : nodes_)
            if (node->member && node->written) pending.push_back(node);
    }
    bool all = true;
    for (const std::shared_ptr<MountNode>& node : pending) {
        // One refusal doesn't stop the rest; it only makes the result false, which serve_mount
        // turns into status 1.
        const int error = put_back_change(node);
        say(shown_name(node->name) + ": still open for writing when the mount ended; " +
            (error ? "not put back" : "put back"));
        all = all && error == 0;
    }
    return all;
}
