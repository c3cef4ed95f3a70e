// The parallel file hasher (see FileHasher.h). The workers take the next file from one shared
// counter, so a long file holds up one thread and never the others; each worker keeps its own block
// buffer (on the heap, for the length of the call) and digest context for all its files.
#include "updater/sign/FileHasher.h"

#include "updater/sign/Hex.h"
#include "updater/sign/Sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// What the workers share. With stopAtFailure no new file is started after one failed; otherwise
// every file is tried.
struct Job {
    const std::vector<std::string>* paths;
    const std::vector<int64_t>* sizes; // per file: the size it must have to be read; or null
    std::vector<FileDigest>* out;      // per file: its digest, or the errno of its failure
    int openFlags;
    bool stopAtFailure;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    // A job in the background (FileHasher_Start): which files are done, under lock.
    bool background = false;
    std::mutex lock;
    std::condition_variable finished;
    std::vector<char> done;
};

// One worker's tools, made once for all its files.
struct Worker {
    std::unique_ptr<unsigned char[]> block{new unsigned char[kFileHasherBlockSize]};
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker()
    {
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
    }
};

// Reads the file at path to its end into the worker's digest; with size >= 0 only a regular file of
// that size. Answers 0, an errno value or kFileHasherOtherFile.
int HashOne(Worker* w, const char* path, int openFlags, int64_t size, unsigned char* digest)
{
    if (w->md == nullptr || w->ctx == nullptr) {
        return ENOMEM;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC | openFlags);
    if (fd < 0) {
        return errno;
    }
    struct stat status;
    if (size >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != size)) {
        close(fd);
        return kFileHasherOtherFile;
    }
    // Read-ahead pays for a file of more than one block.
    if (size < 0 || size > static_cast<int64_t>(kFileHasherBlockSize)) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    int error = 0;
    if (EVP_DigestInit_ex(w->ctx, w->md, nullptr) != 1) {
        error = ENOMEM;
    }
    while (error == 0) {
        ssize_t got = read(fd, w->block.get(), kFileHasherBlockSize);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        if (EVP_DigestUpdate(w->ctx, w->block.get(), static_cast<size_t>(got)) != 1) {
            error = ENOMEM;
        }
    }
    close(fd);
    unsigned int digestSize = 0;
    if (error == 0 && (EVP_DigestFinal_ex(w->ctx, digest, &digestSize) != 1 || digestSize != kSha256Size)) {
        error = ENOMEM;
    }
    return error;
}

void Work(Job* job)
{
    Worker worker;
    for (;;) {
        if (job->stop.load(std::memory_order_relaxed)) {
            return;
        }
        size_t i = job->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job->paths->size()) {
            return;
        }
        FileDigest& out = (*job->out)[i];
        int64_t size = job->sizes != nullptr ? (*job->sizes)[i] : -1;
        out.error = HashOne(&worker, (*job->paths)[i].c_str(), job->openFlags, size, out.digest);
        if (job->background) {
            std::lock_guard<std::mutex> hold(job->lock);
            job->done[i] = 1;
            job->finished.notify_all();
        }
        if (out.error != 0 && job->stopAtFailure) {
            job->stop.store(true, std::memory_order_relaxed);
        }
    }
}

// Runs the job on up to threads threads, the calling thread one of them.
void RunJob(Job* job, int threads)
{
    if (threads < 1) {
        threads = FileHasher_DefaultThreads();
    }
    size_t count = static_cast<size_t>(threads);
    if (count > job->paths->size()) {
        count = job->paths->size();
    }
    // A thread that cannot be had leaves its share to the others.
    std::vector<std::thread> pool;
    for (size_t t = 1; t < count; ++t) {
        try {
            pool.emplace_back(Work, job);
        } catch (const std::system_error&) {
            break;
        }
    }
    Work(job);
    for (std::thread& thread : pool) {
        thread.join();
    }
}

} // namespace

int FileHasher_DefaultThreads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return CPU_COUNT(&set);
    }
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

int FileHasher_HashFiles(const std::vector<std::string>& paths, int threads, std::vector<std::string>* hex,
                         FileHashFailure* failure)
{
    std::vector<FileDigest> digests(paths.size(), FileDigest{0, {}});
    Job job;
    job.paths = &paths;
    job.sizes = nullptr;
    job.out = &digests;
    job.openFlags = 0;
    job.stopAtFailure = true;
    RunJob(&job, threads);
    hex->assign(paths.size(), std::string());
    char text[kSha256HexSize];
    for (size_t i = 0; i < paths.size(); ++i) {
        if (digests[i].error != 0) {
            failure->index = i;
            failure->error = digests[i].error;
            hex->clear();
            return -1;
        }
        Hex_Encode(digests[i].digest, kSha256Size, text);
        (*hex)[i].assign(text, kSha256HexSize - 1);
    }
    return 0;
}

void FileHasher_HashEach(const std::vector<std::string>& paths, int threads, bool noFollow,
                         const std::vector<int64_t>* sizes, std::vector<FileDigest>* digests)
{
    digests->assign(paths.size(), FileDigest{0, {}});
    Job job;
    job.paths = &paths;
    job.sizes = sizes;
    job.out = digests;
    job.openFlags = noFollow ? O_NOFOLLOW : 0;
    job.stopAtFailure = false;
    RunJob(&job, threads);
}

struct FileHashJob {
    std::vector<std::string> paths;
    std::vector<int64_t> sizes;
    std::vector<FileDigest> out;
    Job job;
    std::vector<std::thread> pool;
};

FileHashJob* FileHasher_Start(std::vector<std::string> paths, std::vector<int64_t> sizes, int threads,
                              bool noFollow)
{
    std::unique_ptr<FileHashJob> h(new (std::nothrow) FileHashJob);
    if (!h) {
        return nullptr;
    }
    try {
        h->paths = std::move(paths);
        h->sizes = std::move(sizes);
        h->out.assign(h->paths.size(), FileDigest{0, {}});
        h->job.done.assign(h->paths.size(), 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Job* job = &h->job;
    job->paths = &h->paths;
    job->sizes = h->sizes.empty() ? nullptr : &h->sizes;
    job->out = &h->out;
    job->openFlags = noFollow ? O_NOFOLLOW : 0;
    job->stopAtFailure = false;
    job->background = true;
    if (threads < 1) {
        threads = FileHasher_DefaultThreads();
    }
    size_t count = std::min(static_cast<size_t>(threads), h->paths.size());
    for (size_t t = 0; t < count; ++t) {
        try {
            h->pool.emplace_back(Work, job);
        } catch (const std::system_error&) {
            break;
        }
    }
    if (h->pool.empty()) {
        Work(job);
    }
    return h.release();
}

const FileDigest& FileHasher_Wait(FileHashJob* h, size_t i)
{
    std::unique_lock<std::mutex> hold(h->job.lock);
    h->job.finished.wait(hold, [h, i] { return h->job.done[i] != 0; });
    return h->out[i];
}

void FileHasher_Finish(FileHashJob* h)
{
    if (h == nullptr) {
        return;
    }
    h->job.stop.store(true, std::memory_order_relaxed);
    for (std::thread& thread : h->pool) {
        thread.join();
    }
    delete h;
}

std::string FileHasher_FailureText(const std::vector<std::string>& paths, const FileHashFailure& failure)
{
    std::string text = "Could not read ";
    text += failure.index < paths.size() ? paths[failure.index] : std::string("?");
    text += " (";
    text += strerror(failure.error);
    text += ")";
    return text;
}
