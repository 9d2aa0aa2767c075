// INTnet_read/write/writev: the interface's network calls on any descriptor.
// On a scheduler fiber their waits suspend the fiber (runtime/fiberio.h).
#include <prerror.h>
#include <prio.h>

#include <vector>

#include "kxapi.h"
#include "runtime/fiberio.h"
#include "runtime/settings.h"

namespace {

// Gives the C interface its reads and writes on NSPR descriptors, refusing bad arguments with
// PR_INVALID_ARGUMENT_ERROR. A read is a single receive with the caller's timeout and may come
// back short. The two write functions loop over partial sends until everything is out, with the
// configured timeout applying to each send and not to the whole. Their -1 therefore does not tell
// how much was already sent.
PRIntervalTime ioTimeout() { return PR_SecondsToInterval(static_cast<PRUint32>(kxcore::settings().ioTimeoutSec)); }

}  // namespace

extern "C" {

KX_EXPORT int INTnet_read(PRFileDesc* sd, void* buf, int size, int timeout) {
    if (!sd || !buf || size < 0) {
        PR_SetError(PR_INVALID_ARGUMENT_ERROR, 0);
        return -1;
    }
    // Seconds; zero and negative values both mean no waiting.
    PRIntervalTime t = timeout < 0 ? PR_INTERVAL_NO_WAIT : PR_SecondsToInterval(static_cast<PRUint32>(timeout));
    // PR_Recv's own result and error stand: a 0 leaves any error the caller set.
    return kxcore::ioRecv(sd, buf, size, 0, t);
}

KX_EXPORT int INTnet_write(PRFileDesc* sd, const void* buf, int size) {
    if (!sd || (!buf && size > 0) || size < 0) {
        PR_SetError(PR_INVALID_ARGUMENT_ERROR, 0);
        return -1;
    }
    const char* p = static_cast<const char*>(buf);
    int left = size;
    while (left > 0) {
        PRInt32 n = kxcore::ioSend(sd, p, left, 0, ioTimeout());
        if (n <= 0) return -1;
        p += n;
        left -= n;
    }
    return size;
}

KX_EXPORT int INTnet_writev(PRFileDesc* sd, const struct PRIOVec* iov, int iovcnt) {
    if (!sd || (!iov && iovcnt > 0) || iovcnt < 0) {
        PR_SetError(PR_INVALID_ARGUMENT_ERROR, 0);
        return -1;
    }
    // A partial send changes base and length, and the caller's vectors are const, so the loop
    // works on a copy; up to 16 need no allocation.
    PRIOVec local[16];
    std::vector<PRIOVec> heap;
    PRIOVec* v = local;
    if (iovcnt > 16) {
        heap.assign(iov, iov + iovcnt);
        v = heap.data();
    } else {
        for (int i = 0; i < iovcnt; ++i) local[i] = iov[i];
    }
    long long total = 0;
    for (int i = 0; i < iovcnt; ++i) total += v[i].iov_len;
    int first = 0;
    while (first < iovcnt) {
        // A call with only empty vectors could return 0, which the check below takes for a
        // failure.
        if (v[first].iov_len == 0) {
            ++first;
            continue;
        }
        int count = iovcnt - first;
        if (count > PR_MAX_IOVECTOR_SIZE) count = PR_MAX_IOVECTOR_SIZE;
        PRInt32 n = kxcore::ioWritevSome(sd, &v[first], count, ioTimeout());
        if (n <= 0) return -1;
        // Skip what went out, trimming a partly sent vector.
        while (n > 0 && first < iovcnt) {
            // With lengths 10 and 20 and n = 15, the first vector is used up, then the second
            // moves its base by 5 and keeps 15.
            if (static_cast<PRInt32>(v[first].iov_len) <= n) {
                n -= v[first].iov_len;
                ++first;
            } else {
                v[first].iov_base += n;
                v[first].iov_len -= n;
                n = 0;
            }
        }
    }
    return static_cast<int>(total);
}

}  // extern "C"
