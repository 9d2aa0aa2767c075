// subagent.h - the SNMP subagent's control: pid file, master test, start,
// stop and restart. Reports go to standard output as bundle texts.
#ifndef MIBDESK_SUBAGENT_H
#define MIBDESK_SUBAGENT_H

struct UResourceBundle;

// 0 and the pid when the pid file holds exactly one number on its line;
// otherwise -1 (pid set to -1 first).
int get_httpagt_pid(int* pid);
// 1 when the pid file names a live subagent process, else 0.
int httpagt_is_running();
// 1 when another process holds the SMUX port; prints the test's text.
int smux_master_is_running(UResourceBundle* bundle);
// 0 when the subagent was started, -1 when not.
int httpagt_start(UResourceBundle* bundle);
// 0 when the subagent was stopped, -1 when not.
int httpagt_shutdown(UResourceBundle* bundle);
// Stops a running subagent, then starts it; prints the restart's outcome.
void httpagt_restart(UResourceBundle* bundle);

// Prints the bundle text of key with "%s<BR>\n".
void printText(UResourceBundle* bundle, const char* key);

#endif
