"""Reads the text and element boxes of quillui's page through the web
engine's remote debugging port on 127.0.0.1 (QTWEBENGINE_REMOTE_DEBUGGING),
with a minimal WebSocket client. It only reads: every click of the tests is
a real pointer click on the X display."""

import base64
import json
import os
import socket
import struct
import time
import urllib.parse
import urllib.request


class _ContextReplaced(RuntimeError):
    pass


class PageInspector:
    def __init__(self, port, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=2) as reply:
                    pages = [p for p in json.load(reply) if p.get("url", "").startswith("quillmarrow://app/")]
                if pages:
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise TimeoutError("quillui's page is not inspectable")
            time.sleep(0.2)
        url = urllib.parse.urlparse(pages[0]["webSocketDebuggerUrl"])
        self.sock = socket.create_connection((url.hostname, url.port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {url.path} HTTP/1.1\r\nHost: {url.hostname}:{url.port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += self.sock.recv(1)
        if b" 101 " not in answer.split(b"\r\n", 1)[0]:
            raise ConnectionError(answer.decode(errors="replace"))
        self.next_id = 1

    def _send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        length = len(payload)
        header = bytes([0x81]) + (bytes([0x80 | length]) if length < 126 else bytes([0x80 | 126]) +
                                  struct.pack(">H", length))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _exact(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise ConnectionError("the inspector connection closed")
            data += chunk
        return data

    def _receive(self):
        message = b""
        while True:
            first, second = self._exact(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._exact(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._exact(8))[0]
            message += self._exact(length)
            if first & 0x80:
                return message.decode()

    def evaluate(self, expression, timeout=20):
        """The JSON value of a page expression; a promise's once it settled.
        Retried while the page is still being loaded (its context replaced)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self._evaluate_once(expression)
            except _ContextReplaced:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def _evaluate_once(self, expression):
        call_id = self.next_id
        self.next_id += 1
        self._send(json.dumps({"id": call_id, "method": "Runtime.evaluate",
                               "params": {"expression": f"Promise.resolve({expression}).then(JSON.stringify)",
                                          "returnByValue": True, "awaitPromise": True}}))
        while True:
            reply = json.loads(self._receive())
            if reply.get("id") == call_id:
                if "context" in reply.get("error", {}).get("message", ""):
                    raise _ContextReplaced(reply["error"]["message"])
                if "error" in reply or "exceptionDetails" in reply.get("result", {}):
                    raise RuntimeError(f"{expression[:80]}: {reply}")
                value = reply.get("result", {}).get("result", {}).get("value")
                return None if value is None else json.loads(value)

    def text(self):
        return self.evaluate("document.body ? document.body.innerText : ''") or ""

    def wait_text(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while text not in self.text():
            if time.monotonic() > deadline:
                raise AssertionError(f"{text!r} is not on the page:\n{self.text()[:2000]}")
            time.sleep(0.1)

    def box(self, selector_script):
        """The element's box centre in page pixels, from a script that finds the element."""
        return self.evaluate(f"(() => {{ const e = {selector_script}; if (!e) return null; const r = "
                             "e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")

    def close(self):
        self.sock.close()
