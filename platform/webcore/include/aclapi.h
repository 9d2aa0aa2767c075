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

/* 0 and a NULL-terminated array (malloc'ed, as are its names) of the file's ACL names in
 * file order. Below 0 when the file cannot be read or parsed. */
KX_EXPORT int ACL_FileGetNameList(ACLErr* err, const char* file, char*** names);

/* 0 and the list as canonical text (one statement per line, values quoted), allocated with
 * INTsystem_malloc and released with INTsystem_free. Decomposing the parse of that text gives
 * the same text. */
KX_EXPORT int ACL_Decompose(ACLErr* err, char** text, ACLListHandle* list);

/* Parses the text, then replaces each ACL it names in place in the file (its acl statement up
 * to the next one), or appends it when the file lacks it. Each ACL is written as given, CRLF
 * turned into LF, ending with a line feed; the rest of the file keeps its bytes. The write is
 * atomic (temporary file, fsync, mode and owner kept, rename). Below 0 on a syntax error or a
 * failed write; the file is then unchanged. */
KX_EXPORT int ACL_FileSetAcl(ACLErr* err, const char* file, const char* text, int flags);

/* Removes the text of ACL `name` from the file, with the same write rules. Below 0 when the
 * ACL is absent or the write fails. */
KX_EXPORT int ACL_FileDeleteAcl(ACLErr* err, const char* file, const char* name, int flags);

/* Frees the list (NULL is accepted). */
KX_EXPORT void ACL_ListDestroy(ACLErr* err, ACLListHandle* list);

#ifdef __cplusplus
}
#endif

#endif
