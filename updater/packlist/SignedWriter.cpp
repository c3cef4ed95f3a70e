// The signed -m list (see SignedWriter.h): the plain list is written to memory first, then read back
// with the list's own reader, so each digest belongs to the local name a reader of the list will use.
#include "updater/packlist/SignedWriter.h"

#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PackingListWriter.h"
#include "updater/sign/Certificate.h"
#include "updater/sign/FileHasher.h"
#include "updater/sign/SignedList.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// "sha256=" and 64 hexadecimal digits.
constexpr size_t kDigestField = 7 + 64;

// The input as the plain writer takes it: an old signed list loses its trailer lines and the digest
// field behind each entry, which are written afresh. Answers 0, or -1 when the input cannot be read.
int ReadInput(FILE* in, std::string* input)
{
    std::string text;
    char block[8192];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0) {
        text.append(block, got);
    }
    if (ferror(in)) {
        return -1;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        const char* line = text.data() + start;
        size_t length = (end == std::string::npos ? text.size() : end) - start;
        unsigned char digest[32];
        if (SignedList_IsTrailerLine(line, length)) {
            start = next;
            continue;
        }
        if (length > 2 && line[0] == '.' && line[1] == '/' &&
            SignedList_EntryHash(line, text.data() + next, digest)) {
            // The digest is the line's last field (before a CR), behind one blank or tab: the line
            // is kept without the two, its CR and LF kept.
            size_t kept = length - (line[length - 1] == '\r' ? 1 : 0);
            input->append(line, kept - kDigestField - 1);
            input->append(line + kept, next - start - kept);
            start = next;
            continue;
        }
        input->append(line, next - start);
        start = next;
    }
    return 0;
}

// The plain list as the -m writer writes it. Answers 0, or -1 after the writer's report.
int WritePlain(FILE* in, FILE* err, std::string* text, const PackingListWriterOptions& options)
{
    std::string input;
    if (ReadInput(in, &input) != 0) {
        fputs("Terminated: Could not read standard input\n", err);
        return -1;
    }
    FILE* source = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    if (input.empty()) {
        source = fopen("/dev/null", "r");
    }
    if (source == nullptr) {
        fputs("Terminated: Could not malloc\n", err);
        return -1;
    }
    char* buffer = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&buffer, &size);
    if (memory == nullptr) {
        fclose(source);
        fputs("Terminated: Could not malloc\n", err);
        return -1;
    }
    int result = PackingList_CreateWith(source, memory, err, options);
    fclose(source);
    fclose(memory);
    if (result == 0) {
        text->assign(buffer, size);
    }
    free(buffer);
    return result;
}

// One line of the plain list: its text without the LF, and for an entry the local name.
struct Line {
    std::string text;
    bool entry;
    std::string name;
};

// Reads the written list back line by line. Answers 0, or -1 when it does not read (which the
// writer's own output never should).
int ReadBack(const std::string& text, FILE* err, std::vector<Line>* lines)
{
    Reporter reporter;
    Reporter_Init(&reporter, 0, 0);
    reporter.err = err;
    PackingList list;
    PackingList_Init(&list, &reporter);
    list.lineEnds = 0;
    int result = 0;
    if (!text.empty() && PackingList_Append(&list, text.data(), static_cast<int>(text.size())) != 0) {
        result = -1;
    }
    for (const char* line = result == 0 && !text.empty() ? PackingList_NextLine(&list, nullptr, 1) : nullptr;
         line != nullptr; line = PackingList_NextLine(&list, line, 1)) {
        const char* end = static_cast<const char*>(memchr(line, '\n', list.text + list.length - line));
        Line item;
        item.text.assign(line, end != nullptr ? static_cast<size_t>(end - line) : strlen(line));
        item.entry = PackingList_LineKind(line) == PackingListEntry;
        if (item.entry) {
            size_t token = PackingList_TokenLength(line);
            std::vector<char> name(line + 2, line + token);
            name.push_back('\0');
            if (PackingList_PrepareName(&list, name.data(), 0) != 0) {
                result = -1;
                break;
            }
            item.name = name.data();
        }
        if (!item.entry && SignedList_IsTrailerLine(item.text.data(), item.text.size())) {
            continue;
        }
        lines->push_back(std::move(item));
    }
    if (list.failure != PackingListOk) {
        result = -1;
    }
    PackingList_Free(&list);
    return result;
}

} // namespace

int PackingList_CreateSigned(FILE* in, FILE* out, FILE* err, EVP_PKEY* key, int64_t signedAt,
                             int64_t expiresAt, std::string* failure, const PackingListWriterOptions& options,
                             const std::string* certificate)
{
    failure->clear();
    if (certificate != nullptr && Certificate_CertifiesKey(*certificate, key) != 1) {
        *failure = "the certificate is not one of the signing key";
        return -1;
    }
    std::string plain;
    if (WritePlain(in, err, &plain, options) != 0) {
        return -1;
    }
    std::vector<Line> lines;
    if (ReadBack(plain, err, &lines) != 0) {
        *failure = "the written list does not read back";
        return -1;
    }
    std::vector<std::string> names;
    for (const Line& line : lines) {
        if (line.entry) {
            names.push_back(line.name);
        }
    }
    std::vector<std::string> hex;
    FileHashFailure hashFailure = {};
    if (FileHasher_HashFiles(names, 0, &hex, &hashFailure) != 0) {
        *failure = FileHasher_FailureText(names, hashFailure);
        return -1;
    }
    std::string list;
    size_t next = 0;
    for (const Line& line : lines) {
        if (!line.entry) {
            list += line.text;
            list += '\n';
        } else if (SignedList_AppendHashedEntry(&list, line.text.data(), line.text.size(),
                                                hex[next++].c_str()) != 0) {
            *failure = "an entry line cannot carry a digest";
            return -1;
        }
    }
    if (SignedList_AppendTrailer(&list, key, signedAt, expiresAt, certificate) != 0) {
        *failure = "the signature could not be made";
        return -1;
    }
    if (fwrite(list.data(), 1, list.size(), out) != list.size() || fflush(out) != 0) {
        fputs("Terminated: Could not write standard output\n", err);
        return -1;
    }
    return 0;
}
