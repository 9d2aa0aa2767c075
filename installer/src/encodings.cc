// Password file and directory-binding encodings: the {SHA} digest, base64 (LDIF folding and
// plain), LDAP URL escaping, dbswitch.conf, the list-to-wildcard conversion, crypt(3)
// passwords, and the administration writers that no creation calls.
#include <crypt.h>
#include <fcntl.h>
#include <nss.h>
#include <pk11pub.h>
#include <prinit.h>
#include <sechash.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "encodings.h"
#include "fileops.h"
#include "out_file.h"
#include "writer_util.h"

using namespace provision_detail;

namespace {

// The position of a character is its 6-bit value. The encoder indexes this table and decode_value
// searches it, so both directions depend on the same order.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kSha1Length = 20;

// SHA-1 of the bytes inside a private NSS context, so that an NSS user elsewhere in the
// process (initialised or not) is left as it was. false when NSS cannot hash.
bool sha1(const char* text, unsigned char digest[kSha1Length]) {
    // NSPR ignores SIGPIPE when it starts; the host process (a JVM) keeps its own handler.
    // NSPR is started on its own first, so that the handler is put back at once rather than
    // after the whole NSS start-up: a JVM checking its handlers (-Xcheck:jni) would
    // otherwise see the change while NSS loads its modules.
    struct sigaction pipe_action;
    sigaction(SIGPIPE, nullptr, &pipe_action);
    // Left alone when the process has already started NSPR.
    if (!PR_Initialized()) PR_Init(PR_USER_THREAD, PR_PRIORITY_NORMAL, 0);
    sigaction(SIGPIPE, &pipe_action, nullptr);
    NSSInitContext* ctx =
        NSS_InitContext("", "", "", "", nullptr,
                        NSS_INIT_READONLY | NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB |
                            NSS_INIT_FORCEOPEN | NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE);
    // Put back once more in case the NSS start-up changed the handler again. It stands before the
    // test of `ctx`, so a failed start restores it too.
    sigaction(SIGPIPE, &pipe_action, nullptr);
    if (!ctx) return false;
    // The length comes from strlen, so the terminating zero is not hashed. An empty string is
    // valid input.
    SECStatus rc = PK11_HashBuf(SEC_OID_SHA1, digest, reinterpret_cast<const unsigned char*>(text),
                                static_cast<PRInt32>(std::strlen(text)));
    // Ends the context opened above on both outcomes of the hash; the result is already held in
    // `rc`.
    NSS_ShutdownContext(ctx);
    return rc == SECSuccess;
}

// Zero is excluded first, because strchr would find the table's terminator and return 64. 'A'
// gives 0, '/' gives 63, and characters outside the table, '=' included, give -1.
int decode_value(unsigned char c) {
    const char* p = c && c < 0x80 ? std::strchr(kBase64, c) : nullptr;
    return p ? static_cast<int>(p - kBase64) : -1;
}

// Drops the result of fclose. Where that result matters, the pointer is released and closed by
// hand, as CreateAdminServersLstFile does.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

// Writes padded base64 and a terminator, and returns the length without it. `line_used` is the
// number of columns already taken on the line; a negative value turns folding off. `out` needs 4
// characters per started group of 3 bytes, 2 more per fold, and 1 for the terminator.
int ldif_base64_encode(const unsigned char* bytes, char* out, int length, int line_used) {
    int written = 0;
    int line = line_used;
    auto put = [&](char c) {
        if (line >= 0) {
            // Folds once 77 columns are taken. Starting from 0, the 78th character goes to a new
            // line behind a space; `line` becomes 2 for the space and that character, so a
            // continuation line holds 76 characters of data.
            if (line > 76) {
                out[written++] = '\n';
                out[written++] = ' ';
                line = 2;
            } else {
                ++line;
            }
        }
        out[written++] = c;
    };
    for (int i = 0; i < length; i += 3) {
        unsigned int b0 = bytes[i];
        // Missing bytes count as zero and their characters become '='. The single byte 0x4D gives
        // v = 0x4D0000, hence indexes 19 and 16 and the text "TQ==".
        unsigned int b1 = i + 1 < length ? bytes[i + 1] : 0;
        unsigned int b2 = i + 2 < length ? bytes[i + 2] : 0;
        unsigned int v = (b0 << 16) | (b1 << 8) | b2;
        put(kBase64[(v >> 18) & 63]);
        put(kBase64[(v >> 12) & 63]);
        put(i + 1 < length ? kBase64[(v >> 6) & 63] : '=');
        put(i + 2 < length ? kBase64[v & 63] : '=');
    }
    out[written] = '\0';
    return written;
}

// Returns the number of bytes, or -1 for null, a length that is not a multiple of 4, or a foreign
// character, line feeds included, so folded text is refused. Empty text gives 0. `out` needs 3
// bytes per 4 characters, gets no terminator, and may be partly filled when -1 is returned.
int ldif_base64_decode(const char* text, unsigned char* out) {
    if (!text) return -1;
    size_t len = std::strlen(text);
    if (len % 4 != 0) return -1;
    int produced = 0;
    for (size_t i = 0; i < len; i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c == '=') {
                v[k] = 0;
            } else if ((v[k] = decode_value(c)) < 0) {
                return -1;
            }
        }
        unsigned int bits = (static_cast<unsigned int>(v[0]) << 18) |
                            (static_cast<unsigned int>(v[1]) << 12) |
                            (static_cast<unsigned int>(v[2]) << 6) | static_cast<unsigned int>(v[3]);
        out[produced++] = static_cast<unsigned char>(bits >> 16);
        // A '=' in third place ends the decoding after one byte of the group, in fourth place
        // after two. "TQ==" gives bits = 0x4D0000 and the single byte 0x4D.
        if (text[i + 2] == '=') break;
        out[produced++] = static_cast<unsigned char>(bits >> 8);
        if (text[i + 3] == '=') break;
        out[produced++] = static_cast<unsigned char>(bits);
    }
    return produced;
}

// Produces base64 on one unbroken line: the -1 turns folding off. The buffer needs 4 * ((length +
// 2) / 3) + 1 characters.
int do_uuencode(const unsigned char* bytes, char* out, int length) {
    if (length <= 0) {
        out[0] = '\0';
        return 0;
    }
    return ldif_base64_encode(bytes, out, length, -1);
}

char* https_sha1_pw_enc(const char* password) {
    if (!password) return nullptr;
    unsigned char digest[kSha1Length];
    if (!sha1(password, digest)) return nullptr;
    // The prefix takes 5 characters, the 20-byte digest 28 (7 groups of 4) and the terminator 1,
    // so 34 are used. The caller releases the text with free.
    char* text = static_cast<char*>(std::malloc(35));
    if (!text) return nullptr;
    // Copies the prefix without a terminator; the encoder writes on from position 5 and ends the
    // string.
    std::memcpy(text, "{SHA}", 5);
    ldif_base64_encode(digest, text + 5, static_cast<int>(kSha1Length), -1);
    return text;
}

// Returns 0 for a match and 1 for everything else, failures included. `encoded` is the bare base64
// text: with the {SHA} prefix it has 33 characters and is refused. The length limit also protects
// `decoded`, since 28 characters yield at most 21 bytes.
int https_sha1_pw_cmp(const char* password, const char* encoded) {
    if (!password || !encoded || std::strlen(encoded) > 29) return 1;
    unsigned char digest[kSha1Length];
    if (!sha1(password, digest)) return 1;
    unsigned char decoded[32];
    if (ldif_base64_decode(encoded, decoded) != static_cast<int>(kSha1Length)) return 1;
    return std::memcmp(digest, decoded, kSha1Length) != 0 ? 1 : 0;
}

// Appends to what `out` already holds, so it must be a terminated string, with room for 3
// characters per input byte. "o=a b" becomes "o%3Da%20b".
void escape_ldap_uri(char* out, const char* text) {
    if (!out || !text) return;
    static const char hex[] = "0123456789ABCDEF";
    char* p = out + std::strlen(out);
    // Read as unsigned, so bytes from 0x80 up give digit indexes between 0 and 15 rather than
    // negative ones.
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; ++s) {
        unsigned char c = *s;
        bool plain = c == '-' || c == '.' || c == '/' || (c >= '0' && c <= '9') || c == '@' ||
                     (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
        if (plain) {
            *p++ = static_cast<char>(c);
        } else {
            *p++ = '%';
            *p++ = hex[c >> 4];
            *p++ = hex[c & 15];
        }
    }
    *p = '\0';
}

void CreateDbswitch(FILE* stream, const char* ldap_url, const char* ldap_base_dn,
                    const char* ldap_bind_dn, const char* ldap_bind_password) {
    if (!stream) return;
    // Without a URL or a base DN, a null directory is written and the bind settings are left out.
    if (is_empty(ldap_url) || is_empty(ldap_base_dn)) {
        std::fprintf(stream, "directory default null:///none\n");
        return;
    }
    // Room for the worst case, where each byte becomes three characters. The zero fill matters
    // too, because escape_ldap_uri appends at the first zero.
    std::vector<char> escaped(3 * std::strlen(ldap_base_dn) + 1, '\0');
    escape_ldap_uri(escaped.data(), ldap_base_dn);
    std::fprintf(stream, "directory default %s/%s\n", ldap_url, escaped.data());
    // The password line depends on the bind DN line: without a DN, a given password is not
    // written.
    if (is_empty(ldap_bind_dn)) return;
    std::fprintf(stream, "default:binddn %s\n", ldap_bind_dn);
    if (is_empty(ldap_bind_password)) return;
    int length = static_cast<int>(std::strlen(ldap_bind_password));
    // 5 bytes need 4 * (7 / 3) + 1 = 9 characters, counting the terminator.
    std::vector<char> encoded(4 * ((length + 2) / 3) + 1);
    do_uuencode(reinterpret_cast<const unsigned char*>(ldap_bind_password), encoded.data(), length);
    std::fprintf(stream, "default:encoded bindpw %s\n", encoded.data());
}

// "a, b,c" becomes "(a|b|c)", while a list without a comma stays bare. Spaces are dropped
// everywhere, also inside an item. The result belongs to the caller, who frees it; null gives
// null.
char* make_shexp(const char* list) {
    if (!list) return nullptr;
    std::string copy;
    bool alternatives = false;
    for (const char* p = list; *p; ++p) {
        if (*p == ' ') continue;
        if (*p == ',') {
            alternatives = true;
            copy += '|';
        } else {
            copy += *p;
        }
    }
    if (alternatives) copy = "(" + copy + ")";
    return strdup(copy.c_str());
}

char* pw_enc(const char* password) {
    static const char salts[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    int r = std::rand();
    // Two salt characters taken from the low 12 bits of `r`, 6 bits each. With r = 130 the indexes
    // are 2 and 2.
    char salt[3] = {salts[r % 64], salts[(r / 64) % 64], '\0'};
    // The result points to storage owned by crypt, which the next call overwrites. Callers must
    // copy it to keep it and must not free it.
    return crypt(password ? password : "", salt);
}

int pw_cmp(const char* password, const char* encrypted) {
    if (!encrypted) return 1;
    // The stored text begins with its own salt, so passing it as the setting repeats the original
    // computation. An equal result means the same password, and the function returns 0 as strcmp
    // does.
    const char* again = crypt(password ? password : "", encrypted);
    return again ? std::strcmp(encrypted, again) : 1;
}

// Writes nothing and reports success; the functions below likewise return 1 for success and 0 for
// failure.
int CreateAdminAdmpwFile() { return 1; }

// Copies the first line, up to 1023 characters. The source is opened first, so when it is missing
// the target is left alone. An empty source gives an empty target and still counts as success.
int CopyAdminAdmpwFile(const char* domain_root, const char* directory) {
    std::string from = str(directory) + "/admpw";
    std::string to = str(domain_root) + "/admin-server/config/admpw";
    File in(std::fopen(from.c_str(), "re"));
    if (!in) return 0;
    OutFile out;
    if (!out.open(to)) return 0;
    char line[1024];
    if (std::fgets(line, sizeof line, in.get())) out.print("%s", line);
    return out.finish() == 0 ? 1 : 0;
}

// Writes the settings in a fixed order. A null `backups` gives the value 10, while an empty string
// is written as it is.
int CreateAdminKxAdminConfFile(const char* server_root, const char* server_name, const char* port,
                               const char* user, const char* hosts, const char* addresses,
                               const char* backups) {
    const std::string R = str(server_root);
    const char* a = "admin-server";
    OutFile out;
    if (!out.open(R + "/" + a + "/config/kx-admin.conf")) return 0;
    out.print("OrlenRoot %s\n", R.c_str());
    out.print("Port %s\n", str(port).c_str());
    out.print("User %s\n", str(user).c_str());
    out.print("ErrorLog %s/%s/logs/errors\n", R.c_str(), a);
    out.print("AccessLog %s/%s/logs/access\n", R.c_str(), a);
    out.print("PidLog %s/%s/logs/pid\n", R.c_str(), a);
    out.print("ServerName %s\n", str(server_name).c_str());
    if (backups) {
        out.print("Backups %s\n", backups);
    } else {
        out.print("Backups 10\n");
    }
    out.print("AdminUsers %s/%s/config/admpw\n", R.c_str(), a);
    // A null or empty list leaves its line out. The hosts "a.com, b.com" give the line "Hosts
    // (a.com|b.com)".
    for (auto [key, list] : {std::pair<const char*, const char*>{"Hosts", hosts}, {"Addresses", addresses}}) {
        if (is_empty(list)) continue;
        char* shexp = make_shexp(list);
        out.print("%s %s\n", key, shexp ? shexp : "");
        std::free(shexp);
    }
    return out.finish() == 0 ? 1 : 0;
}

// Adds the product line unless a whole line already equals it, so repeated calls do not duplicate
// it. A file that cannot be opened for reading counts as not containing the line.
int CreateAdminServersLstFile(const char* domain_root) {
    const std::string path = str(domain_root) + "/admin-server/config/servers.lst";
    const char* product = "https:Stratoline";
    bool ends_open = false;  // the last line lacks its line feed
    if (File in{std::fopen(path.c_str(), "re")}) {
        char* line = nullptr;
        size_t cap = 0;
        ssize_t n;
        bool found = false;
        // getline reuses and enlarges one buffer, so a single free after the loop is enough.
        while (!found && (n = getline(&line, &cap, in.get())) >= 0) {
            // Has to be noted before the next statement removes the line feed. After the loop it
            // describes the last line read.
            ends_open = n > 0 && line[n - 1] != '\n';
            if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
            found = !std::strcmp(line, product);
        }
        std::free(line);
        if (found) return 1;
    }
    // Append mode keeps the existing lines, and a new file starts with mode 0600. The reading
    // handle is closed by now, since its scope ended with the block above.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    // On success the stream owns the descriptor; on failure it is still open and must be closed
    // separately.
    File out(fdopen(fd, "a"));
    if (!out) {
        close(fd);
        return 0;
    }
    // A last line without its line feed is ended first, so the product line stays whole.
    std::fprintf(out.get(), "%s%s\n", ends_open ? "\n" : "", product);
    // release() keeps the deleter from closing the stream again. The result of fclose is needed
    // because buffered text may be written only at this point.
    return std::fclose(out.release()) == 0 ? 1 : 0;
}

int CreateAdminLogsDirectory(const char* domain_root) {
    std::string path = str(domain_root) + "/admin-server/logs";
    // A non-null result is a message that has to be freed. Its text is not shown; the line on
    // stderr names the path instead.
    if (char* err = httpconf_mkdir_p(path.c_str(), 0755)) {
        std::free(err);
        std::fprintf(stderr, "ERROR: httpconf_mkdir failed [%s]\n", path.c_str());
        return 0;
    }
    return 1;
}

int CreateLdapDefaultSwitch(const char* root) {
    const std::string R = str(root);
    // Parents come before their children. The first failure ends the function and leaves the
    // directories made so far.
    for (const char* dir : {"/userdb", "/userdb/ldap", "/userdb/ldap/config", "/userdb/ldap/db"}) {
        std::string path = R + dir;
        if (httpconf_mkdir(path.c_str(), 0755) != 0) {
            std::fprintf(stderr, "ERROR: httpconf_mkdir failed [%s]\n", path.c_str());
            return 0;
        }
    }
    const std::string path = R + "/userdb/ldap/config/lcache.conf";
    OutFile out;
    if (!out.open(path)) {
        std::fprintf(stderr, "ERROR: fopen failed [%s]\n", path.c_str());
        return 0;
    }
    out.print("#############################\n# local database definition #\n"
              "#############################\n");
    out.print("suffix\t\t\"\"\n\n");
    out.print("index\t\tentrydn\t\teq\n");
    out.print("index\t\tcn,sn\t\teq,sub,approx\n");
    out.print("index\t\tmail\t\teq,sub\n");
    out.print("index\t\tuid\t\teq\n");
    out.print("index\t\tdefault\t\tnone\n");
    out.print("\n");
    // The database directory and its lock file are absolute paths below the given root, and
    // userdb/ldap/db was made by the loop above.
    out.print("directory\t%s/%s\n", R.c_str(), "userdb/ldap/db");
    out.print("lockfile\t%s/%s/lock\n", R.c_str(), "userdb/ldap/db");
    out.print("dbcachesize\t100000\n");
    out.print("lookthrough\t10\n");
    return out.finish() == 0 ? 1 : 0;
}
