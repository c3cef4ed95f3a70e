// libFuzzer target for the journal an atomic update leaves in the staging area: arbitrary bytes read
// as a journal as they stand, and as the step lines of a journal closed with its right checksum (so
// that the steps are read). The invariants below abort when broken: a journal that reads as ready
// holds only steps whose targets stay in the tree and whose sources are staged files, and its text
// reads back as the same steps.
#include "updater/platform/Staging.h"
#include "updater/sign/Hex.h"
#include "updater/sign/Sha256.h"
#include "updater/sync/Journal.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

void CheckReady(const Journal& journal)
{
    for (const JournalStep& step : journal.steps) {
        Check(Journal_TargetRefusal(step.target) == nullptr);
        Check(step.target.find('\0') == std::string::npos);
        if (step.kind == JournalRename) {
            Check(Staging_IsTempName(step.staged.c_str()) || Staging_IsKeptName(step.staged.c_str(), 0));
        }
    }
    Journal again;
    std::string why;
    Check(Journal_Parse(Journal_Text(&journal), &again, &why) == JournalReady);
    Check(again.steps.size() == journal.steps.size());
    for (size_t i = 0; i < again.steps.size(); ++i) {
        Check(again.steps[i].kind == journal.steps[i].kind &&
              again.steps[i].target == journal.steps[i].target &&
              again.steps[i].staged == journal.steps[i].staged &&
              again.steps[i].mode == journal.steps[i].mode);
    }
}

void Read(const std::string& text)
{
    Journal journal;
    std::string why;
    JournalFound found = Journal_Parse(text, &journal, &why);
    if (found == JournalReady) {
        CheckReady(journal);
    } else {
        Check(journal.steps.empty());
    }
    Check(found != JournalRefused || !why.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    Read(bytes);
    std::string body = "#pakfetch journal 1\n" + bytes;
    unsigned char digest[kSha256Size];
    if (Sha256_Digest(body.data(), body.size(), digest) == 0) {
        char hex[kSha256HexSize];
        Hex_Encode(digest, kSha256Size, hex);
        Read(body + "#end " + hex + "\n");
    }
    return 0;
}
