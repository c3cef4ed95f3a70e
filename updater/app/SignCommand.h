// The signing side of the command line: --keygen PREFIX, -m [--previous OLD] [--sign KEY
// [--valid-for SECONDS]], and loading the public key of --key for a run. Their failures are reported
// through the process's reporter (Report.h).
#pragma once

#include "updater/app/Options.h"
#include "updater/report/Report.h"

typedef struct evp_pkey_st EVP_PKEY;

// --keygen PREFIX: writes PREFIX.key and PREFIX.pub (SignKey_Generate). Answers the exit status.
int SignCommand_Keygen(const char* prefix);

// The -m mode: exactly PackingList_Create without --sign and --previous; otherwise --sign KEY and
// the --valid-for seconds, if any, give the signed list, --previous OLD.lst the obsolete lines for
// what OLD.lst listed and the input no longer names (PreviousList.h). Answers the exit status.
int SignCommand_Write(const Options* options);

// Loads the public key of --key for a run. Answers the key, or null after its report (143) through
// reporter.
EVP_PKEY* SignCommand_LoadKey(const char* path, Reporter* reporter);
