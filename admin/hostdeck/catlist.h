// catlist.h - the console's category list file.
#ifndef HOSTDECK_CATLIST_H
#define HOSTDECK_CATLIST_H

#include <cstdio>
#include <string>

// One category: its id, its label and its option texts, a NULL-terminated
// list in file order.
struct catstruct {
    char* id;
    char* label;
    char** options;
};

// Reads a list file into a NULL-terminated list of categories in file order:
// "--Category:id,label" and "--Option:text" lines, every other line ignored,
// options before the first category ignored. With a permission expression
// (PROGRAM_PERMISSIONS), an option is taken only when it holds ',' and its
// program part matches the expression (INTshexp_cmp); NULL takes every
// option. Categories left without options are dropped. Both kinds of list
// start with room for 5 entries and grow by 5. The lists live until the
// process exits.
catstruct** read_catlist(FILE* f, const char* permissions);

// The number of entries of a NULL-terminated list.
size_t catlist_count(catstruct** cats);

// The program part of an option text: cut at the first ',' and then at '?'.
std::string option_program(const std::string& option);

#endif
