// The file system side of `archunpack mount`, on libfuse 3's path
// interface: each call of the kernel's answered by the mount's tree, on as
// many threads as libfuse runs, and the ending that loses nothing pending.
#pragma once

#include "archunpack/mount_tree.hpp"

#include <string>

struct MountServe {
    std::string dir;    // the mount point
    std::string source; // the archive, as the system's list of mounts names it
    bool foreground = false;
    bool read_only = false;
};

// Mounts `tree` at `how.dir` and serves it until it is unmounted (or, in the
// foreground, a stop signal comes); then puts back every change still open.
// Out of the foreground, it goes into the background once mounted and its
// messages go to the system log. 0, or 1 when the mount could not be made
// or a change left at the end was refused.
int serve_mount(MountTree& tree, const MountServe& how);
