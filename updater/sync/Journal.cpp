// The journal of an atomic update (see Journal.h).
#include "updater/sync/Journal.h"

#include "updater/platform/FileSystem.h"
#include "updater/platform/LocalPath.h"
#include "updater/platform/StagedFile.h"
#include "updater/platform/Staging.h"
#include "updater/sign/Hex.h"
#include "updater/sign/Sha256.h"

#include <cstring>
#include <new>

namespace {

const char kHeader[] = "#pakfetch journal 1\n";
const char kEndTag[] = "#end ";
const char kFileName[] = "journal";

// A journal larger than this is no journal of ours (a step takes a few hundred bytes at most).
constexpr long kMostBytes = 256L << 20;

bool NeedsEscape(unsigned char c)
{
    return c < 0x21 || c == '%' || c >= 0x7f;
}

void AppendEscaped(std::string* out, const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : path) {
        if (!NeedsEscape(c)) {
            out->push_back(static_cast<char>(c));
            continue;
        }
        out->push_back('%');
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
    }
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes an escaped field; false when an escape is broken, stands for a byte that needs none, or
// for NUL, or a byte that needs one stands bare.
bool Unescape(const std::string& field, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < field.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c != '%') {
            if (NeedsEscape(c)) {
                return false;
            }
            out->push_back(static_cast<char>(c));
            continue;
        }
        int high = i + 2 < field.size() ? HexValue(field[i + 1]) : -1;
        int low = i + 2 < field.size() ? HexValue(field[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return false;
        }
        unsigned char byte = static_cast<unsigned char>(high * 16 + low);
        if (byte == 0 || !NeedsEscape(byte)) {
            return false;
        }
        out->push_back(static_cast<char>(byte));
        i += 2;
    }
    return true;
}

// The fields of a step line (without its LF), split at single blanks.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t blank = line.find(' '); blank != std::string::npos; blank = line.find(' ', start)) {
        fields.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

bool ParseMode(const std::string& text, int* mode)
{
    if (text.empty() || text.size() > 4) {
        return false;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '7') {
            return false;
        }
        value = value * 8 + (c - '0');
    }
    *mode = value;
    return true;
}

// Reads a step line (without its LF). Answers false, with why, when it is of no known form or must
// not be followed.
bool ParseStep(const std::string& line, JournalStep* step, std::string* why)
{
    std::vector<std::string> fields = Fields(line);
    size_t wanted = 0;
    if (fields[0] == "R" || fields[0] == "M") {
        wanted = 3;
    } else if (fields[0] == "F" || fields[0] == "D") {
        wanted = 2;
    }
    step->kind = wanted != 0 ? static_cast<JournalStepKind>(fields[0][0]) : JournalRename;
    step->mode = 0;
    step->staged.clear();
    if (wanted == 0 || fields.size() != wanted || !Unescape(fields.back(), &step->target) ||
        (step->kind == JournalMode && !ParseMode(fields[1], &step->mode))) {
        *why = "a step is of no known form";
        return false;
    }
    if (step->kind == JournalRename) {
        step->staged = fields[1];
        // Bound to the staging area: only a staged file's own name, which holds no '/'.
        if (!Staging_IsTempName(step->staged.c_str()) && !Staging_IsKeptName(step->staged.c_str(), 0)) {
            *why = "the source '" + step->staged + "' is no staged file of ..pakfetch";
            return false;
        }
    }
    const char* refusal = Journal_TargetRefusal(step->target);
    if (refusal != nullptr) {
        *why = "the target '" + step->target + "' " + refusal;
        return false;
    }
    return true;
}

bool ChecksumMatches(const std::string& text, size_t endAt, const std::string& hex)
{
    unsigned char digest[kSha256Size];
    if (Sha256_Digest(text.data(), endAt, digest) != 0) {
        return false;
    }
    char expected[kSha256HexSize];
    Hex_Encode(digest, kSha256Size, expected);
    return hex == expected;
}

std::string DirectoryOf(const Staging* staging)
{
    std::string dir = staging->dir;
    dir.pop_back();
    return dir;
}

} // namespace

std::string Journal_Path(const Staging* staging)
{
    return Journal_PathIn(staging->dir);
}

std::string Journal_PathIn(const char* dir)
{
    return std::string(dir) + kFileName;
}

std::string Journal_Text(const Journal* journal)
{
    std::string text = kHeader;
    for (const JournalStep& step : journal->steps) {
        text.push_back(static_cast<char>(step.kind));
        text.push_back(' ');
        if (step.kind == JournalRename) {
            text += step.staged + ' ';
        } else if (step.kind == JournalMode) {
            char mode[8];
            snprintf(mode, sizeof mode, "%o ", static_cast<unsigned>(step.mode & 07777));
            text += mode;
        }
        AppendEscaped(&text, step.target);
        text.push_back('\n');
    }
    unsigned char digest[kSha256Size];
    char hex[kSha256HexSize] = "";
    if (Sha256_Digest(text.data(), text.size(), digest) == 0) {
        Hex_Encode(digest, kSha256Size, hex);
    }
    return text + kEndTag + hex + "\n";
}

JournalFound Journal_Parse(const std::string& text, Journal* journal, std::string* why)
{
    journal->steps.clear();
    // Whole first: the last line is the end line, whose checksum covers every byte before it. A
    // journal cut short anywhere, or of blocks that never reached the disk, fails here.
    size_t endLine = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
    endLine = endLine == std::string::npos ? 0 : endLine + 1;
    size_t tag = strlen(kEndTag);
    if (text.empty() || text.back() != '\n' || text.compare(endLine, tag, kEndTag) != 0 ||
        !ChecksumMatches(text, endLine, text.substr(endLine + tag, text.size() - 1 - endLine - tag))) {
        return JournalTorn;
    }
    // Then line by line: the header, then steps up to the end line.
    enum State { Header, Steps };
    State state = Header;
    for (size_t at = 0; at < endLine;) {
        size_t lf = text.find('\n', at);
        std::string line = text.substr(at, lf - at);
        at = lf + 1;
        if (state == Header) {
            if (line + "\n" != kHeader) {
                *why = "its first line is no journal's";
                return JournalRefused;
            }
            state = Steps;
            continue;
        }
        JournalStep step;
        if (!ParseStep(line, &step, why)) {
            journal->steps.clear();
            return JournalRefused;
        }
        journal->steps.push_back(step);
    }
    if (state == Header) {
        *why = "its first line is no journal's";
        return JournalRefused;
    }
    return JournalReady;
}

const char* Journal_TargetRefusal(const std::string& target)
{
    if (target.empty()) {
        return "is empty";
    }
    if (target[0] == '/') {
        return "is absolute";
    }
    if (target.find("..") != std::string::npos) {
        return "holds '..'";
    }
    size_t start = 0;
    for (;;) {
        size_t slash = target.find('/', start);
        std::string component =
            target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (component.empty() || component == ".") {
            return "has an empty or '.' component";
        }
        if (slash == std::string::npos) {
            return nullptr;
        }
        start = slash + 1;
    }
}

int Journal_Write(const Staging* staging, const Journal* journal)
{
    try {
        std::string text = Journal_Text(journal);
        if (StagedFile_WriteSmall(Journal_Path(staging).c_str(), text.data(), text.size()) != 0) {
            return -1;
        }
        return FileSystem_SyncDir(DirectoryOf(staging).c_str());
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

JournalFound Journal_Read(const Staging* staging, Journal* journal, std::string* why)
{
    try {
        LocalPathKind dir = LocalPath_Examine(DirectoryOf(staging).c_str(), nullptr);
        if (dir == LocalPathMissing) {
            return JournalAbsent;
        }
        std::string path = Journal_Path(staging);
        FileStatus status;
        LocalPathKind kind = dir == LocalPathDirectory ? LocalPath_Examine(path.c_str(), &status) : dir;
        if (kind == LocalPathMissing) {
            return JournalAbsent;
        }
        if (dir != LocalPathDirectory) {
            *why = "..pakfetch is no real directory";
            return JournalRefused;
        }
        if (kind != LocalPathFile || status.size >= kMostBytes) {
            *why = "it is no regular file of a journal's size";
            return JournalRefused;
        }
        std::string text(static_cast<size_t>(status.size) + 1, '\0');
        long length = StagedFile_ReadSmall(path.c_str(), &text[0], text.size());
        if (length < 0) {
            *why = "it cannot be read as this user's own file";
            return JournalRefused;
        }
        text.resize(static_cast<size_t>(length));
        return Journal_Parse(text, journal, why);
    } catch (const std::bad_alloc&) {
        *why = "no memory to read it";
        return JournalRefused;
    }
}

int Journal_Remove(const Staging* staging)
{
    try {
        if (FileSystem_RemoveFile(Journal_Path(staging).c_str()) != 0) {
            return -1;
        }
        return FileSystem_SyncDir(DirectoryOf(staging).c_str());
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
