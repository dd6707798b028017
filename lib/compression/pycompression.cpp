/*
 * The Python module `compression`: the two codecs as four functions on bytes.
 *
 * Each method parses its positional arguments, creates one bytes object of the
 * output capacity, lets the codec write straight into its storage and then
 * either shrinks the object to the length written or drops it and raises
 * CompressionError. One allocation per call, no copy of the result.
 *
 * Facts of the formats that shape the methods:
 * - Neither format stores the decompressed size. The plain decoder stops when
 *   its buffer is full or its input ends, so without a length the method
 *   guesses a capacity large enough for most data (plain_default_capacity)
 *   and refuses data longer than the guess. The Huffman decoder needs the
 *   exact size to find where each block ends, so huffman_decompress requires
 *   it and accepts nothing shorter.
 * - Both compressors fit any input in n + n / 8 + 500 bytes (the Huffman one
 *   in at most 0x7FFFFFFF): more than LZXPRESS_COMPRESS_BOUND(n) and
 *   LZXPRESS_HUFFMAN_COMPRESS_BOUND(n); see pycompression_limits.h.
 *
 * Arguments use the "s#" format: a str is coded as its UTF-8 encoding, any
 * other object must be a read-only bytes-like object that needs no buffer
 * release, such as bytes (CPython refuses bytearray and memoryview here).
 * Arguments are positional only (METH_VARARGS). The interpreter lock is held
 * for the whole call; the codecs keep no state, so nothing else needs it.
 *
 * The Huffman methods need a large stack: huffman_compress keeps the
 * compressor's working record (about 217 KiB) in a frame of its own, the
 * decoder its 128 KiB table. Both check the calling thread's stack first and
 * raise MemoryError where it is too small.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdint.h>

#include "lzxpress.h"
#include "lzxpress_export.h"
#include "lzxpress_huffman.h"
#include "lzxpress_version.h"
#include "pycompression_formats.h"
#include "pycompression_limits.h"
#include "pycompression_smb2.h"

// The module's one piece of state: the exception type, created at import and
// held by its own reference for the life of the process.
static PyObject *CompressionError;

static const uint8_t *as_input(const char *data) {
    return reinterpret_cast<const uint8_t *>(data);
}

static uint8_t *storage(PyObject *bytes) {
    return reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(bytes));
}

// The one exit of every method once its bytes object exists. A written length
// of 0 or more keeps the object, shrunk to that length (NULL if the shrink
// fails: _PyBytes_Resize has then released it and raised). A negative one
// releases it; the method has raised CompressionError before.
static PyObject *finish(PyObject *result, ssize_t written) {
    if (written < 0)
        Py_CLEAR(result);
    else if (written < PyBytes_GET_SIZE(result))
        _PyBytes_Resize(&result, written);
    return result;
}

// Raises MemoryError unless the calling thread has `need` bytes of stack
// left for a codec. False when it has raised.
bool pycompression_stack_suffices(const char *method, size_t need) {
    size_t room = stack_room();
    if (room >= need) return true;
    PyErr_Format(PyExc_MemoryError,
                 "%s needs %zu bytes of stack, the calling thread has %zu left "
                 "(see threading.stack_size)",
                 method, need, room);
    return false;
}

// The end of both compressors, given the codec's result.
static PyObject *compress_finish(PyObject *result, ssize_t written) {
    if (written < 0) PyErr_SetString(CompressionError, "unable to compress data");
    return finish(result, written);
}

static PyObject *plain_compress(PyObject *, PyObject *args) {
    const char *data;
    Py_ssize_t n;
    if (!PyArg_ParseTuple(args, "s#", &data, &n)) return NULL;
    PyObject *result = PyBytes_FromStringAndSize(NULL, compress_capacity(n));
    if (result == NULL) return NULL;

    return compress_finish(
        result, lzxpress_compress(as_input(data), n, storage(result), PyBytes_GET_SIZE(result)));
}

static PyObject *plain_decompress(PyObject *, PyObject *args) {
    const char *data;
    Py_ssize_t n;
    Py_ssize_t length = 0; // 0: the caller does not know the decompressed size
    if (!PyArg_ParseTuple(args, "s#|n", &data, &n, &length)) return NULL;

    // Without a length the decoder gets one byte beyond the guessed capacity:
    // data that fills it is longer than the guess, and a result cut to the
    // guess would be lost data reported as success.
    Py_ssize_t capacity = length != 0 ? length : plain_default_capacity(n);
    Py_ssize_t room = length == 0 && capacity >= 0 ? capacity + 1 : capacity;
    PyObject *result = PyBytes_FromStringAndSize(NULL, room);
    if (result == NULL) return NULL;

    ssize_t written = lzxpress_decompress(as_input(data), n, storage(result), room);
    if (written < 0 && capacity == length)
        PyErr_Format(CompressionError, "unable to decompress data into a buffer of %zd bytes.",
                     capacity);
    else if (written < 0 || written > capacity)
        PyErr_Format(CompressionError,
                     "unable to decompress data into a buffer of %zd bytes. If you know the "
                     "length, supply it as the second argument.",
                     capacity);
    return finish(result, written > capacity ? -1 : written);
}

// The frame that holds the compressor's working record (about 217 KiB), kept
// out of huffman_compress so that the stack is checked before it is entered.
// The record needs no initialisation: the compressor sets up what it reads.
__attribute__((noinline)) static ssize_t huffman_compress_on_stack(const uint8_t *input,
                                                                   size_t input_size,
                                                                   uint8_t *output,
                                                                   size_t output_capacity) {
    struct lzxhuff_compressor_mem cmp_mem;
    return lzxpress_huffman_compress(&cmp_mem, input, input_size, output, output_capacity);
}

static PyObject *huffman_compress(PyObject *, PyObject *args) {
    const char *data;
    Py_ssize_t n;
    if (!PyArg_ParseTuple(args, "s#", &data, &n)) return NULL;
    // The codec would refuse it too, after a result of 2 GiB was created.
    if (n > (Py_ssize_t)LZXHUFF_MAX_SIZE) return compress_finish(NULL, -1);
    if (!pycompression_stack_suffices("huffman_compress",
                                      huffman_stack_need(huffman_compress_stack)))
        return NULL;
    PyObject *result = PyBytes_FromStringAndSize(NULL, huffman_compress_capacity(n));
    if (result == NULL) return NULL;

    return compress_finish(result, huffman_compress_on_stack(as_input(data), n, storage(result),
                                                             PyBytes_GET_SIZE(result)));
}

static PyObject *huffman_decompress(PyObject *, PyObject *args) {
    const char *data;
    Py_ssize_t n;
    Py_ssize_t length;
    if (!PyArg_ParseTuple(args, "s#n", &data, &n, &length)) return NULL;

    // A stream that ends before `length` bytes is as wrong as a broken one:
    // the caller said how long the data is. A length the decoder refuses is
    // refused before its result is created.
    if (length > (Py_ssize_t)LZXHUFF_MAX_SIZE) {
        PyErr_Format(CompressionError, "unable to decompress data into a %zd bytes.", length);
        return NULL;
    }
    if (!pycompression_stack_suffices("huffman_decompress",
                                      huffman_stack_need(huffman_decompress_stack)))
        return NULL;
    PyObject *result = PyBytes_FromStringAndSize(NULL, length);
    if (result == NULL) return NULL;

    ssize_t written = lzxpress_huffman_decompress(as_input(data), n, storage(result), length);
    if (written != length) {
        PyErr_Format(CompressionError, "unable to decompress data into a %zd bytes.", length);
        written = -1;
    }
    return finish(result, written);
}

// Each doc string opens with the method's signature line, which CPython
// strips from __doc__ and serves as __text_signature__ (inspect.signature).
// The four original methods; the module's other parts add theirs at import
// (module_parts).
static PyMethodDef mod_methods[] = {
    {"plain_compress", plain_compress, METH_VARARGS,
     "plain_compress($module, data, /)\n--\n\n"
     "compress bytes using lzxpress plain compression"},
    {"plain_decompress", plain_decompress, METH_VARARGS,
     "plain_decompress($module, data, length=0, /)\n--\n\n"
     "decompress lzxpress plain compressed bytes"},
    {"huffman_compress", huffman_compress, METH_VARARGS,
     "huffman_compress($module, data, /)\n--\n\n"
     "compress bytes using lzxpress huffman compression"},
    {"huffman_decompress", huffman_decompress, METH_VARARGS,
     "huffman_decompress($module, data, length, /)\n--\n\n"
     "decompress lzxpress huffman compressed bytes"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef moduledef = {
    PyModuleDef_HEAD_INIT,
    "compression",                                  // m_name
    "LZXpress compresssion/decompression bindings", // m_doc
    -1,                                             // m_size: state lives outside the module
    mod_methods,                                    // m_methods
    NULL,                                           // m_slots
    NULL,                                           // m_traverse
    NULL,                                           // m_clear
    NULL,                                           // m_free
};

// The module's other parts, each adding its functions and constants given the
// module and CompressionError: one line per part.
static int (*const module_parts[])(PyObject *module, PyObject *error) = {
    pycompression_formats_init,
    pycompression_smb2_init,
};

extern "C" LZXPRESS_EXPORT PyObject *PyInit_compression(void) {
    PyObject *m = PyModule_Create2(&moduledef, 1013);
    if (m == NULL) return NULL;
    if (PyModule_AddStringConstant(m, "__version__", LZXPRESS_VERSION_STRING) < 0) goto fail;

    CompressionError = PyErr_NewException("compression.CompressionError", PyExc_Exception, NULL);
    if (CompressionError == NULL) goto fail;
    // One reference for the module attribute, which PyModule_AddObject takes
    // over only when it succeeds; CompressionError keeps the other.
    Py_INCREF(CompressionError);
    if (PyModule_AddObject(m, "CompressionError", CompressionError) < 0) {
        Py_DECREF(CompressionError);
        Py_CLEAR(CompressionError);
        goto fail;
    }
    for (auto add_part : module_parts)
        if (add_part(m, CompressionError) < 0) goto fail;
    return m;

fail:
    Py_DECREF(m);
    return NULL;
}
