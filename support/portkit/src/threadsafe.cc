// threadsafe.cc - ThreadSafe: reentrant conversions and a locale-free strftime.
#include "portkit/threadsafe.h"

#include <cstring>

namespace {

// Expands to 29 characters for years of four digits, so its result needs a 30-byte buffer.
char defaultFormat[] = "%a, %d %b %Y %H:%M:%S GMT";

const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kDaysShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kMonthsShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char kUnknownName[] = "???";

// Writes number in exactly width characters (see ThreadSafe::strftime_conv).
void convert(char* dst, long long number, int width, char pad) {
    // A width of zero or less writes nothing. No width gets a terminator.
    if (width <= 0) return;
    bool negative = number < 0;
    // Negating in unsigned arithmetic also gives the right magnitude for the most negative value.
    unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(number) : static_cast<unsigned long long>(number);
    int lowest = negative ? 1 : 0;  // position 0 is kept for the sign
    int i = width - 1;
    // Digits go in from the right, and the loop runs at least once so that zero gives "0".
    do {
        // Digits that don't fit are lost from the high end: 123456 in width 3 gives "456", and
        // -12345 gives "-45".
        if (i < lowest) break;
        dst[i--] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    while (i >= lowest) dst[i--] = pad;
    if (negative) dst[0] = '-';
}

// Output of one strftime call, never written past its limit.
class BoundedWriter {
public:
    BoundedWriter(char* buf, size_t limit) : buf_(buf), limit_(limit) {}
    void put(char c) {
        if (pos_ < limit_) buf_[pos_++] = c;
    }
    void text(const char* s) {
        while (*s != '\0') put(*s++);
    }
    // Writes s whole; false (nothing written) when it does not fit the limit.
    bool whole(const char* s) {
        size_t n = std::strlen(s);
        if (n > limit_ - pos_) return false;
        std::memcpy(buf_ + pos_, s, n);
        pos_ += n;
        return true;
    }
    void number(long long value, int width, char pad) {
        char digits[16];
        convert(digits, value, width, pad);
        for (int i = 0; i < width; ++i) put(digits[i]);
    }
    size_t finish() {
        buf_[pos_] = '\0';
        return pos_;
    }

private:
    char* buf_;
    size_t limit_;
    size_t pos_ = 0;
};

const char* shortName(const char* const* table, int index, int count) {
    return static_cast<unsigned>(index) < static_cast<unsigned>(count) ? table[index] : kUnknownName;
}

}  // namespace

char* ThreadSafe::standardTimeFormat = defaultFormat;
int ThreadSafe::timeZoneInitialized = 0;
CriticalSection* ThreadSafe::_libc_timelock = NULL;

namespace {

// The zone's standard and daylight-saving names, copied once by the zone set-up
// (before timeZoneInitialized is published) and kept for the life of the process.
// The C library rewrites its own tzname[] on every local-time conversion, so it is
// never read afterwards.
const char* zoneNames[2] = {"", ""};

// The names the zone's current rules use: the tm_zone of local times over the year
// from now (glibc's tm_zone points to storage that conversions do not rewrite).
// A zone without daylight saving uses its standard name for both; names the probe
// does not find come from tzname[] as tzset() left it.
void copyZoneNames() {
    const char* found[2] = {NULL, NULL};
    time_t now = time(NULL);
    for (int month = 0; month <= 12 && !(found[0] && found[1]); ++month) {
        time_t at = now + static_cast<time_t>(month) * 30 * 24 * 3600;
        tm t;
        if (!localtime_r(&at, &t) || !t.tm_zone) continue;
        int kind = t.tm_isdst > 0 ? 1 : 0;
        if (!found[kind]) found[kind] = t.tm_zone;
    }
    for (int kind = 0; kind < 2; ++kind)
        if (!found[kind]) found[kind] = found[1 - kind] ? found[1 - kind] : tzname[kind];
    for (int kind = 0; kind < 2; ++kind) {
        char* copy = found[kind] ? strdup(found[kind]) : NULL;
        if (copy) zoneNames[kind] = copy;
    }
}

// Expands format into out; false when %A or %B meets an out-of-range field or a
// zone name does not fit the output bound.
bool expand(BoundedWriter& out, const char* format, const tm& t, void (*zoneSetUp)()) {
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        char c = *++p;
        if (c == '\0') {  // a lone '%' ends the format
            out.put('%');
            break;
        }
        switch (c) {
            case 'a': out.text(shortName(kDaysShort, t.tm_wday, 7)); break;
            case 'A':
                if (static_cast<unsigned>(t.tm_wday) > 6) return false;
                out.text(kDays[t.tm_wday]);
                break;
            case 'b':
            case 'h': out.text(shortName(kMonthsShort, t.tm_mon, 12)); break;
            case 'B':
                if (static_cast<unsigned>(t.tm_mon) > 11) return false;
                out.text(kMonths[t.tm_mon]);
                break;
            case 'C':
                if (!expand(out, "%a %b %e %H:%M:%S %Y", t, zoneSetUp)) return false;
                break;
            case 'c':
                if (!expand(out, "%m/%d/%y %H:%M:%S", t, zoneSetUp)) return false;
                break;
            case 'D':
            case 'x':
                if (!expand(out, "%m/%d/%y", t, zoneSetUp)) return false;
                break;
            case 'd': out.number(t.tm_mday, 2, '0'); break;
            case 'e': out.number(t.tm_mday, 2, ' '); break;
            case 'H': out.number(t.tm_hour, 2, '0'); break;
            case 'I':
            case 'l': {
                int h = t.tm_hour % 12;
                out.number(h == 0 ? 12 : h, 2, c == 'I' ? '0' : ' ');
                break;
            }
            case 'j': out.number(static_cast<long long>(t.tm_yday) + 1, 3, '0'); break;
            case 'k': out.number(t.tm_hour, 2, ' '); break;
            case 'M': out.number(t.tm_min, 2, '0'); break;
            case 'm': out.number(static_cast<long long>(t.tm_mon) + 1, 2, '0'); break;
            case 'n': out.put('\n'); break;
            case 'p': out.text(t.tm_hour < 12 ? "AM" : "PM"); break;
            case 'R':
                if (!expand(out, "%H:%M", t, zoneSetUp)) return false;
                break;
            case 'r':
                if (!expand(out, "%I:%M:%S %p", t, zoneSetUp)) return false;
                break;
            case 'S': out.number(t.tm_sec, 2, '0'); break;
            case 'T':
            case 'X':
                if (!expand(out, "%H:%M:%S", t, zoneSetUp)) return false;
                break;
            case 't': out.put('\t'); break;
            case 'U':
                out.number((static_cast<long long>(t.tm_yday) - t.tm_wday + 7) / 7, 2, '0');
                break;
            case 'W': {
                long long d = t.tm_wday == 0 ? 6 : static_cast<long long>(t.tm_wday) - 1;
                out.number((t.tm_yday - d + 7) / 7, 2, '0');
                break;
            }
            case 'w': out.number(t.tm_wday, 1, '0'); break;
            case 'Y':
                if (t.tm_year >= 0 && t.tm_year < 100) {
                    out.text("19");
                    out.number(t.tm_year, 2, '0');
                } else if (t.tm_year >= 100 && t.tm_year < 200) {
                    out.text("20");
                    out.number(t.tm_year - 100, 2, '0');
                } else {
                    out.number(static_cast<long long>(t.tm_year) + 1900, 4, '0');
                }
                break;
            case 'y': out.number((static_cast<long long>(t.tm_year) + 1900) % 100, 2, '0'); break;
            case 'Z':
                zoneSetUp();
                if (!out.whole(zoneNames[t.tm_isdst > 0 ? 1 : 0])) return false;
                break;
            default: out.put(c); break;  // "%%" and unknown conversions give the character
        }
    }
    return true;
}

}  // namespace

tm* ThreadSafe::localtime(const long* t, tm* out) { return localtime_r(t, out); }

tm* ThreadSafe::gmtime(const long* t, tm* out) { return gmtime_r(t, out); }

int ThreadSafe::strftime(char* buf, const char* format, const tm& t) {
    // The caller must supply 12 bytes per format character plus one for the terminator. The two
    // characters of %C can use their full share: "Wed Dec 16 20:26:40 2026" is 24 long. Longer
    // output, such as a long zone name, is cut.
    BoundedWriter out(buf, 12 * std::strlen(format));
    // On this path finish() doesn't run, so buf may hold partial text without a terminator. An
    // empty format also returns 0, but with buf terminated.
    if (!expand(out, format, t, &ThreadSafe::initTimeZone)) return 0;
    return static_cast<int>(out.finish());
}

void ThreadSafe::strftime_conv(char* buf, int number, int width, char pad) { convert(buf, number, width, pad); }

void ThreadSafe::initTimeZone() {
    if (__atomic_load_n(&timeZoneInitialized, __ATOMIC_ACQUIRE)) return;
    _libc_timelock->lock();
    if (!__atomic_load_n(&timeZoneInitialized, __ATOMIC_RELAXED)) {
        tzset();
        copyZoneNames();
        __atomic_store_n(&timeZoneInitialized, 1, __ATOMIC_RELEASE);
    }
    _libc_timelock->unlock();
}

const char* ThreadSafe::timeZone() {
    initTimeZone();
    return zoneNames[1];
}

int ThreadSafe::CurrentTimeFixedSize(char* buf) {
    time_t now = time(NULL);
    tm t;
    gmtime_r(&now, &t);
    // The size needed follows whatever standardTimeFormat points to at the moment, by the rule of
    // strftime().
    return strftime(buf, standardTimeFormat, t);
}

int ThreadSafe::strftimeNow(char* buf, const char* format, int local) {
    time_t now = time(NULL);
    tm t;
    if (local)
        localtime_r(&now, &t);
    else
        gmtime_r(&now, &t);
    return strftime(buf, format, t);
}
