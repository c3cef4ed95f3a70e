// Local paths as the synchronisation run meets them: what stands at a name without following a
// symbolic link there, and whether the directories on the way to a name are real directories. These
// keep a link that already stands in the synchronised directory from sending a write elsewhere.
#pragma once

#include "updater/platform/FileSystem.h"

#include <cstddef>

// What stands at a path, its last component not followed when it is a symbolic link.
enum LocalPathKind {
    LocalPathMissing,   // nothing (the path or a directory on the way is missing)
    LocalPathFile,      // a regular file
    LocalPathDirectory, // a directory
    LocalPathLink,      // a symbolic link (wherever it points)
    LocalPathOther,     // a device, pipe or socket
    LocalPathUnknown,   // it cannot be examined (no permission on the way, a name too long, ...)
};

// Examines path with lstat; fills *status (when not null) for everything but LocalPathMissing and
// LocalPathUnknown. The directories on the way are followed as the system follows them.
LocalPathKind LocalPath_Examine(const char* path, FileStatus* status);

// 1 when every directory that path names on the way to its last component, from the '/' at offset
// from on, is missing or a real directory; 0 when one of them is a symbolic link or something other
// than a directory, or cannot be examined. The directories named by a '/' before offset from (a
// prefix that the user gave) are not looked at. The reason is kept for LocalPath_LastError.
int LocalPath_ParentsAreReal(const char* path, size_t from);

// The system's text for the reason of the last failure of this layer (a symbolic link on the way
// gives the text of ELOOP, something that is not a directory that of ENOTDIR): the text of the
// thread's last-error record (LastError.h), which every failure of the layer fills.
const char* LocalPath_LastError();
