// The kept bytes of interrupted downloads (see Partial.h). The description is a few lines of text:
//     pakfetch partial 1
//     size <listed size>
//     time <listed time>
//     validator <ETag or Last-Modified of the answer the bytes came from>
//     name <the entry's name>
// written when an answer's body starts, and read back with every field bounded and compared.
#include "updater/sync/Partial.h"

#include "updater/platform/PartialFile.h"
#include "updater/platform/PendingFile.h"
#include "updater/report/Report.h"
#include "updater/sign/HashPipeline.h"
#include "updater/sign/Hex.h"
#include "updater/sign/Sha256.h"
#include "updater/sync/CheckEntry.h"
#include "updater/sync/SyncState.h"
#include "updater/sync/SyncTemp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char kMagic[] = "pakfetch partial 1";

// Room for a path of a temporary file of localPath (SyncTemp_Create), as Download.cpp allows it.
constexpr size_t kTempNameExtra = 32;

// A directory that a finishing run removes between its making and the open here: tried again.
constexpr int kOpenTries = 4;

// The bytes of the description besides the name and the validator: its words and two numbers.
constexpr size_t kMetaFixedRoom = 160;

// Numbers in the description: at most this many digits (no overflow of an int64_t).
constexpr int kMaxDigits = 18;

// A block of kept bytes read back for the digest.
constexpr size_t kHashBlock = 256 * 1024;

// Entries smaller than this are not kept when they break off: they arrive in a round trip or two,
// and a kept file with its description costs more file operations than fetching them again (with
// many small files the bookkeeping showed in the wall time of -j over a slow link).
constexpr int64_t kKeepMinimum = 32 * 1024;

// The kept file's name: the digest of the entry's name, listed size and time, so that an entry
// whose size or time changed in the list never finds the bytes of its old version.
std::string PartialName(const char* name, const SyncListed* listed)
{
    char numbers[48];
    snprintf(numbers, sizeof numbers, "%ld %lld", listed->size, static_cast<long long>(listed->time));
    std::string key = std::string(numbers) + '\n' + name;
    unsigned char digest[kSha256Size];
    if (Sha256_Digest(key.data(), key.size(), digest) != 0) {
        return std::string();
    }
    char hex[kSha256HexSize];
    Hex_Encode(digest, kSha256Size, hex);
    return std::string("part-") + hex;
}

// Reads the line "<word> <value>\n" at *p: answers the value [*value, *valueEnd) and moves *p behind
// the line, or answers false.
bool TakeLine(const char** p, const char* end, const char* word, const char** value, const char** valueEnd)
{
    size_t size = strlen(word);
    if (static_cast<size_t>(end - *p) <= size || memcmp(*p, word, size) != 0 || (*p)[size] != ' ') {
        return false;
    }
    const char* start = *p + size + 1;
    const char* lf = static_cast<const char*>(memchr(start, '\n', static_cast<size_t>(end - start)));
    if (lf == nullptr) {
        return false;
    }
    *value = start;
    *valueEnd = lf;
    *p = lf + 1;
    return true;
}

// A decimal number of at most kMaxDigits digits, with a '-' in front when negative is allowed.
bool ParseNumber(const char* value, const char* end, bool negative, int64_t* number)
{
    bool minus = negative && value < end && *value == '-';
    const char* p = value + (minus ? 1 : 0);
    if (p == end || end - p > kMaxDigits) {
        return false;
    }
    int64_t result = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        result = result * 10 + (*p - '0');
    }
    *number = minus ? -result : result;
    return true;
}

// Reads the description back: true (and the validator) when it is whole and names this entry.
bool ReadMeta(Partial* partial)
{
    size_t nameLength = strlen(partial->name);
    size_t size = kMetaFixedRoom + kHTTPaccessValidatorSize + nameLength;
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr) {
        return false;
    }
    long length = PartialFile_ReadSmall(partial->metaPath.c_str(), text, size);
    bool good = length > 0;
    const char* p = text;
    const char* end = text + (good ? length : 0);
    const char* value = nullptr;
    const char* valueEnd = nullptr;
    size_t magic = sizeof kMagic - 1;
    good = good && static_cast<size_t>(length) > magic && memcmp(text, kMagic, magic) == 0 &&
           text[magic] == '\n';
    p += good ? magic + 1 : 0;
    int64_t number = 0;
    good = good && TakeLine(&p, end, "size", &value, &valueEnd) &&
           ParseNumber(value, valueEnd, false, &number) && number == partial->listed->size;
    good = good && TakeLine(&p, end, "time", &value, &valueEnd) &&
           ParseNumber(value, valueEnd, true, &number) && number == partial->listed->time;
    good = good && TakeLine(&p, end, "validator", &value, &valueEnd) &&
           HTTPaccess_IsUsableValidator(value, valueEnd);
    if (good) {
        memcpy(partial->validator, value, static_cast<size_t>(valueEnd - value));
        partial->validator[valueEnd - value] = '\0';
    }
    // The name line is the last one, up to the description's last byte.
    good = good && TakeLine(&p, end, "name", &value, &valueEnd) && p == end &&
           static_cast<size_t>(valueEnd - value) == nameLength &&
           memcmp(value, partial->name, nameLength) == 0;
    free(text);
    if (!good) {
        partial->validator[0] = '\0';
    }
    return good;
}

bool WriteMeta(const Partial* partial, const char* validator)
{
    char numbers[96];
    snprintf(numbers, sizeof numbers, "%s\nsize %ld\ntime %lld\nvalidator ", kMagic, partial->listed->size,
             static_cast<long long>(partial->listed->time));
    std::string text = std::string(numbers) + validator + "\nname " + partial->name + "\n";
    return PartialFile_WriteSmall(partial->metaPath.c_str(), text.data(), text.size()) == 0;
}

// The bytes are no longer those of a known answer: the file is pending again (a failure or a signal
// removes it), and its description goes.
void Forget(Partial* partial)
{
    PartialFile_Remove(partial->metaPath.c_str());
    partial->resumable = false;
    partial->validator[0] = '\0';
    PendingFile_Set(partial->path.c_str());
}

int OpenKept(SyncState* run, const char* path)
{
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < kOpenTries; ++tries) {
        if (SyncTemp_MakeDir(run) != 0) {
            return -1;
        }
        fd = PartialFile_Open(path);
        if (fd < 0 && errno != ENOENT) {
            return -1;
        }
    }
    return fd;
}

} // namespace

int Partial_Begin(Partial* partial, SyncState* run, const char* name, const SyncListed* listed)
{
    partial->run = run;
    partial->name = name;
    partial->listed = listed;
    partial->used = false;
    partial->resumable = false;
    partial->validator[0] = '\0';
    partial->kept = 0;
    SyncTemp_Sweep(run);
    if (listed->size < kKeepMinimum) {
        return 0;
    }
    try {
        std::string file = PartialName(name, listed);
        if (file.empty()) {
            return 0;
        }
        partial->path = std::string(run->tempDir) + file;
        partial->metaPath = partial->path + kPartialMetaSuffix;
    } catch (const std::bad_alloc&) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    int fd = OpenKept(run, partial->path.c_str());
    if (fd < 0) {
        return run->failure != 0 ? -1 : 0;
    }
    // Held by another run: this one uses temporary files of its own.
    if (SyncTemp_Hold(run, fd) != 0) {
        PartialFile_Close(fd);
        return 0;
    }
    partial->used = true;
    int64_t length = PartialFile_Length(fd);
    partial->resumable = length >= 0 && length <= listed->size && ReadMeta(partial);
    if (!partial->resumable) {
        PartialFile_CutTo(fd, 0);
        Forget(partial);
    }
    PartialFile_Close(fd);
    return 0;
}

size_t Partial_PathSize(const Partial* partial, const char* localPath)
{
    size_t own = strlen(localPath) + kTempNameExtra;
    size_t kept = partial->path.size() + 1;
    return own > kept ? own : kept;
}

int Partial_OpenAttempt(Partial* partial, HTTPaccess_Request* request, char* tempPath, size_t size)
{
    partial->kept = 0;
    if (!partial->used) {
        return SyncTemp_Create(partial->run, tempPath, size);
    }
    if (partial->path.size() >= size) {
        return -1;
    }
    memcpy(tempPath, partial->path.c_str(), partial->path.size() + 1);
    int fd = PartialFile_Open(partial->path.c_str());
    if (fd < 0) {
        return -1;
    }
    int64_t length = PartialFile_Length(fd);
    // Only a part of the file is worth asking the rest for; a whole one (a run ended before its
    // rename) is fetched again like anything else that cannot be told good.
    bool resume = partial->resumable && length > 0 && length < partial->listed->size;
    if (PartialFile_CutTo(fd, resume ? length : 0) != 0) {
        PartialFile_Close(fd);
        return -1;
    }
    if (resume) {
        partial->kept = length;
        request->rangeFrom = length;
        request->ifRange = partial->validator;
    }
    return fd;
}

int Partial_HashKept(const Partial* partial, int fd, HashPipeline* hash)
{
    if (partial->kept == 0) {
        return 0;
    }
    char* block = static_cast<char*>(malloc(kHashBlock));
    if (block == nullptr) {
        return -1;
    }
    int result = 0;
    for (int64_t done = 0; result == 0 && done < partial->kept;) {
        int64_t rest = partial->kept - done;
        size_t wanted = rest < static_cast<int64_t>(kHashBlock) ? static_cast<size_t>(rest) : kHashBlock;
        long got = PartialFile_ReadAt(fd, done, block, wanted);
        if (got != static_cast<long>(wanted) || HashPipeline_Feed(hash, block, wanted) != 0) {
            result = -1;
        }
        done += static_cast<int64_t>(wanted);
    }
    free(block);
    return result;
}

int Partial_BodyStarts(Partial* partial, const HTTPaccess_Response* response, int fd)
{
    if (!partial->used || response->rangeAnswer == HTTPaccess_RangeGranted) {
        return 0;
    }
    int restarted = 0;
    if (partial->kept > 0) {
        if (PartialFile_CutTo(fd, 0) != 0) {
            return -1;
        }
        partial->kept = 0;
        restarted = 1;
    }
    // The bytes that follow are those of this answer: its validator is the one a later range names.
    if (response->validator[0] != '\0' && WriteMeta(partial, response->validator)) {
        memcpy(partial->validator, response->validator, sizeof partial->validator);
        partial->resumable = true;
        PendingFile_Clear();
    } else {
        Forget(partial);
    }
    return restarted;
}

void Partial_AttemptEnds(Partial* partial, HTTPaccess_Request* request, bool keep, bool again)
{
    request->rangeFrom = 0;
    request->ifRange = nullptr;
    if (!partial->used) {
        if (again) {
            SyncTemp_Drop(partial->run);
        }
        return;
    }
    if (!keep) {
        int fd = PartialFile_Open(partial->path.c_str());
        if (fd >= 0) {
            PartialFile_CutTo(fd, 0);
            PartialFile_Close(fd);
        }
        Forget(partial);
    }
}

void Partial_Installed(Partial* partial)
{
    if (partial->used) {
        PartialFile_Remove(partial->metaPath.c_str());
    }
}

void Partial_Sweep(SyncState* run)
{
    if (run->tempDir != nullptr) {
        PartialFile_Sweep(run->tempDir);
    }
}
