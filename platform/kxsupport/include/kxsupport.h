/* kxsupport.h - the platform's support classes: DynBuf, KXString, KXTokenizer, GenericList. */
#ifndef KXSUPPORT_H
#define KXSUPPORT_H

#include <prtypes.h>

#include <cstddef>

#define KXSUPPORT_EXPORT __attribute__((visibility("default")))
#define KXSUPPORT_HIDDEN __attribute__((visibility("hidden")))

/* The shared empty text "". */
extern KXSUPPORT_EXPORT const char EmptyString[];

/* Growable byte buffer. Not copyable. */
class KXSUPPORT_EXPORT DynBuf {
public:
    DynBuf();
    ~DynBuf();
    DynBuf(const DynBuf&) = delete;
    DynBuf& operator=(const DynBuf&) = delete;

    /* Storage of at least n bytes, content kept; 0, or -1 (unchanged) when memory fails. */
    int resize(size_t n);
    char* data();              /* the storage, NULL before the first resize */
    const char* data() const;
    size_t size() const;       /* bytes of storage */

private:
    char* data_;
    size_t size_;
};

/* Text in a caller's static buffer or in own storage. Not copyable. */
class KXSUPPORT_EXPORT KXString {
public:
    enum { STRIP_LEADING = 1, STRIP_TRAILING = 2, STRIP_BOTH = 3 };

    KXString();
    ~KXString();
    KXString(const KXString&) = delete;
    KXString& operator=(const KXString&) = delete;

    /* Wraps buf of size bytes (the NUL included); the text becomes "". The buffer is
       never written past size. */
    void useStatic(char* buf, size_t size);
    /* Moves the text into own storage; 0, or -1 (unchanged) when memory fails. */
    int switchToDynamic();
    /* Appends text (n bytes of it); switches to own storage when it would not fit the
       static buffer with its NUL. 0, or -1 with the text unchanged. */
    int append(const char* text);
    int append(const char* text, size_t n);
    /* Removes every ch at the start (STRIP_LEADING), the end (STRIP_TRAILING) or both. */
    void strip(char ch, int where);
    void clear();                   /* the text becomes "", storage kept */
    size_t length() const;
    const char* data() const;       /* the text, or EmptyString itself when empty */
    operator const char*() const;   /* same as data() */

private:
    KXSUPPORT_HIDDEN int reserve(size_t needed);

    char* buf_;        /* current storage: the static buffer or dyn_'s */
    size_t cap_;       /* bytes of buf_, the NUL included */
    size_t len_;
    bool dynamic_;
    DynBuf dyn_;
};

/* Splits a copy of a text into runs separated by delimiter characters. */
class KXSUPPORT_EXPORT KXTokenizer {
public:
    /* Copies the text of s; s may change afterwards. delims NULL means none. */
    KXTokenizer(const KXString& s, const char* delims);
    ~KXTokenizer();
    KXTokenizer(const KXTokenizer&) = delete;
    KXTokenizer& operator=(const KXTokenizer&) = delete;

    /* A non-NULL delims replaces the set from this call on. Skips delimiters and
       returns the next non-empty run as a NUL-terminated text valid until the next
       call, or NULL when none remains. */
    const char* next(const char* delims = NULL);

private:
    KXSUPPORT_HIDDEN bool isDelim(char c) const;

    char* text_;
    char* pos_;
    char* delims_;
};

/* A list of untyped pointers with a 16-bit count; never frees its entries. */
class KXSUPPORT_EXPORT GenericList {
public:
    GenericList();
    ~GenericList();
    GenericList(const GenericList&) = delete;
    GenericList& operator=(const GenericList&) = delete;

    PRUint16 count() const;
    /* 0; -1 when 65,535 entries are held (the 65,536th is refused) or memory fails. */
    int append(void* p);
    void* operator[](PRUint16 i) const;  /* entry i, NULL when i >= count() */
    void* get(PRUint16 i) const;         /* same */
    void flush();                        /* count becomes 0, entries not freed */

private:
    void** items_;
    PRUint16 count_;
    PRUint16 capacity_;
};

#endif
