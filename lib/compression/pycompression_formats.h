/*
 * The Python module's parts beside the four original methods, and what they
 * share with pycompression.cpp.
 */
#ifndef PYCOMPRESSION_FORMATS_H
#define PYCOMPRESSION_FORMATS_H

#include <Python.h>

#include <stddef.h>

/*
 * Adds compress, decompress, set_debug_level and get_debug_level to module;
 * they raise error (CompressionError) for what the codecs refuse. Returns 0,
 * or -1 with an exception set.
 */
int pycompression_formats_init(PyObject *module, PyObject *error);

/*
 * Raises MemoryError unless the calling thread has `need` bytes of stack
 * left for a codec called by `method`. False when it has raised.
 */
bool pycompression_stack_suffices(const char *method, size_t need);

#endif
