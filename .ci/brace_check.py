#!/usr/bin/env python3
"""Every if, else, for, while and do body is a braced block.

clang-format 14 cannot insert braces, so this small check holds the rule in
`./dev format --check`: comments, string and character literals and
preprocessor lines are blanked, then each control keyword must be followed
(after its parenthesised condition) by `{`. Prints file:line: keyword for each
brace-less body and exits 1 if there is one.
"""
import re
import sys

KEYWORDS = re.compile(r"\b(if|else|for|while|do)\b")
RAW_STRING = re.compile(r'R"([^()\\ ]{0,16})\(')


def blank(text):
    """The text with comments, literals and preprocessor lines replaced by
    spaces, keeping every newline so that offsets keep their line numbers."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            j = i
            while j < n and (text[j] != "\n" or text[j - 1] == "\\"):
                j += 1
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        raw = RAW_STRING.match(text, i)
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_") or text[i - 1] in "uUL8"):
            end = ")" + raw.group(1) + '"'
            j = text.find(end, raw.end())
            j = n if j < 0 else j + len(end)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c in "\"'" and not (c == "'" and digit_separator(text, i)):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        out.append(c)
        i += 1
    return "".join(out)


def digit_separator(text, i):
    """True when the quote at text[i] sits inside a number, as in 1'000."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] in "_'."):
        j -= 1
    return j < i and text[j].isdigit()


def skip_space(code, i):
    while i < len(code) and code[i].isspace():
        i += 1
    return i


def closing_paren(code, i):
    """Index after the parenthesis that closes the one at code[i]."""
    depth = 0
    while i < len(code):
        if code[i] == "(":
            depth += 1
        elif code[i] == ")":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def braceless(code):
    """Offsets and keywords of the bodies that are not blocks."""
    for m in KEYWORDS.finditer(code):
        word = m.group(1)
        i = skip_space(code, m.end())
        if word == "else":
            if code.startswith("if", i) and not (code[i + 2 : i + 3].isalnum() or code[i + 2 : i + 3] == "_"):
                continue  # the `if` is checked on its own
        elif word == "do":
            pass
        else:
            if word == "if" and code.startswith("constexpr", i):
                i = skip_space(code, i + len("constexpr"))
            if not code.startswith("(", i):
                continue  # not a statement (a name, a macro's text)
            i = skip_space(code, closing_paren(code, i))
            if word == "while" and code.startswith(";", i):
                continue  # the end of do { } while (...);
        if not code.startswith("{", i):
            yield m.start(), word


def main(paths):
    found = 0
    for path in paths:
        with open(path, encoding="utf-8") as f:
            code = blank(f.read())
        for offset, word in braceless(code):
            print(f"{path}:{code.count(chr(10), 0, offset) + 1}: `{word}` without a braced body")
            found += 1
    if found:
        print(f"braces: {found} brace-less bodies (every if/else/for/while/do body is a {{ }} block)")
        return 1
    print(f"braces: {len(paths)} files have braced bodies")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
