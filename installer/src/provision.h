// provision.h - internal interface of the installer's instance library (provision_core),
// for the JNI unit: every header of the library. The sources include the ones they use.
//
// Nothing here is exported from libprovision.so: the JNI unit is the only exported surface.
// Conventions:
//  - "text" results are heap UTF-8 texts (malloc) that the caller frees with free();
//    null means success.
//  - Paths are built in std::string; a path (or index line) longer than kMaxPath bytes is
//    refused with ENAMETOOLONG, never cut.
//  - Message texts come from the library-wide bundle handles of messages.h, for ICU's
//    default locale.
#ifndef PROVISION_H
#define PROVISION_H

#include "messages.h"
#include "fileops.h"
#include "record.h"
#include "backups.h"
#include "versions.h"
#include "writers.h"
#include "encodings.h"
#include "config_store.h"
#include "creation.h"

#endif
