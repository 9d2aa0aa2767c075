// buttons.h - the console's link buttons: raised and pressed.
#ifndef ADMIN_COMMON_BUTTONS_H
#define ADMIN_COMMON_BUTTONS_H

// A raised button: a small table of spacer images with grey ("999999")
// edges around one link cell; the width is stated only when positive.
// text and link are printed as given (callers pass markup-safe texts).
void print_flat_button(const char* text, const char* link, const char* target, int width);

// The pressed form of the same button: dark ("#666666") and white edges
// around a white cell.
void print_pressed_button(const char* text, const char* link, const char* target, int width);

#endif
