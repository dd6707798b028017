/*
 * The entry points that belong to the library as a whole rather than to one
 * format: its version and its debug level.
 *
 * The debug level is class 0 of the host's debug levels, the class every
 * codec reads. debuglevel_get_class and debuglevel_set_class are the host's
 * names for all classes, exported for the callers that used them before
 * lzxpress_set_debug_level existed; inside the library the host's names are
 * macros for hidden functions (host/debug.h), so these wrappers are the only
 * definitions of the exported names, and no call of the library goes through
 * them.
 */
#include "host/debug.h"
#include "lzxpress_debug.h"
#include "lzxpress_version.h"

// The class the codecs read their level from.
static const int codec_debug_class = 0;

extern "C" const char *lzxpress_version_string(void) {
    return LZXPRESS_VERSION_STRING;
}

extern "C" void lzxpress_set_debug_level(int level) {
    debuglevel_set_class(codec_debug_class, level);
}

extern "C" int lzxpress_get_debug_level(void) {
    return debuglevel_get_class(codec_debug_class);
}

// The macros end here: what follows defines the exported names themselves.
#undef debuglevel_get_class
#undef debuglevel_set_class

extern "C" LZXPRESS_EXPORT int debuglevel_get_class(int cls) {
    return lzxpress_host_debuglevel_get_class(cls);
}

extern "C" LZXPRESS_EXPORT void debuglevel_set_class(int cls, int level) {
    lzxpress_host_debuglevel_set_class(cls, level);
}
