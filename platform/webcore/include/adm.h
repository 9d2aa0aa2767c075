/*
 * adm.h - the administration CGI library of the web-server core.
 *
 * Every administration program (and pinquery) calls the core through these
 * functions. All have C linkage. Unless a function says otherwise, returned
 * strings live until the process exits and the caller does not free them.
 *
 * The calls that end the process (result pages, js_open_referer) flush
 * standard output first and leave at once: no destructors or atexit
 * handlers run. Loading the library has no side effects.
 *
 * This header includes no ICU, Xerces or NSS header; the bundle type is the
 * forward-declared struct UResourceBundle, the same type as ICU's typedef.
 */
#ifndef ADM_H
#define ADM_H

#include <stdint.h>
#include <stdio.h>

#include "kxexport.h"

#ifdef __cplusplus
extern "C" {
#endif

struct UResourceBundle;
struct pblock;

/* The configuration handle: R (ORLEN_ROOT), SN (SERVER_NAMES), CLASS_NAME,
 * the configuration directory and the current resource. */
typedef struct AdmConfig AdmConfig;

/* Result-page type labels. */
#define ADM_FILE_ERROR 0
#define ADM_SYSTEM_ERROR 2
#define ADM_INPUT_ERROR 3
#define ADM_NOT_MODIFIED 8

/* ------------------------------------------------------------------ */
/* A. Process, header and configuration handle                          */
/* ------------------------------------------------------------------ */

/* Reads the environment and R/admin-server/config/kx-admin.conf once.
 * Never prints, never reads stdin, never exits; works outside a CGI. */
KX_EXPORT void ADM_Init(void);
/* The one configuration handle of the process (ADM_Init runs if needed). */
KX_EXPORT AdmConfig* get_adm_config(void);
/* Prints "Content-type: text/html\n\n" and marks the header as sent. */
KX_EXPORT void LA_StartHtml(int a, int b);
/* Marks the header as sent; result pages then print none. */
KX_EXPORT void adm_note_header_sent(void);

/* ------------------------------------------------------------------ */
/* B. Form input                                                        */
/* ------------------------------------------------------------------ */

/* Reads CONTENT_LENGTH bytes (to EOF when unset) and decodes them into the
 * field table, replacing it. A body over 1 MiB, shorter than announced, or a
 * CONTENT_LENGTH that is no number ends with report_error(3, ...). */
KX_EXPORT void post_begin(FILE* in);
/* Decodes a query string into the field table, replacing it; NULL: empty. */
KX_EXPORT void get_begin(char* query);
/* The decoded value; NULL when absent or empty. A value holding a NUL byte
 * ends with report_error(3, name, ...); with a title, a missing field ends
 * with report_error(3, title, detail). */
KX_EXPORT char* get_cgi_var(const char* name, const char* title, const char* detail);
/* 1 when the field reads "1", "true", "yes" or "on" (case ignored), else 0. */
KX_EXPORT int get_cgi_bool(const char* name);
/* A NULL-filled array with room for n entries (never passed to free). */
KX_EXPORT char** new_strlist(int n);
/* The list with room for n entries; old entries kept, new slots NULL. */
KX_EXPORT char** grow_strlist(char** list, int n);
/* Non-zero when text is non-empty and all of it is 0-9. */
KX_EXPORT int all_numbers(const char* text);
/* Strips every trailing '/' in place ("/" becomes ""). */
KX_EXPORT void rm_trail_slash(char* s);
/* Blanks dropped, ',' turned into '|', wrapped in "(...)" when a comma was
 * seen. New string. */
KX_EXPORT char* compress_and_replace(const char* text);

/* ------------------------------------------------------------------ */
/* C. Templates and HTML output                                         */
/* ------------------------------------------------------------------ */

/* Opens "../html/<name>"; on failure ends with report_error(0, name,
 * "Cannot open template"), so the handle is never NULL. */
KX_EXPORT FILE* open_html_file(const char* name);
/* Tries "../html/<locale>/<name>", "../html/<language>/<name>", then
 * "../html/<name>"; fails like open_html_file. */
KX_EXPORT FILE* open_html_file_lang(const char* name, const char* locale);
/* Next line (with its line end) into a 1024-byte buffer, longer lines in
 * pieces. Non-zero per line, 0 at EOF. */
KX_EXPORT int next_html_line(FILE* f, char* line);
/* 0 when the line is the library's own directive (<!-- HEADER txt="..." -->)
 * and has been printed; non-zero for every other line. */
KX_EXPORT int parse_line(char* line, AdmConfig* config);
/* Non-zero when line is, after optional blanks, "<!--", optional blanks and
 * name as a whole word (followed by a blank or "-->"). */
KX_EXPORT int directive_is(const char* line, const char* name);
/* <INPUT TYPE="type" NAME="name" VALUE="value" extra>; value HTML-escaped,
 * NULL value empty, NULL extra prints nothing. */
KX_EXPORT void output_input(const char* type, const char* name, const char* value, const char* extra);
/* A one-line script storing location.href in top.admReferer. */
KX_EXPORT void set_referer(AdmConfig* config);
/* The next result page uses url as its return link. */
KX_EXPORT void set_fake_referer(const char* url);
/* A script sending the frame to the fake referer, else top.admReferer, else
 * history.back(); then ends the process with status 0. */
KX_EXPORT void js_open_referer(void);

/* ------------------------------------------------------------------ */
/* D. Result pages (report_warning returns; the others end the process)  */
/* ------------------------------------------------------------------ */

/* Error page (title may be NULL); exit status 1. */
KX_EXPORT void report_error(int type, const char* title, const char* detail) __attribute__((noreturn));
/* Same as report_error. */
KX_EXPORT void return_failure(int type, const char* title, const char* detail) __attribute__((noreturn));
/* Success page with the return link; exit status 0. */
KX_EXPORT void return_success(const char* text) __attribute__((noreturn));
/* Error page titled by file, the key's bundle text as detail; status 1. */
KX_EXPORT void report_error_icu(struct UResourceBundle* b, int type, const char* file, const char* key)
    __attribute__((noreturn));
/* Success page with the key's bundle text; status 0. */
KX_EXPORT void return_success_icu(struct UResourceBundle* b, const char* key) __attribute__((noreturn));
/* Prints a warning block and returns. */
KX_EXPORT void report_warning(int type, const char* title, const char* detail);

/* ------------------------------------------------------------------ */
/* E. Change log and current resource                                   */
/* ------------------------------------------------------------------ */

/* Appends "[date] <user or -> <label>: <text>" to R/<SN>/logs/changes (or
 * R/admin-server/logs/changes); CR and LF become blanks. 0, or -1 when the
 * line cannot be written. */
KX_EXPORT int log_change(const char* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* The console's selected resource (ADM_RESOURCE, default "default"). */
KX_EXPORT char* get_current_resource(AdmConfig* config);
/* 2 when the resource holds "path=", '*' or '?', else 1. */
KX_EXPORT int get_current_restype(AdmConfig* config);
/* The current resource's text for log lines. */
KX_EXPORT char* log_curres(AdmConfig* config);

/* ------------------------------------------------------------------ */
/* F. Identity, paths and administration settings                       */
/* ------------------------------------------------------------------ */

/* SN, or NULL when unset. */
KX_EXPORT char* get_srvname(int which);
/* The installed instances (list_installed_servers of servers.lst); never
 * fails, may be an empty list. */
KX_EXPORT char** listServers(void);
/* Parallel NULL-terminated lists from R/admin-server/config/servers.lst
 * ("abbr:title" lines); returns the count, 0 and empty lists when missing. */
KX_EXPORT int read_server_lst(char*** prefixes, char*** titles);
/* Sorted names of R/<p>-* directories holding config/, per prefix p. */
KX_EXPORT char** list_installed_servers(char** prefixes);
/* R/<SN>/config, or NULL. */
KX_EXPORT char* get_conf_dir(int which);
/* 0 and "<root>/<name>/config" in buf; non-zero and "" for an invalid name,
 * no root, no room or no directory. The root is ADMSERV_ROOT less its
 * "/admin-server/config" when set so, else R. */
KX_EXPORT int getServerConfigPath(const char* name, int flag, char* buf, int size);
/* 0 and R/<name>/logs in buf when that directory exists; non-zero (buf "")
 * otherwise. */
KX_EXPORT int getServerLogDirPath(const char* name, char* buf, int size);
/* R (or "" when unset). */
KX_EXPORT char* getInstanceCfgRoot(void);
/* R/admin-server/config/generated.admin-server.acl, or NULL without R. */
KX_EXPORT char* get_acl_file(void);
/* Value of the first "Name value" line of kx-admin.conf, or NULL. */
KX_EXPORT char* get_kxadm_var(const char* name);
/* kx-admin.conf's DefaultLanguage, "en" when absent. */
KX_EXPORT char* getServerLocale(void);
/* kx-admin.conf's AdminLanguage, "en" when absent. */
KX_EXPORT char* GetAdminLanguage(void);
/* Non-zero when stat(path) succeeds. */
KX_EXPORT int file_exists(const char* path);
/* Atomic copy (temporary file beside the target, fsync, rename) with the
 * given mode (kept when below 0) and the target's owner kept; 0 or -1. -1,
 * target untouched, also when the target is a symbolic link, cannot be
 * opened for writing, or its owner cannot be kept. */
KX_EXPORT int cp_file(const char* from, const char* to, int mode);
/* mkdir of one level; fails when the entry exists. 0 or -1. */
KX_EXPORT int create_dir(const char* path, int mode);
/* unlink; 0 or -1. */
KX_EXPORT int delete_file(const char* path);
/* Removes the plain files directly inside path, then path; 0 or -1. */
KX_EXPORT int remove_directory(const char* path);
/* The file's lines without line ends, NULL-terminated; NULL when unreadable. */
KX_EXPORT char** scan_tech(const char* path);

/* ------------------------------------------------------------------ */
/* G. Texts                                                             */
/* ------------------------------------------------------------------ */

/* Text of number from R/lib/messages/admmsg.txt ("number=text" lines);
 * "message <n>" when unknown. */
KX_EXPORT char* get_msg(int number);
/* ures_open of R/lib/messages/<name> for locale; NULL on failure. */
KX_EXPORT struct UResourceBundle* get_icu_resource(const char* name, const char* locale);
/* Heap UTF-8 text of key (caller frees with free); an "Internal Error: ..."
 * text for a NULL bundle or a missing key. */
KX_EXPORT char* get_resource_string_icu(struct UResourceBundle* b, const char* key);
/* ures_close; NULL accepted. */
KX_EXPORT void close_icu_resource(struct UResourceBundle* b);

/* ------------------------------------------------------------------ */
/* H. Security probe (pinquery)                                         */
/* ------------------------------------------------------------------ */

/* Reads CONFIG_DIR + "init.conf" (or the current instance's) and keeps its
 * settings lines. 1 when read, else 0. */
KX_EXPORT int make_conflist(void);
/* Quiet mode for ADM_pc_* (which print nothing in any case). */
KX_EXPORT void ADM_pc_quietly(int on);
/* 1 when the listed init.conf's last Security line (the one the server
 * uses) says "Security on" (value case ignored), else 0; *a and *b set to 0
 * when not NULL. */
KX_EXPORT int ADM_pc_check_security_http(int which, int* a, int* b);
/* NSS_Initialize("sql:" + dir, prefix, prefix, "secmod.db", read-only); dir
 * NULL: CONFIG_DIR without its '/'; prefix NULL: "". 0 with errbuf[0] = 0,
 * or -1 with an NSS error text (at most 1023 bytes) in errbuf. */
KX_EXPORT int NSSInitAdmin(char* errbuf, const char* dir, const char* prefix);

/* ------------------------------------------------------------------ */
/* I. Configuration editors                                             */
/* ------------------------------------------------------------------ */
/* The obj.conf editors address R/<SN>/config/obj.conf, or
 * R/<SN>/config/<CLASS_NAME>.obj.conf when CLASS_NAME is set and not empty.
 * Resource type 1 names an object <Object name="...">, type 2 a path object
 * <Object ppath="..."> (a leading "path=" of the resource is dropped).
 * A returned pblock holds the directive's parameters (fn included), lives
 * until exit and keeps naming its line across later edits.
 * Every editing call writes its file at once, atomically, and changes only
 * the lines it must. A value that holds '"', CR or LF ends the request with
 * report_error(3, "Invalid value", ...) before anything is written; a failed
 * write leaves the file as it was and ends with report_error(2, path, ...).
 * A value "NONE" leaves its parameter out. A missing file reads as empty. */

/* Points the obj.conf editors at the object file of CLASS_NAME as it is now. */
KX_EXPORT void init_osarray(void);
/* Stand-in addition: non-zero when the obj.conf editors address a file now,
 * 0 when CLASS_NAME (as init_osarray last read it) names no object file the
 * path rules allow (every edit would then end the request). */
KX_EXPORT int obj_conf_addressed(void);
/* The first directive of that object, class and fn (holding name=value
 * when name is non-NULL), or NULL. */
KX_EXPORT struct pblock* grab_pblock(int type, const char* object, const char* cls, const char* fn,
                                     const char* name, const char* value);
/* Every such directive in file order, NULL-terminated (empty when none). */
KX_EXPORT struct pblock** list_pblocks(int type, const char* object, const char* cls, const char* fn);
/* Adds the directive "cls fn=... name1=value1 ..." (n counts the strings
 * after it) to the object, creating the object when missing. A NameTrans
 * goes before the object's document-root NameTrans, another class after the
 * last directive of its class, a new class at its place in the order
 * AuthTrans, NameTrans, PathCheck, ObjectType, Service, AddLog, Error. */
KX_EXPORT struct pblock* add_pblock(int type, const char* object, const char* cls, const char* fn, int n, ...);
/* Appends <Object ...>, </Object> and an empty line unless the object exists. 0. */
KX_EXPORT int add_object(int type, const char* name);
/* Deletes the first directive grab_pblock finds. 0, or -1 when none. */
KX_EXPORT int delete_pblock(int type, const char* object, const char* cls, const char* fn, const char* name,
                            const char* value);
/* Deletes the directive pb names, when it is of that object and class. 0 or -1. */
KX_EXPORT int delete_pblock_byptr(int type, const char* object, const char* cls, struct pblock* pb);
/* For each name/value pair: "NONE" removes the parameter, another value
 * replaces it in place or appends it. 0, or -1 when pb names no line. */
KX_EXPORT int set_pblock_vals(struct pblock* pb, int n, ...);

/* The init.conf editors address R/<SN>/config/init.conf, with the same
 * write, refusal and failure rules. */

/* The first Init line with that fn, or NULL. */
KX_EXPORT struct pblock* get_bron_init(const char* fn);
/* The first Init line with that fn and name=value, or NULL. */
KX_EXPORT struct pblock* get_specific_bron_init(const char* fn, const char* name, const char* value);
/* Every Init line with that fn, NULL-terminated (empty when none). */
KX_EXPORT struct pblock** get_all_bron_inits(const char* fn);
/* Replaces the first Init line matching fn (and name=value when name is
 * non-NULL) by Init fn="fn" and the pairs in order, or appends it. 0. */
KX_EXPORT int set_bron_init(const char* fn, const char* name, const char* value, int n, ...);
/* Delete the first matching Init line. 0, or -1 when none. */
KX_EXPORT int delete_bron_init(const char* fn);
KX_EXPORT int delete_specific_bron_init(const char* fn, const char* name, const char* value);

/* The security options of the current instance: the whitespace-separated
 * integers of R/<SN>/config/security.opts (1 = enabled), at least 23 of
 * them. NULL when the file is absent, holds fewer than 23 numbers or
 * anything that is not an integer. */
KX_EXPORT const int32_t* GetBrontalSecurityOptions(void);

#ifdef __cplusplus
}
#endif

#endif /* ADM_H */
