"""The module's surface: names, doc strings, the exception type, argument
handling shared by the four original methods, the shared object's exported symbols and
the debug level that native callers set."""

import ctypes
import inspect
import pathlib
import re
import shutil
import subprocess

import pytest

import compression
from conftest import REPO, module_path
from streams import abc_plain_stream, smallest_huffman_stream

METHOD_DOCS = {
    "plain_compress": "compress bytes using lzxpress plain compression",
    "plain_decompress": "decompress lzxpress plain compressed bytes",
    "huffman_compress": "compress bytes using lzxpress huffman compression",
    "huffman_decompress": "decompress lzxpress huffman compressed bytes",
}

# What inspect.signature gives: positional-only parameters, the default of
# plain_decompress's length meaning "not known".
SIGNATURES = {
    "plain_compress": "(data, /)",
    "plain_decompress": "(data, length=0, /)",
    "huffman_compress": "(data, /)",
    "huffman_decompress": "(data, length, /)",
}

# The libraries' pinned names, and the module's initialiser.
EXPORTED_SYMBOLS = {"PyInit_compression"} | set(
    (REPO / "tests" / "packaging" / "exported_names").read_text().split())

# The SMB 3.1.1 transform's names (test_smb2.py tests them).
SMB2_NAMES = {
    "smb2_compress",
    "smb2_decompress",
    "Smb2Error",
    "SMB2_ALGORITHM_NONE",
    "SMB2_ALGORITHM_LZNT1",
    "SMB2_ALGORITHM_LZ77",
    "SMB2_ALGORITHM_LZ77_HUFFMAN",
    "SMB2_ALGORITHM_PATTERN_V1",
    "SMB2_ALGORITHM_LZ4",
}

# One valid call of each method, as (function, positional arguments).
VALID_CALLS = {
    "plain_compress": (compression.plain_compress, (b"abc",)),
    "plain_decompress": (compression.plain_decompress, (abc_plain_stream(), 12)),
    "huffman_compress": (compression.huffman_compress, (b"abc",)),
    "huffman_decompress": (compression.huffman_decompress, (smallest_huffman_stream(), 1)),
}


def test_imports_the_module_under_test():
    assert pathlib.Path(compression.__file__).resolve() == module_path().resolve()


# The generic pair and the debug level, beside the four original methods.
NEWER_FUNCTIONS = {"compress", "decompress", "set_debug_level", "get_debug_level"}


def test_public_names_are_the_methods_the_exception_and_the_smb2_names():
    public = {name for name in dir(compression) if not name.startswith("_")}
    assert public == set(METHOD_DOCS) | NEWER_FUNCTIONS | {"CompressionError"} | SMB2_NAMES


def test_module_doc_string():
    assert compression.__doc__ == "LZXpress compresssion/decompression bindings"


@pytest.mark.parametrize("name", sorted(METHOD_DOCS))
def test_method_doc_string(name):
    assert getattr(compression, name).__doc__ == METHOD_DOCS[name]


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_method_signature(name):
    assert str(inspect.signature(getattr(compression, name))) == SIGNATURES[name]


def test_version_is_a_release_number():
    assert re.fullmatch(r"\d+\.\d+\.\d+", compression.__version__)


def test_compression_error_is_an_exception_of_the_module():
    err = compression.CompressionError
    assert issubclass(err, Exception)
    assert err.__bases__ == (Exception,)
    assert err.__name__ == "CompressionError"
    assert err.__module__ == "compression"
    assert err.__qualname__ == "CompressionError"


def test_compression_error_is_the_type_raised():
    with pytest.raises(compression.CompressionError) as info:
        compression.huffman_compress(b"")
    assert type(info.value) is compression.CompressionError


@pytest.mark.parametrize("name", sorted(VALID_CALLS))
def test_keyword_arguments_are_refused(name):
    fn, args = VALID_CALLS[name]
    try:
        fn(*args)  # the same values get through argument parsing positionally
    except compression.CompressionError:
        pass
    keywords = dict(zip(("data", "length"), args))
    last = list(keywords)[-1]
    with pytest.raises(TypeError, match="keyword arguments"):
        fn(*args[:-1], **{last: keywords[last]})


@pytest.mark.parametrize("name", sorted(VALID_CALLS))
def test_too_many_arguments_are_refused(name):
    fn, args = VALID_CALLS[name]
    with pytest.raises(TypeError):
        fn(*args, 1, 2)


# "s#" takes str (coded as UTF-8) and bytes-like objects whose buffer needs no
# release: bytes, a ctypes array. Objects that may change under a held buffer
# are refused, bytearray and memoryview among them (memoryview even of bytes).
REFUSED_INPUTS = {
    "bytearray": lambda: bytearray(b"abc"),
    "memoryview of bytes": lambda: memoryview(b"abc"),
    "memoryview of bytearray": lambda: memoryview(bytearray(b"abc")),
    "int": lambda: 3,
    "None": lambda: None,
}


@pytest.mark.parametrize("kind", sorted(REFUSED_INPUTS))
@pytest.mark.parametrize("name", sorted(VALID_CALLS))
def test_input_kinds_that_are_refused(name, kind):
    fn, args = VALID_CALLS[name]
    with pytest.raises(TypeError):
        fn(REFUSED_INPUTS[kind](), *args[1:])


@pytest.mark.parametrize("name", sorted(VALID_CALLS))
def test_str_that_cannot_be_utf8_is_refused(name):
    fn, args = VALID_CALLS[name]
    with pytest.raises(UnicodeEncodeError):
        fn("\ud800", *args[1:])


def test_exported_symbols_are_exactly_the_entry_points():
    nm = shutil.which("nm")
    assert nm, "nm (binutils) is needed to read the dynamic symbol table"
    out = subprocess.run([nm, "-D", "--defined-only", str(module_path())], check=True,
                         capture_output=True, text=True).stdout
    names = {line.split()[-1] for line in out.splitlines() if line.strip()}
    # Unversioned and unmangled: the names as a C caller writes them.
    assert names == EXPORTED_SYMBOLS


@pytest.fixture
def native():
    """The shared object as a native library; the debug level of class 0 is
    back at 0 afterwards."""
    lib = ctypes.CDLL(str(module_path()))
    lib.debuglevel_get_class.argtypes = [ctypes.c_int]
    lib.debuglevel_get_class.restype = ctypes.c_int
    lib.debuglevel_set_class.argtypes = [ctypes.c_int, ctypes.c_int]
    lib.debuglevel_set_class.restype = None
    yield lib
    lib.debuglevel_set_class(0, 0)


def test_debug_level_set_from_python_is_read_back(native):
    assert native.debuglevel_get_class(0) == 0
    native.debuglevel_set_class(0, 7)
    assert native.debuglevel_get_class(0) == 7
    assert native.debuglevel_get_class(1) == 0  # classes are separate
    native.debuglevel_set_class(0, 0)
    assert native.debuglevel_get_class(0) == 0


def test_debug_level_reaches_the_codecs_of_the_module(native, capfd):
    # The module and the CDLL handle are one loaded object: the level set
    # through ctypes is the one huffman_compress reads. Above 9 it draws the
    # Huffman code of each block on standard error; at 0 it writes nothing.
    data = b"abracadabra, abracadabra"
    stream = compression.huffman_compress(data)
    assert capfd.readouterr().err == ""
    native.debuglevel_set_class(0, 10)
    assert compression.huffman_compress(data) == stream
    assert capfd.readouterr().err != ""
