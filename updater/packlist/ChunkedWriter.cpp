// Writing the chunk indexes of -m (see ChunkedWriter.h).
#include "updater/packlist/ChunkedWriter.h"

#include "updater/delta/ChunkIndex.h"
#include "updater/delta/FileChunks.h"
#include "updater/packlist/WrittenList.h"
#include "updater/sign/Hex.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Loops because write may take only part of the bytes. On a failed write errno is left as it was
// set, and WriteIndexFile reads it straight afterwards.
bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Writes bytes to name through name and ".tmp", renamed into place. Answers 0 or the errno.
int WriteIndexFile(const std::string& name, const std::string& bytes)
{
    // A folder left by an earlier file or run is the usual case, so EEXIST is no error.
    if (mkdir(kChunkIndexFolder, 0755) != 0 && errno != EEXIST) {
        return errno;
    }
    // The temporary file stands beside its final name, so the rename stays in one file system and
    // a reader never meets a half-written index under that name.
    std::string temp = name + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno;
    }
    bool written = WriteAll(fd, bytes);
    int error = written ? 0 : errno;
    // close can report a write error that came late; an error found earlier is kept.
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temp.c_str(), name.c_str()) != 0) {
        error = errno;
    }
    // The error is already held in a variable, so unlink cannot overwrite it through errno.
    if (error != 0) {
        unlink(temp.c_str());
    }
    return error != 0 ? error : 0;
}

// Cuts and indexes one file of size bytes. Answers 0 or an errno (EIO for a file that changed).
int IndexFile(const std::string& name, int64_t size, const ChunkParams& params, IndexedFile* file)
{
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    ChunkIndex index;
    int cut = FileChunks_Index(fd, size, params, 0, &index);
    close(fd);
    if (cut != 0) {
        return EIO;
    }
    // The digest is taken over the very bytes that are written below, so the list entry vouches
    // for the index file as it lies on disk.
    std::string bytes;
    ChunkIndex_Encode(index, &bytes);
    if (Sha256_Digest(bytes.data(), bytes.size(), file->indexDigest) != 0) {
        return ENOMEM;
    }
    memcpy(file->fileDigest, index.fileDigest, kSha256Size);
    return WriteIndexFile(ChunkIndex_Name(index.fileDigest), bytes);
}

} // namespace

int PackingList_WriteIndexes(const std::vector<std::string>& names, int64_t chunkMin,
                             const ChunkParams& params, std::vector<IndexedFile>* files, std::string* failure)
{
    // One record per name at the same position; a skipped name keeps its cleared record with
    // indexed false.
    files->assign(names.size(), IndexedFile{});
    for (size_t i = 0; i < names.size(); ++i) {
        struct stat status;
        // A negative threshold turns indexing off. With 4194304, a file of exactly that size is
        // indexed and one of 4194303 bytes is passed over. A name that stat cannot find is skipped
        // too, not reported.
        if (chunkMin < 0 || stat(names[i].c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_size < chunkMin) {
            continue;
        }
        int error = IndexFile(names[i], status.st_size, params, &(*files)[i]);
        if (error != 0) {
            *failure = "./" + names[i] + ": cannot write its chunk index (" +
                       (error == EIO ? std::string("read error, or the file changed") : strerror(error)) +
                       ")";
            return -1;
        }
        (*files)[i].indexed = true;
    }
    return 0;
}

std::string PackingList_IndexedEntry(const std::string& line, const IndexedFile& file)
{
    char index[kSha256HexSize];
    char digest[kSha256HexSize];
    Hex_Encode(file.indexDigest, kSha256Size, index);
    Hex_Encode(file.fileDigest, kSha256Size, digest);
    std::string text = line;
    // The fields go in front of a trailing CR, so a CR LF list keeps its line ends. The order
    // matters: PackingList_EntryIndex measures back from the line end, 71 characters of sha256
    // field, one blank, then 71 of chunks field.
    bool cr = !text.empty() && text.back() == '\r';
    if (cr) {
        text.pop_back();
    }
    text += std::string(" chunks=") + index + " sha256=" + digest;
    if (cr) {
        text += '\r';
    }
    return text;
}

int PackingList_CreateIndexed(FILE* in, FILE* out, FILE* err, const PackingListWriterOptions& options,
                              std::string* failure)
{
    // An empty failure text with -1 tells the caller that the report already went to err.
    failure->clear();
    char* buffer = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&buffer, &size);
    if (memory == nullptr) {
        fputs("Terminated: Could not malloc\n", err);
        return -1;
    }
    int result = PackingList_CreateWith(in, memory, err, options);
    // buffer and size are only settled once the stream is closed, so the copy comes after this.
    fclose(memory);
    std::string plain;
    if (result == 0) {
        plain.assign(buffer, size);
    }
    free(buffer);
    if (result != 0) {
        return -1;
    }
    std::vector<WrittenLine> lines;
    if (WrittenList_Read(plain, err, false, &lines) != 0) {
        *failure = "the written list does not read back";
        return -1;
    }
    std::vector<std::string> names;
    for (const WrittenLine& line : lines) {
        if (line.entry) {
            names.push_back(line.name);
        }
    }
    std::vector<IndexedFile> files;
    if (PackingList_WriteIndexes(names, options.chunkMin, options.chunkParams, &files, failure) != 0) {
        return -1;
    }
    bool any = false;
    for (const IndexedFile& file : files) {
        any = any || file.indexed;
    }
    std::string list;
    if (!any) {
        list = plain;
    }
    // next moves on entry lines only, matching how names was filled: for comment, entry, comment,
    // entry, the entries take files[0] and files[1].
    size_t next = 0;
    for (size_t i = 0; any && i < lines.size(); ++i) {
        const WrittenLine& line = lines[i];
        const IndexedFile* file = line.entry ? &files[next++] : nullptr;
        list += file != nullptr && file->indexed ? PackingList_IndexedEntry(line.text, *file) : line.text;
        list += '\n';
    }
    // The flush brings out a write error that buffering would otherwise hide until after success
    // was answered.
    if (fwrite(list.data(), 1, list.size(), out) != list.size() || fflush(out) != 0) {
        fputs("Terminated: Could not write standard output\n", err);
        return -1;
    }
    return 0;
}
