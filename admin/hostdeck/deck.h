// deck.h - what differs between the two navigation programs.
#ifndef HOSTDECK_DECK_H
#define HOSTDECK_DECK_H

struct Deck {
    const char* self;          // program name used in frame and option URLs
    const char* listFile;      // the category list file
    const char* defaultTitle;  // page title without a product match, and the tabs frame label
    bool perServer;            // hostdeck: vsid carried, servers of one class in the selector
};

// The deck this program was built as (groupdeck when GROUPDECK is defined).
const Deck& thisDeck();

// The pages; each ends the process.
[[noreturn]] void indexPage(const Deck& d, const char* query);
[[noreturn]] void tabsFrame(const Deck& d, const char* query);
[[noreturn]] void optionsFrame(const Deck& d, const char* query);
[[noreturn]] void messagesFrame(const Deck& d, const char* query);

#endif
