// The kept bytes of interrupted downloads (see Partial.h). The description is a few lines of text:
//     pakfetch partial 1
//     size <listed size>
//     time <listed time>
//     validator <ETag or Last-Modified of the answer the bytes came from>
//     name <the entry's name>
//     state <length, 18 digits> <the digest's eight words, 64 hex digits> <check, 64 hex digits>
// written when an answer's body starts, and read back with every field bounded and compared. The
// state line has one length whatever it holds, so it is overwritten in place as the bytes arrive
// (a length of 0 holds no state); its check is the digest of the description in front of it and
// of the line's own length and words, so a line that a power cut left half written, or that belongs
// to another description, is not taken up. A description without the line (an older run's) is read
// as one without a state.
#include "updater/transfer/Partial.h"

#include "updater/platform/StagedFile.h"
#include "updater/platform/Staging.h"
#include "updater/report/Report.h"
#include "updater/sign/HashPipeline.h"
#include "updater/sign/Hex.h"
#include "updater/sign/Sha256.h"
#include "updater/transfer/SyncListed.h"
#include "updater/transfer/Transfer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char kMagic[] = "pakfetch partial 1";

// The bytes of the description besides the name and the validator: its words and two numbers.
constexpr size_t kMetaFixedRoom = 160;

// Numbers in the description: at most this many digits (no overflow of an int64_t).
constexpr int kMaxDigits = 18;

// A block of kept bytes read back for the digest.
constexpr size_t kHashBlock = 256 * 1024;

// The digest's state is written down every this many bytes: a resumed download reads back at most
// this much of what it kept (a multiple of SHA-256's block).
constexpr int64_t kStateInterval = 8 * 1024 * 1024;

// The state line: "state ", 18 digits, ' ', 64 hex digits, ' ', 64 hex digits, '\n'.
const char kStateWord[] = "state ";
constexpr size_t kStateWordLength = sizeof kStateWord - 1;
constexpr int kStateDigits = 18;
constexpr size_t kStateSigned = kStateWordLength + kStateDigits + 1 + 2 * kSha256Size;
constexpr size_t kStateLineLength = kStateSigned + 1 + 2 * kSha256Size + 1;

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

// The state line for state after the description's first text bytes: the length and words, then
// the check over text and them.
bool StateLine(const std::string& text, const Sha256State& state, char* line)
{
    unsigned char words[kSha256Size];
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b) {
            words[4 * i + b] = static_cast<unsigned char>(state.words[i] >> (24 - 8 * b));
        }
    }
    char hex[kSha256HexSize];
    Hex_Encode(words, kSha256Size, hex);
    snprintf(line, kStateSigned + 1, "%s%0*lld %s", kStateWord, kStateDigits,
             static_cast<long long>(state.length), hex);
    std::string signedPart = text + std::string(line, kStateSigned);
    unsigned char check[kSha256Size];
    if (Sha256_Digest(signedPart.data(), signedPart.size(), check) != 0) {
        return false;
    }
    line[kStateSigned] = ' ';
    Hex_Encode(check, kSha256Size, line + kStateSigned + 1);
    line[kStateLineLength - 1] = '\n';
    return true;
}

// Reads the state line [line, end) that follows the description's first text bytes: true and the
// state when it is whole and its check holds.
bool ReadStateLine(const std::string& text, const char* line, const char* end, Sha256State* state)
{
    if (static_cast<size_t>(end - line) != kStateLineLength ||
        memcmp(line, kStateWord, kStateWordLength) != 0) {
        return false;
    }
    int64_t length = 0;
    const char* digits = line + kStateWordLength;
    if (!ParseNumber(digits, digits + kStateDigits, false, &length) || length % kSha256BlockSize != 0) {
        return false;
    }
    unsigned char words[kSha256Size];
    if (Hex_Decode(digits + kStateDigits + 1, 2 * kSha256Size, words, kSha256Size) != 0) {
        return false;
    }
    Sha256State read;
    read.length = length;
    for (int i = 0; i < 8; ++i) {
        read.words[i] = static_cast<uint32_t>(words[4 * i]) << 24 |
                        static_cast<uint32_t>(words[4 * i + 1]) << 16 |
                        static_cast<uint32_t>(words[4 * i + 2]) << 8 | words[4 * i + 3];
    }
    char expected[kStateLineLength];
    if (!StateLine(text, read, expected) || memcmp(expected, line, kStateLineLength) != 0) {
        return false;
    }
    *state = read;
    return true;
}

// Reads the description back: true (and the validator) when it is whole and names this entry.
bool ReadMeta(Partial* partial)
{
    size_t nameLength = strlen(partial->name);
    size_t size = kMetaFixedRoom + kStateLineLength + kHTTPaccessValidatorSize + nameLength;
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr) {
        return false;
    }
    long length = StagedFile_ReadDescription(&partial->file, text, size);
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
    // The name line is the last one, up to the description's last byte, or the state line follows.
    good = good && TakeLine(&p, end, "name", &value, &valueEnd) &&
           static_cast<size_t>(valueEnd - value) == nameLength &&
           memcmp(value, partial->name, nameLength) == 0;
    partial->hasState = false;
    partial->stateLineAt = -1;
    if (good && p != end) {
        good = static_cast<size_t>(end - p) == kStateLineLength && end[-1] == '\n';
        try {
            std::string front(text, static_cast<size_t>(p - text));
            Sha256State state;
            partial->stateLineAt = good ? p - text : -1;
            if (good && ReadStateLine(front, p, end, &state) && state.length > 0) {
                partial->state = state;
                partial->hasState = true;
            }
        } catch (const std::bad_alloc&) {
            partial->stateLineAt = -1;
        }
    }
    free(text);
    if (!good) {
        partial->validator[0] = '\0';
    }
    return good;
}

// The description in front of its state line, for validator.
std::string MetaText(const Partial* partial, const char* validator)
{
    char numbers[96];
    snprintf(numbers, sizeof numbers, "%s\nsize %ld\ntime %lld\nvalidator ", kMagic, partial->listed->size,
             static_cast<long long>(partial->listed->time));
    return std::string(numbers) + validator + "\nname " + partial->name + "\n";
}

// Writes the description for validator with a state line that holds no state yet.
bool WriteMeta(Partial* partial, const char* validator)
{
    std::string text;
    try {
        text = MetaText(partial, validator);
        Sha256State none{};
        char line[kStateLineLength];
        if (!StateLine(text, none, line)) {
            return false;
        }
        partial->stateLineAt = static_cast<int64_t>(text.size());
        partial->hasState = false;
        text.append(line, kStateLineLength);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return StagedFile_WriteDescription(&partial->file, text.data(), text.size()) == 0;
}

// Overwrites the description's state line with state. Answers true when it is on the disk.
bool WriteState(Partial* partial, const Sha256State& state)
{
    char line[kStateLineLength];
    try {
        if (!StateLine(MetaText(partial, partial->validator), state, line)) {
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return StagedFile_PatchDescription(&partial->file, partial->stateLineAt, line, kStateLineLength) == 0;
}

// The bytes are no longer those of a known answer: the file is pending again (a failure or a signal
// removes it), and its description goes.
void Forget(Partial* partial)
{
    StagedFile_RemoveDescription(&partial->file);
    partial->resumable = false;
    partial->validator[0] = '\0';
    partial->hasState = false;
    partial->stateLineAt = -1;
    StagedFile_SetPending(&partial->file);
}

} // namespace

int Partial_Begin(Partial* partial, Transfer* transfer, const char* name, const SyncListed* listed)
{
    partial->transfer = transfer;
    partial->name = name;
    partial->listed = listed;
    StagedFile_Init(&partial->file, transfer->staging);
    partial->used = false;
    partial->resumable = false;
    partial->validator[0] = '\0';
    partial->kept = 0;
    partial->state = Sha256State{};
    partial->hasState = false;
    partial->stateLineAt = -1;
    partial->marking = nullptr;
    partial->markAt = 0;
    Staging_Sweep(transfer->staging);
    if (listed->size < kKeepMinimum) {
        return 0;
    }
    std::string file;
    try {
        file = PartialName(name, listed);
    } catch (const std::bad_alloc&) {
        return Transfer_Fail(transfer, ReportNoMemory, nullptr, nullptr);
    }
    if (file.empty()) {
        return 0;
    }
    int fd = StagedFile_OpenKept(&partial->file, file);
    if (fd == StagingNoMemory) {
        return Transfer_Fail(transfer, ReportNoMemory, nullptr, nullptr);
    }
    // Held by another run, or not to be had: this one uses temporary files of its own.
    if (fd < 0) {
        return 0;
    }
    partial->used = true;
    int64_t length = StagedFile_Length(fd);
    partial->resumable = length >= 0 && length <= listed->size && ReadMeta(partial);
    if (!partial->resumable) {
        StagedFile_CutTo(fd, 0);
        Forget(partial);
    }
    StagedFile_Close(fd);
    return 0;
}

int Partial_OpenAttempt(Partial* partial, HTTPaccess_Request* request)
{
    partial->kept = 0;
    if (!partial->used) {
        return StagedFile_CreateTemp(&partial->file);
    }
    int fd = StagedFile_Reopen(&partial->file);
    if (fd < 0) {
        return StagingFailed;
    }
    int64_t length = StagedFile_Length(fd);
    // Only a part of the file is worth asking the rest for; a whole one (a run ended before its
    // rename) is fetched again like anything else that cannot be told good.
    bool resume = partial->resumable && length > 0 && length < partial->listed->size;
    if (StagedFile_CutTo(fd, resume ? length : 0) != 0) {
        StagedFile_Close(fd);
        return StagingFailed;
    }
    if (resume) {
        partial->kept = length;
        request->rangeFrom = length;
        request->ifRange = partial->validator;
    }
    return fd;
}

HashPipeline* Partial_StartHash(Partial* partial, int fd, bool* readable)
{
    *readable = true;
    // A pipeline of this attempt's own: its first state is asked for anew (it may even stand where
    // the last attempt's did).
    partial->marking = nullptr;
    bool fromState = partial->kept > 0 && partial->hasState && partial->state.length <= partial->kept;
    HashPipeline* hash = HashPipeline_StartFrom(fromState ? &partial->state : nullptr);
    if (hash == nullptr || partial->kept == 0) {
        return hash;
    }
    char* block = static_cast<char*>(malloc(kHashBlock));
    if (block == nullptr) {
        *readable = false;
        return hash;
    }
    for (int64_t done = fromState ? partial->state.length : 0; *readable && done < partial->kept;) {
        int64_t rest = partial->kept - done;
        size_t wanted = rest < static_cast<int64_t>(kHashBlock) ? static_cast<size_t>(rest) : kHashBlock;
        long got = StagedFile_ReadAt(fd, done, block, wanted);
        if (got != static_cast<long>(wanted) || HashPipeline_Feed(hash, block, wanted) != 0) {
            *readable = false;
        }
        done += static_cast<int64_t>(wanted);
    }
    free(block);
    return hash;
}

void Partial_Hashed(Partial* partial, HashPipeline* hash, int64_t received)
{
    if (!partial->used || !partial->resumable || partial->stateLineAt < 0) {
        return;
    }
    // A new pipeline (a new attempt, or the digest started over): its first state is asked for.
    bool ask = partial->marking != hash;
    Sha256State state;
    if (!ask && HashPipeline_TakeState(hash, &state) == 1) {
        // The bytes it covers were written before they were hashed; they go on the disk before a
        // state that stands for them does, so that no power cut leaves a state over bytes it lost.
        if (state.length <= received && StagedFile_SyncData(&partial->file) == 0 &&
            WriteState(partial, state)) {
            partial->state = state;
            partial->hasState = true;
        }
        ask = true;
    }
    if (ask) {
        partial->marking = hash;
        partial->markAt = (HashPipeline_Fed(hash) / kStateInterval + 1) * kStateInterval;
        HashPipeline_MarkState(hash, partial->markAt);
    }
}

int Partial_BodyStarts(Partial* partial, const HTTPaccess_Response* response, int fd)
{
    if (!partial->used || response->rangeAnswer == HTTPaccess_RangeGranted) {
        return 0;
    }
    int restarted = 0;
    if (partial->kept > 0) {
        if (StagedFile_CutTo(fd, 0) != 0) {
            return -1;
        }
        partial->kept = 0;
        restarted = 1;
    }
    // The bytes that follow are those of this answer: its validator is the one a later range names.
    partial->marking = nullptr;
    if (response->validator[0] != '\0' && WriteMeta(partial, response->validator)) {
        memcpy(partial->validator, response->validator, sizeof partial->validator);
        partial->resumable = true;
        StagedFile_ClearPending(&partial->file);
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
            StagedFile_Drop(&partial->file);
        }
        return;
    }
    if (!keep) {
        int fd = StagedFile_Reopen(&partial->file);
        if (fd >= 0) {
            StagedFile_CutTo(fd, 0);
            StagedFile_Close(fd);
        }
        Forget(partial);
    }
}

void Partial_Installed(Partial* partial)
{
    if (partial->used) {
        StagedFile_RemoveDescription(&partial->file);
    }
}

void Partial_End(Partial* partial)
{
    StagedFile_Release(&partial->file);
}
