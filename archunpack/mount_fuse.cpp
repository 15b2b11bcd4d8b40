/*
 * Answers the kernel's file calls by turning libfuse's callbacks into calls of one MountTree,
 * which libfuse carries as its private data. Callbacks given a path reduce it to a member name
 * first; those given an open file use the MountHandle that open or create left in info->fh, until
 * release gives it up. Apart from read and write, which return a count or a negative errno, the
 * tree reports failure as a positive errno, negated here. serve_mount mounts, runs the loop,
 * unmounts, and only then has the tree put back what is still pending.
 */
#include "archunpack/mount_fuse.hpp"

#include "frame/notices.hpp"

// Has to stand before fuse.h, which picks the shape of its interface by this number.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

MountTree& tree() {
    return *static_cast<MountTree*>(fuse_get_context()->private_data);
}

MountHandle* handle_of(const fuse_file_info* info) {
    return info ? reinterpret_cast<MountHandle*>(static_cast<std::uintptr_t>(info->fh)) : nullptr;
}

// "/NAME" as NAME, "/" as "" (the folder); none for a deeper path, since the folder holds no folders.
std::optional<std::string> name_of(const char* path) {
    std::string_view rest = path ? path : "";
    // "/a.txt" gives "a.txt", while "/a/b", a path without its leading slash and a null path all
    // give none.
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
    if (rest.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(rest);
}

// A call of the tree's by name, its answer as libfuse takes it (-errno);
// running out of memory is an answer like any other, never an end.
template <typename Call>
int by_name(const char* path, Call&& call) {
    const std::optional<std::string> name = name_of(path);
    if (!name) return -ENOENT;
    try {
        return -call(*name);
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

// Unlike by_name, hands the result on with its sign as it is, since read and write return byte
// counts; a call that answers with a positive errno is negated inside the lambda.
template <typename Call>
int guarded(Call&& call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

// The process (its thread group) a call comes from: the kernel names the
// thread. MountHandle::no_process where it can't be told, as for a write
// of the page cache's.
long caller_process() {
    const pid_t thread = fuse_get_context()->pid;
    if (thread <= 0) return MountHandle::no_process;
    std::FILE* const status = std::fopen(("/proc/" + std::to_string(thread) + "/status").c_str(), "r");
    if (!status) return thread;
    long group = thread;
    char line[128];
    // Status lines longer than 127 characters arrive in pieces, and only a piece that starts with
    // Tgid: matches. Where none does, the thread's own number stands.
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "Tgid: %ld", &group) == 1) break;
    std::fclose(status);
    return group;
}

timespec time_of(std::int64_t nanoseconds) {
    constexpr std::int64_t per_second = 1000000000;
    return {.tv_sec = static_cast<time_t>(nanoseconds / per_second),
            .tv_nsec = static_cast<long>(nanoseconds % per_second)};
}

void* on_init(fuse_conn_info*, fuse_config* config) {
    // The archive may change under the mount (a put back, another program):
    // the kernel asks again each time rather than trust what it saw.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // A file in memory removed while open goes at once; the tree keeps it for its readers.
    config->hard_remove = 1;
    // What init returns becomes the private data of every later call, so the tree must be handed
    // on or tree() would lose it.
    return fuse_get_context()->private_data;
}

int on_getattr(const char* path, struct stat* out, fuse_file_info*) {
    return by_name(path, [&](const std::string& name) {
        MountStat facts;
        if (const int error = tree().stat(name, facts)) return error;
        *out = {};
        out->st_mode = static_cast<mode_t>((facts.folder ? S_IFDIR : S_IFREG) | facts.mode);
        out->st_nlink = facts.folder ? 2 : 1;
        out->st_uid = getuid();
        out->st_gid = getgid();
        out->st_size = static_cast<off_t>(facts.size);
        // Counted in units of 512 bytes, rounded up: 1000 bytes make 2 blocks, an empty file none.
        out->st_blocks = static_cast<blkcnt_t>((facts.size + 511) / 512);
        out->st_atim = out->st_mtim = out->st_ctim = time_of(facts.modified);
        return 0;
    });
}

int on_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
    return by_name(path, [&](const std::string& name) {
        if (!name.empty()) return ENOTDIR;
        fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
        fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
        // names() is a copy made under the tree's lock, so filling runs without it. Offset 0 tells
        // libfuse that the listing comes in one go; a nonzero answer from fill means it takes no
        // more.
        for (const std::string& file : tree().names())
            if (fill(buffer, file.c_str(), nullptr, 0, fuse_fill_dir_flags{}) != 0) break;
        return 0;
    });
}

int on_open(const char* path, fuse_file_info* info) {
    return by_name(path, [&](const std::string& name) {
        const int access = info->flags & O_ACCMODE;
        MountHandle* handle = nullptr;
        if (const int error = tree().open(name, access != O_RDONLY, (info->flags & O_TRUNC) != 0,
                                          (info->flags & O_APPEND) != 0, handle))
            return error;
        info->fh = reinterpret_cast<std::uintptr_t>(handle);
        return 0;
    });
}

int on_create(const char* path, mode_t mode, fuse_file_info* info) {
    return by_name(path, [&](const std::string& name) {
        if (name.empty()) return EEXIST;
        MountHandle* handle = nullptr;
        if (const int error = tree().create(name, mode, handle)) return error;
        // create() takes no append flag, so it is set on the handle before libfuse can send a
        // write with it.
        handle->append = (info->flags & O_APPEND) != 0;
        info->fh = reinterpret_cast<std::uintptr_t>(handle);
        return 0;
    });
}

int on_read(const char*, char* out, std::size_t size, off_t offset, fuse_file_info* info) {
    return guarded([&] {
        return static_cast<int>(
            tree().read(*handle_of(info), {out, size}, static_cast<std::uint64_t>(offset < 0 ? 0 : offset)));
    });
}

int on_write(const char*, const char* in, std::size_t size, off_t offset, fuse_file_info* info) {
    return guarded([&] {
        if (offset < 0) return -EINVAL;
        // The writing process is noted so that the tree's close can tell the writer's own flush
        // from that of another process holding a copy of the descriptor. Writes out of the page
        // cache come from no known process.
        return static_cast<int>(tree().write(*handle_of(info), {in, size}, static_cast<std::uint64_t>(offset),
                                             info->writepage ? MountHandle::no_process : caller_process()));
    });
}

int on_truncate(const char* path, off_t size, fuse_file_info* info) {
    if (size < 0) return -EINVAL;
    // With an open file the new length waits for that handle's close; by path the tree may have to
    // put the member back at once, as no close may follow.
    MountHandle* const handle = handle_of(info);
    if (handle)
        return guarded([&] { return -tree().truncate({}, handle, static_cast<std::uint64_t>(size)); });
    return by_name(path, [&](const std::string& name) {
        return tree().truncate(name, nullptr, static_cast<std::uint64_t>(size));
    });
}

int on_flush(const char*, fuse_file_info* info) {
    // Runs at each close of a descriptor, copies included, so it can come several times for one
    // handle. Its result is what close() returns to the program, which is how a refused put back
    // is heard.
    return guarded([&] { return -tree().close(*handle_of(info), caller_process()); });
}

int on_fsync(const char*, int, fuse_file_info* info) {
    return guarded([&] { return -tree().sync(*handle_of(info)); });
}

// Comes once per open file, after the last descriptor and mapping are gone, and its result reaches
// no program. The tree deletes the handle here, so info->fh must not be used after it.
int on_release(const char*, fuse_file_info* info) {
    return guarded([&] {
        tree().release(handle_of(info));
        return 0;
    });
}

int on_unlink(const char* path) {
    return by_name(path, [&](const std::string& name) { return tree().remove(name); });
}

int on_rename(const char* from, const char* to, unsigned int flags) {
    const std::optional<std::string> target = name_of(to);
    if (!target || target->empty()) return -EPERM;
    return by_name(from, [&](const std::string& name) {
        return tree().rename(name, *target, (flags & RENAME_NOREPLACE) != 0, (flags & RENAME_EXCHANGE) != 0);
    });
}

int on_chmod(const char* path, mode_t mode, fuse_file_info* info) {
    if (MountHandle* const handle = handle_of(info))
        return guarded([&] { return -tree().set_mode({}, handle, mode); });
    return by_name(path, [&](const std::string& name) { return tree().set_mode(name, nullptr, mode); });
}

int on_chown(const char* path, uid_t owner, gid_t group, fuse_file_info*) {
    // Every file is the mounting user's; only a change to that is no change.
    const bool same = (owner == static_cast<uid_t>(-1) || owner == getuid()) &&
                      (group == static_cast<gid_t>(-1) || group == getgid());
    return by_name(path, [&](const std::string& name) {
        MountStat facts;
        if (const int error = tree().stat(name, facts)) return error;
        return same ? 0 : EPERM;
    });
}

int on_utimens(const char* path, const timespec times[2], fuse_file_info* info) {
    std::int64_t modified = 0;
    // Only times[1], the modification time, is used; the access time in times[0] is dropped. No
    // times at all mean now, as UTIME_NOW does.
    if (!times || times[1].tv_nsec == UTIME_NOW) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        modified = std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    } else if (times[1].tv_nsec == UTIME_OMIT) {
        return 0;
    } else {
        modified = std::int64_t{times[1].tv_sec} * 1000000000 + times[1].tv_nsec;
    }
    if (MountHandle* const handle = handle_of(info))
        return guarded([&] { return -tree().set_modified({}, handle, modified); });
    return by_name(path,
                   [&](const std::string& name) { return tree().set_modified(name, nullptr, modified); });
}

// Folders, links and devices have no place among the members.
int refuse_folder(const char*, mode_t) {
    return -EPERM;
}
int refuse_node(const char*, mode_t, dev_t) {
    return -EPERM;
}
int refuse_link(const char*, const char*) {
    return -EPERM;
}
int refuse_rmdir(const char* path) {
    const std::optional<std::string> name = name_of(path);
    return name && name->empty() ? -EBUSY : -ENOTDIR;
}

int on_statfs(const char*, struct statvfs* out) {
    *out = {};
    out->f_bsize = 4096;
    out->f_frsize = 4096;
    out->f_namemax = 255;
    return 0;
}

fuse_operations operations() {
    fuse_operations ops{};
    ops.init = on_init;
    ops.getattr = on_getattr;
    ops.readdir = on_readdir;
    ops.open = on_open;
    ops.create = on_create;
    ops.read = on_read;
    ops.write = on_write;
    ops.truncate = on_truncate;
    ops.flush = on_flush;
    ops.fsync = on_fsync;
    ops.release = on_release;
    ops.unlink = on_unlink;
    ops.rename = on_rename;
    ops.chmod = on_chmod;
    ops.chown = on_chown;
    ops.utimens = on_utimens;
    ops.mkdir = refuse_folder;
    ops.rmdir = refuse_rmdir;
    ops.mknod = refuse_node;
    ops.symlink = refuse_link;
    ops.link = refuse_link;
    ops.statfs = on_statfs;
    return ops;
}

// A value in libfuse's -o list: its commas and backslashes escaped.
std::string option_value(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        // A name like a,b goes out as a\,b; unescaped, libfuse would take b for an option of its
        // own.
        if (c == ',' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

// Out of the foreground standard error leads nowhere: each line the mount,
// or a packer it runs, prints there goes to the system log instead.
class ErrorsToLog {
  public:
    // Must run after fuse_daemonize, whose fork would leave the reader thread behind in the ending
    // parent.
    void start() {
        int ends[2];
        if (pipe(ends) != 0) return;
        openlog("archunpack", LOG_PID, LOG_USER);
        dup2(ends[1], STDERR_FILENO);
        // Leaves standard error as this process's only writing end, on which the destructor relies
        // to end the reader's loop.
        close(ends[1]);
        reader_ = std::thread([from = ends[0]] {
            std::FILE* const in = fdopen(from, "r");
            if (!in) return;
            char* line = nullptr;
            std::size_t capacity = 0;
            ssize_t length = 0;
            while ((length = getline(&line, &capacity, in)) > 0) {
                // The newline is left off: a line of 5 bytes with it shows 4. The fixed format
                // keeps percent signs in a message from being read as a format.
                const int shown = static_cast<int>(length - (line[length - 1] == '\n' ? 1 : 0));
                syslog(LOG_NOTICE, "%.*s", shown, line);
            }
            std::free(line);
            std::fclose(in);
        });
    }
    ~ErrorsToLog() {
        if (!reader_.joinable()) return;
        std::fflush(stderr);
        // The pipe's last writing end closes, and the reader has every line.
        const int nowhere = ::open("/dev/null", O_WRONLY);
        dup2(nowhere, STDERR_FILENO);
        close(nowhere);
        reader_.join();
    }

  private:
    std::thread reader_;
};

} // namespace

int serve_mount(MountTree& mounted, const MountServe& how) {
    // default_permissions has the kernel check access against the owner and mode that on_getattr
    // reports, so the callbacks don't.
    std::string options = "default_permissions,subtype=archunpack,fsname=" + option_value(how.source);
    if (how.read_only) options += ",ro";
    std::vector<std::string> words = {"archunpack", "-o", options};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(words.size()), argv.data());
    const fuse_operations ops = operations();
    fuse* const mount = fuse_new(&args, &ops, sizeof ops, &mounted);
    fuse_opt_free_args(&args);
    if (!mount) {
        print_notice("archunpack", "error: " + shown_name(how.dir) + ": libfuse can't start a mount\n");
        return 1;
    }
    if (fuse_mount(mount, how.dir.c_str()) != 0) {
        fuse_destroy(mount);
        print_notice("archunpack",
                     "error: " + shown_name(how.dir) + ": can't mount there (see libfuse's word above)\n");
        return 1;
    }
    // Declared here so that it ends last, after finish() and the final notice, whose lines still
    // go to the log.
    ErrorsToLog log;
    if (!how.foreground) {
        // The process also moves to / here, so from now on a relative path to the archive would
        // lead elsewhere.
        if (fuse_daemonize(0) != 0) {
            fuse_unmount(mount);
            fuse_destroy(mount);
            return 1;
        }
        log.start();
    }
    // The stop signals end the mount's loop, not the program: what the
    // frame set for them (removing a pending file, then dying) gives way, so a
    // put back under way finishes, and so does the ending below. libfuse only
    // takes signals whose handling is the default.
    for (const int stop : {SIGINT, SIGTERM, SIGHUP})
        std::signal(stop, SIG_DFL);
    fuse_session* const session = fuse_get_session(mount);
    fuse_set_signal_handlers(session);
    // Only a negative result is a failure; unmounting and a stop signal both end the loop
    // normally.
    const int loop = fuse_loop_mt(mount, 0);
    fuse_unmount(mount);
    // With the loop ended and the folder unmounted no new call can change the tree, and the signal
    // handlers are still in place, so a stop signal can't kill the process in the middle of a put
    // back.
    const bool kept = mounted.finish();
    fuse_remove_signal_handlers(session);
    fuse_destroy(mount);
    if (loop < 0) print_notice("archunpack", "error: " + shown_name(how.dir) + ": the mount failed\n");
    return loop >= 0 && kept ? 0 : 1;
}
