// Cutting and hashing one local file as a delta update does (FileChunks_Cut on every core, without
// the whole file's digest), for delta.py: prints the seconds it took and the chunks found.
//
//     bench_chunk_cut FILE
#include "updater/delta/FileChunks.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: bench_chunk_cut FILE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        perror(argv[1]);
        return 1;
    }
    std::vector<FileChunk> chunks;
    auto start = std::chrono::steady_clock::now();
    int cut = FileChunks_Cut(fd, status.st_size, kChunkDefaults, 0, &chunks, nullptr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    if (cut != 0) {
        fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 1;
    }
    printf("seconds %.6f chunks %zu\n", seconds, chunks.size());
    return 0;
}
