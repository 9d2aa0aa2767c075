// servlet_set.h - the servlet engine's directive set and its operations.
//
// Three Init lines in init.conf (the plug-in's load line, its early and its
// late Init line) and the rules of object "default" (and "jsp") in the
// object file the editors address. All edits go through the library's
// editors, which write through at once.
#ifndef ADMIN_COMMON_SERVLET_SET_H
#define ADMIN_COMMON_SERVLET_SET_H

#include <string>
#include <vector>

#include "kxapi.h"

namespace admin {

// The load line's funcs, by which it is addressed.
extern const char kServletFuncs[];
// The JSP rule's content type.
extern const char kJspType[];

// The KXServletLateInit Init line (servlets are on when it exists), or NULL.
pblock* servletLateInitLine();
// True when object "default" holds Service KXServletService with the JSP type.
bool jspRuleExists();
// The load line's pool, or "" when there is no load line or no pool.
std::string currentThreadPool();
// The name of every thread-pool-init line, in init.conf order (lines
// without a name are skipped).
std::vector<std::string> threadPools();
// True when object "default" holds a pfx2dir NameTrans named "ServletByExt".
bool servletDirectoryExists();

// The three Init lines, each replacing its namesake, with the given pool
// ("NONE" or NULL: no pool).
void writeServletInitLines(const char* pool);
// The three Init lines with pool from threadpoolv, or the current load
// line's pool when the field is absent.
void addServletDirectivesToBrontal();
// The three Init lines with pool from threadpoolv ("NONE" when absent),
// then the NameTrans KXServletNameTrans rule of "default" unless it exists.
void addServletDirectives();
// Adds NameTrans KXServletNameTrans (name="servlet") to "default" unless it exists.
void addServletNameTrans();
// Removes the load line and both servlet Init lines, each when present.
void deleteServletInitLines();
// The Init lines, the JSP rule, the "jsp092" rules, the NameTrans rule and
// the "ServletByExt" rules; the "jsp" object stays.
void deleteServletDirectives();
// Object "jsp" with its Service when missing, then the JSP rule unless it exists.
void addJSPBasedRules();
// The JSP rule (when present) and every "jsp092" pfx2dir rule.
void deleteJSPBasedRules();
// Every pfx2dir NameTrans of "default" whose name is name.
void delete_translations(const char* name);

}  // namespace admin

#endif
