// The new version of an atomic update while it is staged: every finished file waits in the staging
// area under its temporary or kept name, with its listed time and mode on it, until the run's
// commit renames them all (or drops them all after a failure). The files hold no lock and are not
// pending: a run killed before its commit leaves them to the next run's stale sweep, and a commit's
// journal names them. Any thread may add to it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct Staging;
struct StagedFile;

struct StagedVersionFile {
    std::string staged; // its name in the staging area
    std::string target; // where it goes
};

struct StagedVersion {
    Staging* staging;
    std::mutex mutex;
    std::vector<StagedVersionFile> files;
};

void StagedVersion_Init(StagedVersion* version, Staging* staging);

// Takes the complete staged file over (the handle is left without a file): gives it mode (as
// StagedFile_Install does), and when it is a kept file (description) removes its description.
// Answers StagingOk, or StagingNoMemory (the file is then still the handle's).
int StagedVersion_Add(StagedVersion* version, StagedFile* file, const char* target, int mode,
                      bool description);

// Puts the data of every staged file on the disk (syncfs on the staging area's file system, which
// also covers the names they were given). Answers 0 or -1.
int StagedVersion_Flush(const StagedVersion* version);

// Removes every staged file and forgets them.
void StagedVersion_Drop(StagedVersion* version);
