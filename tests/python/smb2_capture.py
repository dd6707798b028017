"""SMB2 messages and the captures tshark reads: READ responses, a pcap
writer (Ethernet, IPv4, TCP from port 445, a 4-byte session length before
each message) and a reader of what tshark decompressed."""

import re
import shutil
import struct
import subprocess


def smb2_header(command=8, message_id=5):
    """A 64-byte SMB2 sync header of a response (READ by default)."""
    return struct.pack("<4sHHIHHIIQIIQ16s", b"\xfeSMB", 64, 1, 0, command, 1, 1, 0, message_id,
                       0xFEFF, 1, 0x1234, bytes(16))


def read_response(data, message_id=5):
    """A READ response carrying data: the header, the 16-byte body, the data."""
    return smb2_header(8, message_id) + struct.pack("<HBBIII", 17, 0x50, 0, len(data), 0, 0) + data


# IPv4's total length is 16 bits: a message travels in segments of this size.
SEGMENT = 60000


def write_pcap(path, messages):
    """One TCP stream from port 445, each message after its session length."""
    out = [struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1)]
    seq = 1000
    packet = 0
    for message in messages:
        stream = struct.pack(">I", len(message)) + message
        for at in range(0, len(stream), SEGMENT):
            segment = stream[at:at + SEGMENT]
            tcp = struct.pack(">HHIIBBHHH", 445, 50000, seq, 1, 5 << 4, 0x18, 65535, 0, 0)
            ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 40 + len(segment), packet & 0xFFFF, 0, 64, 6,
                             0, bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2]))
            frame = b"\x02" * 6 + b"\x04" * 6 + b"\x08\x00" + ip + tcp + segment
            out.append(struct.pack("<IIII", packet, 0, len(frame), len(frame)) + frame)
            seq += len(segment)
            packet += 1
    path.write_bytes(b"".join(out))


def tshark():
    return shutil.which("tshark")


def run_tshark(path, *options):
    return subprocess.run([tshark(), "-n", "-r", str(path), *options], check=True,
                          capture_output=True, text=True).stdout


_SOURCE = re.compile(r"^Decomp\. SMB3 \((\d+) bytes\):$")
# An offset, two spaces, up to 16 bytes as "xx " in a column of 48
# characters, then the bytes as text.
_HEX_LINE = re.compile(r"^([0-9a-f]{4,})  ")


def decompressed_messages(path):
    """The messages tshark decompressed, in capture order, from its hex dump
    of each "Decomp. SMB3" data source."""
    found = []
    current = None
    for line in run_tshark(path, "-x").splitlines():
        match = _SOURCE.match(line)
        if match:
            current = bytearray()
            found.append((int(match.group(1)), current))
            continue
        if current is not None:
            hex_line = _HEX_LINE.match(line)
            if hex_line:
                start = hex_line.end()
                current.extend(bytes.fromhex(line[start:start + 48]))
            else:
                current = None
    for size, data in found:
        assert len(data) == size, f"tshark dumped {len(data)} of {size} bytes"
    return [bytes(data) for _, data in found]
