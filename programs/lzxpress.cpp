/*
 * lzxpress: compresses and decompresses files in the LZ77+Huffman and plain
 * LZ77 formats, raw or inside the "MAM" container of Windows prefetch files.
 *
 * Neither codec streams, so every input is read whole (one read into a buffer
 * of the file's size) and coded by one library call. Output goes to a
 * temporary file beside its target, renamed into place only once complete: a
 * failure or an interrupt leaves no partial file, the input is never written,
 * and an existing file is replaced only with -f.
 *
 * A raw plain stream records no size. Without --size it is decoded into
 * buffers of doubling capacity until one holds all of it, up to --max-size,
 * because a few hostile bytes can describe gigabytes, and the decoder cannot
 * tell a damaged stream from one that needs a larger buffer.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lzxpress.h"
#include "lzxpress_huffman.h"
#include "mam_container.h"

namespace {

const char program[] = "lzxpress";

// A terminal is told which file is being worked on from this input size up.
constexpr uint64_t progress_threshold = uint64_t(64) << 20;
// The default ceiling of a raw plain stream decoded without --size.
constexpr uint64_t default_max_size = uint64_t(256) << 20;
// --size and --max-size stay far below SIZE_MAX, so one more byte always fits.
constexpr uint64_t largest_size_option = uint64_t(1) << 62;
// An LZ77+Huffman block opens with a 256-byte table and yields at most
// 65536 bytes, which bounds what a stream of a given length can decode to.
constexpr size_t huffman_table_bytes = 256;
constexpr size_t huffman_block_bytes = 65536;

enum class operation { compress, decompress, test, list };
enum class stream_format { mam, huffman, plain };

struct format_info {
    const char *name;
    const char *suffix;
};

// Indexed by format.
const format_info formats[] = {{"mam", ".mam"}, {"huffman", ".lzxh"}, {"plain", ".lzxp"}};

const format_info &info_of(stream_format f) { return formats[int(f)]; }

struct options {
    operation op = operation::compress;
    stream_format format = stream_format::mam;
    bool format_given = false;
    bool to_stdout = false;
    bool force = false;
    bool remove_source = false;
    bool verbose = false;
    bool quiet = false;
    const char *output = nullptr;
    bool size_given = false;
    uint64_t size = 0;
    uint64_t max_size = default_max_size;
    std::vector<const char *> inputs;
};

struct buffer {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0; // bytes in use
    size_t capacity = 0;
};

// Prints "lzxpress: NAME: reason" and returns false, for a failure of one file.
__attribute__((format(printf, 2, 3))) bool fail(const char *name, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: %s: ", program, name);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    return false;
}

// Replaces the contents with capacity uninitialised bytes; the old ones go
// first, so growing never holds two buffers at once.
bool allocate(buffer *b, size_t capacity) {
    b->data.reset();
    b->data.reset(new (std::nothrow) uint8_t[capacity ? capacity : 1]);
    b->size = 0;
    b->capacity = b->data ? capacity : 0;
    return b->data != nullptr;
}

// --- signals ---------------------------------------------------------------

// The temporary file being written, removed when a signal ends the program.
char pending_temp[PATH_MAX];
volatile sig_atomic_t temp_pending = 0;

void remove_temp_and_die(int signal_number) {
    if (temp_pending)
        unlink(pending_temp);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_signal_handlers() {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action, old;
        memset(&action, 0, sizeof action);
        action.sa_handler = remove_temp_and_die;
        sigemptyset(&action.sa_mask);
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(signal_number, &action, nullptr);
    }
}

// --- files -------------------------------------------------------------------

// Reads all of fd. A regular file gets one buffer of its size plus one byte,
// so that the read seeing its end needs no larger buffer; other inputs, and a
// file that grows meanwhile, double the buffer as they fill it.
bool read_all(const char *name, int fd, const struct stat &st, buffer *in) {
    size_t capacity = S_ISREG(st.st_mode) ? size_t(st.st_size) + 1 : size_t(1) << 16;
    if (!allocate(in, capacity))
        return fail(name, "cannot allocate %zu bytes for the input", capacity);
    for (;;) {
        if (in->size == in->capacity) {
            buffer bigger;
            if (!allocate(&bigger, in->capacity * 2))
                return fail(name, "cannot allocate %zu bytes for the input", in->capacity * 2);
            memcpy(bigger.data.get(), in->data.get(), in->size);
            bigger.size = in->size;
            *in = std::move(bigger);
        }
        ssize_t n = read(fd, in->data.get() + in->size, in->capacity - in->size);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(name, "read error: %s", strerror(errno));
        }
        in->size += size_t(n);
    }
}

bool write_all(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Moves the finished temporary file to path. Without replace an existing path
// is refused (EEXIST) atomically, also when it appeared after the first check.
int move_into_place(const char *temp, const char *path, bool replace) {
    if (replace)
        return rename(temp, path);
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without RENAME_NOREPLACE: link() refuses an existing name too.
    if (link(temp, path) != 0)
        return -1;
    unlink(temp);
    return 0;
}

// Writes data to path through a temporary file in path's directory, so path
// is either untouched or complete.
bool write_file(const char *name, const std::string &path, const uint8_t *data, size_t size,
                mode_t file_mode, bool replace) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
    if (temp.size() >= sizeof pending_temp)
        return fail(name, "%s: name too long", path.c_str());
    memcpy(pending_temp, temp.c_str(), temp.size() + 1);
    int fd = mkostemp(pending_temp, O_CLOEXEC);
    if (fd < 0)
        return fail(name, "cannot create a temporary file in %s: %s", dir.c_str(), strerror(errno));
    temp_pending = 1;

    const char *step = nullptr;
    if (!write_all(fd, data, size))
        step = "cannot write";
    else if (fchmod(fd, file_mode) != 0)
        step = "cannot set the permissions of";
    int error = errno;
    if (close(fd) != 0 && !step) {
        step = "cannot write";
        error = errno;
    }
    if (!step && move_into_place(pending_temp, path.c_str(), replace) != 0) {
        error = errno;
        step = "cannot create";
    }
    if (step)
        unlink(pending_temp);
    temp_pending = 0;
    if (!step)
        return true;
    if (error == EEXIST)
        return fail(name, "%s already exists; use -f to overwrite it", path.c_str());
    return fail(name, "%s %s: %s", step, path.c_str(), strerror(error));
}

bool ends_with(const std::string &text, const char *suffix) {
    size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// The format a raw stream's name announces, mam when none does.
stream_format format_of_name(const std::string &path) {
    for (stream_format f : {stream_format::huffman, stream_format::plain})
        if (ends_with(path, info_of(f).suffix))
            return f;
    return stream_format::mam;
}

// The decompressed file's name: path without one of the tool's suffixes, or
// empty when it has none (or nothing would be left of its last component).
std::string decompressed_name(const std::string &path) {
    for (const format_info &f : formats) {
        size_t n = strlen(f.suffix);
        if (ends_with(path, f.suffix) && path.size() > n && path[path.size() - n - 1] != '/')
            return path.substr(0, path.size() - n);
    }
    return "";
}

// --- coding ------------------------------------------------------------------

bool compress(stream_format f, const char *name, const buffer &in, lzxhuff_compressor_mem *mem,
              buffer *out) {
    size_t n = in.size;
    if (f != stream_format::plain && n > MAM_MAX_SIZE)
        return fail(name, "%zu bytes are more than the %s format holds (%u)", n, info_of(f).name,
                    MAM_MAX_SIZE);
    size_t header = f == stream_format::mam ? MAM_HEADER_SIZE : 0;
    // The worst cases of the two compressors, as their headers give them.
    size_t capacity = f == stream_format::plain ? LZXPRESS_COMPRESS_BOUND(n)
                                                : header + LZXPRESS_HUFFMAN_COMPRESS_BOUND(n);
    if (!allocate(out, capacity))
        return fail(name, "cannot allocate %zu bytes for the output", capacity);
    ssize_t written = 0;
    if (f == stream_format::plain)
        written = lzxpress_compress(in.data.get(), n, out->data.get(), capacity);
    else if (n > 0) // empty data, which the compressor refuses, is the empty stream
        written = lzxpress_huffman_compress(mem, in.data.get(), n, out->data.get() + header,
                                            capacity - header);
    if (written < 0)
        return fail(name, "compression failed");
    if (f == stream_format::mam)
        mam_write_header(out->data.get(), MAM_HUFFMAN, uint32_t(n));
    out->size = header + size_t(written);
    return true;
}

bool decode_huffman(const char *name, const uint8_t *stream, size_t stream_size, uint64_t size,
                    buffer *out) {
    if (size > MAM_MAX_SIZE)
        return fail(name, "a size of %llu bytes is above the LZ77+Huffman limit of %u",
                    (unsigned long long)size, MAM_MAX_SIZE);
    if (size == 0) {
        // Empty data is written as the empty stream; nothing else stands for it.
        if (stream_size != 0)
            return fail(name, "a stream of %zu bytes for a size of 0", stream_size);
        return allocate(out, 0) || fail(name, "out of memory");
    }
    if (size > stream_size / huffman_table_bytes * huffman_block_bytes)
        return fail(name, "truncated stream: %zu bytes cannot hold %llu", stream_size,
                    (unsigned long long)size);
    if (!allocate(out, size_t(size)))
        return fail(name, "cannot allocate %llu bytes for the output", (unsigned long long)size);
    ssize_t written = lzxpress_huffman_decompress(stream, stream_size, out->data.get(), size);
    if (written >= 0 && uint64_t(written) == size) {
        out->size = size_t(size);
        return true;
    }
    if (written >= 0)
        return fail(name, "the stream ends after %zd of %llu bytes", written,
                    (unsigned long long)size);
    return fail(name, "damaged or truncated stream (it does not decode to %llu bytes)",
                (unsigned long long)size);
}

bool decode_plain(const options &o, const char *name, const uint8_t *stream, size_t stream_size,
                  buffer *out) {
    ssize_t written;
    if (o.size_given) {
        // One byte more than expected shows a stream that goes on.
        if (!allocate(out, size_t(o.size) + 1))
            return fail(name, "cannot allocate %llu bytes for the output",
                        (unsigned long long)o.size);
        written = lzxpress_decompress(stream, stream_size, out->data.get(), out->capacity);
        if (written >= 0 && uint64_t(written) == o.size) {
            out->size = size_t(written);
            return true;
        }
        if (written >= 0 && uint64_t(written) > o.size)
            return fail(name, "the stream decodes to more than %llu bytes",
                        (unsigned long long)o.size);
        if (written >= 0)
            return fail(name, "the stream decodes to %zd bytes, not %llu", written,
                        (unsigned long long)o.size);
        return fail(name, "damaged or truncated stream (it does not decode to %llu bytes)",
                    (unsigned long long)o.size);
    }

    // A result below the capacity is the whole stream; a full buffer or a
    // failure may only mean the buffer was too small.
    size_t limit = size_t(o.max_size) + 1;
    size_t capacity = stream_size < limit / 4 ? stream_size * 4 : limit;
    if (capacity < (size_t(1) << 16))
        capacity = limit < (size_t(1) << 16) ? limit : size_t(1) << 16;
    for (;;) {
        if (!allocate(out, capacity))
            return fail(name, "cannot allocate %zu bytes for the output", capacity);
        written = lzxpress_decompress(stream, stream_size, out->data.get(), capacity);
        if (written >= 0 && size_t(written) < capacity) {
            out->size = size_t(written);
            return true;
        }
        if (capacity == limit)
            break;
        capacity = capacity > limit / 2 ? limit : capacity * 2;
    }
    out->data.reset();
    if (written >= 0)
        return fail(name,
                    "the stream decodes to more than %llu bytes (--max-size); give --size or a "
                    "larger --max-size",
                    (unsigned long long)o.max_size);
    return fail(name, "damaged or truncated stream, or one of more than %llu bytes (--max-size)",
                (unsigned long long)o.max_size);
}

// Decodes in, named path (whose suffix may tell its format), into out.
bool decompress(const options &o, const char *name, const std::string &path, const buffer &in,
                buffer *out) {
    const uint8_t *data = in.data.get();
    if (mam_has_magic(data, in.size)) {
        mam_header header;
        mam_status status = mam_parse(data, in.size, &header);
        if (status == MAM_UNSUPPORTED_ALGORITHM)
            return fail(name, "MAM payload in %s (algorithm %u), not LZ77+Huffman (4)",
                        mam_algorithm_name(header.algorithm), header.algorithm);
        if (status == MAM_SIZE_TOO_LARGE)
            return fail(name, "MAM header gives a size of %u bytes, above 0x7FFFFFFF", header.size);
        if (status != MAM_OK)
            return fail(name, "%s", mam_status_text(status));
        if (o.size_given && o.size != header.size)
            return fail(name, "MAM header gives a size of %u bytes, --size %llu", header.size,
                        (unsigned long long)o.size);
        return decode_huffman(name, header.payload, header.payload_size, header.size, out);
    }
    switch (o.format_given ? o.format : format_of_name(path)) {
    case stream_format::mam:
        return fail(name, "%s; for a raw stream give --format huffman or plain",
                    mam_status_text(MAM_NOT_MAM));
    case stream_format::huffman:
        if (!o.size_given)
            return fail(name, "a raw LZ77+Huffman stream does not record its size; give it with "
                              "--size N");
        return decode_huffman(name, data, in.size, o.size, out);
    case stream_format::plain:
        return decode_plain(o, name, data, in.size, out);
    }
    return false;
}

bool list(const char *name, const buffer &in, bool *title_printed) {
    mam_header header;
    mam_status status = mam_parse(in.data.get(), in.size, &header);
    if (status == MAM_NOT_MAM || status == MAM_TRUNCATED_HEADER)
        return fail(name, "%s", mam_status_text(status));
    if (!*title_printed)
        printf("%12s %12s %7s  %-14s %s\n", "compressed", "decompressed", "ratio", "algorithm",
               "file");
    *title_printed = true;
    char algorithm[32];
    if (strcmp(mam_algorithm_name(header.algorithm), "unknown") == 0)
        snprintf(algorithm, sizeof algorithm, "unknown (%u)", header.algorithm);
    else
        snprintf(algorithm, sizeof algorithm, "%s", mam_algorithm_name(header.algorithm));
    printf("%12zu %12u %7.3f  %-14s %s\n", in.size, header.size, double(header.size) / in.size,
           algorithm, name);
    return true;
}

// --- one file ----------------------------------------------------------------

struct destination {
    enum { none, standard_output, file } kind = none;
    std::string path;
};

// Where the result of one input goes, or an empty path when no name can be
// derived.
destination destination_of(const options &o, const char *arg, bool from_stdin) {
    destination d;
    if (o.op == operation::test || o.op == operation::list)
        return d;
    if (o.output) {
        d.kind = destination::file;
        d.path = o.output;
    } else if (o.to_stdout || from_stdin) {
        d.kind = destination::standard_output;
    } else {
        d.kind = destination::file;
        d.path = o.op == operation::compress ? std::string(arg) + info_of(o.format).suffix
                                          : decompressed_name(arg);
    }
    return d;
}

void print_summary(const char *name, operation m, size_t in_size, size_t out_size, double seconds,
                   const destination &d) {
    size_t original = m == operation::compress ? in_size : out_size;
    size_t packed = m == operation::compress ? out_size : in_size;
    char ratio[32] = "-", speed[32] = "-";
    if (packed > 0)
        snprintf(ratio, sizeof ratio, "%.3f", double(original) / packed);
    if (seconds > 0)
        snprintf(speed, sizeof speed, "%.1f", original / seconds / 1e6);
    const char *where = m == operation::test                          ? "intact"
                        : d.kind == destination::standard_output ? "standard output"
                                                                 : d.path.c_str();
    fprintf(stderr, "%s: %s: %zu -> %zu bytes (ratio %s) in %.3f ms, %s MB/s => %s\n", program,
            name, in_size, out_size, ratio, seconds * 1e3, speed, where);
}

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd > STDERR_FILENO)
            close(fd);
    }
};

bool process(const options &o, const char *arg, lzxhuff_compressor_mem *mem, mode_t new_file_mode,
             bool *title_printed) {
    bool from_stdin = strcmp(arg, "-") == 0;
    const char *name = from_stdin ? "stdin" : arg;
    int fd = STDIN_FILENO;
    if (!from_stdin && (fd = open(arg, O_RDONLY | O_CLOEXEC)) < 0)
        return fail(name, "%s", strerror(errno));
    fd_closer closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail(name, "%s", strerror(errno));
    if (S_ISDIR(st.st_mode))
        return fail(name, "is a directory");
    if (o.op != operation::compress && !o.force && isatty(fd))
        return fail(name, "compressed data not read from a terminal; use -f to force");

    destination d = destination_of(o, arg, from_stdin);
    if (d.kind == destination::file && d.path.empty())
        return fail(name, "no %s, %s or %s suffix to strip; name the output with -o or use -c",
                    formats[0].suffix, formats[1].suffix, formats[2].suffix);
    if (d.kind == destination::standard_output && o.op == operation::compress && !o.force &&
        isatty(STDOUT_FILENO))
        return fail(name, "compressed data not written to a terminal; use -f to force");
    if (d.kind == destination::file) {
        struct stat target;
        if (S_ISREG(st.st_mode) && stat(d.path.c_str(), &target) == 0 &&
            target.st_dev == st.st_dev && target.st_ino == st.st_ino)
            return fail(name, "%s is the input itself", d.path.c_str());
        if (!o.force && lstat(d.path.c_str(), &target) == 0)
            return fail(name, "%s already exists; use -f to overwrite it", d.path.c_str());
    }

    if (!o.quiet && S_ISREG(st.st_mode) && uint64_t(st.st_size) >= progress_threshold &&
        isatty(STDERR_FILENO))
        fprintf(stderr, "%s: %s: %llu MiB...\n", program, name,
                (unsigned long long)(st.st_size >> 20));
    buffer in, out;
    if (!read_all(name, fd, st, &in))
        return false;

    auto start = std::chrono::steady_clock::now();
    bool ok = false;
    switch (o.op) {
    case operation::compress:
        ok = compress(o.format, name, in, mem, &out);
        break;
    case operation::decompress:
    case operation::test:
        ok = decompress(o, name, arg, in, &out);
        break;
    case operation::list:
        return list(name, in, title_printed);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok)
        return false;

    if (d.kind == destination::standard_output) {
        if (!write_all(STDOUT_FILENO, out.data.get(), out.size))
            return fail(name, "cannot write to standard output: %s", strerror(errno));
    } else if (d.kind == destination::file) {
        mode_t file_mode = S_ISREG(st.st_mode) ? (st.st_mode & 0777) : new_file_mode;
        if (!write_file(name, d.path, out.data.get(), out.size, file_mode, o.force))
            return false;
        if (o.remove_source && !from_stdin && unlink(arg) != 0)
            return fail(name, "cannot remove it: %s", strerror(errno));
    }
    if (o.verbose)
        print_summary(name, o.op, in.size, out.size, seconds, d);
    return true;
}

// --- command line --------------------------------------------------------------

void print_help() {
    printf(
        "Usage: %s [OPTIONS] [FILE...]\n"
        "Compresses FILEs, or decompresses them with -d, in the LZ77+Huffman or the plain LZ77\n"
        "format of the Xpress Compression Algorithm; by default in the \"MAM\" container of\n"
        "Windows prefetch files. With no FILE, or when FILE is -, reads standard input and\n"
        "writes standard output.\n"
        "\n"
        "Operation:\n"
        "  -z, --compress      compress (the default)\n"
        "  -d, --decompress    decompress\n"
        "  -t, --test          decode and write nothing; the exit status says whether every\n"
        "                      FILE is intact\n"
        "  -l, --list          show the algorithm, sizes and ratio of MAM files\n"
        "Output:\n"
        "  -c, --stdout        write to standard output\n"
        "  -o FILE, --output=FILE\n"
        "                      write to FILE (one input only)\n"
        "  -f, --force         overwrite existing files; read compressed data from or write it\n"
        "                      to a terminal\n"
        "  -k, --keep          keep each input (the default)\n"
        "      --rm            remove each input once its output is complete\n"
        "Format:\n"
        "      --format=FORMAT mam (the default): the MAM container with an LZ77+Huffman\n"
        "                      payload; huffman or plain: a raw LZ77+Huffman or plain stream.\n"
        "                      A file that starts with \"MAM\" is always decoded as the container.\n"
        "      --size=N        the decompressed size of a raw stream (required for huffman)\n"
        "      --max-size=N    the most a raw plain stream without --size may decode to\n"
        "                      (default %lluM)\n"
        "                      N is in bytes, or with a suffix K, M or G (powers of 1024).\n"
        "Messages:\n"
        "  -v, --verbose       print each file's sizes, ratio and speed\n"
        "  -q, --quiet         print nothing but errors\n"
        "  -h, --help          print this help\n"
        "  -V, --version       print the version\n"
        "\n"
        "Output names: compressing FILE writes FILE.mam, or FILE.lzxh (huffman) or FILE.lzxp\n"
        "(plain); decompressing strips these suffixes, and for a raw stream the suffix gives the\n"
        "format when --format is not given. Other names need -o or -c. Output goes to a\n"
        "temporary file renamed into place when complete, with the input's permissions; an\n"
        "existing file is replaced only with -f.\n"
        "\n"
        "Exit status: 0 when every FILE succeeded, 1 when one failed, 2 for a usage error.\n",
        program, (unsigned long long)(default_max_size >> 20));
}

void print_version() { printf("%s %s\n", program, LZXPRESS_VERSION); }

__attribute__((format(printf, 1, 2))) int usage_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", program);
    vfprintf(stderr, format, args);
    fprintf(stderr, "\nTry '%s --help'.\n", program);
    va_end(args);
    return 2;
}

// Bytes, or a number with the suffix K, M or G (also KiB, MiB, GiB).
bool parse_size(const char *text, uint64_t *value) {
    if (*text < '0' || *text > '9')
        return false;
    uint64_t n = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        n = n * 10 + uint64_t(*text - '0');
        if (n > largest_size_option)
            return false;
    }
    int shift = 0;
    if (*text == 'K')
        shift = 10;
    else if (*text == 'M')
        shift = 20;
    else if (*text == 'G')
        shift = 30;
    if (shift) {
        text++;
        if (strcmp(text, "iB") == 0)
            text += 2;
    }
    if (*text != '\0' || n > largest_size_option >> shift)
        return false;
    *value = n << shift;
    return true;
}

// Fills o from the arguments. Returns 0 to go on, 2 for a usage error, -1
// after --help or --version.
int parse_arguments(int argc, char **argv, options *o) {
    bool options_end = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (options_end || arg[0] != '-' || arg[1] == '\0') {
            o->inputs.push_back(arg);
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            options_end = true;
            continue;
        }
        if (arg[1] == '-') {
            std::string option = arg;
            const char *value = nullptr;
            size_t equals = option.find('=');
            if (equals != std::string::npos) {
                value = arg + equals + 1;
                option.resize(equals);
            }
            bool takes_value = option == "--format" || option == "--size" ||
                               option == "--max-size" || option == "--output";
            if (takes_value && !value) {
                if (i + 1 == argc)
                    return usage_error("option %s needs a value", option.c_str());
                value = argv[++i];
            }
            if (!takes_value && value)
                return usage_error("option %s takes no value", option.c_str());
            if (option == "--compress")
                o->op = operation::compress;
            else if (option == "--decompress")
                o->op = operation::decompress;
            else if (option == "--test")
                o->op = operation::test;
            else if (option == "--list")
                o->op = operation::list;
            else if (option == "--stdout")
                o->to_stdout = true;
            else if (option == "--force")
                o->force = true;
            else if (option == "--keep")
                o->remove_source = false;
            else if (option == "--rm")
                o->remove_source = true;
            else if (option == "--verbose") {
                o->verbose = true;
                o->quiet = false;
            } else if (option == "--quiet") {
                o->quiet = true;
                o->verbose = false;
            } else if (option == "--help") {
                print_help();
                return -1;
            } else if (option == "--version") {
                print_version();
                return -1;
            } else if (option == "--output")
                o->output = value;
            else if (option == "--format") {
                bool known = false;
                for (const format_info &f : formats)
                    if (strcmp(value, f.name) == 0) {
                        o->format = stream_format(&f - formats);
                        known = true;
                    }
                if (!known)
                    return usage_error("unknown format '%s' (mam, huffman or plain)", value);
                o->format_given = true;
            } else if (option == "--size") {
                if (!parse_size(value, &o->size))
                    return usage_error("invalid size '%s'", value);
                o->size_given = true;
            } else if (option == "--max-size") {
                if (!parse_size(value, &o->max_size))
                    return usage_error("invalid size '%s'", value);
            } else
                return usage_error("unknown option %s", option.c_str());
            continue;
        }
        for (const char *c = arg + 1; *c; c++) {
            if (*c == 'o') { // -oFILE or -o FILE
                if (c[1])
                    o->output = c + 1;
                else if (i + 1 < argc)
                    o->output = argv[++i];
                else
                    return usage_error("option -o needs a file name");
                break;
            }
            switch (*c) {
            case 'z': o->op = operation::compress; break;
            case 'd': o->op = operation::decompress; break;
            case 't': o->op = operation::test; break;
            case 'l': o->op = operation::list; break;
            case 'c': o->to_stdout = true; break;
            case 'f': o->force = true; break;
            case 'k': o->remove_source = false; break;
            case 'v': o->verbose = true; o->quiet = false; break;
            case 'q': o->quiet = true; o->verbose = false; break;
            case 'h': print_help(); return -1;
            case 'V': print_version(); return -1;
            default:
                return usage_error("unknown option -%c", *c);
            }
        }
    }
    if (o->inputs.empty())
        o->inputs.push_back("-");

    bool writes = o->op == operation::compress || o->op == operation::decompress;
    if (writes && o->output && o->to_stdout)
        return usage_error("-o and -c both name the output");
    if (writes && o->output && o->inputs.size() > 1)
        return usage_error("-o names the output of one input, not of %zu", o->inputs.size());
    if (o->op == operation::compress && o->to_stdout && o->inputs.size() > 1)
        return usage_error("-c compresses one input: a stream runs to the end of its output");
    if ((o->size_given || o->max_size != default_max_size) &&
        (o->op == operation::compress || o->op == operation::list))
        return usage_error("--size and --max-size apply to -d and -t");
    if (o->remove_source && !o->quiet && (!writes || (o->to_stdout && !o->output)))
        fprintf(stderr, "%s: --rm ignored: no output file is written\n", program);
    return 0;
}

int run(int argc, char **argv) {
    options o;
    int status = parse_arguments(argc, argv, &o);
    if (status != 0)
        return status < 0 ? 0 : status;

    install_signal_handlers();
    // New files from standard input get the permissions the umask allows.
    mode_t mask = umask(0);
    umask(mask);
    mode_t new_file_mode = 0666 & ~mask;

    std::unique_ptr<lzxhuff_compressor_mem> mem;
    if (o.op == operation::compress && o.format != stream_format::plain)
        mem.reset(new lzxhuff_compressor_mem);
    bool title_printed = false;
    int failures = 0;
    for (const char *input : o.inputs)
        if (!process(o, input, mem.get(), new_file_mode, &title_printed))
            failures++;
    if (fflush(stdout) != 0) {
        fprintf(stderr, "%s: cannot write to standard output: %s\n", program, strerror(errno));
        return 1;
    }
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        fprintf(stderr, "%s: %s\n", program, e.what());
    } catch (...) {
        fprintf(stderr, "%s: unexpected failure\n", program);
    }
    return 1;
}
