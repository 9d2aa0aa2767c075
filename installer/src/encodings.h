// encodings.h - password file and directory-binding encodings.
#ifndef PROVISION_ENCODINGS_H
#define PROVISION_ENCODINGS_H

#include <cstdio>

// "{SHA}" + base64(SHA-1(password)) as a heap text (free), or null for a null password or
// when NSS cannot hash (a private NSS context is opened and shut down around the hash).
char* https_sha1_pw_enc(const char* password);
// 0 when SHA-1(password) equals the decoded `encoded` (the part after {SHA}), else 1.
int https_sha1_pw_cmp(const char* password, const char* encoded);
// Base64 of `length` bytes into out, folded as LDIF when line_used >= 0 (lines of at most
// 77 characters, continuation lines start with a blank), none for -1. NUL-terminated;
// returns the characters written.
int ldif_base64_encode(const unsigned char* bytes, char* out, int length, int line_used);
// Decodes whole four-character groups; -1 for a length not a multiple of four or a
// character that is neither '=' nor base64. Returns the bytes written.
int ldif_base64_decode(const char* text, unsigned char* out);
// Standard base64, '=' fill, no folding, NUL-terminated; returns its length (0 for length <= 0).
int do_uuencode(const unsigned char* bytes, char* out, int length);
// Appends the LDAP-URL escaped form of text (%XX for every byte but [-./0-9@A-Z_a-z]) to
// the NUL-terminated text in out (room: 3 bytes per input byte). Nothing when either is null.
void escape_ldap_uri(char* out, const char* text);
// Writes dbswitch.conf to the stream; null and "" count alike. Write errors show on the
// stream (the caller checks its close).
void CreateDbswitch(FILE* stream, const char* ldap_url, const char* ldap_base_dn,
                    const char* ldap_bind_dn, const char* ldap_bind_password);
// "a, b" gives "(a|b)", a list without ',' gives itself without blanks; null gives null.
char* make_shexp(const char* list);
// crypt(3) with a random two-character salt (text owned by the C library), and its check.
char* pw_enc(const char* password);
int pw_cmp(const char* password, const char* encrypted);

// Writers no creation calls (1 success, 0 failure).
int CreateAdminAdmpwFile();
int CopyAdminAdmpwFile(const char* domain_root, const char* directory);
int CreateAdminKxAdminConfFile(const char* server_root, const char* server_name, const char* port,
                               const char* user, const char* hosts, const char* addresses,
                               const char* backups);
int CreateAdminServersLstFile(const char* domain_root);
int CreateAdminLogsDirectory(const char* domain_root);
int CreateLdapDefaultSwitch(const char* root);

#endif
