// The parallel working pass (see ParallelFetch.h). The walker queues jobs; a transfer thread is
// started whenever more jobs wait than threads are idle, up to run->jobs. The first thread uses the
// run's own HTTP record, so the connection that brought the list serves on; every other one gets a
// copy of it (after the redirect, so host, port, proxy and credentials are the run's) with a buffer
// and a connection of its own. The strings the records point at are only read.
//
// Locks: fetch->mutex guards the jobs and the threads' states; the sink's mutex guards the output
// streams and the shared counters. The sink's may be taken while fetch->mutex is held (a report
// while a thread is started), never the other way round.
#include "updater/sync/ParallelFetch.h"

#include "updater/http/HTTPaccess.h"
#include "updater/platform/PendingFile.h"
#include "updater/report/ReportLane.h"
#include "updater/sync/Download.h"
#include "updater/sync/SyncState.h"
#include "updater/sync/SyncTemp.h"

#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

static_assert(kParallelFetchMaxJobs < kPendingFileSlots, "each transfer thread needs a pending-file slot");

namespace {

struct Job {
    std::string reason;
    std::string uri;
    std::string localPath;
    std::string name;
    SyncListed listed;
    bool running;
};

struct Worker {
    ParallelFetch* fetch;
    int index;
    SyncState run;            // the thread's copy of the run
    HTTPaccess http;          // its record (not used by the first thread, which has the run's)
    std::vector<char> buffer; // the record's buffer
    ReportLane lane;
    long countedBytes; // the copy's counters as counted into the totals so far
    long countedFiles;
    int failure; // the code of the thread's failure, 0 while there was none
    std::thread thread;
};

} // namespace

struct ParallelFetch {
    SyncState* run;
    Reporter* target; // the run's reporter
    HTTPaccess model; // the run's target as the walk began, without a connection: what the other threads'
                      // records are made like
    ReportSink sink;
    ReportLane walkerLane;
    long bytesDone; // the run's totals (under the sink's mutex)
    long filesDone;

    std::mutex mutex;
    std::condition_variable changed;
    std::list<Job> jobs; // queued and running, in list order
    int queued;          // jobs not yet taken
    int idle;            // threads waiting for a job
    bool closed;         // the walk is over: no more jobs come
    bool stopped;        // a failure: no further job starts
    std::vector<std::unique_ptr<Worker>> workers;
};

namespace {

// Counts the copy's progress into the totals and writes 118 with them (see SyncState.h).
void CountProgress(SyncState* copy)
{
    Worker* worker = static_cast<Worker*>(copy->worker);
    ParallelFetch* fetch = worker->fetch;
    std::lock_guard<std::mutex> hold(fetch->sink.mutex);
    fetch->bytesDone += copy->bytesDone - worker->countedBytes;
    fetch->filesDone += copy->filesDone - worker->countedFiles;
    worker->countedBytes = copy->bytesDone;
    worker->countedFiles = copy->filesDone;
    if (fetch->target->statusLines) {
        const SyncState* run = fetch->run;
        Report_Write(fetch->target, ReportProgress,
                     {fetch->bytesDone, run->bytesTotal, fetch->filesDone, run->filesTotal});
    }
}

// A path and another that lies below it, or the same path.
bool Contains(const std::string& outer, const char* inner)
{
    size_t length = outer.size();
    return strncmp(inner, outer.c_str(), length) == 0 && (inner[length] == '\0' || inner[length] == '/');
}

bool Meet(const std::string& path, const char* target)
{
    return Contains(path, target) || Contains(std::string(target), path.c_str());
}

bool Conflicts(const ParallelFetch* fetch, const char* target)
{
    for (const Job& job : fetch->jobs) {
        if (Meet(job.name, target) || Meet(job.localPath, target)) {
            return true;
        }
    }
    return false;
}

// Takes the first job not yet running; false when the thread has nothing more to do.
bool TakeJob(ParallelFetch* fetch, std::list<Job>::iterator* taken)
{
    std::unique_lock<std::mutex> lock(fetch->mutex);
    fetch->idle += 1;
    fetch->changed.wait(lock, [fetch] { return fetch->stopped || fetch->closed || fetch->queued > 0; });
    fetch->idle -= 1;
    if (fetch->stopped || fetch->queued == 0) {
        return false;
    }
    for (auto job = fetch->jobs.begin(); job != fetch->jobs.end(); ++job) {
        if (!job->running) {
            job->running = true;
            fetch->queued -= 1;
            *taken = job;
            break;
        }
    }
    fetch->changed.notify_all();
    return true;
}

void RunWorker(Worker* worker)
{
    PendingFile_BindSlot(worker->index + 1);
    ParallelFetch* fetch = worker->fetch;
    std::list<Job>::iterator job;
    while (TakeJob(fetch, &job)) {
        int result = Sync_Download(&worker->run, job->reason.c_str(), job->uri.c_str(),
                                   job->localPath.c_str(), job->name.c_str(), &job->listed);
        if (result == 0) {
            ReportLane_Commit(&worker->lane);
        } else {
            ReportLane_Claim(&worker->lane);
            worker->failure = worker->run.failure != 0 ? worker->run.failure : ReportNoMemory;
        }
        std::lock_guard<std::mutex> hold(fetch->mutex);
        fetch->jobs.erase(job);
        if (result != 0) {
            fetch->stopped = true;
        }
        fetch->changed.notify_all();
        if (result != 0) {
            break;
        }
    }
    if (worker->index > 0) {
        HTTPaccess_CloseConn(&worker->http);
    }
}

// Starts one more thread (fetch->mutex held). Answers 0, or -1 when it could not be had.
int StartWorker(ParallelFetch* fetch)
{
    SyncState* run = fetch->run;
    std::unique_ptr<Worker> worker(new (std::nothrow) Worker());
    if (worker == nullptr) {
        return -1;
    }
    worker->fetch = fetch;
    worker->index = static_cast<int>(fetch->workers.size());
    if (ReportLane_Open(&worker->lane, &fetch->sink, !fetch->target->statusLines) != 0) {
        return -1;
    }
    worker->run = *run;
    worker->run.reporter = &worker->lane.reporter;
    worker->run.tempLock = -1;
    worker->run.failure = 0;
    worker->run.parallel = nullptr;
    worker->run.countProgress = CountProgress;
    worker->run.worker = worker.get();
    worker->countedBytes = run->bytesDone;
    worker->countedFiles = run->filesDone;
    if (worker->index == 0) {
        worker->run.http = run->http;
        run->http->reporter = &worker->lane.reporter;
    } else {
        try {
            worker->buffer.resize(static_cast<size_t>(fetch->model.conn.bufSize));
        } catch (const std::bad_alloc&) {
            ReportLane_Close(&worker->lane);
            return -1;
        }
        HTTPaccess_InitLike(&worker->http, &fetch->model, worker->buffer.data(),
                            static_cast<int>(worker->buffer.size()));
        worker->http.reporter = &worker->lane.reporter;
        worker->run.http = &worker->http;
    }
    try {
        worker->thread = std::thread(RunWorker, worker.get());
    } catch (const std::system_error&) {
        if (worker->index == 0) {
            run->http->reporter = fetch->target;
        }
        ReportLane_Close(&worker->lane);
        return -1;
    }
    fetch->workers.push_back(std::move(worker));
    return 0;
}

} // namespace

int ParallelFetch_Begin(SyncState* run)
{
    ParallelFetch* fetch = new (std::nothrow) ParallelFetch();
    if (fetch == nullptr) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    fetch->run = run;
    fetch->target = run->reporter;
    ReportSink_Init(&fetch->sink, run->reporter);
    if (ReportLane_Open(&fetch->walkerLane, &fetch->sink, 0) != 0) {
        delete fetch;
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    HTTPaccess_InitLike(&fetch->model, run->http, nullptr, run->http->conn.bufSize);
    fetch->bytesDone = run->bytesDone;
    fetch->filesDone = run->filesDone;
    // Before any thread makes a temporary file.
    SyncTemp_Sweep(run);
    run->reporter = &fetch->walkerLane.reporter;
    run->list.reporter = run->reporter;
    run->parallel = fetch;
    return 0;
}

int ParallelFetch_Add(SyncState* run, const char* reason, const char* uri, const char* localPath,
                      const char* name, const SyncListed* listed)
{
    ParallelFetch* fetch = run->parallel;
    std::unique_lock<std::mutex> lock(fetch->mutex);
    fetch->changed.wait(lock, [fetch, run] { return fetch->stopped || fetch->queued < run->jobs; });
    if (fetch->stopped) {
        return -1;
    }
    try {
        fetch->jobs.push_back(Job{reason, uri, localPath, name, *listed, false});
    } catch (const std::bad_alloc&) {
        lock.unlock();
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    fetch->queued += 1;
    bool wanted = fetch->queued > fetch->idle && static_cast<int>(fetch->workers.size()) < run->jobs;
    if (wanted && StartWorker(fetch) != 0 && fetch->workers.empty()) {
        fetch->jobs.pop_back();
        fetch->queued -= 1;
        lock.unlock();
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    fetch->changed.notify_all();
    return 0;
}

int ParallelFetch_Settle(SyncState* run, const char* target)
{
    ParallelFetch* fetch = run->parallel;
    std::unique_lock<std::mutex> lock(fetch->mutex);
    fetch->changed.wait(lock, [fetch, target] { return fetch->stopped || !Conflicts(fetch, target); });
    return fetch->stopped ? -1 : 0;
}

int ParallelFetch_End(SyncState* run)
{
    ParallelFetch* fetch = run->parallel;
    {
        std::lock_guard<std::mutex> hold(fetch->mutex);
        fetch->closed = true;
        if (run->failure != 0) {
            fetch->stopped = true;
        }
        fetch->changed.notify_all();
    }
    for (auto& worker : fetch->workers) {
        worker->thread.join();
    }
    // The first failure: the walker's or a thread's, whichever reported first.
    if (run->failure != 0) {
        ReportLane_Claim(&fetch->walkerLane);
    }
    int failure = 0;
    ReportLane* failed = nullptr;
    for (auto& worker : fetch->workers) {
        ReportLane_Close(&worker->lane);
        if (fetch->sink.failed == &worker->lane) {
            failed = &worker->lane;
            failure = worker->failure;
        }
    }
    ReportLane_Close(&fetch->walkerLane);
    if (fetch->sink.failed == &fetch->walkerLane) {
        failed = &fetch->walkerLane;
        failure = run->failure;
    }
    if (failed != nullptr) {
        ReportLane_WriteFailure(failed);
    }
    run->reporter = fetch->target;
    run->list.reporter = fetch->target;
    run->http->reporter = fetch->target;
    run->bytesDone = fetch->bytesDone;
    run->filesDone = fetch->filesDone;
    for (auto& worker : fetch->workers) {
        if (!worker->buffer.empty()) {
            explicit_bzero(worker->buffer.data(), worker->buffer.size());
        }
    }
    run->parallel = nullptr;
    delete fetch;
    if (failure != 0) {
        // The failing thread removed its file; the directory is empty now that the others are done.
        PendingFile_Remove();
        run->failure = failure;
        if (run->reporter->fatal == 0) {
            run->reporter->fatal = failure;
        }
        return -1;
    }
    return 0;
}
