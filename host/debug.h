/*
 * The host's debug level and debug log.
 *
 * Each debug class has a level, 0 unless set. A log message is started with
 * dbghdrclass() and continued with dbgtext(); both answer whether the message
 * is being kept. Messages go to standard error as
 *   [level class] location function()
 *     text...
 * The levels are the one piece of process-wide mutable state; setting them
 * while another thread logs is the caller's concern.
 */
#ifndef HOST_DEBUG_H
#define HOST_DEBUG_H

#include <stdbool.h>

#include "lzxpress_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DBGC_CLASS_COUNT 32 /* classes 0..31; others read as level 0 */

/* The current level of debug class cls. */
LZXPRESS_EXPORT int debuglevel_get_class(int cls);

/* Sets the level of debug class cls; classes out of range are ignored. */
LZXPRESS_EXPORT void debuglevel_set_class(int cls, int level);

/*
 * Starts a message of the given level in class cls, from the source location
 * and function given. Returns false (the message is dropped) when the class's
 * level is below level.
 */
bool dbghdrclass(int level, int cls, const char *location, const char *func);

/* Appends printf-style text to the current message; false when dropped. */
bool dbgtext(const char *format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
