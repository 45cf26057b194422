// The doctor's own files in the checked directory: their names, the list of
// those this doctor made (removed when it ends, also when interrupted), and
// the few file steps every check uses.
#pragma once
#include <cstdint>
#include <string>

#include "program/Printable.h"

// Every doctor file's name begins so; the stations' files never do.
constexpr const char* kDoctorPrefix = "NET$DOC.";

// "NET$DOC." + `rest`.
std::string DoctorName(const std::string& rest);

// Remembers that this doctor made `name`: RemoveOwnFiles removes it.
void OwnFile(const std::string& name);
// Forgets `name` without removing it.
void ForgetOwnFile(const std::string& name);
// Removes `name` now and forgets it.
void RemoveOwnFile(const std::string& name);
// Removes every file this doctor made and still has; closes nothing.
void RemoveOwnFiles();

// Makes `name` (absent until now) with `text` in it, and owns it: false
// with lastError set when it exists or cannot be made.
bool CreateOwnFile(const std::string& name, const std::string& text);
// Makes `name` with `text` in it in one step for every reader (written
// under another name first, then renamed), and owns it.
bool PublishOwnFile(const std::string& name, const std::string& text);
// The whole of file `name` (at most 64 KiB). False when it cannot be read.
bool ReadWholeFile(const std::string& name, std::string* text);


// Takes the record lock on (`position`, `length`) of `handle`, trying again
// while another open holds it, for up to `timeoutMs`. 0, kLockHeld (still
// held at the end), kLockNoAnswer or -1 (Files.h). A termination signal
// ends the wait with kLockNoAnswer.
int16_t LockWithin(int16_t handle, int32_t position, int32_t length, int32_t timeoutMs);
// Releases it again (position moved to `position` first).
int16_t UnlockAt(int16_t handle, int32_t position, int32_t length);
