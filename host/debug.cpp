/*
 * Debug levels per class and a debug log on standard error.
 */
#include "debug.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

int levels[DBGC_CLASS_COUNT];

// Whether the message that the last dbghdrclass() of this thread started is
// kept; dbgtext() appends only to a kept message.
thread_local bool message_kept;

bool class_in_range(int cls) { return cls >= 0 && cls < DBGC_CLASS_COUNT; }

} // namespace

extern "C" int debuglevel_get_class(int cls) { return class_in_range(cls) ? levels[cls] : 0; }

extern "C" void debuglevel_set_class(int cls, int level) {
    if (class_in_range(cls))
        levels[cls] = level;
}

extern "C" bool dbghdrclass(int level, int cls, const char *location, const char *func) {
    message_kept = debuglevel_get_class(cls) >= level;
    if (message_kept)
        fprintf(stderr, "[%d:%d] %s %s()\n", level, cls, location ? location : "",
                func ? func : "");
    return message_kept;
}

extern "C" bool dbgtext(const char *format, ...) {
    if (!message_kept)
        return false;
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    return true;
}
