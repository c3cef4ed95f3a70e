// The signing side of the command line: --keygen PREFIX, --certify ROOT.key LIST.pub [--valid-for
// SECONDS], -m [--previous OLD] [--sign KEY [--cert CERT] [--valid-for SECONDS]], and loading the
// public key of --key for a run. Their failures are reported through the process's reporter
// (Report.h).
#pragma once

#include "updater/app/Options.h"
#include "updater/report/Report.h"

typedef struct evp_pkey_st EVP_PKEY;

// --keygen PREFIX: writes PREFIX.key and PREFIX.pub (SignKey_Generate). Answers the exit status.
int SignCommand_Keygen(const char* prefix);

// --certify ROOT.key LIST.pub [--valid-for SECONDS]: writes the certificate by which the root
// certifies the list key from now on (for the seconds of --valid-for, when given) to standard output
// (Certificate.h). A key that cannot be read is 143, a certificate that cannot be made 146. Answers
// the exit status.
int SignCommand_Certify(const Options* options);

// The -m mode: exactly PackingList_Create without --sign and --previous; otherwise --sign KEY and
// the --valid-for seconds, if any, give the signed list, with --cert CERT the key's certificate at
// the head of its trailer (one that cannot be read, or of another key, is 146), --previous OLD.lst
// the obsolete lines for what OLD.lst listed and the input no longer names (PreviousList.h). Answers
// the exit status.
int SignCommand_Write(const Options* options);

// Loads the public key of --key for a run. Answers the key, or null after its report (143) through
// reporter.
EVP_PKEY* SignCommand_LoadKey(const char* path, Reporter* reporter);
