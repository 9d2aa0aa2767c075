// hostdeck / groupdeck: the console's navigation frames. One source builds
// both; GROUPDECK selects the virtual-server-class form.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "adm.h"
#include "deck.h"
#include "escape.h"
#include "frame.h"
#include "kxapi.h"

// Turns one request into one page: the query comes from PATH_INFO or QUERY_STRING, is unescaped
// once, and its leading word picks the page function, ignoring case. Those functions end the
// process, so the plain ifs in main work as an else-if chain and their order counts. The deck
// built in decides what an unmatched query gets: the index page for hostdeck, an error line for
// groupdeck.
const Deck& thisDeck() {
#ifdef GROUPDECK
    static const Deck d{"groupdeck", "../html/groupdeck.lst", "Class Manager", false};
#else
    static const Deck d{"hostdeck", "../html/hostdeck.lst", "Virtual Server Manager", true};
#endif
    return d;
}

namespace {

bool startsWith(const char* q, const char* word) { return strncasecmp(q, word, std::strlen(word)) == 0; }

// PATH_INFO "/<program>" reads as the query "msgs+<program>"; otherwise the
// query is QUERY_STRING. An empty query counts as none.
char* readQuery() {
    const char* info = std::getenv("PATH_INFO");
    std::string q;
    if (info && *info) {
        q = std::string("msgs%2b") + (info + 1);
    } else {
        const char* qs = std::getenv("QUERY_STRING");
        if (!qs || !*qs) return nullptr;
        q = qs;
    }
    char* query = strdup(q.c_str());
    // Decoding in place turns %2b into '+' and %26 into '&', the characters the pages split on: a
    // PATH_INFO of /ciphers ends up as msgs+ciphers.
    INTutil_uri_unescape(query);
    return query;
}

}  // namespace

int main() {
    ADM_Init();
    LA_StartHtml(1, 0);
    const Deck& d = thisDeck();
    char* query = readQuery();
    if (!query) indexPage(d, nullptr);
    if (!d.perServer && query[0] == 'c') indexPage(d, query);
    if (startsWith(query, "msgs")) messagesFrame(d, query);
    if (startsWith(query, "index")) indexPage(d, query);
    if (startsWith(query, "tabs")) tabsFrame(d, query);
    if (startsWith(query, "options")) optionsFrame(d, query);
    if (d.perServer) indexPage(d, query);
    std::printf("<BODY BGCOLOR=\"#ffffff\" LINK=\"#666699\" VLINK=\"#666699\" ALINK=\"#333366\">"
                "<FONT COLOR=\"red\">Error: \"%s\" is not a valid query string.</FONT>\n</BODY>\n",
                admin::htmlEscape(query).c_str());
    admin::endProcess(0);
}
