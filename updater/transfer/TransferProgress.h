// The progress of a run's working pass: bytes and files done, and the totals the counting pass of -a
// found. The run owns the one record; its transfers count into it (Transfer.h), under its lock while
// several run at once, and each count writes the progress line 118.
#pragma once

#include <mutex>

struct Reporter;

struct TransferProgress {
    long bytesDone;
    long bytesTotal;
    long filesDone;
    long filesTotal;
    Reporter* reporter; // where 118 goes: the run's reporter
    std::mutex* lock;   // held while counting; null while only one thread counts
};
