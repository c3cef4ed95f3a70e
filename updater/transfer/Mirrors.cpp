// The places files come from (see Mirrors.h).
#include "updater/transfer/Mirrors.h"

#include "updater/platform/LastError.h"

#include <cstdio>
#include <cstring>

namespace {

// The directory part of a URI path: up to and including its last '/', or nothing.
size_t DirectoryLength(const char* uri, size_t length)
{
    for (size_t i = length; i > 0; --i) {
        if (uri[i - 1] == '/') {
            return i;
        }
    }
    return 0;
}

// A place's name for the reports: the braces that delimit their fields, the controls that would
// break their lines and every byte outside printable ASCII are %-escaped.
std::string NameOf(const HTTPaccess_Target& target, const char* dir, size_t dirLength)
{
    static const char kHex[] = "0123456789ABCDEF";
    char port[16];
    snprintf(port, sizeof port, ":%d/", target.port);
    std::string raw = std::string(target.secure ? "https://" : "http://") + target.host + port;
    raw.append(dir, dirLength);
    std::string name;
    for (unsigned char c : raw) {
        if (c == '{' || c == '}' || c < 0x20 || c >= 0x7f) {
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 15];
        } else {
            name += static_cast<char>(c);
        }
    }
    return name;
}

void Place(MirrorsSource* source, const HTTPaccess_Target& target, const char* dir, size_t dirLength)
{
    source->dir = dir;
    source->dirLength = dirLength;
    source->name = NameOf(target, dir, dirLength);
    source->left = false;
}

} // namespace

void Mirrors_Init(Mirrors* mirrors)
{
    mirrors->count = 1;
    HTTPaccess_Init(&mirrors->sources[0].model, nullptr, 0);
    mirrors->sources[0].dir = "";
    mirrors->sources[0].dirLength = 0;
    mirrors->sources[0].left = false;
}

int Mirrors_Add(Mirrors* mirrors, const HTTPaccess* model, char* url)
{
    if (mirrors->count == kMirrorsMaxSources) {
        return -1;
    }
    MirrorsSource* source = &mirrors->sources[mirrors->count];
    HTTPaccess_InitLike(&source->model, model, nullptr, model->conn.bufSize);
    // The credentials are the command-line URL's server's, the address cached its address.
    source->model.target.user = nullptr;
    source->model.target.password = nullptr;
    source->model.target.addrKnown = 0;
    char* path = nullptr;
    if (HTTPaccess_SetURL(&source->model, url, nullptr, &path) != nullptr) {
        return -1;
    }
    Place(source, source->model.target, path, DirectoryLength(path, strlen(path)));
    mirrors->count += 1;
    return 0;
}

void Mirrors_SetLocation(Mirrors* mirrors, const HTTPaccess* http, const char* uri, size_t dirLength)
{
    Place(&mirrors->sources[0], http->target, uri, dirLength);
}

int Mirrors_Next(Mirrors* mirrors, int after)
{
    std::lock_guard<std::mutex> hold(mirrors->lock);
    for (int index = after + 1; index < mirrors->count; ++index) {
        if (!mirrors->sources[index].left) {
            return index;
        }
    }
    return -1;
}

bool Mirrors_Leave(Mirrors* mirrors, int index)
{
    std::lock_guard<std::mutex> hold(mirrors->lock);
    bool wasIn = !mirrors->sources[index].left;
    mirrors->sources[index].left = true;
    return wasIn;
}

std::string Mirrors_Uri(const Mirrors* mirrors, int index, const char* uri)
{
    const MirrorsSource& source = mirrors->sources[index];
    const char* path = uri + mirrors->sources[0].dirLength;
    return std::string(source.dir, source.dirLength) + path;
}

const char* Mirrors_WhyText(MirrorsWhy why)
{
    static const char* const kWords[] = {"failed", "stalled", "digest mismatch"};
    return kWords[why];
}

MirrorsWhy Mirrors_WhyFailed()
{
    LastErrorCode code = LastError_Get()->code;
    bool timedOut = code == LastError_ConnectTimedOut || code == LastError_ReceiveTimedOut ||
                    code == LastError_SendTimedOut;
    return timedOut ? MirrorsStalled : MirrorsFailed;
}
