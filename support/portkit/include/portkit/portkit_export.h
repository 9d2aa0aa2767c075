/* portkit_export.h - symbol visibility of libportkit's public interface. */
#ifndef PORTKIT_EXPORT_H
#define PORTKIT_EXPORT_H

/* The library is built with hidden visibility; only what carries this mark is exported. */
#define PORTKIT_EXPORT __attribute__((visibility("default")))
/* Private members of exported classes that stay inside the library. */
#define PORTKIT_HIDDEN __attribute__((visibility("hidden")))

#endif
