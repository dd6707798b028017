/*
 * Visibility of the library's entry points. The shared object is built with
 * hidden visibility; only names marked here (and listed in exports.map) are
 * exported from it.
 */
#ifndef LZXPRESS_EXPORT_H
#define LZXPRESS_EXPORT_H

#if defined(__GNUC__)
#define LZXPRESS_EXPORT __attribute__((visibility("default")))
#else
#define LZXPRESS_EXPORT
#endif

#endif
