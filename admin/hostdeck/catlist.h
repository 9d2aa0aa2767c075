// catlist.h - the console's category list file.
#ifndef HOSTDECK_CATLIST_H
#define HOSTDECK_CATLIST_H

#include <cstdio>
#include <string>
#include <vector>

// One category: its id, its label and its option texts in file order.
struct catstruct {
    std::string id;
    std::string label;
    std::vector<std::string> options;
};

// Reads a list file: "--Category:id,label" and "--Option:text" lines, every
// other line ignored, options before the first category ignored. With a
// permission expression (PROGRAM_PERMISSIONS), an option is taken only when it
// holds ',' and its program part matches the expression (INTshexp_cmp); NULL
// takes every option. Categories left without options are dropped.
std::vector<catstruct> read_catlist(FILE* f, const char* permissions);

// The program part of an option text: cut at the first ',' and then at '?'.
std::string option_program(const std::string& option);

#endif
