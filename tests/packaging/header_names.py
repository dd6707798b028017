"""Lists the names that installed headers declare at file scope without the
library's prefix: macros, struct, union and enum tags, enumerators, typedefs,
functions and objects. Member and parameter names are scoped and not listed.

Usage: header_names.py HEADER...; prints "header: name" for each such name
and exits with 1 if there is one.

The headers are plain C declarations (no nested declarators, no function
pointers at file scope), so a tokeniser and a brace count read them; a
declaration it does not understand shows up as a name to look at, never as
silence.
"""

import re
import sys

# lzxhuff_/LZXHUFF_: the LZ77+Huffman working record and its sizes, names of
# the library's since its first release.
PREFIXES = ("lzxpress_", "LZXPRESS_", "lzxhuff_", "LZXHUFF_")
KEYWORDS = {"struct", "union", "enum", "typedef", "extern", "static", "const", "volatile",
            "inline", "void", "char", "short", "int", "long", "signed", "unsigned", "float",
            "double", "_Bool", "bool", "restrict"}
TOKEN = re.compile(r"[A-Za-z_]\w*|\S")


def strip(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    # The C++ linkage block is not a scope of its own for our purposes.
    text = re.sub(r'#ifdef __cplusplus\s*\n\s*(extern "C" \{|\})\s*\n\s*#endif', " ", text)
    return re.sub(r'"(\\.|[^"\\])*"', '""', text)


def declared_names(text):
    text = strip(text)
    names = re.findall(r"^\s*#\s*define\s+(\w+)", text, flags=re.M)
    code = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))
    tokens = TOKEN.findall(code)
    depth = 0          # braces
    enum_depths = []   # brace depths at which an enum body is open
    statement = []     # the tokens of the file-scope declaration so far
    for i, tok in enumerate(tokens):
        previous = tokens[i - 1] if i else ""
        if previous in ("struct", "union", "enum") and re.match(r"[A-Za-z_]", tok):
            names.append(tok)
        if tok == "{":
            depth += 1
            if "enum" in tokens[max(0, i - 3):i]:
                enum_depths.append(depth)
        elif tok == "}":
            if enum_depths and enum_depths[-1] == depth:
                enum_depths.pop()
            depth -= 1
        elif enum_depths and depth == enum_depths[-1] and re.match(r"[A-Za-z_]", tok) and \
                previous in ("{", ","):
            names.append(tok)
        if depth == 0 and tok not in ("{", "}"):
            if tok == ";":
                names.extend(declarator(statement))
                statement = []
            else:
                statement.append(tok)
    return names


def declarator(statement):
    """The name a file-scope declaration declares, if any."""
    if statement and statement[0] == "typedef" or "(" not in statement:
        idents = [t for t in statement if re.match(r"[A-Za-z_]", t) and t not in KEYWORDS]
        if len(statement) >= 2 and statement[-2] in ("struct", "union", "enum"):
            return []  # a tag alone, listed already
        return idents[-1:] if idents else []
    before = statement[:statement.index("(")]
    return [t for t in before[-1:] if re.match(r"[A-Za-z_]", t)]


def main(paths):
    bad = [(p, n) for p in paths for n in dict.fromkeys(declared_names(open(p).read()))
           if not n.startswith(PREFIXES)]
    for path, name in bad:
        print(f"{path}: {name}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
