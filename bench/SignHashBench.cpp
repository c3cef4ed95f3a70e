// The parallel file hasher as a command, for sign_vs_sha256sum.py (not a Google Benchmark): reads
// file names from standard input, one a line, and prints "digest  name" for each in input order, as
// sha256sum does, so that the script can check both agree.
//
//     bench_sign_hash [-j THREADS] <names
#include "updater/sign/FileHasher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    int threads = 0;
    if (argc == 3 && strcmp(argv[1], "-j") == 0) {
        threads = atoi(argv[2]);
    } else if (argc != 1) {
        fprintf(stderr, "usage: bench_sign_hash [-j THREADS] <names\n");
        return 2;
    }
    std::vector<std::string> paths;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty()) {
            paths.push_back(line);
        }
    }
    std::vector<std::string> hex;
    FileHashFailure failure{};
    if (FileHasher_HashFiles(paths, threads, &hex, &failure) != 0) {
        fprintf(stderr, "%s\n", FileHasher_FailureText(paths, failure).c_str());
        return 1;
    }
    std::string out;
    out.reserve(paths.size() * 100);
    for (size_t i = 0; i < paths.size(); ++i) {
        out += hex[i];
        out += "  ";
        out += paths[i];
        out += '\n';
    }
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
