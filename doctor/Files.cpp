// File steps of the doctor.
#include "doctor/Files.h"

#include <algorithm>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "program/RetryPause.h"

namespace {

// Kept in the order the names were first recorded, each once. A name leaves the list before its
// file is deleted, so a delete that fails is not tried again by a later RemoveOwnFiles.
std::vector<std::string> ownFiles;

// A delete is refused while another open of the file exists: a peer may be
// reading it that very moment.
constexpr int kDeleteAttempts = 20;
constexpr uint32_t kDeletePauseMs = 25;

// Gives up without telling the caller after 20 refusals, 20 x 25 = 500 ms of pauses in all.
void Delete(const std::string& name) {
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
        if (FileDelete(name.c_str()) == 0 || lastError == 2) return;
        DosSleep(kDeletePauseMs);
    }
}

bool WriteAll(int16_t handle, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        uint16_t count = static_cast<uint16_t>(std::min<size_t>(text.size() - done, 32768));
        int16_t moved = FileWrite(handle, text.data() + done, count);
        if (moved <= 0) return false;
        // A short write goes on from the first byte not yet written: with 60 of 100 bytes moved,
        // the next call is given the last 40.
        done += static_cast<size_t>(moved);
    }
    return true;
}

}  // namespace

std::string DoctorName(const std::string& rest) { return kDoctorPrefix + rest; }

void OwnFile(const std::string& name) {
    for (const std::string& own : ownFiles) {
        if (own == name) return;
    }
    ownFiles.push_back(name);
}

void ForgetOwnFile(const std::string& name) {
    for (size_t i = 0; i < ownFiles.size(); ++i) {
        if (ownFiles[i] == name) {
            ownFiles.erase(ownFiles.begin() + static_cast<long>(i));
            return;
        }
    }
}

void RemoveOwnFile(const std::string& name) {
    ForgetOwnFile(name);
    Delete(name);
}

void RemoveOwnFiles() {
    // Newest first: a peer's wait reads the oldest (its slot) as "still here".
    while (!ownFiles.empty()) {
        std::string name = ownFiles.back();
        ownFiles.pop_back();
        Delete(name);
    }
}

bool CreateOwnFile(const std::string& name, const std::string& text) {
    int16_t handle = FileCreateNew(name.c_str());
    if (handle < 0) return false;
    // Owned only once the create succeeded: a name that existed already may be another doctor's
    // file, which must not be removed here.
    OwnFile(name);
    bool written = WriteAll(handle, text);
    // The close may replace the error number, and the caller needs the one the write left.
    int16_t error = lastError;
    FileClose(handle);
    lastError = error;
    return written;
}

bool PublishOwnFile(const std::string& name, const std::string& text) {
    std::string draft = name + "~";
    int16_t handle = FileCreateTest(draft.c_str());
    if (handle < 0) return false;
    OwnFile(draft);
    bool written = WriteAll(handle, text) && FileFlushData(handle) == 0;
    FileClose(handle);
    if (!written) return false;
    // Listed before the rename, so that the file never stands under its final name while
    // RemoveOwnFiles does not know of it.
    OwnFile(name);
    if (FileRename(draft.c_str(), name.c_str()) != 0) return false;
    ForgetOwnFile(draft);  // gone by the rename
    return true;
}

bool ReadWholeFile(const std::string& name, std::string* text) {
    // Read only: the file may be another user's, which this one may read
    // but not write.
    int16_t handle = FileOpenReadOnly(name.c_str());
    if (handle < 0) return false;
    // Collected apart from *text, which stays as it was when a read fails halfway.
    std::string whole;
    char buffer[4096];
    for (;;) {
        int16_t moved = FileRead(handle, buffer, sizeof buffer);
        if (moved < 0) {
            FileClose(handle);
            return false;
        }
        if (moved == 0 || whole.size() > 65536) break;
        whole.append(buffer, static_cast<size_t>(moved));
    }
    FileClose(handle);
    *text = whole;
    return true;
}

int16_t LockWithin(int16_t handle, int32_t position, int32_t length, int32_t timeoutMs) {
    int64_t deadline = MonotonicMs() + timeoutMs;
    int pauseMs = 0;
    for (;;) {
        // Sought afresh for each attempt, because the lock starts at the handle's current
        // position.
        if (FileSeek(handle, position) < 0) return -1;
        int16_t result = FileTryLock(handle, length);
        if (result == 0 || result == -1) return result;
        if (PendingTermination() != 0) return kLockNoAnswer;
        // Checked after the attempt, so even a timeout of 0 tries once. An error (-1) ends the
        // wait at once; other refusals are retried until here.
        if (MonotonicMs() >= deadline) return result;
        PauseBeforeRetry(&pauseMs);
    }
}

int16_t UnlockAt(int16_t handle, int32_t position, int32_t length) {
    if (FileSeek(handle, position) < 0) return -1;
    return FileUnlock(handle, length);
}
