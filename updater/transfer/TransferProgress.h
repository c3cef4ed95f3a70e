// The progress of a run's working pass: bytes and files done, and the totals the counting pass found
// (with -a, and with -j on a terminal). The run owns the one record; its transfers count into it
// (Transfer.h), under its lock while several run at once, and each count writes the progress line
// 118 and tells the one who watches (counted).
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
    // Called after each count, with the lock held (the -j pass's progress line); null: nobody.
    void (*counted)(void* context, const TransferProgress* progress) = nullptr;
    void* countedContext = nullptr;
};
