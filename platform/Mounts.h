// The file system under a directory: what a user reads in `mount`, for
// judging whether a share keeps its locks and its data coherent between
// client machines.
#pragma once
#include <string>

struct MountFacts {
    std::string mountPoint;  // where it is mounted
    std::string type;        // "nfs4", "cifs", "fuse.glusterfs", "ext4" ...
    std::string source;      // "server:/export", "//server/share", "/dev/sda1" ...
    std::string options;     // the mount's options, then its file system's, comma separated
};

// The mount that holds `path`. False when the path or the system's mount
// table cannot be read; lastError is then set.
bool MountOf(const char* path, MountFacts* facts);

// The current directory as an absolute path; "." when it cannot be told.
std::string CurrentDirectory();
