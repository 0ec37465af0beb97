// The configuration files on a filesystem whose file times have a one-second
// granularity, as on a router's flash: an ext4 image with 128-byte inodes,
// loop-mounted in a mount namespace of the test process's own (gone with the
// process). Needs root and loop devices; elsewhere the files stay on the
// sandbox's own filesystem, where the change time tells every edit apart.
#pragma once

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sandbox.h"

class coarse_clock_files {
  public:
    // Puts etc/config and tmp/.uci of the sandbox on the coarse filesystem.
    explicit coarse_clock_files(const sandbox &box) : dir_(box.path("coarse")) {
        mkdir(dir_.c_str(), 0755);
        mounted_ = mount_image(box.path("coarse.img"));
        const std::string base = mounted_ ? dir_ : box.path("plain");
        mkdir(base.c_str(), 0755);
        mkdir((base + "/config").c_str(), 0755);
        mkdir((base + "/uci").c_str(), 0755);
        rmdir(box.path("etc/config").c_str());
        if (symlink((base + "/config").c_str(), box.path("etc/config").c_str()) != 0 ||
            symlink((base + "/uci").c_str(), box.path("tmp/.uci").c_str()) != 0) {
            abort();
        }
    }
    ~coarse_clock_files() {
        if (mounted_) {
            umount2(dir_.c_str(), MNT_DETACH);
        }
    }
    coarse_clock_files(const coarse_clock_files &) = delete;
    coarse_clock_files &operator=(const coarse_clock_files &) = delete;

    bool coarse() const { return mounted_; }

  private:
    std::string dir_;
    bool mounted_ = false;

    bool mount_image(const std::string &image) const {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return false;
        }
        const std::string make = "dd if=/dev/zero of='" + image +
                                 "' bs=1M count=4 2>/dev/null && mke2fs -q -F -t ext4 -I 128 '" +
                                 image + "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" +
                                 dir_ + "' >/dev/null 2>&1";
        return system(make.c_str()) == 0;
    }
};
