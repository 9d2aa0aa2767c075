/* nsprlayer.h - NSPR I/O layers: NsprDescriptor, NsprSink and NsprBuffer.

   An NsprDescriptor embeds a PRFileDesc (desc) whose method table calls the object's
   virtual operations; each one forwards by default to the descriptor below (lower).
   Use the object's desc with NSPR's ordinary calls (PR_Write, PR_Read, PR_Seek ...).

   - Layers are heap objects, closed only with PR_Close on their desc, which deletes them.
   - Never push a layer on top of an NsprDescriptor (PR_PushIOLayer, which SSL_ImportFD
     uses, swaps the contents of the top descriptor). Wrapping an SSL socket as lower
     is fine.
   - The method-table entries are static functions of NSPR's exact pointer types; no
     exception escapes them.
   - Not locked: one thread uses a descriptor at a time. */
#ifndef PORTKIT_NSPRLAYER_H
#define PORTKIT_NSPRLAYER_H

#include <prio.h>
#include <prtypes.h>

#include <cstdarg>

#include "portkit/portkit_export.h"

class PORTKIT_EXPORT NsprDescriptor {
public:
    /* Fills desc (this class's methods and identity, secret = this, lower as given);
       when lower is not NULL its higher link is set to desc. */
    explicit NsprDescriptor(PRFileDesc* lower);
    /* Clears desc. */
    virtual ~NsprDescriptor();
    NsprDescriptor(const NsprDescriptor&) = delete;
    NsprDescriptor& operator=(const NsprDescriptor&) = delete;

    /* Clears lower's link up to this layer, closes lower when it has a close method
       (its status is the result, else PR_SUCCESS), then deletes this object. */
    virtual PRStatus close();
    /* The operations below forward to lower's method (the 64-bit one for available,
       seek and fileinfo) or fail with PR_INVALID_METHOD_ERROR when there is none. */
    virtual int read(void* buf, int amount);
    virtual int write(const void* buf, int amount);
    virtual PRInt64 available();
    virtual PRStatus fsync();
    virtual PRInt64 seek(PRInt64 offset, PRSeekWhence whence);
    virtual PRStatus fileinfo(PRFileInfo64* info);
    virtual int writev(const PRIOVec* iov, int size, PRIntervalTime timeout);
    virtual PRStatus connect(const PRNetAddr* addr, PRIntervalTime timeout);
    virtual PRFileDesc* accept(PRNetAddr* addr, PRIntervalTime timeout);
    virtual PRStatus bind(const PRNetAddr* addr);
    virtual PRStatus listen(int backlog);
    virtual PRStatus shutdown(int how);
    virtual int recv(void* buf, int amount, int flags, PRIntervalTime timeout);
    virtual int send(const void* buf, int amount, int flags, PRIntervalTime timeout);
    virtual int recvfrom(void* buf, int amount, int flags, PRNetAddr* addr, PRIntervalTime timeout);
    virtual int sendto(const void* buf, int amount, int flags, const PRNetAddr* addr, PRIntervalTime timeout);
    virtual PRInt16 poll(PRInt16 in_flags, PRInt16* out_flags);
    virtual int transmitfile(PRFileDesc* file, const void* headers, int hlen, PRTransmitFileFlags flags,
                             PRIntervalTime timeout);
    virtual PRStatus getsockname(PRNetAddr* addr);
    virtual PRStatus getpeername(PRNetAddr* addr);
    virtual PRStatus getsocketoption(PRSocketOptionData* data);
    virtual PRStatus setsocketoption(const PRSocketOptionData* data);
    virtual int sendfile(PRSendFileData* data, PRTransmitFileFlags flags, PRIntervalTime timeout);

    /* The object behind fd's layer stack with this class's identity, or NULL. */
    static NsprDescriptor* getNsprDescriptor(PRFileDesc* fd);

    /* PR_vfprintf on desc: the text goes through this object's write(). */
    PRUint32 printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    PRUint32 vprintf(const char* format, va_list args);

    PRFileDesc desc;
};

/* A bit bucket: reads give end of file, writes discard and report every byte taken. */
class PORTKIT_EXPORT NsprSink : public NsprDescriptor {
public:
    NsprSink();
    int read(void* buf, int amount) override;
    int write(const void* buf, int amount) override;
    int writev(const PRIOVec* iov, int size, PRIntervalTime timeout) override;
    int recv(void* buf, int amount, int flags, PRIntervalTime timeout) override;
    int send(const void* buf, int amount, int flags, PRIntervalTime timeout) override;
};

/* A growable in-memory file of at most max bytes (max below 1 or 2147483647 means
   2147483646). Writes past max are short, then return 0. A write whose storage cannot
   be had returns -1 with PR_OUT_OF_MEMORY_ERROR and changes nothing. Fields are
   protected so that tests can read them through a subclass. */
class PORTKIT_EXPORT NsprBuffer : public NsprDescriptor {
public:
    NsprBuffer(int initial, int max);
    ~NsprBuffer() override;
    int read(void* buf, int amount) override;
    int write(const void* buf, int amount) override;
    PRInt64 seek(PRInt64 offset, PRSeekWhence whence) override;
    int writev(const PRIOVec* iov, int size, PRIntervalTime timeout) override;
    int recv(void* buf, int amount, int flags, PRIntervalTime timeout) override;
    int send(const void* buf, int amount, int flags, PRIntervalTime timeout) override;

    /* The content up to the current position as text. Taking it overwrites the byte at
       the current position with a NUL. A buffer never written gives "". */
    operator const char*() const;
    operator char*();

protected:
    char* data;
    int length;
    int capacity;
    int position;
    int max;

private:
    PORTKIT_HIDDEN int grow(int n);
};

extern "C" {
/* A new NsprSink with no lower layer: its desc, or NULL (PR_OUT_OF_MEMORY_ERROR). */
PORTKIT_EXPORT PRFileDesc* PR_NewSink(void);
/* A new NsprBuffer(initial, max) with no lower layer: its desc, or NULL
   (PR_OUT_OF_MEMORY_ERROR). */
PORTKIT_EXPORT PRFileDesc* PR_NewBuffer(int initial, int max);
}

#endif
