// The folder `archunpack mount` shows, apart from the file system that
// shows it: each member as the file its extractor writes, and the files an
// editor makes beside them, which live in memory only. A member's change is
// held in memory until its last writer closes it (or syncs it), then put
// back by the kind's packer exactly as `archunpack --update ARCHIVE FILE`
// puts a file back, so the two give the same archive and refuse the same
// things. Every call may come from many threads at once, and answers as a
// file call does: 0 (or a count) for success, an errno value for a refusal.
#pragma once

#include "archive/kinds.hpp"
#include "archive/member_table.hpp"
#include "archive/song_image.hpp"
#include "common/files/input_file.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

struct MountSetup {
    const KindRow* row = nullptr;
    std::string archive;      // the path the packer is given (absolute once the mount leaves its folder)
    std::string charset_word; // -O as typed, passed on to the packer; "" for none
    TundraNames names;        // the name rule the members' files are named by
    bool write = false;       // --write was asked
};

// An archive as read and walked, with each member's file made when it is
// first read: the song kinds' image is decoded when the view is made, a
// packed chunk when its file is first asked for.
struct ArchiveView {
    struct File {
        std::string name;
        std::size_t member; // the member the extractor leaves at that name: the last one written there
        std::uint64_t size;
    };
    InputBytes archive;
    SongImage image;
    std::span<const std::uint8_t> walked; // the image (packed kinds) or the archive
    std::size_t data_size = 0;
    MemberTable table;
    std::vector<File> files; // in archive order of each name's first member
    std::string unclean;     // how the kind reads it, when not cleanly: why it can't be written

    // File `k`'s bytes, exactly as the extractor writes them.
    std::span<const std::uint8_t> bytes_of(const KindRow& row, std::size_t k) const;

  private:
    friend std::shared_ptr<const ArchiveView> make_archive_view(const KindRow&, const TundraNames&,
                                                                InputBytes, SongImage);
    mutable std::unique_ptr<std::once_flag[]> made_once_;
    mutable std::vector<std::vector<std::uint8_t>> made_;
};

// The view of `archive` as `row`'s kind; `image` is its decode where the
// kind is packed and it was decoded already (empty: decoded here). Throws
// std::bad_alloc when memory runs out.
std::shared_ptr<const ArchiveView> make_archive_view(const KindRow& row, const TundraNames& names,
                                                     InputBytes archive, SongImage image);

struct MountStat {
    bool folder = false;
    unsigned mode = 0; // the permission bits
    std::uint64_t size = 0;
    std::int64_t modified = 0; // nanoseconds since the epoch
};

struct MountNode;

// An open file: what it reads and writes, and whether it writes.
struct MountHandle {
    std::shared_ptr<MountNode> node;
    bool write = false;
    bool append = false;
    bool writing = false;     // counted among the member's writers: opened to write, and not closed since
    bool wrote = false;       // written through since its last close that counted
    long writer = no_process; // the process that wrote through it last

    static constexpr long no_process = -1;
};

class MountTree {
  public:
    // `view` must read cleanly for anything to be written; `setup.write`
    // asks for writing at all.
    MountTree(MountSetup setup, std::shared_ptr<const ArchiveView> view);
    ~MountTree();
    MountTree(const MountTree&) = delete;
    MountTree& operator=(const MountTree&) = delete;

    // Whether changes can be put back (false: a read-only mount, or an archive
    // that does not read cleanly, or one that stopped doing so).
    bool writable() const;

    // `name` is one file name ("" for the folder itself).
    int stat(const std::string& name, MountStat& out) const;
    std::vector<std::string> names() const;

    // Opening a member looks first at whether another program changed the
    // archive, and if so reads it again.
    int open(const std::string& name, bool write, bool truncate, bool append, MountHandle*& handle);
    // A new file, in memory only; members exist already (EEXIST).
    int create(const std::string& name, unsigned mode, MountHandle*& handle);
    // Bytes read or written, or -errno.
    long read(MountHandle& handle, std::span<char> out, std::uint64_t offset) const;
    // `process` (no_process where unknown) is the one that writes.
    long write(MountHandle& handle, std::span<const char> in, std::uint64_t offset, long process);
    // Through `handle` when it is given, else by name: a member not open for
    // writing is put back at once with its new length.
    int truncate(const std::string& name, MountHandle* handle, std::uint64_t size);
    // A close of one of `handle`'s descriptors, in `process`: the member's
    // last writer puts it back. A close counts only where something was
    // written through the handle since its last one, and in the process that
    // wrote it: a shell closes the descriptor it opened once it has a copy
    // (`> FILE`), and a child closes those it inherits. The refusal, if any,
    // has been said on standard error.
    int close(MountHandle& handle, long process);
    // A sync: the member's change put back now.
    int sync(MountHandle& handle);
    void release(MountHandle* handle);

    int remove(const std::string& name);
    // `no_replace` and `exchange` as rename(2)'s RENAME_NOREPLACE and
    // RENAME_EXCHANGE. A file in memory renamed onto a member's name puts
    // its bytes back as that member.
    int rename(const std::string& from, const std::string& to, bool no_replace, bool exchange);
    int set_mode(const std::string& name, MountHandle* handle, unsigned mode);
    int set_modified(const std::string& name, MountHandle* handle, std::int64_t modified);

    // At the end of the mount: every change not put back yet (one still open)
    // put back or refused, each said. False when one was refused.
    bool finish();

  private:
    std::shared_ptr<MountNode> node_at(const std::string& name) const;
    std::vector<std::uint8_t> bytes_now(const MountNode& node) const;
    std::vector<std::uint8_t>& written(MountNode& node);
    int put_back_change(const std::shared_ptr<MountNode>& node);
    int put_back(const std::string& name, std::span<const std::uint8_t> bytes, std::uint64_t seen);
    int run_packer(const std::string& name, std::span<const std::uint8_t> bytes);
    void look_again(bool unasked);
    void install(std::shared_ptr<const ArchiveView> view);
    int keep_member(const std::string& name);
    std::uint64_t length_limit() const;

    const MountSetup setup_;
    // Guards everything below but the put-back lock; never held while a
    // packer runs or an archive is read.
    mutable std::mutex mutex_;
    std::shared_ptr<const ArchiveView> view_;
    std::map<std::string, std::shared_ptr<MountNode>> nodes_;
    std::set<MountHandle*> handles_;
    std::uint64_t looks_ = 0; // how often another program's change to the archive was found
    std::string read_only_;   // why nothing more can be written; empty while it can
    bool hinted_ = false;     // the way to remove or rename a member has been said
    // One put back, or one new reading of the archive, at a time.
    std::mutex put_mutex_;
};
