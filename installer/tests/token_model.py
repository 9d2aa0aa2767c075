#!/usr/bin/env python3
"""Independent model of the template token rules: token_model.py TEMPLATE OUTPUT NAME=VALUE...

The template is read in pieces (a line with its line feed, or 8191 bytes of a longer
line); in each piece the first delimiter "%%%" opens a token that the next delimiter at or
after the opening one's end closes; a registered name (first registration wins) is
replaced, anything else is copied; a closing delimiter is never reused as an opening one.
"""
import sys

D = b"%%%"
LIMIT = 8191


def pieces(data):
    i = 0
    while i < len(data):
        nl = data.find(b"\n", i, i + LIMIT)
        end = nl + 1 if nl >= 0 else min(len(data), i + LIMIT)
        yield data[i:end]
        i = end


def replace_piece(text, tokens):
    out = bytearray()
    n = len(D)
    while text:
        p = text.find(D)
        if p < 0 or p + 2 * n + 1 > len(text):
            out += text
            break
        q = text.find(D, p + n)
        if q < 0:
            out += text
            break
        name = text[p + n:q]
        if name and name in tokens and tokens[name] is not None:
            out += text[:p] + tokens[name]
        else:
            out += text[:q + n]
        text = text[q + n:]
    return bytes(out)


def main():
    template, output = sys.argv[1], sys.argv[2]
    tokens = {}
    for arg in sys.argv[3:]:
        name, _, value = arg.partition("=")
        tokens.setdefault(name.encode(), value.encode())
    with open(template, "rb") as f:
        data = f.read()
    with open(output, "wb") as f:
        for piece in pieces(data):
            f.write(replace_piece(piece, tokens))


main()
