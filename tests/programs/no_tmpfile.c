/*
 * Preloaded into the lzxpress tool by its tests: open() refuses O_TMPFILE as
 * a file system without it does (EOPNOTSUPP), so that the tool's fallback,
 * a short temporary name, is what writes every output. (The build hides
 * symbols by default; these two must be seen.)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

typedef int (*open_function)(const char *, int, ...);

static int open_without_tmpfile(const char *name, const char *path, int flags, va_list args) {
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    open_function next = (open_function)dlsym(RTLD_NEXT, name);
    return next(path, flags, mode);
}

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_without_tmpfile("open", path, flags, args);
    va_end(args);
    return fd;
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_without_tmpfile("open64", path, flags, args);
    va_end(args);
    return fd;
}
