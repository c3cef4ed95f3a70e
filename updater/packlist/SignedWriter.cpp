// The signed -m list (see SignedWriter.h): the plain list is written to memory first, then read back
// with the list's own reader, so each digest belongs to the local name a reader of the list will use.
#include "updater/packlist/SignedWriter.h"

#include "updater/packlist/ChunkedWriter.h"
#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PackingListWriter.h"
#include "updater/packlist/WrittenList.h"
#include "updater/sign/Certificate.h"
#include "updater/sign/FileHasher.h"
#include "updater/sign/Hex.h"
#include "updater/sign/SignedList.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// "sha256=" and 64 hexadecimal digits.
constexpr size_t kDigestField = 7 + 64;
// "chunks=" and 64 hexadecimal digits (ChunkedWriter.h).
constexpr size_t kIndexField = 7 + 64;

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
            size_t body = kept - kDigestField - 1;
            // The index field in front of the digest goes too: it is written afresh with the index.
            if (body > kIndexField + 2 && memcmp(line + body - kIndexField, "chunks=", 7) == 0 &&
                (line[body - kIndexField - 1] == ' ' || line[body - kIndexField - 1] == '\t')) {
                body -= kIndexField + 1;
            }
            input->append(line, body);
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
    std::vector<WrittenLine> lines;
    if (WrittenList_Read(plain, err, true, &lines) != 0) {
        *failure = "the written list does not read back";
        return -1;
    }
    std::vector<std::string> names;
    for (const WrittenLine& line : lines) {
        if (line.entry) {
            names.push_back(line.name);
        }
    }
    // Files with a chunk index have their digest from its cut; the others are hashed here.
    std::vector<IndexedFile> indexed;
    if (PackingList_WriteIndexes(names, options.chunkMin, options.chunkParams, &indexed, failure) != 0) {
        return -1;
    }
    std::vector<std::string> plainNames;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!indexed[i].indexed) {
            plainNames.push_back(names[i]);
        }
    }
    std::vector<std::string> plainHex;
    FileHashFailure hashFailure = {};
    if (FileHasher_HashFiles(plainNames, 0, &plainHex, &hashFailure) != 0) {
        *failure = FileHasher_FailureText(plainNames, hashFailure);
        return -1;
    }
    std::vector<std::string> hex;
    std::vector<std::string> texts;
    for (size_t i = 0, plainNext = 0; i < names.size(); ++i) {
        if (!indexed[i].indexed) {
            hex.push_back(plainHex[plainNext++]);
            continue;
        }
        char digest[kSha256HexSize];
        Hex_Encode(indexed[i].fileDigest, kSha256Size, digest);
        hex.push_back(digest);
    }
    std::string list;
    size_t next = 0;
    for (const WrittenLine& line : lines) {
        if (!line.entry) {
            list += line.text;
            list += '\n';
            continue;
        }
        // An indexed entry: the index field, then (as for every entry) the digest field.
        std::string text = line.text;
        if (indexed[next].indexed) {
            std::string extended = PackingList_IndexedEntry(text, indexed[next]);
            text = extended.substr(0, extended.size() - kDigestField - 1 - (text.back() == '\r' ? 1 : 0));
            if (line.text.back() == '\r') {
                text += '\r';
            }
        }
        if (SignedList_AppendHashedEntry(&list, text.data(), text.size(), hex[next++].c_str()) != 0) {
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
