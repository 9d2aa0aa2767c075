// Raised and pressed link buttons built from one-pixel spacer images.
#include "buttons.h"

#include <cstdio>

namespace {

// Prints link buttons as HTML tables to standard output. The two public functions differ only in
// the colours they pass to printButton, which writes one row for the top edge, one with the link
// cell between two side edges, and one for the bottom edge.
const char kFont[] = "PrimaSans BT, Verdana, sans-serif";
const char kSpacer[] = "<IMG SRC=\"../icons/spacer.gif\" WIDTH=1 HEIGHT=1 BORDER=0>";

struct Edges {
    const char* top;     // top and left edge colour
    const char* bottom;  // bottom and right edge colour
    const char* cell;    // background of the link cell
    const char* ink;     // colour of the label
};

// A null text or link is printed as an empty string, and a null or empty target leaves the
// attribute out. With a positive width the link cell takes 100%, so it fills the table between the
// one-pixel edges.
void printButton(const Edges& e, const char* text, const char* link, const char* target, int width) {
    std::printf("<TABLE BORDER=0 CELLSPACING=0 CELLPADDING=0");
    if (width > 0) std::printf(" WIDTH=%d", width);
    std::printf(">\n");
    std::printf(" <TR><TD BGCOLOR=\"%s\" COLSPAN=3>%s</TD></TR>\n", e.top, kSpacer);
    std::printf(" <TR>\n  <TD BGCOLOR=\"%s\">%s</TD>\n", e.top, kSpacer);
    std::printf("  <TD BGCOLOR=\"%s\" NOWRAP%s><FONT FACE=\"%s\" SIZE=-1>&nbsp;<A HREF=\"%s\"", e.cell,
                width > 0 ? " WIDTH=\"100%\"" : "", kFont, link ? link : "");
    if (target && *target) std::printf(" TARGET=\"%s\"", target);
    std::printf(" STYLE=\"text-decoration:none\"><FONT COLOR=\"%s\">%s</FONT></A>&nbsp;</FONT></TD>\n", e.ink,
                text ? text : "");
    std::printf("  <TD BGCOLOR=\"%s\">%s</TD>\n </TR>\n", e.bottom, kSpacer);
    std::printf(" <TR><TD BGCOLOR=\"%s\" COLSPAN=3>%s</TD></TR>\n", e.bottom, kSpacer);
    std::printf("</TABLE>\n");
}

}  // namespace

void print_flat_button(const char* text, const char* link, const char* target, int width) {
    // Top and bottom share one grey, so the frame looks even.
    printButton({"#999999", "#999999", "#cccccc", "#000000"}, text, link, target, width);
}

void print_pressed_button(const char* text, const char* link, const char* target, int width) {
    printButton({"#666666", "#ffffff", "#ffffff", "#000000"}, text, link, target, width);
}
