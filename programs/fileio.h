/*
 * The lzxpress tool's file layer: buffers, reading inputs, writing outputs
 * and their metadata, and the signals that must not leave a file behind.
 * lzxpress.cpp decides what to do with each file; this layer decides how
 * bytes reach memory and the file system.
 *
 * Outputs: a regular target (or a name that does not exist yet) is written
 * to an unnamed O_TMPFILE in its directory and linked into place only when
 * complete, so that an error, a signal, even SIGKILL, leaves nothing behind.
 * Where the file system has no O_TMPFILE, a temporary name of fixed short
 * length beside the target takes its place (it always fits, whatever the
 * target's name); a signal handler removes it. A target that is not a
 * regular file (a device, FIFO or socket, or a symlink to one such as
 * /dev/stdout) is written into directly and never replaced.
 *
 * Every write and read goes out in pieces of bounded size, so that a signal
 * takes effect within one piece. A regular input is mapped rather than
 * read; should it shrink meanwhile, SIGBUS ends the program with status 1
 * and a message naming it.
 */
#ifndef LZXPRESS_FILEIO_H
#define LZXPRESS_FILEIO_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>

extern const char program[];

// Prints "lzxpress: NAME: reason" and returns false, for a failure of one file.
__attribute__((format(printf, 2, 3))) bool fail(const char *name, const char *format, ...);
// Prints "lzxpress: NAME: reason" for format and args.
void report(const char *name, const char *format, va_list args);
// Prints "lzxpress: NAME: reason" as a warning (the file's result stands).
__attribute__((format(printf, 2, 3))) void warn(const char *name, const char *format, ...);

// Uninitialised bytes from an anonymous mapping. Pages are committed only
// when written, so a capacity far above what is used costs address space
// only; large buffers ask for huge pages, which cuts the page faults of
// filling 100 MB from 25600 to 50.
struct byte_buffer {
    uint8_t *data = nullptr;
    size_t size = 0;     // bytes in use
    size_t capacity = 0; // bytes usable
    size_t mapped = 0;   // bytes mapped (capacity rounded up), 0 when none

    byte_buffer() = default;
    byte_buffer(const byte_buffer &) = delete;
    byte_buffer &operator=(const byte_buffer &) = delete;
    byte_buffer(byte_buffer &&other) noexcept;
    byte_buffer &operator=(byte_buffer &&other) noexcept;
    ~byte_buffer();
};

// Replaces b's contents with capacity uninitialised bytes, of which the first
// prefault_bytes are committed at once (for a buffer about to be filled);
// false when they cannot be mapped.
bool buffer_allocate(byte_buffer *b, size_t capacity, size_t prefault_bytes = 0);
void buffer_release(byte_buffer *b);

// --- signals ---------------------------------------------------------------------

// SIGINT, SIGTERM and SIGHUP remove a named temporary file and end the
// program by the same signal, so that its exit status says what happened.
// SIGXFSZ is ignored: a write past the file size limit fails with EFBIG and
// is reported like any other write error.
void install_signal_handlers();

// --- inputs ----------------------------------------------------------------------

struct input_file {
    const char *name = nullptr; // for messages: the path, or "stdin"
    const char *path = nullptr; // nullptr for standard input
    int fd = -1;
    struct stat st = {};
    bool regular() const { return S_ISREG(st.st_mode); }
    input_file() = default;
    input_file(const input_file &) = delete;
    input_file &operator=(const input_file &) = delete;
    ~input_file();
};

// Opens arg ("-" for standard input) and reads its status; refuses a directory.
bool open_input(const char *arg, input_file *in);

enum class read_status { ok, too_large, failed };

// Reads all of in into out, at most limit bytes. A regular file's size comes
// from fstat and is judged before anything is read or allocated; any other
// input is read until it ends or passes limit. too_large prints nothing (the
// caller names its limit); failed has printed its reason.
read_status read_input(input_file *in, uint64_t limit, byte_buffer *out);

// Reads up to size bytes from the start of in (the header), and gives in
// *total the input's whole size: fstat's for a regular file, otherwise by
// reading (and dropping) the rest. Returns the bytes read, or -1 after
// printing the reason.
ssize_t read_header(input_file *in, uint8_t *header, size_t size, uint64_t *total);

// Whether the input's size and modification time are still those of its
// first fstat (so that nothing was appended or rewritten while it was coded).
bool input_unchanged(const input_file &in);

// --- outputs ---------------------------------------------------------------------

struct output_file {
    enum kind_t { none, standard_output, regular, special } kind = none;
    std::string path;
    int fd = -1;
    bool unnamed = false;  // an O_TMPFILE, linked into place by finish_output
    std::string temp_name; // the named temporary file, when not unnamed
    output_file() = default;
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    ~output_file(); // abandons an unfinished file
};

// What path is, checked before any work so that a refusal costs nothing:
// a target that exists is replaced only with force, except one into which
// data is written without replacing anything (a character device, FIFO or
// socket). Fails when the target is a directory or the input itself.
bool check_target(const char *name, const std::string &path, bool force, const input_file &in);

// Opens where data for path goes: standard output when path is empty,
// otherwise path itself when it is not a regular file, or a temporary file
// beside it.
bool open_output(const char *name, const std::string &path, output_file *out);

// Writes size bytes in bounded pieces.
bool write_output(const char *name, output_file *out, const uint8_t *data, size_t size);

// Reads the written file back from its start into buf (regular outputs only).
bool read_back(const char *name, output_file *out, size_t size, byte_buffer *buf);

// Gives a regular output its permissions, and with a regular source its
// owner and group where permitted and its access and modification times;
// with durable, flushes it to the disk; then moves it into place (replacing
// an existing file only with replace). Returns false, the file removed, when
// any step fails.
bool finish_output(const char *name, output_file *out, mode_t mode, const struct stat *source,
                   bool replace, bool durable);

// Removes an unfinished output (nothing at all for an unnamed one).
void abandon_output(output_file *out);

#endif
