// Reports of several threads through lanes (see ReportLane.h). A lane's streams are stdio streams
// over write functions of their own (fopencookie), unbuffered, so that every byte arrives in the order
// it was written on either stream; the lane's reporter flushes both after each report anyway.
#include "updater/report/ReportLane.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The cookie of a lane's stream: the lane and which of its streams it is (freed with the stream).
struct LaneStream {
    ReportLane* lane;
    ReportStream stream;
};

void Append(std::vector<ReportPiece>* pieces, ReportStream stream, const char* data, size_t size)
{
    if (pieces->empty() || pieces->back().stream != stream) {
        pieces->push_back(ReportPiece{stream, std::string()});
    }
    pieces->back().text.append(data, size);
}

// Writes the pieces to the target's streams and flushes them; the sink's mutex is held.
void WritePieces(ReportSink* sink, const std::vector<ReportPiece>& pieces)
{
    if (sink->aroundWrite != nullptr) {
        sink->aroundWrite(sink->aroundContext, true);
    }
    Reporter* target = sink->target;
    for (const ReportPiece& piece : pieces) {
        FILE* stream = piece.stream == ReportOut ? target->out : target->err;
        fwrite(piece.text.data(), 1, piece.text.size(), stream);
    }
    fflush(target->out);
    fflush(target->err);
    if (sink->aroundWrite != nullptr) {
        sink->aroundWrite(sink->aroundContext, false);
    }
}

// Line by line: hands on the complete lines of the queued text, keeping the start of a line that
// has no end yet (on each stream).
void HandOnLines(ReportLane* lane)
{
    std::vector<ReportPiece> complete;
    std::vector<ReportPiece> rest;
    for (ReportPiece& piece : lane->queued) {
        size_t end = piece.text.rfind('\n');
        if (end == std::string::npos) {
            Append(&rest, piece.stream, piece.text.data(), piece.text.size());
            continue;
        }
        Append(&complete, piece.stream, piece.text.data(), end + 1);
        if (end + 1 < piece.text.size()) {
            Append(&rest, piece.stream, piece.text.data() + end + 1, piece.text.size() - end - 1);
        }
    }
    if (!complete.empty()) {
        std::lock_guard<std::mutex> hold(lane->sink->mutex);
        WritePieces(lane->sink, complete);
    }
    lane->queued.swap(rest);
}

// The lane's fatal report is being written: it decides whether this lane holds the failure.
void NoteFailure(ReportLane* lane)
{
    {
        std::lock_guard<std::mutex> hold(lane->sink->mutex);
        lane->failure = lane->sink->failed == nullptr ? 1 : 2;
        if (lane->failure == 1) {
            lane->sink->failed = lane;
        }
    }
    // What is waiting belongs to the failing piece: it is held with the failure, or dropped with it.
    if (lane->failure == 1) {
        lane->held.swap(lane->queued);
    }
    lane->queued.clear();
}

ssize_t WriteLane(void* cookie, const char* data, size_t size)
{
    LaneStream* stream = static_cast<LaneStream*>(cookie);
    ReportLane* lane = stream->lane;
    // The reporter marks its fatal report before it writes it.
    if (lane->failure == 0 && lane->reporter.fatal != 0) {
        NoteFailure(lane);
    }
    if (lane->failure == 1) {
        Append(&lane->held, stream->stream, data, size);
    } else if (lane->failure == 0) {
        Append(&lane->queued, stream->stream, data, size);
        if (!lane->wholePieces && !lane->gathering && memchr(data, '\n', size) != nullptr) {
            HandOnLines(lane);
        }
    }
    return static_cast<ssize_t>(size);
}

int CloseLane(void* cookie)
{
    delete static_cast<LaneStream*>(cookie);
    return 0;
}

FILE* OpenStream(ReportLane* lane, ReportStream which)
{
    LaneStream* cookie = new (std::nothrow) LaneStream{lane, which};
    if (cookie == nullptr) {
        return nullptr;
    }
    cookie_io_functions_t functions = {nullptr, WriteLane, nullptr, CloseLane};
    FILE* stream = fopencookie(cookie, "w", functions);
    if (stream == nullptr) {
        delete cookie;
        return nullptr;
    }
    setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

} // namespace

void ReportSink_Init(ReportSink* sink, Reporter* target)
{
    sink->target = target;
    sink->failed = nullptr;
    sink->aroundWrite = nullptr;
    sink->aroundContext = nullptr;
}

int ReportLane_Open(ReportLane* lane, ReportSink* sink, int wholePieces)
{
    const Reporter* target = sink->target;
    Reporter_Init(&lane->reporter, target->statusLines, target->verbose);
    lane->reporter.quiet = target->quiet;
    lane->sink = sink;
    lane->wholePieces = wholePieces;
    lane->queued.clear();
    lane->held.clear();
    lane->failure = 0;
    lane->gathering = false;
    lane->reporter.out = OpenStream(lane, ReportOut);
    lane->reporter.err = lane->reporter.out != nullptr ? OpenStream(lane, ReportErr) : nullptr;
    if (lane->reporter.err == nullptr) {
        if (lane->reporter.out != nullptr) {
            fclose(lane->reporter.out);
        }
        return -1;
    }
    return 0;
}

void ReportLane_Commit(ReportLane* lane)
{
    if (lane->failure != 0) {
        return;
    }
    if (!lane->wholePieces) {
        HandOnLines(lane);
        return;
    }
    if (!lane->queued.empty()) {
        std::lock_guard<std::mutex> hold(lane->sink->mutex);
        WritePieces(lane->sink, lane->queued);
    }
    lane->queued.clear();
}

ReportLaneMark ReportLane_Mark(const ReportLane* lane)
{
    return ReportLaneMark{lane->queued.size(), lane->queued.empty() ? 0 : lane->queued.back().text.size()};
}

void ReportLane_CommitTo(ReportLane* lane, ReportLaneMark mark)
{
    if (lane->failure == 0 && mark.pieces <= lane->queued.size()) {
        lane->queued.resize(mark.pieces);
        if (mark.pieces > 0 && mark.length <= lane->queued.back().text.size()) {
            lane->queued.back().text.resize(mark.length);
        }
    }
    ReportLane_Commit(lane);
}

void ReportLane_Gather(ReportLane* lane)
{
    lane->gathering = true;
}

std::vector<ReportPiece> ReportLane_Take(ReportLane* lane)
{
    lane->gathering = false;
    std::vector<ReportPiece> taken;
    if (lane->failure == 0) {
        taken.swap(lane->queued);
    }
    return taken;
}

void ReportSink_Write(ReportSink* sink, const std::vector<ReportPiece>& pieces)
{
    if (pieces.empty()) {
        return;
    }
    std::lock_guard<std::mutex> hold(sink->mutex);
    WritePieces(sink, pieces);
}

int ReportLane_Claim(ReportLane* lane)
{
    if (lane->failure == 0) {
        NoteFailure(lane);
    }
    return lane->failure;
}

int ReportLane_WriteFailure(ReportLane* lane)
{
    if (lane->failure != 1) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(lane->sink->mutex);
    WritePieces(lane->sink, lane->held);
    lane->held.clear();
    return 1;
}

void ReportLane_Close(ReportLane* lane)
{
    if (lane->failure == 0 && !lane->queued.empty()) {
        std::lock_guard<std::mutex> hold(lane->sink->mutex);
        WritePieces(lane->sink, lane->queued);
    }
    lane->queued.clear();
    fclose(lane->reporter.out);
    fclose(lane->reporter.err);
    lane->reporter.out = nullptr;
    lane->reporter.err = nullptr;
}
