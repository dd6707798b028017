/*
 * The lzxpress tool's file layer (see fileio.h for what it promises).
 *
 * Memory: neither codec streams, so a whole input and a whole output sit in
 * memory. A regular input is mapped from the file; everything else lives in
 * anonymous mappings rather than the heap: a mapping's pages cost nothing
 * until written (a raw stream of unknown size is decoded into one buffer of
 * --max-size bytes, of which only the decoded part is ever touched), and a
 * large mapping is given huge pages, since the kernel's 4 KiB page faults
 * took about half of the wall time of a 100 MB decode (docs/tool.md).
 *
 * Pieces: a single read() or write() of a regular file is not interrupted by
 * a caught signal, so a 1 GiB write took seconds to notice SIGINT. Reads and
 * writes therefore move at most io_piece_bytes at a time, and a mapped input
 * is faulted in populate_piece_bytes at a time.
 */
#include "fileio.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

const char program[] = "lzxpress";

namespace {

// At 1 GB/s into the page cache a piece takes about a millisecond: a signal
// waits at most that long, and the system calls' cost stays negligible.
constexpr size_t io_piece_bytes = size_t(1) << 20;
// Faulting in a mapped input goes this far per system call (about 10 ms).
constexpr size_t populate_piece_bytes = size_t(64) << 20;
static_assert(populate_piece_bytes % 65536 == 0, "pieces start on a page of any size Linux uses");
// Buffers from this size up ask for transparent huge pages (2 MiB on x86-64).
constexpr size_t huge_page_threshold = size_t(2) << 20;
// The first capacity for an input whose size fstat cannot tell.
constexpr size_t unknown_input_capacity = size_t(1) << 16;
// Temporary names are the prefix and six random characters: ".lzx" plus six
// is ten bytes, which fits in any directory where the final name fits.
const char temp_prefix[] = ".lzx";
constexpr size_t temp_random_chars = 6;

size_t page_size() {
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
}

// --- signals ---------------------------------------------------------------------

// The named temporary file being written (only when the file system has no
// O_TMPFILE, or for the moment between linking an unnamed file under a
// temporary name and renaming it over the target).
char pending_temp[PATH_MAX];
volatile sig_atomic_t temp_pending = 0;

// The name of the input last mapped, for the message of input_shrank.
const char *volatile mapped_input_name = "an input";

void write_error(const char *text) {
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

// A mapped input that shrank: an error of that file, not a crash. Only
// async-signal-safe calls here.
void input_shrank(int) {
    if (temp_pending) unlink(pending_temp);
    write_error("lzxpress: ");
    write_error(mapped_input_name);
    write_error(": the file shrank while it was read\n");
    _exit(1);
}

void remove_temp_and_die(int signal_number) {
    if (temp_pending) unlink(pending_temp);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

bool set_pending(const std::string &name) {
    if (name.size() >= sizeof pending_temp) {
        errno = ENAMETOOLONG;
        return false;
    }
    temp_pending = 0;
    memcpy(pending_temp, name.c_str(), name.size() + 1);
    temp_pending = 1;
    return true;
}

void clear_pending() {
    temp_pending = 0;
}

// --- names -----------------------------------------------------------------------

// The directory part of path with its final slash ("" for a bare name), and
// the directory to open (".").
std::string directory_prefix(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string directory_of(const std::string &path) {
    std::string prefix = directory_prefix(path);
    return prefix.empty() ? "." : prefix;
}

// A fresh candidate temporary name beside path; the caller retries on EEXIST.
std::string random_temp_name(const std::string &path) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static uint64_t state = 0;
    if (state == 0) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        state = uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 20 ^ uint64_t(getpid()) << 40;
        state |= 1;
    }
    std::string name = directory_prefix(path) + temp_prefix;
    for (size_t i = 0; i < temp_random_chars; i++) {
        // xorshift64: enough to make collisions rare; EEXIST handles the rest.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        name += alphabet[state % (sizeof alphabet - 1)];
    }
    return name;
}

// Gives the unnamed file fd the name path; EEXIST when path exists.
int link_unnamed(int fd, const char *path) {
    if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; /proc's link to the open file
    // serves everyone else.
    char proc_path[64];
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc_path, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

// Moves the finished named temporary file to path. Without replace an
// existing path is refused (EEXIST) atomically, also when it appeared after
// the first check.
int move_into_place(const char *temp, const char *path, bool replace) {
    if (replace) return rename(temp, path);
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without RENAME_NOREPLACE: link() refuses an existing name too.
    if (link(temp, path) != 0) return -1;
    unlink(temp);
    return 0;
}

// Links the unnamed file at path, replacing what is there only with replace:
// an atomic rename needs a name to rename from, so a replacement is linked
// under a temporary name first.
int place_unnamed(int fd, const std::string &path, bool replace) {
    if (!replace) return link_unnamed(fd, path.c_str());
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string temp = random_temp_name(path);
        if (!set_pending(temp)) return -1;
        if (link_unnamed(fd, temp.c_str()) != 0) {
            clear_pending();
            if (errno == EEXIST) continue;
            return -1;
        }
        int result = rename(temp.c_str(), path.c_str());
        int error = errno;
        if (result != 0) unlink(temp.c_str());
        clear_pending();
        errno = error;
        return result;
    }
    errno = EEXIST;
    return -1;
}

bool sync_directory(const std::string &path) {
    int fd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL; // some file systems cannot sync a directory
    close(fd);
    return ok;
}

} // namespace

void report(const char *name, const char *format, va_list args) {
    fprintf(stderr, "%s: %s: ", program, name);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

__attribute__((format(printf, 2, 3))) bool fail(const char *name, const char *format, ...) {
    va_list args;
    va_start(args, format);
    report(name, format, args);
    va_end(args);
    return false;
}

__attribute__((format(printf, 2, 3))) void warn(const char *name, const char *format, ...) {
    va_list args;
    va_start(args, format);
    report(name, format, args);
    va_end(args);
}

// --- buffers ---------------------------------------------------------------------

byte_buffer::byte_buffer(byte_buffer &&other) noexcept {
    *this = static_cast<byte_buffer &&>(other);
}

byte_buffer &byte_buffer::operator=(byte_buffer &&other) noexcept {
    if (this != &other) {
        buffer_release(this);
        data = other.data;
        size = other.size;
        capacity = other.capacity;
        mapped = other.mapped;
        other.data = nullptr;
        other.size = other.capacity = other.mapped = 0;
    }
    return *this;
}

byte_buffer::~byte_buffer() {
    buffer_release(this);
}

void buffer_release(byte_buffer *b) {
    if (b->mapped) munmap(b->data, b->mapped);
    b->data = nullptr;
    b->size = b->capacity = b->mapped = 0;
}

namespace {

// The mapping size for capacity bytes: whole pages, at least one.
bool mapping_size(size_t capacity, size_t *mapped) {
    size_t page = page_size();
    if (capacity > SIZE_MAX - page) return false;
    *mapped = capacity == 0 ? page : (capacity + page - 1) / page * page;
    return true;
}

void advise_huge_pages(void *data, size_t mapped) {
    if (mapped >= huge_page_threshold)
        madvise(data, mapped,
                MADV_HUGEPAGE); // a hint: without it the buffer only costs more faults
}

// Commits the first bytes of a mapping in one call rather than a fault per
// page (with huge pages, 100 MB in 4 ms here against 55 ms of 4 KiB faults).
void prefault(void *data, size_t bytes) {
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE                                                                        \
    23 // Linux 5.14; older kernels refuse it, and the pages fault in as used
#endif
    size_t page = page_size();
    bytes = bytes / page * page;
    if (bytes >= huge_page_threshold) madvise(data, bytes, MADV_POPULATE_WRITE);
}

// Grows b to capacity bytes, keeping its contents.
bool buffer_grow(byte_buffer *b, size_t capacity) {
    size_t mapped;
    if (!mapping_size(capacity, &mapped)) return false;
    void *data = mremap(b->data, b->mapped, mapped, MREMAP_MAYMOVE);
    if (data == MAP_FAILED) return false;
    advise_huge_pages(data, mapped);
    b->data = static_cast<uint8_t *>(data);
    b->capacity = capacity;
    b->mapped = mapped;
    return true;
}

} // namespace

bool buffer_allocate(byte_buffer *b, size_t capacity, size_t prefault_bytes) {
    // The old mapping goes first, so that growing never holds two at once.
    buffer_release(b);
    size_t mapped;
    if (!mapping_size(capacity, &mapped)) return false;
    void *data = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (data == MAP_FAILED) return false;
    advise_huge_pages(data, mapped);
    prefault(data, prefault_bytes < capacity ? prefault_bytes : capacity);
    b->data = static_cast<uint8_t *>(data);
    b->capacity = capacity;
    b->mapped = mapped;
    return true;
}

// --- signals ---------------------------------------------------------------------

void install_signal_handlers() {
    struct sigaction bus;
    memset(&bus, 0, sizeof bus);
    bus.sa_handler = input_shrank;
    sigemptyset(&bus.sa_mask);
    sigaction(SIGBUS, &bus, nullptr);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
        struct sigaction action, old;
        memset(&action, 0, sizeof action);
        action.sa_handler = signal_number == SIGXFSZ ? SIG_IGN : remove_temp_and_die;
        sigemptyset(&action.sa_mask);
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(signal_number, &action, nullptr);
    }
}

// --- inputs ----------------------------------------------------------------------

input_file::~input_file() {
    if (fd > STDERR_FILENO) close(fd);
}

namespace {

// Maps a regular file's pages instead of copying them: a 40 MB input costs no
// copy and no anonymous pages. The pages are faulted in a piece at a time, so
// that a signal still takes effect soon. A file that shrinks meanwhile raises
// SIGBUS, which ends the program as an error (install_signal_handlers).
bool map_input(input_file *in, byte_buffer *out) {
    buffer_release(out);
    size_t size = size_t(in->st.st_size);
    if (uint64_t(in->st.st_size) > SIZE_MAX) return false;
    void *data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in->fd, 0);
    if (data == MAP_FAILED) return false; // a file system without mmap: read() serves
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22 // Linux 5.14; older kernels fault the pages in as used
#endif
    // Each piece starts at a multiple of populate_piece_bytes, so on a page.
    for (size_t done = 0; done < size; done += populate_piece_bytes) {
        size_t piece = size - done < populate_piece_bytes ? size - done : populate_piece_bytes;
        madvise(static_cast<uint8_t *>(data) + done, piece, MADV_POPULATE_READ);
    }
    out->data = static_cast<uint8_t *>(data);
    out->size = out->capacity = size;
    out->mapped = size;
    mapped_input_name = in->name;
    return true;
}

} // namespace

bool open_input(const char *arg, input_file *in) {
    bool from_stdin = strcmp(arg, "-") == 0;
    in->name = from_stdin ? "stdin" : arg;
    in->path = from_stdin ? nullptr : arg;
    in->fd = STDIN_FILENO;
    if (!from_stdin && (in->fd = open(arg, O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0)
        return fail(in->name, "%s", strerror(errno));
    if (fstat(in->fd, &in->st) != 0) return fail(in->name, "%s", strerror(errno));
    if (S_ISDIR(in->st.st_mode)) return fail(in->name, "is a directory");
    return true;
}

read_status read_input(input_file *in, uint64_t limit, byte_buffer *out) {
    if (in->regular() && uint64_t(in->st.st_size) > limit) return read_status::too_large;
    if (in->regular() && in->st.st_size > 0 && map_input(in, out)) return read_status::ok;
    // One byte beyond a regular file's size shows, without a second buffer,
    // that it ends where fstat said (or that it grew meanwhile).
    uint64_t first = in->regular() ? uint64_t(in->st.st_size) + 1 : unknown_input_capacity;
    if (first > limit + 1) first = limit + 1;
    if (first > SIZE_MAX ||
        !buffer_allocate(out, size_t(first), in->regular() ? size_t(first) : 0)) {
        fail(in->name, "cannot allocate %llu bytes for the input", (unsigned long long)first);
        return read_status::failed;
    }
    for (;;) {
        if (out->size == out->capacity) {
            if (out->size > limit) return read_status::too_large;
            uint64_t capacity = uint64_t(out->capacity) * 2;
            if (capacity > limit + 1) capacity = limit + 1;
            if (capacity > SIZE_MAX)
                capacity = SIZE_MAX; // where size_t is 32 bits: then the mapping fails
            if (!buffer_grow(out, size_t(capacity))) {
                fail(in->name, "cannot allocate %llu bytes for the input",
                     (unsigned long long)capacity);
                return read_status::failed;
            }
        }
        size_t want = out->capacity - out->size;
        ssize_t n =
            read(in->fd, out->data + out->size, want < io_piece_bytes ? want : io_piece_bytes);
        if (n == 0) return read_status::ok;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(in->name, "read error: %s", strerror(errno));
            return read_status::failed;
        }
        out->size += size_t(n);
    }
}

ssize_t read_header(input_file *in, uint8_t *header, size_t size, uint64_t *total) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(in->fd, header + got, size - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(in->name, "read error: %s", strerror(errno));
            return -1;
        }
        got += size_t(n);
    }
    if (in->regular()) {
        *total = uint64_t(in->st.st_size);
        return ssize_t(got);
    }
    // A pipe tells its size only by its end.
    *total = got;
    uint8_t scratch[1 << 16];
    for (;;) {
        ssize_t n = read(in->fd, scratch, sizeof scratch);
        if (n == 0) return ssize_t(got);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(in->name, "read error: %s", strerror(errno));
            return -1;
        }
        *total += uint64_t(n);
    }
}

bool input_unchanged(const input_file &in) {
    struct stat now;
    return fstat(in.fd, &now) == 0 && now.st_size == in.st.st_size &&
           now.st_mtim.tv_sec == in.st.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == in.st.st_mtim.tv_nsec;
}

// --- outputs ---------------------------------------------------------------------

output_file::~output_file() {
    abandon_output(this);
}

bool check_target(const char *name, const std::string &path, bool force, const input_file &in) {
    struct stat link_status, target;
    if (lstat(path.c_str(), &link_status) != 0)
        return true; // absent, or unreachable: open_output reports why
    bool resolved = stat(path.c_str(), &target) == 0;
    if (resolved && S_ISDIR(target.st_mode)) return fail(name, "%s is a directory", path.c_str());
    if (resolved && target.st_dev == in.st.st_dev && target.st_ino == in.st.st_ino &&
        (in.regular() || S_ISBLK(in.st.st_mode)))
        return fail(name, "%s is the input itself", path.c_str());
    // Writing into a character device, FIFO or socket replaces nothing.
    if (resolved && !S_ISREG(target.st_mode) && !S_ISBLK(target.st_mode)) return true;
    if (!force) return fail(name, "%s already exists; use -f to overwrite it", path.c_str());
    return true;
}

bool open_output(const char *name, const std::string &path, output_file *out) {
    out->path = path;
    if (path.empty()) {
        out->kind = output_file::standard_output;
        out->fd = STDOUT_FILENO;
        return true;
    }
    struct stat target;
    if (stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
        // No O_TRUNC: a FIFO or device has nothing to truncate, and a
        // block device keeps what lies past the data.
        out->fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (out->fd < 0) return fail(name, "cannot open %s: %s", path.c_str(), strerror(errno));
        out->kind = output_file::special;
        return true;
    }

    std::string dir = directory_of(path);
    // Read and write, so that --rm can read the file back through the same
    // descriptor; 0600 until finish_output gives the final permissions.
    out->fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (out->fd >= 0) {
        out->kind = output_file::regular;
        out->unnamed = true;
        return true;
    }
    // EISDIR or EOPNOTSUPP: a kernel or file system without O_TMPFILE.
    if (errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL)
        return fail(name, "cannot create a temporary file in %s: %s", dir.c_str(), strerror(errno));
    std::string temp = directory_prefix(path) + temp_prefix + "XXXXXX";
    if (!set_pending(temp))
        return fail(name, "cannot create a temporary file in %s: %s", dir.c_str(),
                    strerror(ENAMETOOLONG));
    // Blocking the signals while the name appears keeps the handler's copy
    // and the file in step.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    out->fd = mkostemp(pending_temp, O_CLOEXEC);
    int error = errno;
    if (out->fd >= 0)
        out->temp_name = pending_temp;
    else
        clear_pending();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (out->fd < 0)
        return fail(name, "cannot create a temporary file in %s: %s", dir.c_str(), strerror(error));
    out->kind = output_file::regular;
    return true;
}

bool write_output(const char *name, output_file *out, const uint8_t *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(out->fd, data, size < io_piece_bytes ? size : io_piece_bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (out->kind == output_file::standard_output)
                return fail(name, "cannot write to standard output: %s", strerror(errno));
            return fail(name, "cannot write %s: %s", out->path.c_str(), strerror(errno));
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool read_back(const char *name, output_file *out, size_t size, byte_buffer *buf) {
    if (!buffer_allocate(buf, size, size))
        return fail(name, "cannot allocate %zu bytes to read %s back", size, out->path.c_str());
    while (buf->size < size) {
        size_t want = size - buf->size;
        ssize_t n = pread(out->fd, buf->data + buf->size,
                          want < io_piece_bytes ? want : io_piece_bytes, off_t(buf->size));
        if (n == 0)
            return fail(name, "%s reads back %zu bytes short", out->path.c_str(), size - buf->size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(name, "cannot read %s back: %s", out->path.c_str(), strerror(errno));
        }
        buf->size += size_t(n);
    }
    // Nothing may follow what was written.
    uint8_t extra;
    ssize_t n;
    while ((n = pread(out->fd, &extra, 1, off_t(size))) < 0 && errno == EINTR) {
    }
    if (n != 0) return fail(name, "%s does not read back as written", out->path.c_str());
    return true;
}

bool finish_output(const char *name, output_file *out, mode_t mode, const struct stat *source,
                   bool replace, bool durable) {
    if (out->kind != output_file::regular) {
        // Nothing to place; a device or pipe keeps its own metadata.
        if (durable && out->kind == output_file::special)
            fsync(out->fd); // a FIFO or terminal cannot sync; it has nothing to lose either
        if (out->kind == output_file::special) {
            int fd = out->fd;
            out->fd = -1;
            out->kind = output_file::none;
            if (close(fd) != 0)
                return fail(name, "cannot write %s: %s", out->path.c_str(), strerror(errno));
        }
        return true;
    }
    const char *step = nullptr;
    if (source) {
        // Owner first: changing it clears set-id bits, and the group alone is
        // what an unprivileged user may still be allowed to carry over.
        if (fchown(out->fd, source->st_uid, source->st_gid) != 0 &&
            fchown(out->fd, uid_t(-1), source->st_gid) != 0) {
            // Neither permitted: the file stays its creator's, as with gzip.
        }
    }
    if (fchmod(out->fd, mode) != 0) step = "cannot set the permissions of";
    if (!step && source) {
        struct timespec times[2] = {source->st_atim, source->st_mtim};
        if (futimens(out->fd, times) != 0) step = "cannot set the times of";
    }
    if (!step && durable && fsync(out->fd) != 0) step = "cannot write";
    int error = errno;
    if (!step && !out->unnamed) {
        if (close(out->fd) != 0) {
            step = "cannot write";
            error = errno;
        }
        out->fd = -1;
    }
    if (!step) {
        int placed = out->unnamed
                         ? place_unnamed(out->fd, out->path, replace)
                         : move_into_place(out->temp_name.c_str(), out->path.c_str(), replace);
        if (placed != 0) {
            error = errno;
            step = "cannot create";
        } else if (!out->unnamed) {
            out->temp_name.clear();
            clear_pending();
        }
    }
    if (!step && out->unnamed) {
        int fd = out->fd;
        out->fd = -1;
        if (close(fd) != 0) {
            error = errno;
            unlink(out->path.c_str()); // ours, linked a moment ago: incomplete on the disk
            step = "cannot write";
        }
    }
    if (!step && durable && !sync_directory(out->path)) {
        error = errno;
        step = "cannot write the directory of";
    }
    if (!step) {
        out->kind = output_file::none;
        return true;
    }
    abandon_output(out);
    if (error == EEXIST)
        return fail(name, "%s already exists; use -f to overwrite it", out->path.c_str());
    return fail(name, "%s %s: %s", step, out->path.c_str(), strerror(error));
}

void abandon_output(output_file *out) {
    if (out->kind == output_file::regular && !out->temp_name.empty()) {
        unlink(out->temp_name.c_str());
        out->temp_name.clear();
        clear_pending();
    }
    if (out->fd > STDERR_FILENO) close(out->fd);
    out->fd = -1;
    out->kind = output_file::none;
}
