// A 64 KiB tmpfs mounted on a folder for the life of the object, to show
// what a program does when the disk fills under it. Mounting needs root (the
// tests run as root in CI); where it is not allowed, a test skips with
// error().
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

class SmallDisk {
public:
    explicit SmallDisk(std::string dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") == 0)
            mounted_ = true;
        else
            error_ = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount(dir_.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return dir_; }

    // Takes every block that is left with the file "fill".
    void fill() const {
        std::ofstream out(dir_ + "/fill", std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string error_;
};
