// creation.h - instance and administration-server creation.
#ifndef PROVISION_CREATION_H
#define PROVISION_CREATION_H

#include <sys/types.h>

#include "record.h"

// Creates the missing directories of path (0755) and gives those this call created (only
// those) to the user, unless the real user is that user. On failure the created ones are
// removed again, deepest first, when empty. ERR_MKDIR_FAILURE, ERR_GET_USER_NAME {user},
// ERR_CHANGE_OWNER {dir, error}.
char* create_domain_directory(const char* path, const char* user, int flag);
// The same, keeping what was created on failure.
char* _create_domain_directory(const char* path, const char* user, int flag);
int is_root_user();
int is_root_install(int flag);
// Changes the mode through a descriptor (a link is refused): ERR_CHMOD_FILE {path, error}.
char* chmodFile(const char* path, mode_t mode);
// Closes the creation bundle (rBundle) and hands the text back.
char* icu_error_string(char* text);

// Creates the server instance <D>/<server_id>; null or a text (see the creation steps).
char* installServer(server_config_s* record, int flag);
// Creates the administration server <D>/admin-server; null or a text.
char* installAdmin(server_config_s* record);

#endif
