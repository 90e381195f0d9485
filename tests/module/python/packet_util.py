"""Splitting query packets back into their blocks, the way the data server reads them."""

SEPARATOR = b"\x00\x01\x00"


def blocks(packet):
    """The contents of the length-prefixed blocks of a packet; asserts the framing on the way."""
    out = []
    pos = 0
    while packet[pos:pos + 1] != b"\n":
        eol = packet.index(b"\n", pos)
        length = int(packet[pos:eol])
        assert str(length).encode() == packet[pos:eol], "no sign or leading zeros in a length line"
        start = eol + 1
        out.append(packet[start:start + length])
        assert packet[start + length:start + length + 1] == b"\n"
        pos = start + length + 1
    assert pos == len(packet) - 1, "the empty line ends the packet"
    return out


def value_of(query):
    """The MessagePack block of a single-query packet with a set-like operation."""
    exec_block, _text, value = blocks(query.tobytes())
    assert exec_block == b"exec"
    return value
