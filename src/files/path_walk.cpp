/*
 * Resolves a path one name at a time, keeping a queue of names still to visit and a `resolved`
 * prefix that never holds a link. Each link it meets is judged by MayFollow against the mode and
 * owner of the folder that holds it; only then are the link's target names pushed ahead of the
 * rest, restarting from the root when the target is absolute. A path that reaches below /proc
 * stops the walk and leaves the rest for the kernel to resolve.
 */
#include "files/path_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string_view>
#include <vector>

namespace qm571::files {

namespace {

// Linux gives up after 40 links in one lookup; so does the walk.
constexpr int kMaxLinks = 40;

// Empty names from doubled or trailing slashes are dropped, and the parts go before the names
// still waiting, so a link's target is walked before whatever followed the link: target "a//b/"
// with {c} waiting gives {a, b, c}.
void PushNames(std::deque<std::string>& names, std::string_view path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > at) parts.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    names.insert(names.begin(), parts.begin(), parts.end());
}

bool UnderProc(const std::string& resolved) {
    // A prefix test on whole names: "/proc/self" matches, "/procfs" does not.
    return resolved == "/proc" || resolved.rfind("/proc/", 0) == 0;
}

}  // namespace

bool MayFollow(uid_t linkOwner, mode_t folderMode, uid_t folderOwner) {
    if (linkOwner == geteuid()) return true;
    // Both bits are needed: /tmp with mode 01777 has them, so the owners decide; a folder with
    // mode 0777 but no sticky bit lets any link be followed.
    if ((folderMode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return linkOwner == folderOwner;
}

Walk WalkPath(const std::string& path) {
    Walk walk;
    if (path.empty()) {
        walk.error = ENOENT;
        return walk;
    }
    // `resolved` holds no link; "" stands for the root.
    std::string resolved;
    if (path.front() != '/') {
        std::vector<char> cwd(4096);
        if (!getcwd(cwd.data(), cwd.size())) {
            walk.error = errno;
            return walk;
        }
        resolved = cwd.data();
        if (resolved == "/") resolved.clear();
    }
    std::deque<std::string> names;
    PushNames(names, path);
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            // Since `resolved` holds no link, dropping its last name reaches the real parent; at
            // the root ("") it stays at the root.
            resolved.erase(resolved.empty() ? 0 : resolved.rfind('/'));
            continue;
        }
        if (UnderProc(resolved)) {
            // The kernel's own links (/proc/self, /proc/self/fd/N) name open
            // files rather than paths: they are the kernel's to follow.
            walk.path = resolved + "/" + name;
            for (const std::string& rest : names) walk.path += "/" + rest;
            walk.kernelFollows = true;
            walk.exists = true;
            return walk;
        }
        const std::string next = resolved + "/" + name;
        struct stat st {};
        if (lstat(next.c_str(), &st) != 0) {
            // A missing name is accepted only as the last one, whether named directly or reached
            // through a dangling link; `exists` then stays false.
            if (errno == ENOENT && names.empty()) {
                walk.path = next;
                return walk;
            }
            walk.error = errno;
            return walk;
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat folder {};
            if (stat(resolved.empty() ? "/" : resolved.c_str(), &folder) != 0) {
                walk.error = errno;
                return walk;
            }
            if (!MayFollow(st.st_uid, folder.st_mode, folder.st_uid)) {
                walk.refusedLink = next;
                walk.refusedOwner = st.st_uid;
                return walk;
            }
            if (++links > kMaxLinks) {
                walk.error = ELOOP;
                return walk;
            }
            // A link's st_size is its target's length; when it is zero, 4095 bytes are allowed.
            // readlink writes no terminating null, so only `n` bytes are used.
            std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) +
                                     1);
            const ssize_t n = readlink(next.c_str(), target.data(), target.size());
            if (n < 0) {
                walk.error = errno;
                return walk;
            }
            const std::string_view to(target.data(), static_cast<std::size_t>(n));
            if (!to.empty() && to.front() == '/') resolved.clear();
            PushNames(names, to);
            continue;
        }
        // Only the last name may be something other than a folder.
        if (!names.empty() && !S_ISDIR(st.st_mode)) {
            walk.error = ENOTDIR;
            return walk;
        }
        resolved = next;
    }
    walk.path = resolved.empty() ? "/" : resolved;
    walk.exists = true;
    return walk;
}

}  // namespace qm571::files
