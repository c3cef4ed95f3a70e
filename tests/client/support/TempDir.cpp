// TempDir: mkdtemp, and a recursive removal that only ever runs inside that directory.
#include "tests/client/support/TempDir.h"

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Makes one directory with mkdtemp, keeps its path in m_path and, when the object goes, walks that
// tree and passes what it finds to this callback. A nonzero result from remove ends the walk and
// leaves the rest in place.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

} // namespace

TempDir::TempDir()
{
    char pattern[] = "/tmp/shell-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        std::perror("mkdtemp");
        abort();
    }
    m_path = made;
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a directory after its contents, so it is empty when remove gets to it;
    // FTW_PHYS does not follow symbolic links, which could lead out of the tree.
    nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void TempDir::Write(const std::string& name, const std::string& content) const
{
    std::ofstream out(File(name), std::ios::binary);
    out << content;
}

std::string TempDir::Read(const std::string& name, bool* found) const
{
    std::ifstream in(File(name), std::ios::binary);
    if (found != nullptr) {
        *found = static_cast<bool>(in);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
