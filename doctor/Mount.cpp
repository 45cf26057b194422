// Mount options that make a share unsound for a group, and their mends.
#include "doctor/Mount.h"

#include <sstream>
#include <vector>

namespace {

std::vector<std::string> Options(const std::string& text) {
    std::vector<std::string> options;
    std::istringstream in(text);
    for (std::string option; std::getline(in, option, ',');) options.push_back(option);
    return options;
}

// The value of "name=VALUE" among `options`; the last one counts.
bool Value(const std::vector<std::string>& options, const std::string& name, std::string* value) {
    bool found = false;
    for (const std::string& option : options) {
        if (option.rfind(name + "=", 0) == 0) {
            *value = option.substr(name.size() + 1);
            found = true;
        }
    }
    return found;
}

bool Has(const std::vector<std::string>& options, const std::string& name) {
    for (const std::string& option : options) {
        if (option == name) return true;
    }
    return false;
}

void AddProblem(std::string* figure, std::string* mend, const std::string& problem, const std::string& cure) {
    *figure += (figure->empty() ? "" : "; ") + problem;
    *mend += (mend->empty() ? "" : "; ") + cure;
}

// The mends of the options the mount check found on this host: those that
// keep locks on the client, and those that serve data from its cache. A
// failure those options explain is mended by them, not by the kind's
// usual advice ("mount with cache=none" for lost increments on an SMB
// mount that has cache=none and nobrl).
std::string lockOptionsMend, cacheOptionsMend;

void AddMend(std::string* mends, const std::string& cure) { *mends += (mends->empty() ? "" : "; ") + cure; }

const char* const kLocalTypes[] = {"ext2", "ext3", "ext4", "xfs", "btrfs", "tmpfs", "zfs", "f2fs",
                                   "overlay", "jfs", "reiserfs", "bcachefs", "ramfs"};

// FUSE file systems whose clients give no byte-range locks to the server:
// the kernel then keeps the locks on each client by itself.
const char* const kFuseWithoutLocks[] = {"fuse.sshfs", "fuse.s3fs", "fuse.rclone", "fuse.gcsfuse",
                                         "fuse.goofys", "fuse.mountpoint-s3", "fuse.davfs2"};

}  // namespace

ShareKind KindOf(const std::string& type) {
    if (type == "nfs" || type == "nfs4") return ShareKind::kNfs;
    if (type == "cifs" || type == "smb3" || type == "smbfs") return ShareKind::kSmb;
    if (type == "fuse.glusterfs") return ShareKind::kGluster;
    for (const char* local : kLocalTypes) {
        if (type == local) return ShareKind::kLocal;
    }
    for (const char* lockless : kFuseWithoutLocks) {
        if (type == lockless) return ShareKind::kFuseWithoutLocks;
    }
    return ShareKind::kOther;
}

DoctorCheck JudgeMount(const MountFacts& facts) {
    DoctorCheck check;
    check.name = "file_system";
    check.title = "file system and mount options";
    std::vector<std::string> options = Options(facts.options);
    std::string problems, mends, value;
    lockOptionsMend.clear();
    cacheOptionsMend.clear();
    switch (KindOf(facts.type)) {
    case ShareKind::kNfs:
        if (Has(options, "nolock")) {
            AddProblem(&problems, &mends, "nolock keeps locks on this client", "mount without nolock");
            AddMend(&lockOptionsMend, "mount without nolock");
        }
        if (Value(options, "local_lock", &value) && value != "none") {
            AddProblem(&problems, &mends, "local_lock=" + value + " keeps locks on this client",
                       "mount with local_lock=none");
            AddMend(&lockOptionsMend, "mount with local_lock=none");
        }
        break;
    case ShareKind::kSmb:
        if (Has(options, "nobrl")) {
            AddProblem(&problems, &mends, "nobrl keeps byte-range locks on this client", "mount without nobrl");
            AddMend(&lockOptionsMend, "mount without nobrl");
        }
        // Under a lease the client keeps a lone opener's locks to itself
        // until another client's open breaks it, and reuses closed handles:
        // with Debian 12's client the server was seen refusing those locks
        // when they came, and a reused handle failing with EBADF.
        if (!Has(options, "nolease")) {
            AddProblem(&problems, &mends, "leases let this client keep locks and handles to itself",
                       "mount with nolease");
            AddMend(&lockOptionsMend, "mount with nolease");
        }
        if (Value(options, "cache", &value) && value == "loose") {
            AddProblem(&problems, &mends, "cache=loose serves reads from this client's cache", "mount with cache=none");
            AddMend(&cacheOptionsMend, "mount with cache=none");
        }
        break;
    case ShareKind::kFuseWithoutLocks:
        AddProblem(&problems, &mends, facts.type.substr(5) + " keeps byte-range locks on each client",
                   MendFor("lock_refused_across_hosts", ShareKind::kFuseWithoutLocks));
        break;
    default:
        break;
    }
    std::string where = facts.type + " " + facts.source + " on " + facts.mountPoint;
    if (problems.empty()) {
        check.outcome = CheckOutcome::kPass;
        check.figure = where;
        if (KindOf(facts.type) == ShareKind::kLocal) check.figure += " (a local directory: this host's stations only)";
        if (KindOf(facts.type) == ShareKind::kGluster) {
            check.figure += " (client cache settings: the checks across hosts tell)";
        }
    } else {
        check.outcome = CheckOutcome::kFail;
        check.figure = where + ": " + problems;
        check.mend = mends;
    }
    return check;
}

std::string MendFor(const std::string& name, ShareKind kind) {
    const bool locks = name.find("lock") != std::string::npos || name.find("sharing") != std::string::npos;
    // Locks kept on the client explain a lock failure; they and a cache
    // that serves reads both explain lost increments and stale reads.
    std::string fitting = lockOptionsMend;
    if (!locks && !cacheOptionsMend.empty()) AddMend(&fitting, cacheOptionsMend);
    if (!fitting.empty()) return fitting;
    switch (kind) {
    case ShareKind::kNfs:
        return locks ? "mount with locking on: no nolock, local_lock=none (NFSv3 also needs the server's lock manager)"
                     : "mount with locking on (no nolock, local_lock=none) and without nocto";
    case ShareKind::kSmb:
        return locks ? "mount without nobrl" : "mount with cache=none";
    case ShareKind::kGluster:
        return locks ? "a GlusterFS client and server that carry POSIX locks (GlusterFS 3.x or later)"
                     : "volume: performance.quick-read, performance.write-behind and performance.stat-prefetch off; "
                       "mount: glusterfs --direct-io-mode=enable --entry-timeout=0 --attribute-timeout=0";
    case ShareKind::kFuseWithoutLocks:
        return "this file system has no locks between clients: share the directory over NFS, SMB or GlusterFS";
    case ShareKind::kLocal:
        return locks ? "a local file system with POSIX locks (open file description locks)" : "";
    case ShareKind::kOther:
        break;
    }
    return "see \"Mount settings\" in docs/operating.md (or man nptest)";
}
