/*
 * lzxpress: compresses and decompresses files in the LZ77+Huffman, plain LZ77
 * and LZNT1 formats, raw or inside the "MAM" container of Windows prefetch
 * files.
 *
 * This file holds the command line: the options, the names of outputs, and
 * the steps each input goes through. How bytes are read and written, and how
 * a failure or a signal leaves no partial file, is fileio.cpp's; the coding
 * of a whole buffer in each format is formats.cpp's.
 *
 * Neither codec streams, so every input is read whole and coded by one
 * library call. An output goes to a temporary file beside its target,
 * linked into place only once complete: a failure or an interrupt leaves no
 * partial file, the input is never written, and an existing file is
 * replaced only with -f. A target that is no regular file (/dev/null, a
 * FIFO) is written into and never replaced.
 */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "fileio.h"
#include "formats.h"
#include "lzxpress_levels.h"
#include "mam_container.h"

namespace {

// A terminal is told which file is being worked on from this input size up.
constexpr uint64_t progress_threshold = uint64_t(64) << 20;
// The default --max-size: above every size an LZ77+Huffman stream can state
// (0x7FFFFFFF), so that by default it bounds only plain LZ77 and LZNT1 data. The same bound applies to what is compressed, so
// that whatever the tool writes, it decodes with the same options.
constexpr uint64_t default_max_size = uint64_t(2) << 30;
// --size and --max-size stay far below UINT64_MAX, so sums of them never wrap.
constexpr uint64_t largest_size_option = uint64_t(1) << 62;

enum class operation { compress, decompress, test, list };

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
    const char *suffix = nullptr;     // -S
    const char *output_dir = nullptr; // --output-dir
    decode_settings decode;           // --size, --max-size, --salvage
    int level = 0;                    // -1 ... -9; 0: the default compressor
    bool max_size_given = false;
    std::vector<const char *> inputs;
};

bool ends_with(const std::string &text, const char *suffix) {
    size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Whether stripping suffix from path leaves a name (not "" nor "dir/").
bool strips(const std::string &path, const char *suffix) {
    size_t n = strlen(suffix);
    return ends_with(path, suffix) && path.size() > n && path[path.size() - n - 1] != '/';
}

// The format a raw stream's name announces, mam when none does.
stream_format format_of_name(const std::string &path) {
    for (stream_format f : {stream_format::huffman, stream_format::plain, stream_format::lznt1})
        if (ends_with(path, info_of(f).suffix)) return f;
    return stream_format::mam;
}

// The decompressed file's name: path without -S's suffix or one of the
// tool's, or empty when it has none (or nothing would be left of its last
// component).
std::string decompressed_name(const options &o, const std::string &path) {
    if (o.suffix && strips(path, o.suffix)) return path.substr(0, path.size() - strlen(o.suffix));
    for (const format_info &f : formats)
        if (strips(path, f.suffix)) return path.substr(0, path.size() - strlen(f.suffix));
    return "";
}

std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --- one file ----------------------------------------------------------------

struct destination {
    enum { none, standard_output, file } kind = none;
    std::string path; // empty for a file when no name can be derived
};

destination destination_of(const options &o, const char *arg, bool from_stdin) {
    destination d;
    if (o.op == operation::test || o.op == operation::list) return d;
    if (o.output) {
        d.kind = destination::file;
        d.path = o.output;
        return d;
    }
    if (o.to_stdout || from_stdin) {
        d.kind = destination::standard_output;
        return d;
    }
    d.kind = destination::file;
    std::string name;
    if (o.op == operation::compress)
        name = std::string(arg) + (o.suffix ? o.suffix : info_of(o.format).suffix);
    else
        name = decompressed_name(o, arg);
    if (o.output_dir) {
        // In a folder of its own an output may keep its input's name.
        if (name.empty()) name = arg;
        std::string dir = o.output_dir;
        if (!ends_with(dir, "/")) dir += '/';
        name = dir + base_name(name);
    }
    d.path = name;
    return d;
}

void print_summary(const char *name, operation m, size_t in_size, size_t out_size, double seconds,
                   const destination &d) {
    size_t original = m == operation::compress ? in_size : out_size;
    size_t packed = m == operation::compress ? out_size : in_size;
    char ratio[32] = "-", speed[32] = "-";
    if (packed > 0) snprintf(ratio, sizeof ratio, "%.3f", double(original) / packed);
    if (seconds > 0) snprintf(speed, sizeof speed, "%.1f", original / seconds / 1e6);
    const char *where = m == operation::test                     ? "well formed"
                        : d.kind == destination::standard_output ? "standard output"
                                                                 : d.path.c_str();
    fprintf(stderr, "%s: %s: %zu -> %zu bytes (ratio %s) in %.3f ms, %s MB/s => %s\n", program,
            name, in_size, out_size, ratio, seconds * 1e3, speed, where);
}

// Prints one line of -l from the header alone.
bool list(input_file *in, bool *title_printed) {
    uint8_t bytes[MAM_HEADER_SIZE];
    uint64_t total = 0;
    ssize_t got = read_header(in, bytes, sizeof bytes, &total);
    if (got < 0) return false;
    mam_header header;
    // Only the header's bytes are at hand; the payload's size is the rest of the file.
    mam_status status = mam_parse(bytes, size_t(got), &header);
    if (status == MAM_NOT_MAM || status == MAM_TRUNCATED_HEADER)
        return fail(in->name, "%s", mam_status_text(status));
    if (!*title_printed)
        printf("%12s %12s %7s  %-14s %s\n", "compressed", "decompressed", "ratio", "algorithm",
               "file");
    *title_printed = true;
    char algorithm[32];
    if (status == MAM_UNSUPPORTED_ALGORITHM)
        snprintf(algorithm, sizeof algorithm, "unknown (%u)", header.algorithm);
    else
        snprintf(algorithm, sizeof algorithm, "%s", mam_algorithm_name(header.algorithm));
    printf("%12llu %12u %7.3f  %-14s %s\n", (unsigned long long)total, header.size,
           double(header.size) / double(total), algorithm, in->name);
    return true;
}

// Reads the written output back and checks that it holds data, decoding to
// the same bytes as the source: the condition for removing the source.
bool verify_written(const options &o, const char *name, output_file *out, const byte_buffer &in,
                    const byte_buffer &written) {
    byte_buffer back;
    if (!read_back(name, out, written.size, &back)) return false;
    if (memcmp(back.data, written.data, written.size) != 0)
        return fail(name, "%s does not read back as written; the input is kept", out->path.c_str());
    if (o.op != operation::compress) return true; // what was written is the source's decoded data
    decode_settings exact = o.decode;
    exact.size_given = true;
    exact.size = in.size;
    exact.max_size = in.size;
    exact.salvage = false;
    byte_buffer decoded;
    if (decompress_data(exact, o.format, name, back.data, back.size, &decoded) !=
            decode_result::ok ||
        decoded.size != in.size || memcmp(decoded.data, in.data, in.size) != 0)
        return fail(name, "%s does not decode to the input; the input is kept", out->path.c_str());
    return true;
}

bool process(const options &o, const char *arg, mode_t new_file_mode, bool *title_printed) {
    input_file in;
    if (!open_input(arg, &in)) return false;
    const char *name = in.name;
    if (o.op != operation::compress && !o.force && isatty(in.fd))
        return fail(name, "compressed data not read from a terminal; use -f to force");
    if (o.op == operation::list) return list(&in, title_printed);

    destination d = destination_of(o, arg, in.path == nullptr);
    if (d.kind == destination::file && d.path.empty())
        return fail(name,
                    "no %s, %s, %s or %s suffix to strip; name the output with -o, -c or "
                    "--output-dir",
                    formats[0].suffix, formats[1].suffix, formats[2].suffix, formats[3].suffix);
    if (d.kind == destination::standard_output && o.op == operation::compress && !o.force &&
        isatty(STDOUT_FILENO))
        return fail(name, "compressed data not written to a terminal; use -f to force");
    if (d.kind == destination::file && !check_target(name, d.path, o.force, in)) return false;

    if (!o.quiet && in.regular() && uint64_t(in.st.st_size) >= progress_threshold &&
        isatty(STDERR_FILENO))
        fprintf(stderr, "%s: %s: %llu MiB...\n", program, name,
                (unsigned long long)(in.st.st_size >> 20));

    // What may be read: data to compress up to --max-size and the format's
    // limit; a stream up to what decodes within --max-size.
    bool compressing = o.op == operation::compress;
    uint64_t format_limit = format_size_limit(o.format);
    uint64_t limit = !compressing                       ? compressed_size_limit(o.decode.max_size)
                     : format_limit < o.decode.max_size ? format_limit
                                                        : o.decode.max_size;
    byte_buffer data;
    switch (read_input(&in, limit, &data)) {
    case read_status::ok:
        break;
    case read_status::failed:
        return false;
    case read_status::too_large:
        if (!compressing)
            return fail(name,
                        "more than %llu bytes: no stream this long decodes within "
                        "--max-size (%llu)",
                        (unsigned long long)limit, (unsigned long long)o.decode.max_size);
        if (limit == format_limit)
            return fail(name, "more than the %s format holds (%llu bytes)", info_of(o.format).name,
                        (unsigned long long)format_limit);
        return fail(name, "more than --max-size (%llu bytes); give a larger --max-size",
                    (unsigned long long)o.decode.max_size);
    }

    auto start = std::chrono::steady_clock::now();
    byte_buffer out;
    stream_format raw = o.format_given ? o.format : format_of_name(arg);
    decode_result result = compressing
                               ? (compress_data(o.format, o.level, name, data.data, data.size, &out)
                                      ? decode_result::ok
                                      : decode_result::failed)
                               : decompress_data(o.decode, raw, name, data.data, data.size, &out);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result == decode_result::failed) return false;
    // What a damaged stream gave is written like any output, and the input
    // stays: the file as a whole failed.
    bool salvaged = result == decode_result::salvaged;

    if (d.kind != destination::none) {
        output_file target;
        if (!open_output(name, d.kind == destination::file ? d.path : std::string(), &target) ||
            !write_output(name, &target, out.data, out.size))
            return false;
        bool remove = o.remove_source && in.path && d.kind == destination::file && !salvaged;
        if (remove && target.kind != output_file::regular) {
            warn(name, "kept: %s is not a regular file, so it cannot be read back", d.path.c_str());
            remove = false;
        }
        if (remove && !verify_written(o, name, &target, data, out)) return false;
        mode_t file_mode = in.regular() ? (in.st.st_mode & 0777) : new_file_mode;
        if (!finish_output(name, &target, file_mode, in.regular() ? &in.st : nullptr, o.force,
                           remove))
            return false;
        if (remove && !input_unchanged(in)) {
            warn(name, "kept: it changed while it was being read");
            remove = false;
        }
        if (remove && unlink(arg) != 0) return fail(name, "cannot remove it: %s", strerror(errno));
    }
    if (o.verbose && !salvaged) print_summary(name, o.op, data.size, out.size, seconds, d);
    return !salvaged;
}

// --- command line --------------------------------------------------------------

void print_help() {
    printf(
        "Usage: %s [OPTIONS] [FILE...]\n"
        "Compresses FILEs, or decompresses them with -d, in the LZ77+Huffman, plain LZ77 or\n"
        "LZNT1 format of Windows; by default in the \"MAM\" container of Windows prefetch\n"
        "files. With no FILE, or when FILE is -, reads standard input and writes standard\n"
        "output.\n"
        "\n"
        "Operation:\n"
        "  -z, --compress      compress (the default)\n"
        "  -d, --decompress    decompress\n"
        "  -t, --test          decode and write nothing; the exit status says whether every\n"
        "                      FILE's stream is well formed and decodes to its stated size.\n"
        "                      The formats carry no checksum: damage that leaves a well-formed\n"
        "                      stream decodes to wrong data unnoticed\n"
        "  -l, --list          show the algorithm, sizes and ratio of MAM files, from their\n"
        "                      headers alone\n"
        "      --salvage       with -d or -t, decode a damaged or truncated stream as far as it\n"
        "                      goes: write what was recovered, say how much and where the\n"
        "                      stream failed, and exit with status 1\n"
        "Output:\n"
        "  -c, --stdout        write to standard output\n"
        "  -o FILE, --output=FILE\n"
        "                      write to FILE (one input only)\n"
        "      --output-dir=DIR\n"
        "                      write each output into DIR, named after its input; there an\n"
        "                      input without a suffix to strip keeps its name\n"
        "  -S SUF, --suffix=SUF\n"
        "                      name compressed files FILE.SUF... with SUF instead of the\n"
        "                      format's suffix; -d strips SUF too\n"
        "  -f, --force         overwrite existing files; read compressed data from or write it\n"
        "                      to a terminal\n"
        "  -k, --keep          keep each input (the default)\n"
        "      --rm            remove each input once its output is complete, read back and\n"
        "                      found to decode to the same data, unless the input changed\n"
        "                      meanwhile\n"
        "Format:\n"
        "  -1 ... -9           compression level: -1 fastest, -9 smallest; without one, the\n"
        "                      format's standard compressor (every level writes the same\n"
        "                      format, read by every decoder of it)\n"
        "      --fast          -1\n"
        "      --best          -9\n"
        "      --format=FORMAT mam (the default): the MAM container with an LZ77+Huffman\n"
        "                      payload; huffman, plain or lznt1: a raw stream in that format.\n"
        "                      A file that starts with \"MAM\" is always decoded as the\n"
        "                      container, whose payload may be in any of the three.\n"
        "      --size=N        the decompressed size of a raw stream (required for huffman)\n"
        "      --max-size=N    the most data decoded from one stream of any format, or read\n"
        "                      to compress (default %lluM)\n"
        "                      N is in bytes, or with a suffix K, M or G (powers of 1024).\n"
        "Messages:\n"
        "  -v, --verbose       print each file's sizes, ratio and speed\n"
        "  -q, --quiet         print nothing but errors\n"
        "  -h, --help          print this help\n"
        "  -V, --version       print the version\n"
        "\n"
        "Output names: compressing FILE writes FILE.mam, or FILE.lzxh (huffman), FILE.lzxp\n"
        "(plain) or FILE.lznt1 (lznt1); decompressing strips these suffixes, and for a raw\n"
        "stream the suffix gives the format when --format is not given. Other names need -o, -c or "
        "--output-dir. Output\n"
        "goes to a temporary file linked into place when complete, with the input's\n"
        "permissions, times, and owner where permitted; an existing file is replaced only with\n"
        "-f. A device or FIFO (such as /dev/null) is written into, never replaced.\n"
        "\n"
        "Exit status: 0 when every FILE succeeded, 1 when one failed, 2 for a usage error; a\n"
        "signal ends the program by that signal, leaving no partial output file.\n",
        program, (unsigned long long)(default_max_size >> 20));
}

void print_version() {
    printf("%s %s\n", program, LZXPRESS_VERSION);
}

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
    if (*text < '0' || *text > '9') return false;
    uint64_t n = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        n = n * 10 + uint64_t(*text - '0');
        if (n > largest_size_option) return false;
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
        if (strcmp(text, "iB") == 0) text += 2;
    }
    if (*text != '\0' || n > largest_size_option >> shift) return false;
    *value = n << shift;
    return true;
}

// The options that take a value, long and short.
bool takes_value(const std::string &option) {
    return option == "--format" || option == "--size" || option == "--max-size" ||
           option == "--output" || option == "--suffix" || option == "--output-dir";
}

// Applies an option that takes a value (its long name); returns 0 or the usage error.
int set_value(options *o, const std::string &option, const char *value) {
    if (option == "--output") {
        o->output = value;
    } else if (option == "--suffix") {
        if (*value == '\0' || strchr(value, '/')) return usage_error("invalid suffix '%s'", value);
        o->suffix = value;
    } else if (option == "--output-dir") {
        if (*value == '\0') return usage_error("--output-dir needs a directory");
        o->output_dir = value;
    } else if (option == "--format") {
        bool known = false;
        for (const format_info &f : formats)
            if (strcmp(value, f.name) == 0) {
                o->format = stream_format(&f - formats);
                known = true;
            }
        if (!known) return usage_error("unknown format '%s' (mam, huffman, plain or lznt1)", value);
        o->format_given = true;
    } else if (option == "--size") {
        if (!parse_size(value, &o->decode.size)) return usage_error("invalid size '%s'", value);
        o->decode.size_given = true;
    } else if (option == "--max-size") {
        if (!parse_size(value, &o->decode.max_size)) return usage_error("invalid size '%s'", value);
        o->max_size_given = true;
    }
    return 0;
}

// Fills o from the arguments. Returns 0 to go on, 2 for a usage error, -1
// after --help or --version.
int parse_arguments(int argc, char **argv, options *o) {
    o->decode.max_size = default_max_size;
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
            if (takes_value(option) && !value) {
                if (i + 1 == argc) return usage_error("option %s needs a value", option.c_str());
                value = argv[++i];
            }
            if (!takes_value(option) && value)
                return usage_error("option %s takes no value", option.c_str());
            if (takes_value(option)) {
                if (int status = set_value(o, option, value)) return status;
            } else if (option == "--compress")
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
            else if (option == "--fast")
                o->level = LZXPRESS_LEVEL_MIN;
            else if (option == "--best")
                o->level = LZXPRESS_LEVEL_MAX;
            else if (option == "--salvage")
                o->decode.salvage = true;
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
            } else
                return usage_error("unknown option %s", option.c_str());
            continue;
        }
        for (const char *c = arg + 1; *c; c++) {
            if (*c == 'o' || *c == 'S') { // -oFILE or -o FILE, -SSUF or -S SUF
                const char *value = c[1] ? c + 1 : i + 1 < argc ? argv[++i] : nullptr;
                if (!value) return usage_error("option -%c needs a value", *c);
                if (int status = set_value(o, *c == 'o' ? "--output" : "--suffix", value))
                    return status;
                break;
            }
            switch (*c) {
            case 'z':
                o->op = operation::compress;
                break;
            case 'd':
                o->op = operation::decompress;
                break;
            case 't':
                o->op = operation::test;
                break;
            case 'l':
                o->op = operation::list;
                break;
            case 'c':
                o->to_stdout = true;
                break;
            case 'f':
                o->force = true;
                break;
            case 'k':
                o->remove_source = false;
                break;
            case 'v':
                o->verbose = true;
                o->quiet = false;
                break;
            case 'q':
                o->quiet = true;
                o->verbose = false;
                break;
            case 'h':
                print_help();
                return -1;
            case 'V':
                print_version();
                return -1;
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                o->level = *c - '0'; // the shared scale, LZXPRESS_LEVEL_MIN to _MAX
                break;
            default:
                return usage_error("unknown option -%c", *c);
            }
        }
    }
    if (o->inputs.empty()) o->inputs.push_back("-");

    bool writes = o->op == operation::compress || o->op == operation::decompress;
    if (writes && o->output && o->to_stdout) return usage_error("-o and -c both name the output");
    if (writes && o->output && o->output_dir)
        return usage_error("-o and --output-dir both name the output");
    if (writes && o->output && o->inputs.size() > 1)
        return usage_error("-o names the output of one input, not of %zu", o->inputs.size());
    if (o->op == operation::compress && o->to_stdout && o->inputs.size() > 1)
        return usage_error("-c compresses one input: a stream runs to the end of its output");
    if (o->decode.size_given && o->op != operation::decompress && o->op != operation::test)
        return usage_error("--size applies to -d and -t");
    if (o->decode.salvage && o->op != operation::decompress && o->op != operation::test)
        return usage_error("--salvage applies to -d and -t");
    if (o->max_size_given && o->op == operation::list)
        return usage_error("--max-size does not apply to -l");
    if (o->remove_source && !o->quiet && (!writes || (o->to_stdout && !o->output)))
        fprintf(stderr, "%s: --rm ignored: no output file is written\n", program);
    return 0;
}

// Flushes standard output, reporting a failure (a full disk, a closed pipe).
bool flush_stdout() {
    if (fflush(stdout) == 0 && !ferror(stdout)) return true;
    fprintf(stderr, "%s: cannot write to standard output: %s\n", program, strerror(errno));
    return false;
}

int run(int argc, char **argv) {
    options o;
    int status = parse_arguments(argc, argv, &o);
    if (status != 0) return status < 0 ? (flush_stdout() ? 0 : 1) : status;

    install_signal_handlers();
    // New files from standard input get the permissions the umask allows.
    mode_t mask = umask(0);
    umask(mask);
    mode_t new_file_mode = 0666 & ~mask;

    bool writes = o.op == operation::compress || o.op == operation::decompress;
    if (writes && o.output_dir && mkdir(o.output_dir, 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "%s: cannot create %s: %s\n", program, o.output_dir, strerror(errno));
        return 1;
    }
    bool title_printed = false;
    int failures = 0;
    for (const char *input : o.inputs)
        if (!process(o, input, new_file_mode, &title_printed)) failures++;
    if (!flush_stdout()) return 1;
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
