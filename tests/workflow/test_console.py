"""The console as scripts in CI reach it: a TCP port a socket client connects to, and a pseudo-terminal
that pyserial reads, each with --wait-client so that every byte the run sent is read before it ends."""
import os
import re
import socket
import subprocess
import tempfile
import shutil
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CLI = os.environ.get("VBOARD_TEST_CLI") or str(
    Path(os.environ.get("VBOARD_BUILD_DIR", ROOT / "build")) / "test" / "vboard-cli")

PYSERIAL_CLIENT = """
import serial, sys, time
port = serial.Serial(sys.argv[1], 115200, timeout=1)
time.sleep(0.5)  # a client slow to start reading
data = b""
while True:
    chunk = port.read(4096)
    if not chunk:
        break
    data += chunk
sys.stdout.buffer.write(data)
"""


def python_with_pyserial():
    for python in ("python3", "/usr/bin/python3"):
        if subprocess.run([python, "-c", "import serial"], capture_output=True).returncode == 0:
            return python
    return None


class Console(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="vboard-console-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.log = self.tmp / "serial.log"

    def start(self, *options, span="30s"):
        run = subprocess.Popen([CLI, "run", "greeter", "--for", span, "--serial-log", str(self.log), *options],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(run.stderr.close)
        self.addCleanup(lambda: run.poll() is None and run.kill())
        return run

    def connect(self, run):
        said = run.stderr.readline()
        port = re.match(r"\[vboard\] console on tcp 127\.0\.0\.1:(\d+)$", said.strip())
        self.assertIsNotNone(port, said)
        return socket.create_connection(("127.0.0.1", int(port.group(1))), timeout=30), int(port.group(1))

    @staticmethod
    def read_all(client):
        data = b""
        while chunk := client.recv(4096):
            data += chunk
        return data

    def test_a_socket_client_reads_every_byte_and_a_second_one_is_turned_away(self):
        run = self.start("--console", "tcp:0", "--wait-client")
        client, port = self.connect(run)
        with client:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as second:
                self.assertEqual(second.recv(100), b"[vboard] the console has a client already\r\n")
                self.assertEqual(second.recv(100), b"")
            data = self.read_all(client)
        err = run.stderr.read()
        self.assertEqual(run.wait(timeout=60), 0, err)
        self.assertEqual(data, self.log.read_bytes())
        self.assertIn(b"float_i=66.20", data)

    def test_local_echo_shows_what_is_typed_and_only_the_console_is_logged(self):
        run = self.start("--console", "tcp:0", "--wait-client", "--realtime", "--local-echo", span="300ms")
        client, _ = self.connect(run)
        with client:
            client.sendall(b"hi\r")
            data = self.read_all(client)
        run.stderr.read()
        self.assertEqual(run.wait(timeout=60), 0)
        self.assertIn(b"hi\r\n", data)
        self.assertNotIn(b"hi", self.log.read_bytes())

    def test_pyserial_reads_every_byte_of_a_run_faster_than_the_line(self):
        python = python_with_pyserial()
        if python is None:
            self.skipTest("no python3 with pyserial (Debian: python3-serial)")
        link = self.tmp / "ttyVBOARD"
        run = self.start("--console", f"pty:{link}", "--wait-client")
        self.assertIn("console on", run.stderr.readline())
        client = subprocess.run([python, "-c", PYSERIAL_CLIENT, str(link)], capture_output=True, timeout=60)
        err = run.stderr.read()
        self.assertEqual(run.wait(timeout=60), 0, err)
        self.assertEqual(client.returncode, 0, client.stderr.decode())
        self.assertEqual(client.stdout, self.log.read_bytes())
        self.assertGreater(len(client.stdout), 1000)

    def test_a_bad_socket_console_is_one_line_and_status_2(self):
        for console in ("tcp:", "tcp:70000", "tcp:host:40", "tcp:1.2.3:x"):
            run = subprocess.run([CLI, "run", "greeter", "--for", "1ms", "--console", console],
                                 capture_output=True, text=True, stdin=subprocess.DEVNULL)
            self.assertEqual(run.returncode, 2, console)
            self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
            self.assertTrue(run.stderr.startswith("[vboard] error: bad"), run.stderr)


if __name__ == "__main__":
    unittest.main()
