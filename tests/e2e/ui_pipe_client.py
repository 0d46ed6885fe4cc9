"""A client of the service's UI pipe for tests, independent of the C++ codec.

Frames travel over any pair of byte streams (file descriptors, or objects with
fileno(): pipes, sockets, a relay program's standard input and output):

    header (32 bytes, little-endian):
        magic "QLMF", u16 version 1, u16 type (the envelope's kind),
        u16 headerSize 32, u16 reserved 0, u32 protobufSize, u32 rawPayloadSize,
        u64 sequence, u32 reserved 0
    protobufSize bytes: the Envelope (ui_envelope.proto, compiled here with protoc)
    rawPayloadSize bytes: a raw payload

    client = UiPipeClient(reader=relay.stdout, writer=relay.stdin)
    ack = client.hello()
    reply = client.request("realtime.snapshot", "{}")
"""

import importlib.util
import os
import select
import struct
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

HEADER = struct.Struct("<4sHHHHIIQI")
MAGIC = b"QLMF"
VERSION = 1
MAX_ENVELOPE_BYTES = 0x100000
MAX_RAW_PAYLOAD_BYTES = 0x100000

HELLO, HELLO_ACK, REQUEST, RESPONSE, ERROR, PING, PONG, GOODBYE, EVENT = range(1, 10)

_envelope_module = None


def envelope_module():
    """The module protoc generates from ui_envelope.proto (compiled once per process)."""
    global _envelope_module
    if _envelope_module is None:
        with tempfile.TemporaryDirectory(prefix="ui_envelope_") as out:
            subprocess.run(["protoc", f"--proto_path={HERE}", f"--python_out={out}", "ui_envelope.proto"],
                           check=True)
            spec = importlib.util.spec_from_file_location("ui_envelope_pb2",
                                                          os.path.join(out, "ui_envelope_pb2.py"))
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
        _envelope_module = module
    return _envelope_module


def make_envelope(**fields):
    return envelope_module().Envelope(**fields)


class ProtocolError(Exception):
    """The peer sent bytes that are not a valid frame."""


class StreamClosed(Exception):
    """The peer's stream ended; inside_frame tells whether it cut a frame short."""

    def __init__(self, message, inside_frame):
        super().__init__(message)
        self.inside_frame = inside_frame


class Frame:
    def __init__(self, header, envelope, raw):
        (self.magic, self.version, self.type, self.header_size, self.reserved, self.protobuf_size,
         self.raw_payload_size, self.sequence, self.reserved2) = header
        self.envelope = envelope
        self.raw = raw


def encode_header(kind, protobuf_size, raw_size, sequence, magic=MAGIC, version=VERSION, header_size=HEADER.size,
                  reserved=0, reserved2=0):
    return HEADER.pack(magic, version, kind & 0xFFFF, header_size, reserved, protobuf_size, raw_size, sequence,
                       reserved2)


def encode_frame(envelope, sequence, raw=b""):
    body = envelope.SerializeToString()
    return encode_header(envelope.kind, len(body), len(raw), sequence) + body + raw


def check_header(header):
    magic, version, _type, header_size, reserved, protobuf_size, raw_size, _sequence, reserved2 = header
    if magic != MAGIC or version != VERSION or header_size != HEADER.size or reserved or reserved2:
        raise ProtocolError(f"bad frame header {header}")
    if protobuf_size > MAX_ENVELOPE_BYTES or raw_size > MAX_RAW_PAYLOAD_BYTES:
        raise ProtocolError(f"oversized frame {header}")


def _fd(stream):
    """A descriptor, an object with fileno(), or None for a side that is not used."""
    if stream is None or isinstance(stream, int):
        return stream
    return stream.fileno()


class UiPipeClient:
    """One side of a frame conversation. Numbers its frames from 1."""

    def __init__(self, reader, writer, timeout=10.0):
        self.reader = _fd(reader)
        self.writer = _fd(writer)
        self.timeout = timeout
        self.sequence = 0
        self.events = []
        self._pending = b""
        self._request_number = 0

    # Bytes.

    def write_bytes(self, data):
        view = memoryview(data)
        while view:
            written = os.write(self.writer, view)
            view = view[written:]

    def read_exact(self, count, timeout=None):
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while len(self._pending) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.reader], [], [], left)[0]:
                raise TimeoutError(f"waited for {count} bytes, have {len(self._pending)}")
            chunk = os.read(self.reader, 65536)
            if not chunk:
                raise StreamClosed(f"stream ended with {len(self._pending)} of {count} bytes", bool(self._pending))
            self._pending += chunk
        data, self._pending = self._pending[:count], self._pending[count:]
        return data

    # Frames.

    def send(self, envelope, raw=b""):
        """Sends one frame; returns its sequence number."""
        self.sequence += 1
        self.write_bytes(encode_frame(envelope, self.sequence, raw))
        return self.sequence

    def read_frame(self, timeout=None):
        header = HEADER.unpack(self.read_exact(HEADER.size, timeout))
        check_header(header)
        try:
            body = self.read_exact(header[5], timeout)
            raw = self.read_exact(header[6], timeout)
        except StreamClosed as closed:
            raise StreamClosed(str(closed), True) from closed
        envelope = envelope_module().Envelope()
        try:
            envelope.ParseFromString(body)
        except Exception as error:  # the runtime's DecodeError
            raise ProtocolError(f"envelope does not parse: {error}") from error
        if envelope.kind & 0xFFFF != header[2]:
            raise ProtocolError(f"frame type {header[2]} with envelope kind {envelope.kind}")
        return Frame(header, envelope, raw)

    def read_reply(self, timeout=None):
        """The next frame that is not an Event; Events met on the way go to self.events."""
        while True:
            frame = self.read_frame(timeout)
            if frame.envelope.kind != EVENT:
                return frame
            self.events.append(frame)

    def read_event(self, timeout=None):
        if self.events:
            return self.events.pop(0)
        frame = self.read_frame(timeout)
        if frame.envelope.kind != EVENT:
            raise ProtocolError(f"expected an Event, got kind {frame.envelope.kind}")
        return frame

    # The conversation.

    def hello(self, client_name="quillmarrow-ui", protocol_version=1):
        self.send(make_envelope(kind=HELLO, protocolVersion=protocol_version, clientName=client_name))
        return self.read_reply()

    def request(self, method, params="{}", request_id=None):
        if request_id is None:
            self._request_number += 1
            request_id = f"req-{self._request_number}"
        self.send(make_envelope(kind=REQUEST, requestId=request_id, method=method, message=params))
        return self.read_reply()

    def ping(self):
        self.send(make_envelope(kind=PING))
        return self.read_reply()

    def goodbye(self):
        self.send(make_envelope(kind=GOODBYE))
