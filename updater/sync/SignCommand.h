// The signing side of the command line: --keygen PREFIX, -m [--previous OLD] [--sign KEY
// [--valid-for SECONDS]], and loading the public key of --key for a run. Their failures are reported
// through the process's reporter (Report.h).
#pragma once

#include "updater/report/Report.h"

typedef struct evp_pkey_st EVP_PKEY;

// --keygen PREFIX: writes PREFIX.key and PREFIX.pub (SignKey_Generate). Answers the exit status.
int SignCommand_Keygen(const char* prefix);

// 1 when the arguments from argv[1] on ask for the -m mode: "-m" alone, or "-m" with the signing
// options behind it.
int SignCommand_IsWriter(int argc, char** argv);

// The -m mode: exactly PackingList_Create unless the argument behind -m is --sign, --valid-for or
// --previous; then --sign KEY and optionally --valid-for SECONDS (1 to 18 digits, not 0) give the
// signed list, --previous OLD.lst the obsolete lines for what OLD.lst listed and the input no longer
// names (PreviousList.h), and anything else among them is a usage error.
// Answers the exit status.
int SignCommand_Write(int argc, char** argv);

// Loads the public key of --key for a run. Answers the key, or null after its report (143) through
// reporter.
EVP_PKEY* SignCommand_LoadKey(const char* path, Reporter* reporter);
