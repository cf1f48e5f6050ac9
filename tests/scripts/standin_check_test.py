#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/lib/standin-check: only the stand-in itself is taken for the stand-in.

    standin_check_test.py <zentu-cloud-standin program> <standin-check script>

scripts/run asks it before the application sends passwords and tokens to 127.0.0.1:8787, so
whatever else may sit on that port (another web server, a program that speaks no HTTP, one that
never answers) must be told apart from the stand-in. Every server here is on 127.0.0.1 with a free
port.
"""

import http.server
import os
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

STANDIN_PROGRAM = ""
CHECK_SCRIPT = ""


def run_check(base_url):
    result = subprocess.run([CHECK_SCRIPT, base_url], capture_output=True, text=True, timeout=30)
    return result.returncode, result.stdout + result.stderr


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FakeHttp:
    """An HTTP server on a free port that answers every GET with one fixed reply."""

    def __init__(self, status, body, content_type="application/json"):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                payload = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class RawServer:
    """Accepts connections and answers each with fixed bytes (or, with None, holds it silent)."""

    def __init__(self, reply):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen()
        self.reply = reply
        self.held = []
        self.stopped = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}"

    def _serve(self):
        while not self.stopped:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            if self.reply is None:
                self.held.append(conn)
                continue
            try:
                conn.recv(4096)
                conn.sendall(self.reply)
            finally:
                conn.close()

    def close(self):
        self.stopped = True
        self.sock.close()
        for conn in self.held:
            conn.close()


class StandinCheckTest(unittest.TestCase):
    def test_nothing_listening_is_told_apart(self):
        code, output = run_check(f"http://127.0.0.1:{free_port()}")
        self.assertEqual(code, 1, output)
        self.assertIn("nothing listens", output)

    def test_other_servers_are_not_taken_for_the_standin(self):
        cases = {
            "another_web_server_404": lambda: FakeHttp(404, "<h1>Not Found</h1>", "text/html"),
            "health_of_another_service": lambda: FakeHttp(200, '{"status": "ok"}'),
            "the_real_service_health": lambda: FakeHttp(200, '{"status": "ok", "environment": "production"}'),
            "html_page": lambda: FakeHttp(200, "<html>standin</html>", "text/html"),
            "not_http_at_all": lambda: RawServer(b"SSH-2.0-OpenSSH_9.2\r\n"),
            "closes_without_a_word": lambda: RawServer(b""),
            "never_answers": lambda: RawServer(None),
        }
        for name, make in cases.items():
            with self.subTest(name):
                server = make()
                try:
                    code, output = run_check(server.url)
                finally:
                    server.close()
                self.assertEqual(code, 2, output)
                self.assertIn("that is not the stand-in", output)

    def test_the_standin_is_recognised(self):
        with tempfile.TemporaryDirectory() as folder:
            with subprocess.Popen(
                [STANDIN_PROGRAM, "--host", "127.0.0.1", "--port", "0", "--db", os.path.join(folder, "standin.db")],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True) as process:
                try:
                    first = process.stdout.readline().strip()
                    self.assertTrue(first.startswith("listening on 127.0.0.1:"), first)
                    code, output = run_check("http://" + first.removeprefix("listening on "))
                finally:
                    process.terminate()
            self.assertEqual(code, 0, output)


if __name__ == "__main__":
    STANDIN_PROGRAM, CHECK_SCRIPT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
