// errno -> last-error number: rules of particular operations first, then one
// table by kind of failure; whatever the table lacks (network failures such
// as ENOTCONN among them) becomes 22. A directory where a file is to be
// opened is a refusal of access, like a read-only file.
#include "platform/posix/ErrnoMap.h"

#include <cerrno>

namespace {

struct ErrnoEntry {
    int err;
    int16_t number;
};

const ErrnoEntry errnoTable[] = {
    {ENOENT, 2},   {ENOTDIR, 2},  {ENAMETOOLONG, 2}, {ELOOP, 2},
    {EMFILE, 24},  {ENFILE, 24},
    {EACCES, 13},  {EPERM, 13},   {EROFS, 13},       {EBUSY, 13},   {EAGAIN, 13},
    {ETXTBSY, 13}, {EIO, 13},     {ENXIO, 13},       {ENODEV, 13},  {ENOLCK, 13},
    {EISDIR, 13},
    {EBADF, 9},
    {ENOMEM, 12},  {EFAULT, 12},
    {E2BIG, 7},
    {ENOEXEC, 8},
    {EXDEV, 18},
    {EPIPE, 32},
    {ENOSPC, 28},  {EDQUOT, 28},  {EFBIG, 28},
    {EDEADLK, 36},
    {EEXIST, 17},
};

int16_t ByKind(int err) {
    for (const ErrnoEntry& entry : errnoTable) {
        if (entry.err == err) return entry.number;
    }
    return 22;
}

}  // namespace

int16_t TranslateErrno(FileOperation operation, int err, bool nothingWritten) {
    switch (operation) {
    case FileOperation::Read:
        return 9;
    case FileOperation::Write:
        if (err == EPIPE) return 32;
        if (nothingWritten || err == ENOSPC || err == EDQUOT) return 28;
        return 9;
    case FileOperation::Create:
        if (err == EEXIST) return 17;
        break;
    case FileOperation::Open:
        if (err == EEXIST) return 2;
        break;
    default:
        break;
    }
    return ByKind(err);
}
