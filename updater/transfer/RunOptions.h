// What the command line fixed for a synchronisation run: set up once by the program, then read only,
// by the walk and by every transfer (each holds a pointer to the one record; nothing copies it).
#pragma once

typedef struct evp_pkey_st EVP_PKEY;
struct Mirrors;

struct RunOptions {
    const char* prefix;   // -t: "" or a directory ending with '/'
    int creationMask;     // the process's file-creation mask
    EVP_PKEY* key;        // --key: the publisher's public key (borrowed), or null
    int checksum;         // --checksum: files whose size and time match are compared by digest too
    int timeout;          // --timeout: the socket layer's inactivity time-out in seconds; 0 leaves it
    int jobs;             // -j: transfers at once (0 or 1: one after the other, in the walk itself)
    Mirrors* mirrors;     // --mirror: the places files may come from (Mirrors.h, shared), or null
    int lowSpeed;         // --low-speed: the lowest rate in bytes a second (0: none)
    int lowSpeedTime;     // its window in seconds; 0 leaves the socket layer's default
    int atomic;           // --atomic: the whole update or nothing (AtomicCommit.h)
    int noPipelining = 0; // --no-pipelining: with -j, every request waits for the answer before it
};
