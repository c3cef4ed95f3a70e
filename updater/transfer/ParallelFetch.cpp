// The parallel working pass (see ParallelFetch.h). The walker queues jobs; a transfer thread is
// started whenever more jobs wait than threads are idle, up to its lanes (ParallelFetch_Lanes). The first
// thread's transfer fetches over the run's own HTTP record, so the connection that brought the list serves
// on; every other one gets a record of its own set up from the run's target as the pass began (after
// the redirect, so host, port, proxy and credentials are the run's) with a buffer and a connection of
// its own. The strings the records point at are only read. Every lane's record runs its streams on
// the pass's pool of connections (HTTPaccess_ConnPoolBegin): with h2 one connection carries the
// requests of many lanes, and a lane is a thread waiting for its stream.
//
// Locks: fetch->mutex guards the jobs and the threads' states; the sink's mutex guards the output
// streams and the shared counters. The sink's may be taken while fetch->mutex is held (a report
// while a thread is started), never the other way round.
#include "updater/transfer/ParallelFetch.h"

#include "updater/http/HTTPaccess.h"
#include "updater/platform/InstallBatch.h"
#include "updater/platform/PendingFile.h"
#include "updater/platform/Staging.h"
#include "updater/report/ReportLane.h"
#include "updater/transfer/Download.h"
#include "updater/transfer/ProgressDisplay.h"
#include "updater/transfer/RunOptions.h"
#include "updater/transfer/Transfer.h"
#include "updater/transfer/TransferProgress.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct Job {
    std::string reason;
    std::string uri;
    std::string localPath;
    std::string name;
    SyncListed listed;
    bool running;
    bool batched; // its file waits in the pass's batch: the job is done once the file is renamed
};

struct Worker {
    ParallelFetch* fetch;
    int index;
    Transfer transfer; // the thread's transfer object
    ReportLane lane;
    int failure; // the code of the thread's failure, 0 while there was none
    std::thread thread;
    HTTPaccess_ShedPolicy shed; // its record's: waits while other lanes are served (WaitForRoom)
    long shedProgress;          // the run's bytes done when its sheds began to go unanswered
    int unansweredSheds;        // sheds since then
    std::minstd_rand jitter;
    InstallBatch pending; // the file just fetched, on its way to the pass's batch
};

// A file waiting in the pass's batch: its job, busy until the rename, and the lines that tell of it.
struct Finished {
    std::list<Job>::iterator job;
    std::vector<ReportPiece> lines;
};

// A lane whose connection the server shed waits before it tries again, as long as the run goes on
// over the connections the server does serve: first about kShedFirstMs, twice as long after each
// further shed, never more than kShedLongestMs, each wait drawn from its second half so that the
// lanes do not come back all at once. Without progress of the run for kShedsWithoutProgress sheds
// (the server serves nobody), or with no other lane left, the sheds count as failed attempts.
constexpr int kShedFirstMs = 50;

// The connections whose streams a pass over h2 fills with lanes when -j asks for fewer.
constexpr int kParallelFetchStreamConnections = 2;
constexpr int kShedLongestMs = 2000;
constexpr int kShedsWithoutProgress = 10;

} // namespace

struct ParallelFetch {
    const RunOptions* options;
    Staging* staging;
    HTTPaccess* http;   // the run's record: the first thread's
    HTTPaccess target;  // the run's target as the pass began, without a connection: the other threads'
                        // records are made like it
    Reporter* reporter; // the run's reporter
    TransferProgress* progress; // the run's progress, counted under the sink's mutex during the pass
    HTTPaccess_ConnPool* pool;  // the connections the lanes share
    int lanes;                  // threads at most (ParallelFetch_Lanes)
    bool streams;               // the lanes' requests are streams of shared connections
    ReportSink sink;
    ReportLane walkerLane;

    std::mutex mutex;
    std::condition_variable changed;
    std::list<Job> jobs; // queued and running, in list order
    int queued;          // jobs not yet taken
    int idle;            // threads waiting for a job
    bool closed;         // the walk is over: no more jobs come
    bool stopped;        // a failure: no further job starts
    int running;         // threads started and not yet ended
    std::vector<std::unique_ptr<Worker>> workers;
    ProgressDisplay line; // the pass's progress line on a terminal (enabled 0: none)
    // Over plain HTTP/1.1 with -j: options->jobs connections that the lanes share in turn
    // (HTTPaccess.h), and what the run learns of the server over them; empty and null otherwise.
    HTTPaccess_PipelineServer* server;
    std::vector<HTTPaccess_Pipeline*> pipelines;
    // The lanes' finished files, waiting for one flush and their renames in the order they came
    // (batching: not with --atomic, whose staged version takes them). batchMutex guards the batch
    // and finished; commitMutex is held through a commit. Each is taken before fetch->mutex and the
    // sink's, never while either is held, and batchMutex before commitMutex; holds serialises every
    // lane's holds of its files (InstallBatch_InitShared).
    bool batching;
    std::mutex batchMutex;
    std::mutex commitMutex;
    std::mutex holds;
    InstallBatch batch;
    std::vector<Finished> finished;
    int walkerFailure; // the code of a commit's failure the walker reported, 0 while there was none
};

namespace {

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

// Whether a job writes target or a path above or below it; with running only, a job whose file
// waits in the batch does not count.
bool Conflicts(const ParallelFetch* fetch, const char* target, bool running)
{
    for (const Job& job : fetch->jobs) {
        if ((!running || !job.batched) && (Meet(job.name, target) || Meet(job.localPath, target))) {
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

// The run's bytes done so far.
long BytesDone(ParallelFetch* fetch)
{
    std::lock_guard<std::mutex> hold(fetch->sink.mutex);
    return fetch->progress->bytesDone;
}

// The lane's HTTPaccess_ShedPolicy.
bool WaitForRoom(void* context, int sheds)
{
    Worker* worker = static_cast<Worker*>(context);
    ParallelFetch* fetch = worker->fetch;
    {
        std::lock_guard<std::mutex> hold(fetch->mutex);
        if (fetch->stopped || fetch->running < 2) {
            return false;
        }
    }
    long done = BytesDone(fetch);
    if (sheds == 1 || done != worker->shedProgress) {
        worker->shedProgress = done;
        worker->unansweredSheds = 0;
    }
    worker->unansweredSheds += 1;
    if (worker->unansweredSheds > kShedsWithoutProgress) {
        return false;
    }
    int shift = sheds - 1 < 6 ? sheds - 1 : 6;
    int longest = kShedFirstMs << shift;
    longest = longest < kShedLongestMs ? longest : kShedLongestMs;
    std::uniform_int_distribution<int> draw(longest / 2, longest);
    std::this_thread::sleep_for(std::chrono::milliseconds(draw(worker->jitter)));
    return true;
}

// Commits the pass's batch, whose mutex batch holds and lets go once the files are taken out of it, so
// that the lanes go on handing theirs over to the next batch during the flush; the commits follow one
// another in the order their batches were taken (commitMutex), and one of an empty batch waits for the
// commit before it. A commit: one flush, the renames in the order the files came, then each renamed
// file's lines and the end of its job. A file that cannot be renamed has the failure reported through
// lane, the committing thread's, in place of its lines (unless that lane reported a failure before),
// and the files behind it are removed. Answers 0, or the failure's code.
int CommitBatch(ParallelFetch* fetch, ReportLane* lane, std::unique_lock<std::mutex>* batch)
{
    InstallBatch taken;
    InstallBatch_InitShared(&taken, &fetch->holds);
    taken.entries.swap(fetch->batch.entries);
    taken.bytes = fetch->batch.bytes;
    fetch->batch.bytes = 0;
    std::vector<Finished> finished;
    finished.swap(fetch->finished);
    std::lock_guard<std::mutex> order(fetch->commitMutex);
    batch->unlock();
    if (finished.empty()) {
        return 0;
    }
    int committed = InstallBatch_Commit(&taken);
    bool reached = false;
    for (const Finished& done : finished) {
        reached = reached || (committed != StagingOk && done.job->localPath == taken.failed);
        if (!reached) {
            ReportSink_Write(&fetch->sink, done.lines);
        }
    }
    int failure = 0;
    if (committed != StagingOk && lane->reporter.fatal == 0) {
        if (committed == StagingNoMemory) {
            Report_Write(&lane->reporter, ReportNoMemory);
        } else {
            Report_Write(&lane->reporter, ReportFileOpen, {taken.failed.c_str(), nullptr});
        }
        failure = lane->reporter.fatal != 0 ? lane->reporter.fatal : ReportFileOpen;
    }
    {
        std::lock_guard<std::mutex> hold(fetch->mutex);
        for (const Finished& done : finished) {
            fetch->jobs.erase(done.job);
        }
        if (committed != StagingOk) {
            fetch->stopped = true;
        }
        fetch->changed.notify_all();
    }
    return failure;
}

// Transfer::batched of a lane: the lines it writes of its file from now on (a whole piece, or with
// -a the lines after the file's data is complete) wait for the file's rename.
void GatherLines(void* context)
{
    ReportLane_Gather(static_cast<ReportLane*>(context));
}

// What became of a lane's finished file (HandOver).
enum HandedOver { InstalledAlone = 0, AloneFailed = -1, Batched = 1, BatchFailed = 2 };

// Hands the lane's finished file and its lines to the pass's batch, which then ends the job, and
// commits the batch when it is full (in files, bytes, or the holds the lanes may still need) or when
// nothing else of the pass runs that could join it. Without memory for that the file is installed on
// its own. BatchFailed: the commit failed, reported through the lane (worker->failure set).
HandedOver HandOver(Worker* worker, std::list<Job>::iterator job)
{
    ParallelFetch* fetch = worker->fetch;
    std::unique_lock<std::mutex> batch(fetch->batchMutex);
    bool joined = false;
    try {
        fetch->finished.reserve(fetch->finished.size() + 1);
        joined = InstallBatch_Join(&fetch->batch, &worker->pending) == StagingOk;
    } catch (const std::bad_alloc&) {
    }
    if (!joined) {
        batch.unlock();
        std::vector<ReportPiece> lines = ReportLane_Take(&worker->lane);
        if (InstallBatch_Commit(&worker->pending) == StagingOk) {
            ReportSink_Write(&fetch->sink, lines);
            return InstalledAlone;
        }
        Transfer_Fail(&worker->transfer, ReportFileOpen, worker->pending.failed.c_str(), nullptr);
        return AloneFailed;
    }
    fetch->finished.push_back(Finished{job, ReportLane_Take(&worker->lane)});
    bool quiet = true;
    {
        std::lock_guard<std::mutex> hold(fetch->mutex);
        job->batched = true;
        for (const Job& other : fetch->jobs) {
            quiet = quiet && other.batched;
        }
        quiet = quiet && fetch->queued == 0;
        fetch->changed.notify_all();
    }
    // Every lane may hold a file on its way here, the saved list holds one, and the batch before
    // this one may still be committed.
    size_t holdsLeft = static_cast<size_t>(kPendingFileHolds - 1 - fetch->lanes) / 2;
    if (!quiet && !InstallBatch_Full(&fetch->batch) && fetch->batch.entries.size() < holdsLeft) {
        return Batched;
    }
    worker->failure = CommitBatch(fetch, &worker->lane, &batch);
    return worker->failure == 0 ? Batched : BatchFailed;
}

void RunWorker(Worker* worker)
{
    ParallelFetch* fetch = worker->fetch;
    // A thread without a slot of its own could leave a file behind on the way out: it fails at once,
    // as one without memory, and not through Transfer_Fail, which would remove the file of the slot
    // it would be using, another thread's.
    if (PendingFile_BindSlot() != 0) {
        Report_Write(worker->transfer.reporter, ReportNoMemory);
        ReportLane_Claim(&worker->lane);
        worker->failure = ReportNoMemory;
        worker->transfer.http->shed = nullptr;
        Transfer_Free(&worker->transfer);
        std::lock_guard<std::mutex> hold(fetch->mutex);
        fetch->running -= 1;
        fetch->stopped = true;
        fetch->changed.notify_all();
        return;
    }
    std::list<Job>::iterator job;
    while (TakeJob(fetch, &job)) {
        int result = Transfer_Download(&worker->transfer, job->reason.c_str(), job->uri.c_str(),
                                       job->localPath.c_str(), job->name.c_str(), &job->listed);
        // Its file waits for the batch's flush and rename, unless it is installed already (no hold left).
        if (result == 0 && !worker->pending.entries.empty()) {
            HandedOver handed = HandOver(worker, job);
            if (handed == Batched) {
                continue;
            }
            if (handed == BatchFailed) {
                break;
            }
            result = handed;
        }
        if (result == 0) {
            ReportLane_Commit(&worker->lane);
        } else {
            ReportLane_Claim(&worker->lane);
            worker->failure = worker->transfer.failure != 0 ? worker->transfer.failure : ReportNoMemory;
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
    {
        std::lock_guard<std::mutex> hold(fetch->mutex);
        fetch->running -= 1;
    }
    HTTPaccess_PipelineDetach(worker->transfer.http);
    worker->transfer.http->shed = nullptr;
    Transfer_Free(&worker->transfer);
    PendingFile_UnbindSlot();
}

// The pass's one progress line, drawn under the sink's mutex from every count of the transfers
// (TransferProgress::counted) and taken off and drawn again around every hand-over of report lines
// (ReportSink::aroundWrite), so that it always stands below the lines written.
void Counted(void* context, const TransferProgress* progress)
{
    ProgressDisplay* line = static_cast<ProgressDisplay*>(context);
    ProgressDisplay_Files(line, progress->filesDone, progress->filesTotal);
    ProgressDisplay_Update(line, progress->bytesDone);
}

void AroundWrite(void* context, bool before)
{
    ProgressDisplay* line = static_cast<ProgressDisplay*>(context);
    if (before) {
        ProgressDisplay_Erase(line);
    } else {
        ProgressDisplay_Redraw(line);
    }
}

// Sets up the progress line when the run's output wants one and the totals were counted.
void BeginLine(ParallelFetch* fetch)
{
    TransferProgress* progress = fetch->progress;
    fetch->line.enabled = 0;
    if (!ParallelFetch_ShowsProgress(fetch->options, fetch->reporter) || progress->filesTotal <= 0) {
        return;
    }
    ProgressDisplay_Begin(&fetch->line, fetch->reporter->out, 1, progress->bytesTotal, std::string(),
                          nullptr);
    ProgressDisplay_Files(&fetch->line, progress->filesDone, progress->filesTotal);
    progress->counted = Counted;
    progress->countedContext = &fetch->line;
    fetch->sink.aroundWrite = AroundWrite;
    fetch->sink.aroundContext = &fetch->line;
}

// Takes the progress line away for good once the transfers are done.
void EndLine(ParallelFetch* fetch)
{
    std::lock_guard<std::mutex> hold(fetch->sink.mutex);
    ProgressDisplay_Erase(&fetch->line);
    fetch->line.enabled = 0;
    fetch->progress->counted = nullptr;
    fetch->progress->countedContext = nullptr;
    fetch->sink.aroundWrite = nullptr;
}

// Starts one more thread (fetch->mutex held). Answers 0, or -1 when it could not be had.
int StartWorker(ParallelFetch* fetch)
{
    std::unique_ptr<Worker> worker(new (std::nothrow) Worker());
    if (worker == nullptr) {
        return -1;
    }
    worker->fetch = fetch;
    worker->index = static_cast<int>(fetch->workers.size());
    if (ReportLane_Open(&worker->lane, &fetch->sink, !fetch->reporter->statusLines) != 0) {
        return -1;
    }
    Reporter* lane = &worker->lane.reporter;
    InstallBatch_InitShared(&worker->pending, &fetch->holds);
    if (!fetch->pipelines.empty()) {
        if (Transfer_InitOwn(&worker->transfer, fetch->options, fetch->staging, &fetch->target, lane,
                             fetch->progress) != 0) {
            ReportLane_Close(&worker->lane);
            return -1;
        }
        // Lanes in turn on the connections, so that the first requests open them all.
        HTTPaccess_Pipeline* shared = fetch->pipelines[worker->index % fetch->pipelines.size()];
        HTTPaccess_PipelineAttach(worker->transfer.http, shared);
        worker->transfer.bodyBlock.reset();
        worker->transfer.http->conn.bodyBlock = HTTPaccess_PipelineBodyBlock(shared);
    } else if (worker->index == 0) {
        Transfer_Init(&worker->transfer, fetch->options, fetch->staging, fetch->http, lane, fetch->progress);
        fetch->http->reporter = lane;
    } else if (Transfer_InitOwn(&worker->transfer, fetch->options, fetch->staging, &fetch->target, lane,
                                fetch->progress) != 0) {
        ReportLane_Close(&worker->lane);
        return -1;
    } else {
        HTTPaccess_ConnPoolJoin(worker->transfer.http, fetch->pool);
        // A stream's body is handed over from the connection's buffers, never received into the block.
        if (fetch->streams) {
            Transfer_DropBlock(&worker->transfer);
        }
    }
    if (fetch->batching) {
        worker->transfer.batch = &worker->pending;
        worker->transfer.batched = GatherLines;
        worker->transfer.batchedContext = &worker->lane;
    }
    worker->shed = {WaitForRoom, worker.get()};
    worker->jitter.seed(static_cast<unsigned>(worker->index) * 7919u +
                        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    worker->transfer.http->shed = &worker->shed;
    fetch->running += 1;
    try {
        worker->thread = std::thread(RunWorker, worker.get());
    } catch (const std::system_error&) {
        fetch->running -= 1;
        worker->transfer.http->shed = nullptr;
        if (worker->index == 0 && fetch->pipelines.empty()) {
            fetch->http->reporter = fetch->reporter;
        }
        ReportLane_Close(&worker->lane);
        return -1;
    }
    fetch->workers.push_back(std::move(worker));
    return 0;
}

// The connections the lanes share (HTTPaccess.h), options->jobs of them, and as many lanes as their
// requests in flight. Answers 0, or -1 when no memory is left for them.
int SharedConnections(ParallelFetch* fetch)
{
    int connections = fetch->options->jobs;
    fetch->server = HTTPaccess_PipelineServerNew(kHTTPaccessPipelineDepth);
    if (fetch->server == nullptr) {
        return -1;
    }
    try {
        for (int i = 0; i < connections; ++i) {
            HTTPaccess_Pipeline* shared = HTTPaccess_PipelineNew(fetch->server, &fetch->target);
            if (shared == nullptr) {
                return -1;
            }
            fetch->pipelines.push_back(shared);
        }
        // The connection that brought the list serves on as the first.
        HTTPaccess_PipelineAdopt(fetch->pipelines[0], fetch->http);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

// The shared connections, closed, and what the run learnt of the server over them.
void FreeShared(ParallelFetch* fetch)
{
    for (HTTPaccess_Pipeline* shared : fetch->pipelines) {
        HTTPaccess_PipelineFree(shared);
    }
    fetch->pipelines.clear();
    HTTPaccess_PipelineServerFree(fetch->server);
    fetch->server = nullptr;
}

// Whether the pass's lanes share its connections in turn, with requests sent ahead: -j over plain
// HTTP/1.1 unless --no-pipelining.
bool Pipelines(const RunOptions* options, const HTTPaccess* http)
{
    return options->jobs > 1 && !options->noPipelining && HTTPaccess_PipelineSuits(http);
}

} // namespace

int ParallelFetch_Lanes(const RunOptions* options, HTTPaccess* http)
{
    int jobs = options->jobs > 1 ? options->jobs : 1;
    if (Pipelines(options, http)) {
        int lanes = jobs * kHTTPaccessPipelineDepth;
        return lanes < kParallelFetchMaxLanes ? lanes : kParallelFetchMaxLanes;
    }
    int carried = HTTPaccess_ConnCapacity(http);
    carried = carried < kHTTPaccessMaxStreams ? carried : kHTTPaccessMaxStreams;
    // Streams of kParallelFetchStreamConnections connections: a lane spends part of each file on the
    // disk, and meanwhile the other lanes' requests keep the connections busy.
    carried = carried > 1 ? carried * kParallelFetchStreamConnections : carried;
    return carried > jobs ? carried : jobs;
}

ParallelFetch* ParallelFetch_Begin(const RunOptions* options, Staging* staging, HTTPaccess* http,
                                   Reporter* reporter, TransferProgress* progress)
{
    ParallelFetch* fetch = new (std::nothrow) ParallelFetch();
    if (fetch == nullptr) {
        return nullptr;
    }
    fetch->lanes = ParallelFetch_Lanes(options, http);
    fetch->streams = HTTPaccess_ConnCapacity(http) > 1;
    fetch->pool = HTTPaccess_ConnPoolBegin(http);
    if (fetch->pool == nullptr) {
        delete fetch;
        return nullptr;
    }
    HTTPaccess_ConnPoolSetLanes(fetch->pool, fetch->lanes);
    fetch->options = options;
    fetch->staging = staging;
    fetch->http = http;
    fetch->reporter = reporter;
    fetch->progress = progress;
    fetch->batching = staging != nullptr && staging->atomicBatch == nullptr;
    InstallBatch_InitShared(&fetch->batch, &fetch->holds);
    fetch->walkerFailure = 0;
    ReportSink_Init(&fetch->sink, reporter);
    if (ReportLane_Open(&fetch->walkerLane, &fetch->sink, 0) != 0) {
        HTTPaccess_ConnPoolEnd(http, fetch->pool);
        delete fetch;
        return nullptr;
    }
    HTTPaccess_InitLike(&fetch->target, http, nullptr, http->conn.bufSize);
    // Without memory for the shared connections, each lane has a connection of its own.
    if (Pipelines(options, http) && SharedConnections(fetch) != 0) {
        FreeShared(fetch);
        fetch->lanes = options->jobs;
        HTTPaccess_ConnPoolSetLanes(fetch->pool, fetch->lanes);
    }
    progress->lock = &fetch->sink.mutex;
    BeginLine(fetch);
    // Before any thread makes a file in it.
    Staging_Sweep(staging);
    return fetch;
}

bool ParallelFetch_ShowsProgress(const RunOptions* options, const Reporter* reporter)
{
    return options->jobs > 1 && ProgressDisplay_Wanted(reporter) != 0;
}

Reporter* ParallelFetch_Walker(ParallelFetch* fetch)
{
    return &fetch->walkerLane.reporter;
}

int ParallelFetch_Add(ParallelFetch* fetch, const char* reason, const char* uri, const char* localPath,
                      const char* name, const SyncListed* listed)
{
    int jobs = fetch->lanes;
    std::unique_lock<std::mutex> lock(fetch->mutex);
    fetch->changed.wait(lock, [fetch, jobs] { return fetch->stopped || fetch->queued < jobs; });
    if (fetch->stopped) {
        return kParallelFetchStopped;
    }
    try {
        fetch->jobs.push_back(Job{reason, uri, localPath, name, *listed, false, false});
    } catch (const std::bad_alloc&) {
        return kParallelFetchNoMemory;
    }
    fetch->queued += 1;
    bool wanted = fetch->queued > fetch->idle && static_cast<int>(fetch->workers.size()) < jobs;
    if (wanted && StartWorker(fetch) != 0 && fetch->workers.empty()) {
        fetch->jobs.pop_back();
        fetch->queued -= 1;
        return kParallelFetchNoMemory;
    }
    fetch->changed.notify_all();
    return 0;
}

int ParallelFetch_Settle(ParallelFetch* fetch, const char* target)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(fetch->mutex);
            fetch->changed.wait(
                lock, [fetch, target] { return fetch->stopped || !Conflicts(fetch, target, true); });
            if (fetch->stopped) {
                return kParallelFetchStopped;
            }
            if (!Conflicts(fetch, target, false)) {
                return 0;
            }
        }
        // Only files waiting in the batch, or in a commit under way, are in the way: the walker
        // commits the batch (or waits for that commit).
        std::unique_lock<std::mutex> batch(fetch->batchMutex);
        int failure = CommitBatch(fetch, &fetch->walkerLane, &batch);
        if (failure != 0 && fetch->walkerFailure == 0) {
            fetch->walkerFailure = failure;
        }
    }
}

int ParallelFetch_End(ParallelFetch* fetch, int walkerFailure)
{
    {
        std::lock_guard<std::mutex> hold(fetch->mutex);
        fetch->closed = true;
        if (walkerFailure != 0) {
            fetch->stopped = true;
        }
        fetch->changed.notify_all();
    }
    for (auto& worker : fetch->workers) {
        worker->thread.join();
    }
    // The files still waiting go in place, after a failure too: they are whole.
    {
        std::unique_lock<std::mutex> batch(fetch->batchMutex);
        int failure = CommitBatch(fetch, &fetch->walkerLane, &batch);
        if (failure != 0 && fetch->walkerFailure == 0) {
            fetch->walkerFailure = failure;
        }
    }
    walkerFailure = walkerFailure != 0 ? walkerFailure : fetch->walkerFailure;
    EndLine(fetch);
    // The first failure: the walker's or a thread's, whichever reported first.
    if (walkerFailure != 0) {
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
        failure = walkerFailure;
    }
    if (failed != nullptr) {
        ReportLane_WriteFailure(failed);
    }
    FreeShared(fetch);
    Reporter* reporter = fetch->reporter;
    fetch->http->reporter = reporter;
    fetch->progress->lock = nullptr;
    HTTPaccess_ConnPoolEnd(fetch->http, fetch->pool);
    delete fetch;
    if (failure != 0) {
        // The failing thread removed its file; the directory is empty now that the others are done.
        PendingFile_Remove();
        if (reporter->fatal == 0) {
            reporter->fatal = failure;
        }
    }
    return failure;
}
