// Message bundles and error texts: real bundles per locale, the fixed fallback texts, and
// argument placement checked through the probe bundles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include "provision_test_util.h"

using ptest::take;

namespace {

// Checks the texts that message lookups return, from bundle files on disk up to the finished UTF-8
// string. Tests on real bundles compare exact wording and pick French or English by ICU's default
// locale. Tests on probe bundles or on small bundles written for the case use patterns that show
// which key was found and where each argument landed. Bundles opened by hand are closed at the end
// of their test, while HttpconfScope supplies the rBundle that httpconf_message and the direct
// lookups read. Results pass through take, which shows a null as "<null>".
bool frenchLocale() { return std::strncmp(uloc_getDefault(), "fr", 2) == 0; }

}  // namespace

// Looks up one formatted and one plain text, so both paths are seen to follow the locale. The two
// find checks hold in either language and print the whole text on failure.
TEST(RealBundles, TextFollowsTheDefaultLocale) {
    ptest::ServerRoot root(ptest::kitDir());
    ptest::HttpconfScope scope(root.path());
    ASSERT_NE(rBundle, nullptr);
    std::string text = take(httpconf_message("ERR_MKDIR_FAILURE", "/srv/é", "Permission denied"));
    std::string plain = take(get_resource_string_icu(rBundle, "ERR_DOC_ROOT"));
    EXPECT_NE(text.find("/srv/é"), std::string::npos) << text;
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    if (frenchLocale()) {
        EXPECT_EQ(text, "Impossible de créer le répertoire /srv/é : Permission denied");
        EXPECT_EQ(plain, "La racine des documents doit être un chemin absolu.");
    } else {
        EXPECT_EQ(text, "Could not create the directory /srv/é: Permission denied");
        EXPECT_EQ(plain, "The document root must be an absolute path.");
    }
    // The installConfig bundle of the same root, with a doubled apostrophe in its pattern.
    ScopedBundle ic(resBundle, root.path().c_str(), kInstallConfigPackage);
    // In an ICU pattern two apostrophes stand for one, so the expected text has a single
    // apostrophe in "administrator's".
    std::string admin = take(get_and_format_message(resBundle, nullptr, "ERR_ADMIN_NAME_NULL",
                                                    "CreateAdminInstance"));
    EXPECT_EQ(admin, frenchLocale()
                         ? "CreateAdminInstance : paramètre d'entrée invalide : le nom de "
                           "connexion de l'administrateur est nul"
                         : "CreateAdminInstance: Invalid Input Parameter: the administrator's "
                           "login name is null");
}

TEST(Fallbacks, FixedTexts) {
    kxtest::TempDir empty("noroot");
    ptest::ServerRoot partial(ptest::probeKitDir());
    // This bundle holds a single key, so the same open bundle serves for a key that is found and
    // for one that is missing.
    ptest::writeBundle(partial.path(), "partial", {{"ERR_DOC_ROOT", "doc"}});

    // The directory is empty, so there is no bundle to open. The null handle is then passed on,
    // and both lookups must answer with a fixed text and not crash.
    UResourceBundle* none = get_installer_icu_resource(empty.path().c_str(), kHttpconfPackage,
                                                       uloc_getDefault());
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(take(get_resource_string_icu(none, "ERR_DOC_ROOT")),
              "Internal Error: Null Resource Bundle");
    EXPECT_EQ(take(get_and_format_message(none, nullptr, "ERR_MKDIR_FAILURE", "/x", "e")),
              "Internal Error: Null Resource Bundle");

    UResourceBundle* b = get_installer_icu_resource(partial.path().c_str(), "partial", nullptr);
    ASSERT_NE(b, nullptr);
    // The missing-key text ends with the key itself, and it is the same whether or not arguments
    // were given.
    const std::string missing =
        "Internal Error: Could not get info from resource bundle for key:ERR_KEYFILE_BACKUP";
    EXPECT_EQ(take(get_resource_string_icu(b, "ERR_KEYFILE_BACKUP")), missing);
    EXPECT_EQ(take(get_and_format_message(b, nullptr, "ERR_KEYFILE_BACKUP", "a")), missing);
    EXPECT_EQ(take(get_resource_string_icu(b, "ERR_DOC_ROOT")), "doc");

    // Six arguments: refused before the bundle is looked at (here: none at all).
    EXPECT_EQ(take(get_and_format_message(none, nullptr, "K", "1", "2", "3", "4", "5", "6")),
              "Error: Too many arguments to format");
    // No arguments: the only null result.
    EXPECT_EQ(take(get_and_format_message(b, nullptr, "ERR_DOC_ROOT")), "<null>");
    // The array form takes its count from the caller. A count of -1 gives the same null result as
    // a call without arguments, although the array holds one.
    const char* args[] = {"x"};
    EXPECT_EQ(take(get_and_format_message(-1, b, nullptr, "ERR_DOC_ROOT", args)), "<null>");
    close_installer_icu_resource(b);
    close_installer_icu_resource(nullptr);
}

// A text the library cannot turn into a message never comes back as null or as a cut text:
// it is the missing-key text, for the plain and for the formatted lookup alike.
TEST(Fallbacks, TextsThatCannotBeFormatted) {
    ptest::ServerRoot root(ptest::probeKitDir());
    // Each key breaks formatting in its own way except LONG, which is valid and only large. Its
    // five placeholders each take the 5000-character argument, so 25000 characters must come back.
    ptest::writeBundle(root.path(), "broken", {{"OPEN", "dir {0"},
                                               {"TYPE", "dir {0,nosuchtype}"},
                                               {"LONE", "a\\uD800b {0}"},
                                               {"LONG", "{0}{0}{0}{0}{0}"}});
    UResourceBundle* b = get_installer_icu_resource(root.path().c_str(), "broken", nullptr);
    ASSERT_NE(b, nullptr);
    const std::string missing = kMissingKeyPrefix;
    struct Case {
        const char* key;
        std::string formatted;
    } cases[] = {
        {"OPEN", missing + "OPEN"},  // the pattern does not parse
        {"TYPE", missing + "TYPE"},  // an unknown argument type
        {"LONE", missing + "LONE"},  // an unpaired surrogate cannot become UTF-8
        {"LONG", std::string(5 * 5000, 'y')},  // longer than any fixed buffer, whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The same long argument goes to every key, so the failing rows also show that no part of
        // it leaks into the missing-key text.
        EXPECT_EQ(take(get_and_format_message(b, nullptr, c.key, std::string(5000, 'y'))),
                  c.formatted);
    }
    // LONE fails even without formatting, because the UTF-8 conversion is shared by both lookups.
    // OPEN fails only as a pattern, so the plain lookup returns it unchanged.
    EXPECT_EQ(take(get_resource_string_icu(b, "LONE")), missing + "LONE");
    EXPECT_EQ(take(get_resource_string_icu(b, "OPEN")), "dir {0");  // plain texts are not patterns
    // A null argument reads as the empty text.
    const char* args[] = {nullptr};
    // LONG repeats its one argument five times, so an empty argument gives an empty result and not
    // a null or the word "null".
    EXPECT_EQ(take(get_and_format_message(1, b, nullptr, "LONG", args)), "");
    close_installer_icu_resource(b);
}

// Gives each test a fresh server root with httpconf open on it. scope_ is declared after root_
// because it is built from root_.path(); members are destroyed in reverse order, so the scope also
// ends before its root.
class ProbeTexts : public ::testing::Test {
protected:
    ptest::ServerRoot root_;
    ptest::HttpconfScope scope_{root_.path()};
};

TEST_F(ProbeTexts, ArgumentsLandInOrder) {
    // The bars make a shifted or dropped argument visible. With "a" and "b" given, {0} and {1} are
    // filled and the result is "a|b|{2}|{3}|{4}".
    ptest::writeBundle(root_.path(), "five", {{"P", "{0}|{1}|{2}|{3}|{4}"}});
    UResourceBundle* b = get_installer_icu_resource(root_.path().c_str(), "five", nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(take(get_and_format_message(b, nullptr, "P", "a")), "a|{1}|{2}|{3}|{4}");
    EXPECT_EQ(take(get_and_format_message(b, nullptr, "P", "a", "b")), "a|b|{2}|{3}|{4}");
    EXPECT_EQ(take(get_and_format_message(b, nullptr, "P", "a", "b", "c")), "a|b|c|{3}|{4}");
    EXPECT_EQ(take(get_and_format_message(b, nullptr, "P", "a", "b", "c", "d")), "a|b|c|d|{4}");
    EXPECT_EQ(take(get_and_format_message(b, nullptr, "P", "a", "b", "c", "d", "e")), "a|b|c|d|e");
    close_installer_icu_resource(b);
    // The probe text for a key is the key followed by its arguments, so one comparison proves both
    // the lookup and the order.
    EXPECT_EQ(take(httpconf_message("ERR_FILE_COPY", "t", "s", "err")), "ERR_FILE_COPY|t|s|err");
}

// The pattern has two placeholders. Given one argument the call still succeeds and leaves "{1}" in
// the text, so a caller that passes too few gets no error.
TEST_F(ProbeTexts, PlaceholderBeyondTheArgumentsStaysLiteral) {
    EXPECT_EQ(take(httpconf_message("ERR_CREATE_STARTSERV", "/d")), "ERR_CREATE_STARTSERV|/d|{1}");
    EXPECT_EQ(take(httpconf_message("ERR_CREATE_STARTSERV", "/d", "start")),
              "ERR_CREATE_STARTSERV|/d|start");
}

// Arguments are inserted as they are: "{0}" inside one is not expanded again, and its apostrophe
// is not treated as quoting. The literal "a\xff" "b" is split because a hex escape would otherwise
// take the b as another digit.
TEST_F(ProbeTexts, ArgumentTexts) {
    struct Case {
        std::string arg, expected;
    } cases[] = {
        {"é", "é"},
        {"日本", "日本"},
        {"a\xff" "b", "a\xEF\xBF\xBD" "b"},  // an invalid byte becomes U+FFFD
        {"it's {0}", "it's {0}"},           // arguments are not patterns
        {std::string(10000, 'x'), std::string(10000, 'x')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(take(httpconf_message("ERR_IRREGULAR_FILE", c.arg)),
                  "ERR_IRREGULAR_FILE|" + c.expected);
    }
}

TEST_F(ProbeTexts, Utf16Operations) {
    const UChar* text = get_const_ucs2_resource_string_icu(rBundle, "ERR_DOC_ROOT");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(take(ucs2strToUTF8(text)), "ERR_DOC_ROOT");
    // The UTF-16 lookup has no fallback text: a missing key and a null bundle both give null, so
    // its callers must check.
    EXPECT_EQ(get_const_ucs2_resource_string_icu(rBundle, "NO_SUCH_KEY"), nullptr);
    EXPECT_EQ(get_const_ucs2_resource_string_icu(nullptr, "ERR_DOC_ROOT"), nullptr);
    // 0xD83D and 0xDE00 form one surrogate pair, U+1F600, which becomes the four bytes F0 9F 98
    // 80. The closing 0 marks the end, since no length is passed.
    const UChar good[] = {0x65, 0xE9, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(take(ucs2strToUTF8(good)), "e\xC3\xA9\xF0\x9F\x98\x80");
    // 0xD800 must be followed by a low surrogate, and 0x62 is none. The whole conversion then
    // gives null, not a text cut off after the "a".
    const UChar unpaired[] = {0x61, 0xD800, 0x62, 0};
    EXPECT_EQ(take(ucs2strToUTF8(unpaired)), "<null>");
    EXPECT_EQ(take(ucs2strToUTF8(nullptr)), "<null>");
}

// The compiled bundles are staged in build/kit and installed by `cmake --install` with the
// same bytes; the probe bundles are in neither tree.
TEST(Kit, BundlesStagedAndInstalledAlike) {
    // Two packages in three locales make six files; SCOPED_TRACE names the one that failed.
    for (const char* package : {kInstallConfigPackage, kHttpconfPackage}) {
        for (const char* locale : {"root", "en", "fr"}) {
            std::string rel = std::string("/lib/messages/") + package + "/" + locale + ".res";
            SCOPED_TRACE(rel);
            std::string staged = ptest::kitDir() + rel, installed = ptest::installedKit() + rel;
            ASSERT_TRUE(kxtest::fileExists(staged));
            ASSERT_TRUE(kxtest::fileExists(installed));
            EXPECT_EQ(kxtest::readFile(installed), kxtest::readFile(staged));
            // The probe kit uses the same relative paths, so a mix-up of the trees would otherwise
            // go unnoticed. Equal bytes here would mean that probe bundles had been installed.
            EXPECT_NE(kxtest::readFile(installed), kxtest::readFile(ptest::probeKitDir() + rel));
        }
    }
    // Byte equality alone does not show that the files load, so a text is also read through the
    // installed copy.
    ptest::ServerRoot installed(ptest::installedKit());
    ptest::HttpconfScope scope(installed.path());
    ASSERT_NE(rBundle, nullptr);
    std::string text = take(get_resource_string_icu(rBundle, "ERR_DOC_ROOT"));
    EXPECT_NE(text, "ERR_DOC_ROOT");  // not the probe text
    EXPECT_EQ(text.find("Internal Error"), std::string::npos) << text;
}
