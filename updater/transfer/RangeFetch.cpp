// Ranges by lists (see RangeFetch.h): the caller's ranges are asked for in batches of what one
// request holds; what an answer left out is asked for again, and a server that ignores a list is
// asked one range at a time. A range counts as served once all its bytes reached the caller.
#include "updater/transfer/RangeFetch.h"

#include <cstdio>
#include <vector>

namespace {

// A server that leaves ranges out is asked again this many times before the fetch gives up.
constexpr int kPartlyRounds = 4;

struct Batch {
    RangeFetch_Callback callback;
    void* context;
    const std::vector<int>* indexes; // the caller's index of each range in the request
    std::vector<int64_t>* received;  // bytes of each of the caller's ranges so far
};

int TakeBlock(void* context, int rangeIndex, int64_t offsetInRange, const char* data, int length)
{
    Batch* batch = static_cast<Batch*>(context);
    int index = (*batch->indexes)[static_cast<size_t>(rangeIndex)];
    (*batch->received)[static_cast<size_t>(index)] = offsetInRange + length;
    return batch->callback(batch->context, index, offsetInRange, data, length);
}

RangeFetchResult Classify(const HTTPaccess_RangesResult& result, const char* error, char* why, size_t whySize)
{
    switch (result.answer) {
    case HTTPaccess_RangesServed:
    case HTTPaccess_RangesPartly:
        return RangeFetchOk;
    case HTTPaccess_RangesIgnored:
        snprintf(why, whySize, "HTTP status %d", result.status != 0 ? result.status : 200);
        return RangeFetchIgnored;
    case HTTPaccess_RangesUnsatisfiable:
    case HTTPaccess_RangesOtherStatus:
        snprintf(why, whySize, "HTTP status %d", result.status);
        return RangeFetchRefused;
    case HTTPaccess_RangesBroken:
        snprintf(why, whySize, "a 206 answer with other ranges than asked");
        return RangeFetchWrong;
    case HTTPaccess_RangesFailed:
        break;
    }
    snprintf(why, whySize, "%s", HTTPaccess_ErrorClass(error) == 2 ? "stopped" : "the connection failed");
    return RangeFetchFailed;
}

// One round over the ranges not yet served, single ones or lists. Answers the first failure, or
// RangeFetchOk (with ranges possibly still left out).
RangeFetchResult Round(HTTPaccess* http, const char* uri, int64_t resourceSize, const ByteRange* ranges,
                       size_t count, bool single, Batch* batch, std::vector<int>* indexes, long* requests,
                       char* why, size_t whySize, bool* stopped)
{
    std::vector<HTTPaccess_ByteRange> wanted;
    std::vector<int> wantedIndex;
    for (size_t i = 0; i < count; ++i) {
        if ((*batch->received)[i] < ranges[i].length) {
            // A range served in part goes again whole: its first bytes reached the caller already,
            // and are handed on again from the first.
            (*batch->received)[i] = 0;
            wanted.push_back({ranges[i].offset, ranges[i].offset + ranges[i].length - 1});
            wantedIndex.push_back(static_cast<int>(i));
        }
    }
    HTTPaccess_Request request = {resourceSize, 0, nullptr, nullptr};
    for (size_t at = 0; at < wanted.size();) {
        int left = static_cast<int>(wanted.size() - at);
        int take = single ? 1 : HTTPaccess_RangesPerRequest(&wanted[at], left);
        indexes->assign(wantedIndex.begin() + static_cast<long>(at),
                        wantedIndex.begin() + static_cast<long>(at) + take);
        HTTPaccess_RangesResult result = {HTTPaccess_RangesFailed, 0, 0};
        *requests += 1;
        const char* error =
            HTTPaccess_GetRanges(http, uri, &request, &wanted[at], take, TakeBlock, batch, &result);
        *stopped = result.answer == HTTPaccess_RangesFailed && HTTPaccess_ErrorClass(error) == 2;
        RangeFetchResult outcome = Classify(result, error, why, whySize);
        if (outcome != RangeFetchOk) {
            return *stopped ? RangeFetchStopped : outcome;
        }
        at += static_cast<size_t>(take);
    }
    return RangeFetchOk;
}

bool AllServed(const ByteRange* ranges, size_t count, const std::vector<int64_t>& received)
{
    for (size_t i = 0; i < count; ++i) {
        if (received[i] < ranges[i].length) {
            return false;
        }
    }
    return true;
}

} // namespace

RangeFetchResult RangeFetch_Get(HTTPaccess* http, const char* uri, int64_t resourceSize,
                                const ByteRange* ranges, size_t count, RangeFetch_Callback callback,
                                void* context, long* requests, char* why, size_t whySize)
{
    std::vector<int64_t> received(count, 0);
    std::vector<int> indexes;
    Batch batch = {callback, context, &indexes, &received};
    bool single = count == 1;
    for (int round = 0; round < kPartlyRounds; ++round) {
        bool stopped = false;
        RangeFetchResult outcome = Round(http, uri, resourceSize, ranges, count, single, &batch, &indexes,
                                         requests, why, whySize, &stopped);
        // A server that ignores or refuses a list of ranges (Varnish answers 416) may still serve one
        // at a time.
        if ((outcome == RangeFetchIgnored || outcome == RangeFetchRefused) && !single) {
            single = true;
            continue;
        }
        if (outcome != RangeFetchOk) {
            return outcome;
        }
        if (AllServed(ranges, count, received)) {
            return RangeFetchOk;
        }
    }
    snprintf(why, whySize, "ranges left out of every answer");
    return RangeFetchWrong;
}
