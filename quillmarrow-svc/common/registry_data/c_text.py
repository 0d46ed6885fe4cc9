"""Text as C source for the generated registry tables."""


def c_literal(text):
    # Octal escapes stop after three digits, so no following character is swallowed.
    out = []
    for byte in text.encode("utf-8") + b"\0":
        if 32 <= byte < 127 and chr(byte) not in '"\\?':
            out.append(chr(byte))
        else:
            out.append(f"\\{byte:03o}")
    return '"' + "".join(out) + '"'
