// config_store.h - configuration store.
#ifndef PROVISION_CONFIG_STORE_H
#define PROVISION_CONFIG_STORE_H

// The store directory (missing parts 0755) with empty domains.bin and domains.lck.
// ERR_MKDIR_FAILURE {directory, error} or ERR_FILE_OPEN_WRITE {file, error}.
char* CreateConfigStore(const char* directory);
// Creates the empty file <directory>/<name> unless it exists.
char* makeSectionRc(const char* directory, const char* name);
int Uninstall();
int UninstallInstance(const char* a, const char* b);

#endif
