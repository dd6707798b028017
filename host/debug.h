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
 *
 * Callers outside the library have always reached the levels as
 * debuglevel_get_class and debuglevel_set_class, so the libraries still export
 * those two names. A program may define its own functions of these names: then
 * its own code calls them, but the library's must not. So inside the library
 * the two names are macros for prefixed, hidden functions (the way zlib's
 * Z_PREFIX renames its entry points), and the exported names are thin
 * wrappers over them (lzxpress_library.cpp), which the static archive makes
 * weak so that the program's definitions take their place without a clash.
 * Every call the library makes binds to its own definition; a caller's
 * settings go through lzxpress_set_debug_level (lzxpress_debug.h).
 */
#ifndef HOST_DEBUG_H
#define HOST_DEBUG_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DBGC_CLASS_COUNT 32 /* classes 0..31; others read as level 0 */

#define debuglevel_get_class lzxpress_host_debuglevel_get_class
#define debuglevel_set_class lzxpress_host_debuglevel_set_class

/* The current level of debug class cls. */
int debuglevel_get_class(int cls);

/* Sets the level of debug class cls; classes out of range are ignored. */
void debuglevel_set_class(int cls, int level);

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
