// SHA-256 on a thread of its own, for bytes as they arrive: the receiving thread hands blocks over and
// goes on receiving while the digest is computed, so a verified download takes hardly longer than an
// unverified one. Blocks are hashed in the order they were handed over.
//
//     HashPipeline* p = HashPipeline_Start();
//     ... for every block received: HashPipeline_Feed(p, data, length);   // copies
//     ... or, without a copy: buffer = HashPipeline_Acquire(p, &capacity);
//                             receive up to capacity bytes into buffer, write them to the file;
//                             HashPipeline_Submit(p, received);
//     HashPipeline_Finish(p, digest);   // or HashPipeline_Abort(p) for a download given up
//
// One thread feeds a pipeline; Finish or Abort releases it.
#pragma once

#include <cstddef>
#include <cstdint>

struct HashPipeline;
struct Sha256State;

// The bytes of one block, and the blocks in flight: the pipeline holds at most
// kHashPipelineBlocks * kHashPipelineBlockSize bytes, and a feeder that gets that far ahead waits.
constexpr size_t kHashPipelineBlockSize = 256 * 1024;
constexpr int kHashPipelineBlocks = 8;

// Starts the hashing thread. Answers the pipeline, or null when memory, OpenSSL or a thread could not
// be had.
HashPipeline* HashPipeline_Start();

// Starts the hashing thread with the digest taken up from state (Sha256Resumable.h): the bytes fed
// next follow the state's length bytes. Null as above, or for a state that cannot be taken up.
HashPipeline* HashPipeline_StartFrom(const Sha256State* state);

// Asks for the digest's state after the first offset bytes (a state's included), a multiple of 64
// beyond the bytes fed so far; the hashing thread keeps it when it gets there. A later request
// replaces an earlier one. Answers 0, or -1 for an offset that is not ahead or not a multiple of 64.
int HashPipeline_MarkState(HashPipeline* pipeline, int64_t offset);

// The state asked for, once the hashing thread has passed its offset: answers 1 and writes it (the
// request is then done), or 0 while it is not there yet.
int HashPipeline_TakeState(HashPipeline* pipeline, Sha256State* state);

// The bytes fed so far (copied, submitted, and those of the state it started from).
int64_t HashPipeline_Fed(const HashPipeline* pipeline);

// Copies length bytes into the pipeline, waiting while every block is in flight. Answers 0, or -1
// while a block is acquired, or after a failure of the digest (the bytes are then dropped; Finish
// answers -1).
int HashPipeline_Feed(HashPipeline* pipeline, const void* data, size_t length);

// A block of *capacity bytes (kHashPipelineBlockSize) to receive into; it belongs to the caller until
// HashPipeline_Submit. Bytes fed before come first in the digest. Null (and *capacity 0) while a block
// is acquired already, or after a failure of the digest.
unsigned char* HashPipeline_Acquire(HashPipeline* pipeline, size_t* capacity);

// Hands the acquired block over with its first length bytes (at most its capacity; 0 gives it back
// unused). Answers 0, or -1 without an acquired block, with a length over the capacity, or after a
// failure of the digest.
int HashPipeline_Submit(HashPipeline* pipeline, size_t length);

// Waits until every byte is hashed, writes the digest (32 bytes), stops the thread and releases the
// pipeline. Answers 0, or -1 (nothing written) when the digest failed or an acquired block was never
// submitted.
int HashPipeline_Finish(HashPipeline* pipeline, unsigned char* digest);

// Stops the thread without a digest and releases the pipeline; bytes not yet hashed are dropped.
void HashPipeline_Abort(HashPipeline* pipeline);
