/* kxexport.h - symbol visibility for libwebcore's public interface. */
#ifndef KXEXPORT_H
#define KXEXPORT_H
#define KX_EXPORT __attribute__((visibility("default")))
#endif
