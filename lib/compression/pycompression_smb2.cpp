/*
 * The SMB 3.1.1 compression transform in the Python module:
 *
 *   smb2_compress(message, algorithms, *, chained=False, offset=0)
 *       -> bytes, or None when compression does not pay
 *   smb2_decompress(message, algorithms, max_size) -> bytes
 *
 * `message` is any bytes-like object, `algorithms` a sequence of the
 * protocol's ids (the SMB2_ALGORITHM_* constants) in order of preference.
 * Both functions release the interpreter lock while the transform runs; the
 * buffer stays exported for that time, so a bytearray cannot be resized
 * under it. A refused message raises Smb2Error, a CompressionError whose
 * `reason` names the C status (e.g. "size_above_maximum") and whose `code`
 * is its number; wrong arguments raise TypeError or ValueError.
 *
 * The builder's working memory (the Huffman compressor's record, about
 * 217 KiB) comes from the heap, not the stack; the reader's Huffman decoder
 * keeps a 128 KiB table on the stack, so smb2_decompress checks the calling
 * thread's stack first as huffman_decompress does.
 */
#define PY_SSIZE_T_CLEAN
#include "pycompression_smb2.h"

#include <stdint.h>

#include "lzxpress_smb2.h"
#include "pycompression_formats.h"
#include "pycompression_limits.h"

namespace {

// Smb2Error, created at import and held for the life of the process.
PyObject *Smb2Error;

// The protocol defines six ids; a connection lists each at most once, so a
// longer list is a caller's mistake.
constexpr Py_ssize_t MAX_ALGORITHMS = 16;

struct algorithm_list {
    uint16_t ids[MAX_ALGORITHMS];
    size_t count;
};

// Reads `algorithms` into list. False with TypeError or ValueError raised.
bool parse_algorithms(PyObject *algorithms, algorithm_list *list) {
    if (PyUnicode_Check(algorithms) || PyBytes_Check(algorithms) || PyByteArray_Check(algorithms)) {
        PyErr_SetString(PyExc_TypeError, "algorithms must be a sequence of algorithm ids");
        return false;
    }
    PyObject *seq = PySequence_Fast(algorithms, "algorithms must be a sequence of algorithm ids");
    if (seq == NULL) return false;
    bool ok = true;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    if (n > MAX_ALGORITHMS) {
        PyErr_Format(PyExc_ValueError, "at most %zd algorithms", MAX_ALGORITHMS);
        ok = false;
    }
    for (Py_ssize_t i = 0; ok && i < n; i++) {
        PyObject *item = PySequence_Fast_GET_ITEM(seq, i);
        if (!PyLong_Check(item)) {
            PyErr_SetString(PyExc_TypeError, "algorithms must be a sequence of algorithm ids");
            ok = false;
            break;
        }
        long id = PyLong_AsLong(item);
        if (id == -1 && PyErr_Occurred()) PyErr_Clear();
        if (id < LZXPRESS_SMB2_ALGORITHM_NONE || id > LZXPRESS_SMB2_ALGORITHM_LZ4) {
            PyErr_Format(PyExc_ValueError, "unknown SMB2 compression algorithm %R", item);
            ok = false;
            break;
        }
        list->ids[i] = uint16_t(id);
    }
    list->count = size_t(n);
    Py_DECREF(seq);
    return ok;
}

// The reason name of a status: its enum name without the prefix, in lower case.
const char *reason_name(lzxpress_smb2_status s) {
    switch (s) {
    case LZXPRESS_SMB2_OK: return "ok";
    case LZXPRESS_SMB2_NOT_COMPRESSED: return "not_compressed";
    case LZXPRESS_SMB2_BAD_ARGUMENT: return "bad_argument";
    case LZXPRESS_SMB2_WORKMEM_TOO_SMALL: return "workmem_too_small";
    case LZXPRESS_SMB2_OUTPUT_TOO_SMALL: return "output_too_small";
    case LZXPRESS_SMB2_TRUNCATED: return "truncated";
    case LZXPRESS_SMB2_BAD_PROTOCOL_ID: return "bad_protocol_id";
    case LZXPRESS_SMB2_BAD_FLAGS: return "bad_flags";
    case LZXPRESS_SMB2_UNKNOWN_ALGORITHM: return "unknown_algorithm";
    case LZXPRESS_SMB2_ALGORITHM_NOT_NEGOTIATED: return "algorithm_not_negotiated";
    case LZXPRESS_SMB2_ALGORITHM_NOT_UNCHAINED: return "algorithm_not_unchained";
    case LZXPRESS_SMB2_SIZE_ABOVE_MAXIMUM: return "size_above_maximum";
    case LZXPRESS_SMB2_BAD_OFFSET: return "bad_offset";
    case LZXPRESS_SMB2_BAD_PAYLOAD_LENGTH: return "bad_payload_length";
    case LZXPRESS_SMB2_BAD_PATTERN: return "bad_pattern";
    case LZXPRESS_SMB2_EMPTY_PAYLOAD: return "empty_payload";
    case LZXPRESS_SMB2_SIZE_OVERFLOW: return "size_overflow";
    case LZXPRESS_SMB2_SIZE_SHORT: return "size_short";
    case LZXPRESS_SMB2_CORRUPT_PAYLOAD: return "corrupt_payload";
    }
    return "unknown";
}

// Raises Smb2Error for s: message "<what>: <status string>", attributes
// reason and code. Returns NULL.
PyObject *raise_status(const char *what, lzxpress_smb2_status s) {
    PyObject *exc = PyObject_CallFunction(Smb2Error, "s", what);
    if (exc == NULL) return NULL;
    PyObject *text = PyUnicode_FromFormat("%s: %s", what, lzxpress_smb2_status_string(s));
    PyObject *reason = PyUnicode_FromString(reason_name(s));
    PyObject *code = PyLong_FromLong(long(s));
    if (text != NULL && reason != NULL && code != NULL) {
        PyObject *args = PyTuple_Pack(1, text);
        if (args != NULL && PyObject_SetAttrString(exc, "args", args) == 0 &&
            PyObject_SetAttrString(exc, "reason", reason) == 0 &&
            PyObject_SetAttrString(exc, "code", code) == 0)
            PyErr_SetObject(Smb2Error, exc);
        Py_XDECREF(args);
    }
    Py_XDECREF(text);
    Py_XDECREF(reason);
    Py_XDECREF(code);
    Py_DECREF(exc);
    return NULL;
}

PyObject *smb2_compress(PyObject *, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"message", "algorithms", "chained", "offset", NULL};
    Py_buffer message;
    PyObject *algorithms;
    int chained = 0;
    Py_ssize_t offset = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*O|$pn:smb2_compress",
                                     const_cast<char **>(keywords), &message, &algorithms,
                                     &chained, &offset))
        return NULL;
    PyObject *result = NULL;
    void *workmem = NULL;
    algorithm_list list;
    if (!parse_algorithms(algorithms, &list)) goto done;
    if (offset < 0 || offset > message.len) {
        PyErr_Format(PyExc_ValueError, "offset %zd outside the message of %zd bytes", offset,
                     message.len);
        goto done;
    }
    if (uint64_t(message.len) > UINT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "an SMB2 message holds at most 4294967295 bytes");
        goto done;
    }
    {
        size_t workmem_size = lzxpress_smb2_compress_workmem_size();
        workmem = PyMem_RawMalloc(workmem_size);
        if (workmem == NULL) {
            PyErr_NoMemory();
            goto done;
        }
        result = PyBytes_FromStringAndSize(NULL, message.len);
        if (result == NULL) goto done;
        size_t written = 0;
        lzxpress_smb2_status s;
        Py_BEGIN_ALLOW_THREADS
        s = lzxpress_smb2_compress(static_cast<const uint8_t *>(message.buf), size_t(message.len),
                                   list.ids, list.count, chained, size_t(offset),
                                   reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(result)),
                                   size_t(message.len), &written, workmem, workmem_size);
        Py_END_ALLOW_THREADS
        if (s == LZXPRESS_SMB2_OK) {
            _PyBytes_Resize(&result, Py_ssize_t(written));
        } else {
            Py_CLEAR(result);
            if (s == LZXPRESS_SMB2_NOT_COMPRESSED)
                result = Py_NewRef(Py_None);
            else
                raise_status("unable to compress the message", s);
        }
    }
done:
    PyMem_RawFree(workmem);
    PyBuffer_Release(&message);
    return result;
}

PyObject *smb2_decompress(PyObject *, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"message", "algorithms", "max_size", NULL};
    Py_buffer message;
    PyObject *algorithms;
    Py_ssize_t max_size;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*On:smb2_decompress",
                                     const_cast<char **>(keywords), &message, &algorithms,
                                     &max_size))
        return NULL;
    PyObject *result = NULL;
    algorithm_list list;
    size_t original = 0;
    lzxpress_smb2_status s;
    if (!parse_algorithms(algorithms, &list)) goto done;
    if (max_size < 0) {
        PyErr_SetString(PyExc_ValueError, "max_size must not be negative");
        goto done;
    }
    // The size check reads the header alone: nothing is allocated for a
    // message whose stated size is above max_size.
    s = lzxpress_smb2_decompressed_size(static_cast<const uint8_t *>(message.buf),
                                        size_t(message.len), size_t(max_size), &original);
    if (s != LZXPRESS_SMB2_OK) {
        raise_status("unable to decompress the message", s);
        goto done;
    }
    for (size_t i = 0; i < list.count; i++)
        if (list.ids[i] == LZXPRESS_SMB2_ALGORITHM_LZ77_HUFFMAN &&
            !pycompression_stack_suffices("smb2_decompress",
                                          huffman_stack_need(huffman_decompress_stack)))
            goto done;
    result = PyBytes_FromStringAndSize(NULL, Py_ssize_t(original));
    if (result == NULL) goto done;
    {
        size_t written = 0;
        Py_BEGIN_ALLOW_THREADS
        s = lzxpress_smb2_decompress(static_cast<const uint8_t *>(message.buf),
                                     size_t(message.len), list.ids, list.count,
                                     size_t(max_size),
                                     reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(result)),
                                     original, &written);
        Py_END_ALLOW_THREADS
        if (s != LZXPRESS_SMB2_OK) {
            Py_CLEAR(result);
            raise_status("unable to decompress the message", s);
        }
    }
done:
    PyBuffer_Release(&message);
    return result;
}

PyMethodDef smb2_methods[] = {
    {"smb2_compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(smb2_compress)),
     METH_VARARGS | METH_KEYWORDS,
     "smb2_compress($module, message, algorithms, *, chained=False, offset=0)\n--\n\n"
     "Build the SMB 3.1.1 compression transform of an SMB2 message.\n\n"
     "algorithms lists the negotiated SMB2_ALGORITHM_* ids in order of preference;\n"
     "chained selects the chained form; offset leading bytes stay uncompressed.\n"
     "Returns the transform, or None when it would not be smaller than the message."},
    {"smb2_decompress",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(smb2_decompress)),
     METH_VARARGS | METH_KEYWORDS,
     "smb2_decompress($module, message, algorithms, max_size)\n--\n\n"
     "Read a received SMB 3.1.1 compression transform.\n\n"
     "algorithms lists the negotiated SMB2_ALGORITHM_* ids; max_size caps the\n"
     "original message's size. Returns the original message or raises Smb2Error."},
    {NULL, NULL, 0, NULL},
};

struct named_id {
    const char *name;
    long value;
};

const named_id algorithm_constants[] = {
    {"SMB2_ALGORITHM_NONE", LZXPRESS_SMB2_ALGORITHM_NONE},
    {"SMB2_ALGORITHM_LZNT1", LZXPRESS_SMB2_ALGORITHM_LZNT1},
    {"SMB2_ALGORITHM_LZ77", LZXPRESS_SMB2_ALGORITHM_LZ77},
    {"SMB2_ALGORITHM_LZ77_HUFFMAN", LZXPRESS_SMB2_ALGORITHM_LZ77_HUFFMAN},
    {"SMB2_ALGORITHM_PATTERN_V1", LZXPRESS_SMB2_ALGORITHM_PATTERN_V1},
    {"SMB2_ALGORITHM_LZ4", LZXPRESS_SMB2_ALGORITHM_LZ4},
};

} // namespace

int pycompression_smb2_init(PyObject *module, PyObject *base) {
    if (PyModule_AddFunctions(module, smb2_methods) < 0) return -1;
    for (const named_id &c : algorithm_constants)
        if (PyModule_AddIntConstant(module, c.name, c.value) < 0) return -1;
    // reason and code are class attributes too, so that they exist (empty)
    // before an instance sets its own.
    PyObject *dict = Py_BuildValue("{s:s,s:s,s:i}", "__doc__",
                                   "A refused SMB2 compression transform; reason names why "
                                   "(e.g. 'size_above_maximum'), code is its number.",
                                   "reason", "", "code", 0);
    if (dict == NULL) return -1;
    Smb2Error = PyErr_NewException("compression.Smb2Error", base, dict);
    Py_DECREF(dict);
    if (Smb2Error == NULL) return -1;
    // PyModule_AddObjectRef leaves Smb2Error's own reference in place.
    if (PyModule_AddObjectRef(module, "Smb2Error", Smb2Error) < 0) {
        Py_CLEAR(Smb2Error);
        return -1;
    }
    return 0;
}
