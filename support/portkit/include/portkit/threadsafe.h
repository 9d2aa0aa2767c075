/* threadsafe.h - ThreadSafe, time formatting without the C library's shared state. */
#ifndef PORTKIT_THREADSAFE_H
#define PORTKIT_THREADSAFE_H

#include <time.h>

#include "portkit/crit.h"
#include "portkit/portkit_export.h"

static_assert(sizeof(long) == sizeof(time_t), "the const long* signatures stand for time_t");

class PortkitLoadTime;

/* Reentrant time conversion and a strftime with fixed English names that never reads
   the locale. There is no size argument: the caller's buffer must hold the expansion
   and its NUL. Output never exceeds 12 characters per format character plus the NUL
   (30 bytes for CurrentTimeFixedSize with the initial format). */
class PORTKIT_EXPORT ThreadSafe {
public:
    static tm* localtime(const long* t, tm* out);  /* localtime_r(t, out) */
    static tm* gmtime(const long* t, tm* out);     /* gmtime_r(t, out) */

    /* Formats t into buf and returns the characters written before the NUL, or 0 when
       %A or %B meets an out-of-range field or a zone name does not fit the output
       bound (buf is then undefined). %Z is the zone's daylight-saving name when
       t.tm_isdst > 0, else its standard name (see timeZone()); %Y outside 1900-2099
       is the year in four characters; %a, %b, %h of an out-of-range field give
       "???". */
    static int strftime(char* buf, const char* format, const tm& t);

    /* Writes number in decimal in exactly width characters, right-aligned, padded with
       pad: the last width digits of the magnitude, a negative value's '-' leftmost
       (leading digits dropped to fit). No NUL is written. */
    static void strftime_conv(char* buf, int number, int width, char pad);

    /* Runs the one-time zone set-up, then returns the daylight-saving name (tzname[1],
       whatever the date). The set-up copies the zone's two names once, as its current
       rules give them (a zone without daylight saving has its standard name twice);
       neither this nor %Z reads the C library's tzname[] afterwards, which every
       local-time conversion rewrites. The text lives as long as the process. */
    static const char* timeZone();

    /* The current time in UTC formatted with standardTimeFormat; 29 characters with
       the initial format. */
    static int CurrentTimeFixedSize(char* buf);

    /* The current time formatted with format, as local time when local is non-zero,
       else as UTC. */
    static int strftimeNow(char* buf, const char* format, int local);

    /* Format of CurrentTimeFixedSize, read at every call; initially
       "%a, %d %b %Y %H:%M:%S GMT". Changing it while other threads format is the
       caller's responsibility. */
    static char* standardTimeFormat;

private:
    friend class PortkitLoadTime;
    PORTKIT_HIDDEN static void initTimeZone();
    PORTKIT_HIDDEN static int timeZoneInitialized;          /* 1 once tzset() ran; accessed atomically */
    PORTKIT_HIDDEN static CriticalSection* _libc_timelock;  /* made at load, kept until the process ends */
};

#endif
