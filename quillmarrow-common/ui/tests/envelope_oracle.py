"""The envelope codec of python3-protobuf and the tests' pipe client, one
command per line on stdin, one answer line on stdout. Bytes are hex, "-" is
empty. An envelope is written as its eight fields in number order:

    <kind> <requestId> <success 0|1> <method> <message> <protocolVersion> <clientName> <serverTimeUnixMs>

    decode <bytes>                   -> ok <envelope> | fail
    encode <envelope>                -> <bytes>
    replace <bytes>                  -> <bytes decoded as UTF-8 with replacement, re-encoded>
    frame <sequence> <raw> <envelope> -> <frame bytes from the client's writer>
    frames <bytes>                   -> <sequence> <type> <raw> <envelope> per frame, joined by " ; "
                                        | fail <reason>
"""

import os
import sys
import threading

sys.path.insert(0, os.path.join(os.environ["QUILL_SOURCE_DIR"], "tests", "e2e"))
import ui_pipe_client  # noqa: E402


def from_hex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def to_hex(data):
    return data.hex() if data else "-"


def text_hex(text):
    return to_hex(text.encode("utf-8"))


def describe(envelope):
    return " ".join([str(envelope.kind), text_hex(envelope.requestId), str(int(envelope.success)),
                     text_hex(envelope.method), text_hex(envelope.message), str(envelope.protocolVersion),
                     text_hex(envelope.clientName), str(envelope.serverTimeUnixMs)])


def envelope_from(words):
    kind, request_id, success, method, message, version, client, time = words
    return ui_pipe_client.make_envelope(
        kind=int(kind), requestId=from_hex(request_id).decode("utf-8"), success=success == "1",
        method=from_hex(method).decode("utf-8"), message=from_hex(message).decode("utf-8"),
        protocolVersion=int(version), clientName=from_hex(client).decode("utf-8"), serverTimeUnixMs=int(time))


def decode(words):
    envelope = ui_pipe_client.envelope_module().Envelope()
    try:
        envelope.ParseFromString(from_hex(words[0]))
    except Exception:  # the runtime's DecodeError
        return "fail"
    return "ok " + describe(envelope)


def read_frames(data):
    """Every frame in `data`, read by the client from a real pipe."""
    read_end, write_end = os.pipe()

    def feed():
        with os.fdopen(write_end, "wb") as out:
            out.write(data)

    feeder = threading.Thread(target=feed)
    feeder.start()
    client = ui_pipe_client.UiPipeClient(read_end, None, timeout=5.0)
    frames = []
    try:
        while True:
            frame = client.read_frame()
            frames.append(f"{frame.sequence} {frame.type} {to_hex(frame.raw)} {describe(frame.envelope)}")
    except ui_pipe_client.StreamClosed as closed:
        if closed.inside_frame:
            return "fail truncated frame"
        return " ; ".join(frames)
    except ui_pipe_client.ProtocolError as error:
        return f"fail {error}"
    finally:
        feeder.join()
        os.close(read_end)


def answer(line):
    command, *words = line.split()
    if command == "decode":
        return decode(words)
    if command == "encode":
        return to_hex(envelope_from(words).SerializeToString())
    if command == "replace":
        return to_hex(from_hex(words[0]).decode("utf-8", "replace").encode("utf-8"))
    if command == "frame":
        return to_hex(ui_pipe_client.encode_frame(envelope_from(words[2:]), int(words[0]), from_hex(words[1])))
    if command == "frames":
        return read_frames(from_hex(words[0]))
    return "unknown command"


def main():
    ui_pipe_client.envelope_module()
    print("ready", flush=True)
    for line in sys.stdin:
        print(answer(line), flush=True)


if __name__ == "__main__":
    main()
