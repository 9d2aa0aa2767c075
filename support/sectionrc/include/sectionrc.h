/* sectionrc.h - KXSectionRc, reader of one section of a sectioned configuration file.

   Format: a line whose first character is '[' is a section header; its name is the
   first token when the line is split at '[', ']', blank, tab and newline. The body is
   every line up to the next header. Body lines that are empty or begin with white
   space, ';' or '#' are skipped; every other line is "name=value": the name loses
   blanks at both ends, the value loses leading '=' characters and then blanks at both
   ends (only blanks: a CRLF file keeps '\r' at the end of each value). "key=" gives
   an empty value. Lines hold at most 8190 characters; the last line may lack its
   newline. Names compare exactly; lookups find the first pair of a name. */
#ifndef SECTIONRC_H
#define SECTIONRC_H

#include <istream>

#define SECTIONRC_EXPORT __attribute__((visibility("default")))

class GenericList;

/* One name/value pair; owns copies of both texts (a copy is NULL when memory fails).
   Not copyable. */
class SECTIONRC_EXPORT KXConfigElem {
public:
    KXConfigElem(const char* name, const char* value);
    ~KXConfigElem();
    KXConfigElem(const KXConfigElem&) = delete;
    KXConfigElem& operator=(const KXConfigElem&) = delete;

    char* name;
    char* value;
};

/* The pairs of one section, in file order. Not copyable; one thread at a time. */
class SECTIONRC_EXPORT KXSectionRc {
public:
    KXSectionRc();
    ~KXSectionRc();
    KXSectionRc(const KXSectionRc&) = delete;
    KXSectionRc& operator=(const KXSectionRc&) = delete;

    /* Replaces the held pairs by those of section in file. 0 when the section was found
       and read whole; -1 when the file cannot be opened (the pairs held before stay, as
       the list is emptied only once the file is open), when the section is missing (no
       pairs held), or at a malformed or over-long body line or a 65,536th pair (the
       pairs before it are kept). Prints nothing. */
    int read_config(const char* file, const char* section);
    /* The value of the first pair named name, or NULL; valid until the list is cleared. */
    char* get_value(const char* name);
    /* Writes "name = value" lines to standard output, in order. */
    void print_config();
    /* Frees every pair and empties the list. */
    void clearList();

private:
    GenericList* list;
};

/* Reads stream up to the header of section: 0 (the stream stands after it), or -1 at
   end of file, an over-long line or a nameless header. */
SECTIONRC_EXPORT int config_find_section(std::istream& stream, const char* section);
/* Appends the pairs of the body to list (as owned KXConfigElem*) up to the next header
   (consumed) or the end of the file: 0, or -1 at a malformed or over-long line or when
   the list refuses a pair. */
SECTIONRC_EXPORT int config_read_section(std::istream& stream, GenericList& list);

#endif
