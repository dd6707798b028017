/*
 * Visibility of the library's entry points. The shared object is built with
 * hidden visibility; only names marked here (and listed in exports.map) are
 * exported from it.
 */
#ifndef COMPRESSION_EXPORT_H
#define COMPRESSION_EXPORT_H

#if defined(__GNUC__)
#define COMPRESSION_EXPORT __attribute__((visibility("default")))
#else
#define COMPRESSION_EXPORT
#endif

#endif
