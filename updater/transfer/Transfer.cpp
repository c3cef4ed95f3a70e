// One transfer (see Transfer.h).
#include "updater/transfer/Transfer.h"

#include "updater/platform/PendingFile.h"
#include "updater/platform/Staging.h"
#include "updater/report/Report.h"
#include "updater/transfer/Mirrors.h"
#include "updater/transfer/TransferProgress.h"

#include <cstring>
#include <new>

namespace {

void Prepare(Transfer* transfer, const RunOptions* options, Staging* staging, Reporter* reporter,
             TransferProgress* progress)
{
    transfer->options = options;
    transfer->staging = staging;
    transfer->reporter = reporter;
    transfer->batch = staging != nullptr ? staging->atomicBatch : nullptr;
    transfer->batched = nullptr;
    transfer->batchedContext = nullptr;
    transfer->progress = progress;
    transfer->fileBytes = 0;
    transfer->uncounted = 0;
    transfer->failure = 0;
}

} // namespace

void Transfer_Init(Transfer* transfer, const RunOptions* options, Staging* staging, HTTPaccess* http,
                   Reporter* reporter, TransferProgress* progress)
{
    Prepare(transfer, options, staging, reporter, progress);
    transfer->http = http;
}

int Transfer_InitOwn(Transfer* transfer, const RunOptions* options, Staging* staging,
                     const HTTPaccess* target, Reporter* reporter, TransferProgress* progress)
{
    Prepare(transfer, options, staging, reporter, progress);
    try {
        transfer->buffer.resize(static_cast<size_t>(target->conn.bufSize));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    HTTPaccess_InitLike(&transfer->ownRecord, target, transfer->buffer.data(), target->conn.bufSize);
    transfer->ownRecord.reporter = reporter;
    transfer->http = &transfer->ownRecord;
    Transfer_LendBlock(transfer);
    return 0;
}

void Transfer_LendBlock(Transfer* transfer)
{
    transfer->bodyBlock.reset(new (std::nothrow) char[kHTTPaccessBodyBlockSize]);
    transfer->http->conn.bodyBlock = transfer->bodyBlock.get();
}

void Transfer_DropBlock(Transfer* transfer)
{
    if (transfer->http->conn.bodyBlock == transfer->bodyBlock.get()) {
        transfer->http->conn.bodyBlock = nullptr;
    }
    transfer->bodyBlock.reset();
}

HTTPaccess* Transfer_Record(Transfer* transfer, const Mirrors* mirrors, int index)
{
    if (index == 0) {
        return transfer->http;
    }
    std::vector<std::unique_ptr<TransferMirror>>& records = transfer->mirrorRecords;
    try {
        if (records.size() <= static_cast<size_t>(index)) {
            records.resize(static_cast<size_t>(mirrors->count));
        }
        if (records[index] == nullptr) {
            const HTTPaccess* model = &mirrors->sources[index].model;
            std::unique_ptr<TransferMirror> made(new TransferMirror());
            made->buffer.resize(static_cast<size_t>(model->conn.bufSize));
            HTTPaccess_InitLike(&made->record, model, made->buffer.data(), model->conn.bufSize);
            records[index] = std::move(made);
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    HTTPaccess* record = &records[index]->record;
    record->reporter = transfer->reporter;
    record->conn.bodyBlock = transfer->http->conn.bodyBlock;
    return record;
}

void Transfer_Free(Transfer* transfer)
{
    for (std::unique_ptr<TransferMirror>& mirror : transfer->mirrorRecords) {
        if (mirror != nullptr) {
            HTTPaccess_CloseConn(&mirror->record);
        }
    }
    transfer->mirrorRecords.clear();
    if (transfer->bodyBlock != nullptr && transfer->http->conn.bodyBlock == transfer->bodyBlock.get()) {
        transfer->http->conn.bodyBlock = nullptr;
    }
    transfer->bodyBlock.reset();
    if (transfer->http == &transfer->ownRecord) {
        HTTPaccess_CloseConn(&transfer->ownRecord);
    }
    if (!transfer->buffer.empty()) {
        explicit_bzero(transfer->buffer.data(), transfer->buffer.size());
    }
}

int Transfer_Fail(Transfer* transfer, int code, const char* first, const char* second)
{
    PendingFile_Remove();
    if (transfer->failure == 0) {
        Report_Write(transfer->reporter, code, {first, second});
        transfer->failure = transfer->reporter->fatal != 0 ? transfer->reporter->fatal : code;
    }
    return -1;
}

void Transfer_BeginFile(Transfer* transfer)
{
    transfer->fileBytes = 0;
}

void Transfer_BeginAttempt(Transfer* transfer, long bytes)
{
    Transfer_CountLater(transfer, bytes - transfer->fileBytes);
}

void Transfer_CountLater(Transfer* transfer, long bytes)
{
    transfer->fileBytes += bytes;
    transfer->uncounted += bytes;
}

void Transfer_Count(Transfer* transfer, long bytes, long files)
{
    Transfer_CountLater(transfer, bytes);
    TransferProgress* progress = transfer->progress;
    std::unique_lock<std::mutex> hold;
    if (progress->lock != nullptr) {
        hold = std::unique_lock<std::mutex>(*progress->lock);
    }
    progress->bytesDone += transfer->uncounted;
    progress->filesDone += files;
    transfer->uncounted = 0;
    Report_Write(progress->reporter, ReportProgress,
                 {progress->bytesDone, progress->bytesTotal, progress->filesDone, progress->filesTotal});
    if (progress->counted != nullptr) {
        progress->counted(progress->countedContext, progress);
    }
}
