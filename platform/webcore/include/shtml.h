/*
 * shtml.h - the configuration record of the server-parsed-HTML module.
 */
#ifndef SHTML_H
#define SHTML_H

#include "kxapi.h"
#include "kxexport.h"

/* The module's record of one resource's parsed-HTML state. */
class KX_EXPORT ShtmlConfig {
public:
    /* activated 0, execAllowed 1, parseMode 0; the load line is not read. */
    explicit ShtmlConfig(pblock* loadLine);
    int activated, execAllowed, parseMode;
    /* The one shared record (NULL until a caller creates it). */
    static ShtmlConfig* _gShtmlConfig;
};

#endif /* SHTML_H */
