// Where a path leads, found one name at a time so that every symbolic link on
// the way can be judged before it is followed.
//
// A program running as root that follows a link another user planted in a
// shared folder such as /tmp writes wherever that user chose. The kernel
// refuses to follow such links (fs.protected_symlinks) when it resolves a
// path itself; a writer that resolves the link on its own and then replaces
// the target by rename never lets the kernel look. So the walk here applies
// the same rule to every link it meets, whatever the system's setting.
#pragma once

#include <sys/types.h>

#include <string>

namespace qm571::files {

struct Walk {
    // The path the walk ended on: no symbolic link in it, except that a
    // path into /proc (/dev/stdout, /proc/self/fd/1) is left for the kernel
    // to follow from the first name below /proc on (`kernelFollows`).
    std::string path;
    bool kernelFollows = false;
    bool exists = false;  // `path` names something (lstat succeeded)
    // Failure: the errno of the step that failed (ENOENT for a missing
    // folder, ELOOP, ENOTDIR, ...), or a link the rule forbids following.
    int error = 0;
    std::string refusedLink;  // set: this link was not followed
    uid_t refusedOwner = 0;   // its owner
    bool ok() const { return error == 0 && refusedLink.empty(); }
};

// Whether the kernel's protected-symlinks rule lets this process follow a
// link owned by `linkOwner` in a folder with `folderMode` owned by
// `folderOwner`: yes unless the folder is sticky and world-writable and the
// link belongs neither to the effective user nor to the folder's owner.
bool MayFollow(uid_t linkOwner, mode_t folderMode, uid_t folderOwner);

// Walks `path` (relative to the working folder unless absolute). The last
// name may be missing (a file to create), and a link may point to a missing
// last name (a dangling link: the file it names is the one to create).
Walk WalkPath(const std::string& path);

}  // namespace qm571::files
