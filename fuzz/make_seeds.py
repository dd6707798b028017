#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target (fuzz/<target>/corpus/).

Each seed is the data its target reads (see the target's source), followed by
the parameters it takes through FuzzedDataProvider, which reads them from the
end: the first parameter taken is the last in the file. The decoders take an
output size; the round-trip and small-output targets take a flag (Huffman
round trip) or a 24-bit cut (small-output targets), then the repeat exponent
and the 16-bit trim of expand_input. Decoder seeds hold hand-made streams with
known contents and streams of this library's compressors, so the module must
be built first:

    PYTHONPATH=build python3 fuzz/make_seeds.py

Files named by their SHA-1 are entries that fuzz.sh --merge minimised into
the seeds; they are kept.
"""

import pathlib
import random
import re
import sys

FUZZ = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(FUZZ.parent / "tests" / "python"))

import compression  # noqa: E402
from streams import (PlainStream, abc_huffman_stream, abc_plain_stream,  # noqa: E402
                     smallest_huffman_stream)

TEXT = (b"It was the best of times, it was the worst of times, it was the age of "
        b"wisdom, it was the age of foolishness, it was the epoch of belief.\n")

MAX_OUTPUT = 1 << 20  # fuzz_support.h: max_output
MAX_REPEAT_SHIFT = 17  # fuzz_support.h: max_repeat_shift


def noise(n, seed=1):
    """Pseudo-random bytes that barely compress."""
    return random.Random(seed).randbytes(n)


def in_range(value, lo, hi):
    """The bytes from which ConsumeIntegralInRange(lo, hi) takes `value`: as
    many as the range needs, the last one the most significant."""
    return (value - lo).to_bytes(((hi - lo).bit_length() + 7) // 8, "little")


def seed(data, *params):
    """The data, then the parameters in the order they are taken: the first
    one ends the file."""
    return data + b"".join(reversed(params))


def shaped(shift, trim, chunk):
    """What expand_input takes: chunk * 2**shift, less trim bytes. The
    returned parameters follow whatever the target takes before them."""
    return chunk, in_range(shift, 0, MAX_REPEAT_SHIFT), in_range(trim, 0, 0xFFFF)


# Streams whose bytes are known independently of the compressors.
PLAIN_STREAMS = {
    "abc_x4": (12, abc_plain_stream()),
    "a_x100": (100, PlainStream().literal(b"a").match(1, 99).build()),
    "a_x70000": (70000, PlainStream().literal(b"a").match(1, 65538).literal(b"a")
                 .match(1, 4460).build()),
    # A literal and a match of distance 1 in the 32-bit length form (40 + 3).
    "long_form": (44, bytes.fromhex("ffffff7f 78 0700 0f ff 0000 28000000")),
}
HUFFMAN_STREAMS = {
    # 0x61 and the end symbol, one bit each.
    "smallest": (1, smallest_huffman_stream()),
    # abc, a match of length 6 at distance 3, then the end symbol.
    "abc_x3": (9, abc_huffman_stream()),
}


def blocks_of_phrases():
    """140000 bytes of repeated words with short bursts of noise: three blocks
    whose streams hold long matches and extra-length fields, in under 8 KB."""
    words = [b"alpha", b"beta", b"gamma", b"delta", b"x" * 40, b"\n"]
    rng = random.Random(12345)
    out = bytearray()
    while len(out) < 140000:
        if rng.randrange(50) == 0:
            out += rng.randbytes(rng.randrange(1, 301))
        else:
            out += rng.choice(words) * rng.randrange(1, 30)
    return bytes(out[:140000])


def seeds():
    plain_data = {"text": TEXT, "zeros": bytes(100000), "noise": noise(300)}
    huffman_data = {"text": TEXT, "zeros": bytes(100000), "noise": noise(300),
                    "blocks": blocks_of_phrases()}

    def plain_case(size, stream):
        return seed(stream, in_range(size, 0, MAX_OUTPUT))

    def huffman_case(size, stream):
        return seed(stream, in_range(size, 1, MAX_OUTPUT))

    plain = {name: plain_case(*case) for name, case in PLAIN_STREAMS.items()}
    huffman = {name: huffman_case(*case) for name, case in HUFFMAN_STREAMS.items()}
    for name, data in plain_data.items():
        plain["ours_" + name] = plain_case(len(data), compression.plain_compress(data))
    for name, data in huffman_data.items():
        huffman["ours_" + name] = huffman_case(len(data), compression.huffman_compress(data))

    shapes = {
        "abc": shaped(2, 0, b"abc"),
        "one_byte": shaped(0, 0, b"a"),
        "run_65537": shaped(17, 65535, b"a"),
        "text_blocks": shaped(12, 0, TEXT),
        "noise": shaped(0, 0, noise(200, 2)),
        "noise_repeats": shaped(6, 7, noise(160, 3)),
    }
    with_flag = {name: seed(chunk, in_range(i % 2, 0, 255), *params)
                 for i, (name, (chunk, *params)) in enumerate(shapes.items())}
    with_level = {name: seed(chunk, in_range(i % 10, 0, 9), *params)
                  for i, (name, (chunk, *params)) in enumerate(shapes.items())}
    with_cut = {name: seed(chunk, in_range(i * 37, 0, 0xFFFFFF), *params)
                for i, (name, (chunk, *params)) in enumerate(shapes.items())}
    return {
        "smb2_decompress": smb2_decompress_seeds(),
        "smb2_roundtrip": smb2_roundtrip_seeds(),
        "plain_decompress": plain,
        "huffman_decompress": huffman,
        "huffman_differential": huffman,
        "plain_roundtrip": {name: seed(chunk, *params) for name, (chunk, *params) in shapes.items()},
        "huffman_roundtrip": with_flag,
        "plain_small_output": with_cut,
        "huffman_small_output": with_cut,
        "huffman_levels": with_level,
    }


SMB2_MESSAGES = {
    "text": TEXT * 20,
    "sparse": bytes(64) + bytes(5000) + TEXT * 5 + bytes(3000),
    "noise_between_runs": b"\xff" * 300 + noise(500, 4) + b"\xff" * 300,
    "blocks": blocks_of_phrases()[:70000],
}
SMB2_CODECS = {"lznt1": compression.SMB2_ALGORITHM_LZNT1,
               "lz77": compression.SMB2_ALGORITHM_LZ77,
               "huffman": compression.SMB2_ALGORITHM_LZ77_HUFFMAN,
               "lz4": compression.SMB2_ALGORITHM_LZ4}


def smb2_decompress_seeds():
    """Our transforms of each message with each codec, both forms, every id
    negotiated and the message's own size as the maximum."""
    out = {}
    for name, message in SMB2_MESSAGES.items():
        for codec_name, codec in SMB2_CODECS.items():
            for chained in (False, True):
                transform = compression.smb2_compress(
                    message, [codec, compression.SMB2_ALGORITHM_PATTERN_V1], chained=chained,
                    offset=64 if chained else 0)
                if transform is None:
                    continue
                form = "chained" if chained else "unchained"
                out[f"{name}_{codec_name}_{form}"] = seed(
                    transform, in_range(len(message), 0, MAX_OUTPUT), bytes([0x3F]))
    return out


def smb2_roundtrip_seeds():
    """Messages of a run, a middle and a run, with each codec and form."""
    out = {}
    middles = {"text": shaped(3, 0, TEXT), "noise": shaped(0, 0, noise(300, 5)),
               "one_byte": shaped(0, 0, b"a")}
    for i, (name, (chunk, *params)) in enumerate(middles.items()):
        for j, codec in enumerate(SMB2_CODECS.values()):
            for chained in (0, 1):
                runs = (70000 * chained, 4000 * (i + 1))
                out[f"{name}_{codec}_{chained}"] = seed(
                    chunk, in_range(64 * chained, 0, 128), in_range(runs[1], 0, 1 << 17),
                    in_range(runs[0], 0, 1 << 17), bytes([j]), in_range(6, 0, 6),
                    in_range(codec, 0, 5), bytes([chained | 2]), *params)
    return out


MINIMISED = re.compile(r"[0-9a-f]{40}")


def main():
    for target, files in seeds().items():
        corpus = FUZZ / target / "corpus"
        corpus.mkdir(parents=True, exist_ok=True)
        for old in corpus.iterdir():
            if not MINIMISED.fullmatch(old.name):
                old.unlink()
        for name, content in files.items():
            (corpus / name).write_bytes(content)
        print(f"{target}: {len(files)} seeds, {sum(map(len, files.values()))} bytes")


if __name__ == "__main__":
    main()
