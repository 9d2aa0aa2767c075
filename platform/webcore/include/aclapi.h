/* aclapi.h - the core's ACL library (stand-in): reading, parsing and evaluating ACL files.
 *
 * The language: '#' comments; "version N;" headers; "acl \"name\";" starts an ACL that runs
 * to the next acl statement; "authenticate (attr, ...) { key = value; ... };";
 * "allow|deny [absolute] (right, ...) expression;" where an expression combines terms
 * "attr op value" (op = != < > <= >=) with and, or, not and parentheses;
 * "deny with file = value;". Keywords are case-insensitive, ACL names exact. A quoted value
 * holds any character but '"' and line ends; a bare value is [A-Za-z0-9_.*@-]+.
 * Every function takes an error frame first; callers pass NULL. */
#ifndef ACLAPI_H
#define ACLAPI_H

#include "kxexport.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ACLErr ACLErr;
typedef struct ACLListHandle ACLListHandle;

/* 0 and the text (malloc'ed; the caller frees it) of ACL `name` of the file, verbatim from
 * its acl statement up to the next one. Below 0 when the file cannot be read or parsed, or
 * the ACL is absent. */
KX_EXPORT int ACL_FileGetAcl(ACLErr* err, const char* file, const char* name, char** text, int flags);

/* A parsed list of the ACLs of the text, or NULL on a syntax error. */
KX_EXPORT ACLListHandle* ACL_ParseString(ACLErr* err, const char* text);

/* Evaluates ACL `acl` of the list for `user` asking for `right`: 1 allowed, 0 denied or no
 * matching rule, below 0 when the list lacks the ACL. The last matching allow or deny
 * decides; a matching absolute rule decides at once. A rule matches when its rights hold
 * the right or "all" and its expression holds: "user = X" holds when X is the user, or
 * when X is "all" or "*" and the user is an authenticated one (not "anyone"); terms on
 * other attributes never hold. */
KX_EXPORT int ACL_EvalRight(ACLErr* err, ACLListHandle* list, const char* acl, const char* user,
                            const char* right);

/* Frees the list (NULL is accepted). */
KX_EXPORT void ACL_ListDestroy(ACLErr* err, ACLListHandle* list);

#ifdef __cplusplus
}
#endif

#endif
