/*
 * The formats of the library behind one pair of Python functions:
 *
 *   compress(data, format, level=None) -> bytes
 *   decompress(data, format, size=None, *, salvage=False) -> bytes
 *
 * `format` is 'plain', 'huffman' or 'lznt1'. `data` is any bytes-like object
 * (bytes, bytearray, memoryview, ...) or a str, coded as UTF-8. The buffer
 * stays exported while the codec runs with the interpreter lock released, so
 * a bytearray cannot be resized under it.
 *
 * compress: level None is the format's default compressor, the bytes of the
 * original methods (and of lzxpress_lznt1_compress); 1 (fastest) to 9
 * (smallest) are the shared level scale of lzxpress_levels.h. Every level
 * goes through lzxpress_*_compress_level, level None as its level 0. The
 * output is created at the format's bound, so compression never runs out of
 * room, and shrunk to the stream written.
 *
 * decompress: the formats store no decompressed size.
 * - 'huffman' needs `size`, the exact decompressed size: the decoder finds
 *   the end of each block from it. A stream that gives fewer bytes fails.
 * - 'plain' and 'lznt1' stop when the output is full or the stream ends, so
 *   `size` is a capacity: the result is what the stream holds, at most
 *   `size` bytes. Without `size`:
 *   'plain' gets 10,000,000 bytes, or three times the data's length where
 *   that is more (the rule of plain_decompress); a stream that holds more
 *   fails, and the message asks for `size`. A plain match may stand for
 *   gigabytes in a few bytes, so no capacity holds every stream.
 *   'lznt1' gets 4096 bytes for each chunk header in the stream, the most
 *   the chunks can hold (lznt1_default_capacity): every valid stream fits.
 * Empty data is the empty stream of every format: compress gives b'' at every
 * level, and decompress of b'' with size 0 or None gives b''. The LZ77+Huffman
 * functions refuse empty buffers: the empty stream is answered here, before
 * them, as the tool answers it.
 * With salvage=True a damaged or truncated stream gives the bytes decoded
 * correctly before the damage instead of an error (the library's
 * *_decompress_salvage functions); a stream that holds more than the
 * capacity gives its first `capacity` bytes.
 *
 * Argument mistakes (an unknown format, a level or size out of range) raise
 * ValueError; a stream or data the codec refuses raises CompressionError.
 *
 * The working memory of a level, and the Huffman compressor's record, come
 * from the heap, allocated here before the codec is entered and released on
 * every path. The Huffman decoder keeps its 128 KiB table on the stack: the
 * calling thread's stack is checked first, as huffman_decompress does.
 */
#define PY_SSIZE_T_CLEAN
#include "pycompression_formats.h"

#include <stdint.h>
#include <string.h>

#include "lzxpress.h"
#include "lzxpress_debug.h"
#include "lzxpress_huffman.h"
#include "lzxpress_levels.h"
#include "lzxpress_lznt1.h"
#include "pycompression_limits.h"

namespace {

PyObject *CompressionError;

// --- the formats ----------------------------------------------------------

typedef size_t (*workmem_size_fn)(int level);
typedef ssize_t (*compress_level_fn)(const uint8_t *input, size_t input_size, uint8_t *output,
                                     size_t output_capacity, int level, void *workmem,
                                     size_t workmem_size);
typedef ssize_t (*decompress_fn)(const uint8_t *input, size_t input_size, uint8_t *output,
                                 size_t output_capacity);
typedef ssize_t (*salvage_fn)(const uint8_t *input, size_t input_size, uint8_t *output,
                              size_t output_capacity, size_t *good_size, size_t *input_used);

// Each format through its public functions. Level 0 of compress_level is
// the default compressor, the bytes of the original methods.
struct format {
    const char *name;
    // An output capacity that holds the stream of any n bytes.
    Py_ssize_t (*compress_capacity)(Py_ssize_t n);
    workmem_size_fn workmem_size;
    compress_level_fn compress_level;
    decompress_fn decompress;
    salvage_fn salvage;
    // 'huffman': the size is the exact output size and must be given.
    bool exact_size;
    // Without a size: the capacity the decoder gets, and whether no stream
    // can hold more (else the message suggests giving the size).
    Py_ssize_t (*default_capacity)(const uint8_t *data, Py_ssize_t n);
    bool default_capacity_is_bound;
    // The largest input compress takes and the largest size decompress
    // takes; SIZE_MAX for no limit of the format's own.
    size_t max_size;
    // The stack the decoder needs (the Huffman decoder's table); 0 for little.
    size_t decompress_stack;
};

Py_ssize_t plain_capacity(const uint8_t *, Py_ssize_t n) {
    return plain_default_capacity(n);
}

const format formats[] = {
    {"plain", compress_capacity, lzxpress_compress_level_workmem_size, lzxpress_compress_level,
     lzxpress_decompress, lzxpress_decompress_salvage, false, plain_capacity, false, SIZE_MAX, 0},
    {"huffman", huffman_compress_capacity, lzxpress_huffman_compress_level_workmem_size,
     lzxpress_huffman_compress_level, lzxpress_huffman_decompress,
     lzxpress_huffman_decompress_salvage, true, NULL, false, LZXHUFF_MAX_SIZE,
     huffman_decompress_stack},
    {"lznt1", compress_capacity, lzxpress_lznt1_compress_level_workmem_size,
     lzxpress_lznt1_compress_level, lzxpress_lznt1_decompress, lzxpress_lznt1_decompress_salvage,
     false, lznt1_default_capacity, true, SIZE_MAX, 0},
};

// The format named `name`, or NULL with ValueError raised.
const format *find_format(const char *name) {
    for (const format &f : formats)
        if (strcmp(f.name, name) == 0) return &f;
    PyErr_Format(PyExc_ValueError, "unknown format '%s' (expected 'plain', 'huffman' or 'lznt1')",
                 name);
    return NULL;
}

// --- argument conversion ------------------------------------------------------

// A converter for PyArg_Parse: an int of the level scale, 1 to 9, or None
// for the default compressor (LZXPRESS_LEVEL_DEFAULT). 0, which means the
// default to C callers, is refused: zlib's level 0 stores the data.
int level_converter(PyObject *arg, void *address) {
    int *level = static_cast<int *>(address);
    if (arg == Py_None) {
        *level = LZXPRESS_LEVEL_DEFAULT;
        return 1;
    }
    long value = PyLong_AsLong(arg);
    if (value == -1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return 0;
        PyErr_Clear();
        value = LZXPRESS_LEVEL_MAX + 1; // out of range whichever way it overflowed
    }
    if (value < LZXPRESS_LEVEL_MIN || value > LZXPRESS_LEVEL_MAX) {
        PyErr_Format(PyExc_ValueError, "level must be None or %d to %d, not %R", LZXPRESS_LEVEL_MIN,
                     LZXPRESS_LEVEL_MAX, arg);
        return 0;
    }
    *level = static_cast<int>(value);
    return 1;
}

// The decompressed size given, or -1 for None.
int size_converter(PyObject *arg, void *address) {
    Py_ssize_t *size = static_cast<Py_ssize_t *>(address);
    if (arg == Py_None) {
        *size = -1;
        return 1;
    }
    Py_ssize_t value = PyNumber_AsSsize_t(arg, PyExc_OverflowError);
    if (value == -1 && PyErr_Occurred()) return 0;
    if (value < 0) {
        PyErr_Format(PyExc_ValueError, "size must not be negative, not %zd", value);
        return 0;
    }
    *size = value;
    return 1;
}

// --- the one exit -------------------------------------------------------------

// What a call holds until it returns: the input buffer, the result and the
// working memory. finish() releases all of it on every path.
struct call {
    Py_buffer data = {};
    PyObject *result = NULL;
    void *workmem = NULL;
};

// Keeps the result, shrunk to `written` bytes, or releases it when written
// is negative (the caller has raised); then releases the rest.
PyObject *finish(call *c, Py_ssize_t written) {
    if (written < 0)
        Py_CLEAR(c->result);
    else if (written < PyBytes_GET_SIZE(c->result))
        _PyBytes_Resize(&c->result, written); // NULL and raised if it fails
    PyMem_RawFree(c->workmem);
    PyBuffer_Release(&c->data);
    return c->result;
}

PyObject *fail(call *c) {
    return finish(c, -1);
}

// b'': what empty data compresses to, and what the empty stream decodes to.
PyObject *empty_result(call *c) {
    c->result = PyBytes_FromStringAndSize(NULL, 0);
    return c->result == NULL ? fail(c) : finish(c, 0);
}

uint8_t *storage(PyObject *bytes) {
    return reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(bytes));
}

const uint8_t *input_of(const Py_buffer &b) {
    return static_cast<const uint8_t *>(b.buf);
}

// Runs codec() with the interpreter lock released. The codec touches only
// the exported input buffer, the result no other thread can see yet and the
// call's working memory.
template <typename Codec> ssize_t without_lock(Codec codec) {
    PyThreadState *state = PyEval_SaveThread();
    ssize_t result = codec();
    PyEval_RestoreThread(state);
    return result;
}

// --- compress ---------------------------------------------------------------

PyObject *compress(PyObject *, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"data", "format", "level", NULL};
    call c;
    const char *name;
    int level = LZXPRESS_LEVEL_DEFAULT;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s*s|O&:compress", const_cast<char **>(keywords),
                                     &c.data, &name, level_converter, &level))
        return NULL;
    const format *f = find_format(name);
    if (f == NULL) return fail(&c);
    size_t n = static_cast<size_t>(c.data.len);
    if (n == 0) return empty_result(&c); // the empty stream, in every format
    if (n > f->max_size) {
        PyErr_Format(CompressionError, "unable to compress %zu bytes of data as '%s': at most %zu",
                     n, f->name, f->max_size);
        return fail(&c);
    }
    size_t workmem_size = f->workmem_size(level);
    if ((c.workmem = PyMem_RawMalloc(workmem_size)) == NULL) {
        PyErr_NoMemory();
        return fail(&c);
    }
    Py_ssize_t capacity = f->compress_capacity(c.data.len);
    c.result = PyBytes_FromStringAndSize(NULL, capacity);
    if (c.result == NULL) return fail(&c);

    const uint8_t *in = input_of(c.data);
    uint8_t *out = storage(c.result);
    ssize_t written = without_lock(
        [&] { return f->compress_level(in, n, out, capacity, level, c.workmem, workmem_size); });
    if (written < 0) {
        // The bound always holds the stream: only what the format refuses
        // gets here.
        PyErr_Format(CompressionError, "unable to compress %zu bytes of data as '%s'", n, f->name);
        return fail(&c);
    }
    return finish(&c, written);
}

// --- decompress ---------------------------------------------------------------

PyObject *decompress(PyObject *, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"data", "format", "size", "salvage", NULL};
    call c;
    const char *name;
    Py_ssize_t size = -1;
    int salvage = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s*s|O&$p:decompress",
                                     const_cast<char **>(keywords), &c.data, &name, size_converter,
                                     &size, &salvage))
        return NULL;
    const format *f = find_format(name);
    if (f == NULL) return fail(&c);
    if (c.data.len == 0 && size <= 0) return empty_result(&c); // the empty stream
    if (f->exact_size && size < 0) {
        PyErr_Format(PyExc_ValueError, "'%s' needs the decompressed size", f->name);
        return fail(&c);
    }
    if (size >= 0 && static_cast<size_t>(size) > f->max_size) {
        PyErr_Format(PyExc_ValueError, "size must be at most %zu for '%s', not %zd", f->max_size,
                     f->name, size);
        return fail(&c);
    }
    if (f->decompress_stack != 0 &&
        !pycompression_stack_suffices("decompress", huffman_stack_need(f->decompress_stack)))
        return fail(&c);

    // Without a size the decoder gets one byte beyond the capacity: a stream
    // that fills it holds more than the capacity, which is an error (or, in
    // salvage, a result cut to the capacity) rather than a silent cut.
    bool guessed = size < 0;
    Py_ssize_t capacity = guessed ? f->default_capacity(input_of(c.data), c.data.len) : size;
    if (capacity < 0) { // three times the data does not fit a Py_ssize_t
        PyErr_Format(CompressionError,
                     "'%s' data of %zd bytes is too long to guess its size; "
                     "pass it as size",
                     f->name, c.data.len);
        return fail(&c);
    }
    c.result = PyBytes_FromStringAndSize(NULL, guessed ? capacity + 1 : capacity);
    if (c.result == NULL) return fail(&c);

    const uint8_t *in = input_of(c.data);
    size_t in_size = static_cast<size_t>(c.data.len);
    uint8_t *out = storage(c.result);
    size_t room = static_cast<size_t>(PyBytes_GET_SIZE(c.result));
    size_t good = 0, used = 0;
    ssize_t written = without_lock([&] {
        return salvage ? f->salvage(in, in_size, out, room, &good, &used)
                       : f->decompress(in, in_size, out, room);
    });
    bool whole = written >= 0 && written <= capacity && (!f->exact_size || written == capacity);
    if (whole) return finish(&c, written);
    if (salvage) {
        // The correct leading bytes; never more than the capacity.
        return finish(&c, static_cast<Py_ssize_t>(good) < capacity ? Py_ssize_t(good) : capacity);
    }
    if (guessed && (written > capacity || !f->default_capacity_is_bound))
        PyErr_Format(CompressionError,
                     "unable to decompress '%s' data into %zd bytes; if you know the size, "
                     "pass it as size",
                     f->name, capacity);
    else
        PyErr_Format(CompressionError, "unable to decompress '%s' data into %zd bytes", f->name,
                     capacity);
    return fail(&c);
}

// --- the debug level ------------------------------------------------------------

PyObject *set_debug_level(PyObject *, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"level", NULL};
    int level;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "i:set_debug_level",
                                     const_cast<char **>(keywords), &level))
        return NULL;
    lzxpress_set_debug_level(level);
    Py_RETURN_NONE;
}

PyObject *get_debug_level(PyObject *, PyObject *) {
    return PyLong_FromLong(lzxpress_get_debug_level());
}

// Each doc string opens with the signature line that CPython serves as
// __text_signature__.
PyMethodDef methods[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(compress)),
     METH_VARARGS | METH_KEYWORDS,
     "compress($module, /, data, format, level=None)\n--\n\n"
     "Compress data in format 'plain', 'huffman' or 'lznt1'.\n\n"
     "level None is the format's default compressor; 1 (fastest) to 9\n"
     "(smallest) trade speed for size. Empty data gives b'' in every format."},
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(decompress)),
     METH_VARARGS | METH_KEYWORDS,
     "decompress($module, /, data, format, size=None, *, salvage=False)\n--\n\n"
     "Decompress a stream of format 'plain', 'huffman' or 'lznt1'.\n\n"
     "size is the decompressed size, required for 'huffman'; for 'plain' and\n"
     "'lznt1' it is the most the result may hold (default for 'plain':\n"
     "10,000,000 bytes or three times the data's length; for 'lznt1': 4096\n"
     "bytes a chunk); b'' with size 0 or None gives b'' in every format.\n"
     "With salvage=True a damaged stream gives the bytes decoded correctly\n"
     "before the damage instead of an error."},
    {"set_debug_level",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(set_debug_level)),
     METH_VARARGS | METH_KEYWORDS,
     "set_debug_level($module, /, level)\n--\n\n"
     "Set the library's debug level; above 9 the Huffman codecs report each\n"
     "block on standard error, 0 turns the reports off."},
    {"get_debug_level", get_debug_level, METH_NOARGS,
     "get_debug_level($module, /)\n--\n\n"
     "Return the library's debug level."},
    {NULL, NULL, 0, NULL},
};

} // namespace

int pycompression_formats_init(PyObject *module, PyObject *error) {
    CompressionError = error;
    return PyModule_AddFunctions(module, methods);
}
