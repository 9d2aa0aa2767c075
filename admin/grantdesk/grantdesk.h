// grantdesk.h - the distributed-administration ACL page's functions.
#ifndef GRANTDESK_H
#define GRANTDESK_H

#include <cstdio>

// Adds the instance's two assign-name lines to "default" and its two
// check-acl lines to its own object; logs the change under "obj.conf".
void addacl_to_objconf(const char* name);
// Removes those four directives again; logs the change under "obj.conf".
void removeacl_from_objconf(const char* name);
// Stores the ACL text (which must parse) and renews the obj.conf routing. 0.
int modify_acl(const char* name, const char* text);
// Deletes the named ACL and its obj.conf routing. 0.
int delete_acl(const char* name);
// The administration group named by the activation line of the
// administration ACL file (a new string), or NULL when there is none.
char* getAdminGroup();
// The group of a group line (reading its continuation line from file when
// the line ends after "(all)"), as a new string, or NULL.
char* isGroupLine(const char* line, FILE* file);
// Prints the instance's program list as the inside of a JavaScript string.
void writeProgList(FILE* out, const char* instance);

#endif
