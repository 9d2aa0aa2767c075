// CircularBuffer - a byte ring shared by a backend connection and the pump.
//
// The readable bytes start at readIndex; the free space for one read starts at
// writeIndex. Whenever the ring runs empty all three counters return to 0, so
// an empty ring always starts at position 0. Any size works (not only powers
// of two).
#ifndef FERROW_CIRCULARBUFFER_H
#define FERROW_CIRCULARBUFFER_H

#include <prtypes.h>

struct CircularBuffer {
    PRInt32 writeIndex = 0;
    PRInt32 readIndex = 0;
    PRInt32 count = 0;
    PRInt32 size = 0;
    char* data = nullptr;
    PRInt32 ownsData = 0;  // non-zero: data was allocated for this ring and is freed with it
    PRInt32 writable = 0;  // zero for a read-only view

    // Length of the first contiguous piece of readable bytes.
    PRInt32 readable() const {
        PRInt32 tail = size - readIndex;
        return count < tail ? count : tail;
    }
    // Room for one read into the ring at writeIndex; 0 when not writable.
    PRInt32 room() const {
        if (!writable) return 0;
        PRInt32 tail = size - writeIndex;
        PRInt32 space = size - count;
        return tail < space ? tail : space;
    }
    bool full() const { return count >= size; }
    // Records n bytes written at writeIndex.
    void added(PRInt32 n) {
        count += n;
        writeIndex = (writeIndex + n) % size;
    }
    // Records n bytes taken from readIndex.
    void consumed(PRInt32 n) {
        count -= n;
        readIndex = (readIndex + n) % size;
        if (count == 0) clear();
    }
    // Empties the ring.
    void clear() { writeIndex = readIndex = count = 0; }
};

#endif
