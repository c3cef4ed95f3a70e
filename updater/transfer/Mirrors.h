// The places a run's files may come from: the list's own location first, then the mirrors of the
// command line in the order given. A place that fails a file (its attempts used up, a final answer,
// a time-out, a body that does not match the file's digest) is left for the rest of the run, by
// every transfer: the record of places left is the run's one, shared by the -j threads under its
// lock. Only a signed list, whose every entry carries a digest, is fetched from mirrors, so no byte
// of a mirror reaches its place unchecked.
//
// A mirror's URL parses like the command-line URL and names the directory its files lie in the way
// the list's location does: its path up to its last '/' ("http://host/game/" or the mirror's copy of
// the list, "http://host/game/packing.lst"). Its requests go through the command line's proxy and
// never carry the credentials, which are the command-line URL's server's alone. The list itself
// always comes from the command-line URL.
#pragma once

#include "updater/http/HTTPaccess.h"

#include <cstddef>
#include <mutex>
#include <string>

// The most places: the list's location and eight mirrors.
constexpr int kMirrorsMaxSources = 9;

// Why a place was left, as its report (160) names it.
enum MirrorsWhy {
    MirrorsFailed = 0,   // its attempts were used up or it answered with a final failure
    MirrorsStalled = 1,  // its last attempt ended in a time-out
    MirrorsMismatch = 2, // it served a whole file that does not match the file's digest
};

struct MirrorsSource {
    // Source 0 (the list's location) is fetched over each transfer's own record; a mirror over
    // records made like this one (HTTPaccess_InitLike): its target without credentials, no buffer.
    HTTPaccess model;
    const char* dir;  // the URI path of its directory, up to and including its last '/' (or "")
    size_t dirLength; // the length of dir
    std::string name; // "scheme://host:port/dir" for the reports, braces and controls %-escaped
    bool left;        // under the lock
};

struct Mirrors {
    MirrorsSource sources[kMirrorsMaxSources];
    int count; // sources in use: 1 (the list's location) and the mirrors
    std::mutex lock;

    Mirrors() = default;
    Mirrors(const Mirrors&) = delete;
    Mirrors& operator=(const Mirrors&) = delete;
};

// No mirrors yet; source 0 is set by Mirrors_SetLocation.
void Mirrors_Init(Mirrors* mirrors);

// Adds the mirror url (cut in place, like the command-line URL) with the proxy, protocol level,
// transport and reporter of the run's record model. Answers 0, or -1 when the URL does not parse
// (nothing added) or the places are full.
int Mirrors_Add(Mirrors* mirrors, const HTTPaccess* model, char* url);

// Source 0: the list's location as the run follows it, the record http's server and the first
// dirLength bytes of uri. Called once, before the first file is fetched.
void Mirrors_SetLocation(Mirrors* mirrors, const HTTPaccess* http, const char* uri, size_t dirLength);

// The first place after index (-1: from the start) that is not left, or -1 when none is.
int Mirrors_Next(Mirrors* mirrors, int after);

// Leaves the place index for the rest of the run. Answers true when this call left it, false when
// it was left before (by another transfer).
bool Mirrors_Leave(Mirrors* mirrors, int index);

// The URI path of a file at the place index: its directory and the file's path below the list's
// location (uri less the location's directory).
std::string Mirrors_Uri(const Mirrors* mirrors, int index, const char* uri);

// The word of the report (160) for why.
const char* Mirrors_WhyText(MirrorsWhy why);

// Why the attempt that just failed on the calling thread ended: a time-out or another failure
// (the thread's last-error record, until the HTTP module writes its reason and clears it).
MirrorsWhy Mirrors_WhyFailed();
