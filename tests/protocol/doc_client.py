#!/usr/bin/env python3
"""A client written from docs/protocol.md alone, run against korvane-plcsim.

Every expected byte and status below comes from that document, so a change to the simulator that the
document does not describe (or the reverse) fails here.

Usage: doc_client.py PATH_TO_KORVANE_PLCSIM
"""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

SIMULATOR = sys.argv.pop(1)

# Nothing this test runs may reach the user's own files.
_HOME = tempfile.TemporaryDirectory()
os.environ.update(HOME=_HOME.name, XDG_CONFIG_HOME=os.path.join(_HOME.name, ".config"),
                  XDG_CACHE_HOME=os.path.join(_HOME.name, ".cache"),
                  XDG_DATA_HOME=os.path.join(_HOME.name, ".local", "share"),
                  XDG_STATE_HOME=os.path.join(_HOME.name, ".local", "state"))

HEADER = struct.Struct("<4sBBhII")  # magic, version, command, status, transaction, length
MAX_PAYLOAD = 4096
HELLO, READ, WRITE = 0x01, 0x02, 0x03
STATUS_READ, HEAD_READ, BATCH_READ = 234, 165, 166
ACK, ACK_THROUGH = 512, 1024
OK, BAD_ADDRESS, UNSUPPORTED, NOT_HEAD, NO_SUCH_ENTRY, MALFORMED, HELLO_REQUIRED, NOT_READ = (
    0, 17, 18, 19, 20, 22, 23, 24)


def check(condition, what=""):
    if not condition:
        raise AssertionError(what)


def frame(command, payload=b"", transaction=1):
    return HEADER.pack(b"OLVR", 1, command, 0, transaction, len(payload)) + payload


class Plc:
    """korvane-plcsim on a free port, stopped (and checked) on leaving the with block."""

    def __init__(self, *args):
        self.args = [SIMULATOR, "--port", "0", *args]

    def __enter__(self):
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("listening on "):
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError(f"simulator did not start: {line!r}")
        self.port = int(line.rsplit(":", 1)[1])
        self.clients = []
        return self

    def __exit__(self, *exc):
        for client in self.clients:
            client.sock.close()
        self.proc.terminate()
        self.proc.communicate(timeout=30)
        if exc[0] is None and self.proc.returncode != 0:
            raise RuntimeError(f"simulator exited with {self.proc.returncode}")

    def client(self, hello=True):
        client = Client(self.port)
        self.clients.append(client)
        if hello:
            client.hello()
        return client


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.transaction = 1000

    def receive(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise ConnectionError("the PLC closed the connection")
            data += chunk
        return data

    def closed_by_peer(self):
        return self.sock.recv(1) == b""

    def raw(self, request):
        """Sends a whole frame, returns the reply frame's bytes after checking its header."""
        self.sock.sendall(request)
        header = self.receive(HEADER.size)
        magic, version, command, _, transaction, length = HEADER.unpack(header)
        check((magic, version) == (b"OLVR", 1), header.hex())
        check(command == request[5] | 0x80 and transaction == HEADER.unpack(request[:16])[4], header.hex())
        check(length <= MAX_PAYLOAD, length)
        return header + self.receive(length)

    def exchange(self, command, payload, transaction=None):
        if transaction is None:
            self.transaction += 1
            transaction = self.transaction
        reply = self.raw(frame(command, payload, transaction))
        status = HEADER.unpack(reply[:16])[3]
        if status != OK:
            check(len(reply) == 16, f"status {status} with a payload")
        return status, reply[16:]

    def hello(self):
        status, payload = self.exchange(HELLO, b"")
        check(status == OK and len(payload) == 12, (status, payload))
        self.instance, largest = struct.unpack("<QI", payload)
        check(self.instance != 0 and largest == MAX_PAYLOAD, payload.hex())
        return self.instance

    def read(self, type_, queue, size):
        return self.exchange(*read_request(type_, queue, size))

    def write(self, mask, queue, sequence):
        return self.exchange(*write_request(queue, mask, sequence))

    def waiting(self, queue):
        status, payload = self.read(STATUS_READ, queue, 3)
        check(status == OK and len(payload) == 10, (status, payload.hex()))
        sequence, unused, info, waiting = struct.unpack("<I3H", payload)
        check((sequence, unused, info) == (0, 0, 1), payload.hex())
        return waiting

    def head(self, queue):
        """(sequence, text) of the head entry, (0, None) for an empty queue."""
        status, payload = self.read(HEAD_READ, queue, 248)
        check(status == OK and len(payload) >= 4, (status, payload.hex()))
        sequence = struct.unpack_from("<I", payload)[0]
        if sequence == 0:
            check(len(payload) == 4, payload.hex())
            return 0, None
        check(payload.endswith(b"\0"), payload[-8:])
        return sequence, payload[4:-1]

    def batch(self, queue, most):
        """(head sequence, [(sequence, text)...]) after every check the document asks a client for."""
        status, payload = self.read(BATCH_READ, queue, most)
        check(status == OK, status)
        check(len(payload) >= 6, payload.hex())
        head, count = struct.unpack_from("<IH", payload)
        entries, at = [], 6
        for i in range(count):
            check(at + 6 <= len(payload), "an entry runs past the end")
            sequence, length = struct.unpack_from("<IH", payload, at)
            check(at + 6 + length <= len(payload), "an entry runs past the end")
            check(sequence != 0 and sequence == head + i, (head, i, sequence))
            entries.append((sequence, payload[at + 6:at + 6 + length]))
            at += 6 + length
        check(at == len(payload), "bytes left over")
        check(count <= max(most, 0), (count, most))
        return head, entries


def hexbytes(text):
    return bytes.fromhex(text)


def read_request(type_, queue, size, station=0):
    return READ, struct.pack("<5h", type_, station, queue, 0, size)


def write_request(queue, mask, sequence, value=None):
    value = mask if value is None else value
    return WRITE, struct.pack("<6hI", STATUS_READ, 0, queue, 0, mask, value, sequence)


# The document's examples: a batch read of up to 16 entries of queue 3, transaction 7, and the head
# read of queue 3 with its acknowledgement, transactions 5 and 6.
DOC_BATCH_READ = hexbytes("4F4C5652 01 02 0000 07000000 0A000000 A600 0000 0300 0000 1000")
DOC_HEAD_READ = hexbytes("4F4C5652 01 02 0000 05000000 0A000000 A500 0000 0300 0000 F800")


class DocClient(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def lines_file(self, name, lines):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as out:
            out.write(b"".join(line + b"\n" for line in lines))
        return path

    def example_queue(self):
        """Queue 3 of the document's examples: entries 42 "ab", 43 "" and 44 "xyz" after 41 others."""
        lines = [b"filler %d" % n for n in range(1, 42)] + [b"ab", b"", b"xyz"]
        return "3=" + self.lines_file("example.txt", lines)

    def test_hello_and_the_order_of_checks(self):
        with Plc("--pattern", "e{n}", "--preload", "4=3", "--unsupported", "7") as plc:
            client = plc.client(hello=False)
            for case, request in {
                "status read": read_request(STATUS_READ, 4, 3),
                "batch read": read_request(BATCH_READ, 4, 16),
                "acknowledge through": write_request(4, ACK_THROUGH, 1),
            }.items():
                with self.subTest(before_hello=case):
                    self.assertEqual(client.exchange(*request), (HELLO_REQUIRED, b""))
            self.assertEqual(client.exchange(HELLO, b"x"), (MALFORMED, b""))
            self.assertEqual(client.read(STATUS_READ, 4, 3)[0], HELLO_REQUIRED)

            reply = client.raw(frame(HELLO, transaction=0x0A0B0C0D))
            self.assertEqual(reply[:16], hexbytes("4F4C5652 01 81 0000 0D0C0B0A 0C000000"))
            instance = struct.unpack_from("<Q", reply, 16)[0]
            self.assertNotEqual(instance, 0)
            self.assertEqual(client.hello(), instance)
            self.assertEqual(plc.client().instance, instance)

            batch, through = read_request(BATCH_READ, 4, 16)[1], write_request(4, ACK_THROUGH, 1)[1]
            for case, (command, payload), status in [
                ("unknown command", (0x09, b""), 16),
                ("batch read of 8 bytes", (READ, batch[:8]), MALFORMED),
                ("acknowledge through of 12 bytes", (WRITE, through[:12]), MALFORMED),
                ("batch read at station 1", read_request(BATCH_READ, 4, 16, station=1), BAD_ADDRESS),
                ("batch read of queue 256", read_request(BATCH_READ, 256, 16), BAD_ADDRESS),
                ("mask 1024 with value 512", write_request(4, ACK_THROUGH, 1, value=ACK), BAD_ADDRESS),
                ("batch read of an unsupported queue", read_request(BATCH_READ, 7, 16), UNSUPPORTED),
                ("batch read of none of an unsupported queue", read_request(BATCH_READ, 7, 0), UNSUPPORTED),
                ("acknowledge through, unsupported queue", write_request(7, ACK_THROUGH, 1), UNSUPPORTED),
            ]:
                with self.subTest(case=case):
                    self.assertEqual(client.exchange(command, payload), (status, b""))

            for queue, size, data in [(4, 3, "0000 0100 0300"), (7, 3, "0000 0000 0000"),
                                      (5, 3, "0000 0100 0000"), (4, 0, ""), (4, -1, ""), (4, 1, "0000"),
                                      (4, 10, "0000 0100 0300")]:
                with self.subTest(status_read=queue, size=size):
                    self.assertEqual(client.read(STATUS_READ, queue, size), (OK, hexbytes("00000000" + data)))
            # A request's status field is not looked at.
            reply = client.raw(HEADER.pack(b"OLVR", 1, READ, 5, 9, 10) + read_request(STATUS_READ, 4, 3)[1])
            self.assertEqual(reply, hexbytes("4F4C5652 01 82 0000 09000000 0A000000 00000000 0000 0100 0300"))

            # A frame whose header cannot be trusted ends the connection; a reply's command, after status 16.
            for case, request, reply in [
                ("wrong magic", b"OLVX" + frame(HELLO)[4:], b""),
                ("version 2", HEADER.pack(b"OLVR", 2, HELLO, 0, 1, 0), b""),
                ("length 4097", HEADER.pack(b"OLVR", 1, READ, 0, 1, 4097), b""),
                ("a reply's command", frame(0x82, transaction=3),
                 hexbytes("4F4C5652 01 82 1000 03000000 00000000")),
            ]:
                with self.subTest(header=case):
                    client = plc.client()
                    client.sock.sendall(request)
                    self.assertEqual(client.receive(len(reply)), reply)
                    self.assertTrue(client.closed_by_peer())

        # Zeros as "00": queueInfo and waiting only; the unused first word stays binary 0.
        with Plc("--status-00", "--pattern", "e{n}", "--preload", "4=3", "--unsupported", "7") as plc:
            client = plc.client()
            for queue, data in [(4, "0000 0100 0300"), (5, "0000 0100 3030"), (7, "0000 3030 3030")]:
                with self.subTest(status_00=queue):
                    self.assertEqual(client.read(STATUS_READ, queue, 3), (OK, hexbytes("00000000" + data)))

    def test_the_documents_batch_example_byte_for_byte(self):
        with Plc("--lines", self.example_queue()) as plc:
            client = plc.client()
            self.assertEqual([s for s, _ in client.batch(3, 41)[1]], list(range(1, 42)))
            self.assertEqual(client.write(ACK_THROUGH, 3, 41), (OK, b""))
            self.assertEqual(client.raw(DOC_BATCH_READ),
                             hexbytes("4F4C5652 01 82 0000 07000000 1D000000 2A000000 0300"
                                      "2A000000 0200 6162 2B000000 0000 2C000000 0300 78797A"))
            self.assertEqual(client.raw(hexbytes("4F4C5652 01 03 0000 08000000 10000000"
                                                 "EA00 0000 0300 0000 0004 0004 2C000000")),
                             hexbytes("4F4C5652 01 83 0000 08000000 00000000"))
            # Now empty: sequence 0 and no entries; 44 was issued and removed, 45 never issued.
            self.assertEqual(client.read(BATCH_READ, 3, 16), (OK, bytes(6)))
            self.assertEqual(client.write(ACK_THROUGH, 3, 44), (OK, b""))
            self.assertEqual(client.write(ACK_THROUGH, 3, 45), (NO_SUCH_ENTRY, b""))

    def test_batch_reads_of_every_size(self):
        def text(n):
            return b"e%d" % n

        # Queue 6's short entries fill the payload after a number of them the document lets us count.
        used, full = 6, 0
        while used + 6 + len(text(full + 1)) <= MAX_PAYLOAD:
            full += 1
            used += 6 + len(text(full))
        with Plc("--pattern", "e{n}", "--preload", "4=40", "--preload", "6=2000") as plc:
            client = plc.client()
            for queue, most, count in [(4, 1, 1), (4, 16, 16), (4, 0, 0), (4, -3, 0), (4, 32767, 40),
                                       (6, 32767, full), (6, full, full), (6, full - 1, full - 1)]:
                with self.subTest(queue=queue, most=most):
                    waiting = client.waiting(queue)
                    head, entries = client.batch(queue, most)
                    self.assertEqual(head, 1)
                    self.assertEqual(entries, [(n, text(n)) for n in range(1, count + 1)])
                    self.assertEqual(client.waiting(queue), waiting, "a read leaves the entries")

        # 5 entries of 812 bytes fill the 4096 bytes exactly; at 813 bytes only 4 fit.
        lines = [b"%03d" % n + b"x" * 810 for n in range(6)]
        with Plc("--pattern", "e{n}", "--entry-length", "812", "--preload", "3=12",
                 "--lines", "5=" + self.lines_file("813.txt", lines)) as plc:
            client = plc.client()
            head, entries = client.batch(3, 100)
            self.assertEqual([(s, len(t)) for s, t in entries], [(n, 812) for n in range(1, 6)])
            self.assertEqual(6 + sum(6 + len(t) for _, t in entries), MAX_PAYLOAD)
            self.assertTrue(all(t == text(s).ljust(812, b".") for s, t in entries))
            self.assertEqual(client.batch(5, 100), (1, [(n, lines[n - 1]) for n in range(1, 5)]))

    def test_acknowledge_through(self):
        with Plc("--pattern", "e{n}", "--preload", "4=40") as plc:
            client = plc.client()
            # Each step: a batch read of N (the sequences it returns), a head read, or an acknowledgement
            # through S / of S (its status); then the number of entries left waiting.
            for step, (what, arg, expected, waiting) in enumerate([
                ("batch", 0, [], 40),
                ("through", 1, NOT_READ, 40),  # a reply without entries carried no entry
                ("batch", 16, list(range(1, 17)), 40),
                ("through", 16, OK, 24),  # what was read goes, at once
                ("through", 16, OK, 24),  # a repeat removes nothing more
                ("through", 3, OK, 24),  # below the head: removed long ago
                ("through", 17, NOT_READ, 24),  # waiting, but no reply carried it
                ("through", 0, NO_SUCH_ENTRY, 24),
                ("through", 41, NO_SUCH_ENTRY, 24),  # never issued
                ("batch", 1, [17], 24),  # the next batch starts after the acknowledged entries
                ("through", 18, NOT_READ, 24),
                ("batch", 4, [17, 18, 19, 20], 24),
                ("through", 18, OK, 22),  # part of what was read
                ("single", 20, NOT_HEAD, 22),
                ("single", 19, OK, 21),
                ("through", 20, OK, 20),
                ("head", None, [21], 20),
                ("through", 22, NOT_READ, 20),
                ("through", 21, OK, 19),  # a head read counts as a read reply
                ("single", 23, NOT_HEAD, 19),
                ("single", 22, OK, 18),  # a single acknowledgement asks for no read
            ]):
                with self.subTest(step=step, what=what, arg=arg):
                    if what == "batch":
                        self.assertEqual([s for s, _ in client.batch(4, arg)[1]], expected)
                    elif what == "head":
                        self.assertEqual(client.head(4), (expected[0], b"e%d" % expected[0]))
                    else:
                        self.assertEqual(client.write(ACK_THROUGH if what == "through" else ACK, 4, arg),
                                         (expected, b""))
                    self.assertEqual(client.waiting(4), waiting)
            # The PLC remembers per queue, not per connection: a late repeat on a new connection removes
            # nothing, and what one connection read another may acknowledge.
            other = plc.client()
            self.assertEqual(other.write(ACK_THROUGH, 4, 22), (OK, b""))
            self.assertEqual(client.batch(4, 2)[1], [(23, b"e23"), (24, b"e24")])
            self.assertEqual(other.write(ACK_THROUGH, 4, 24), (OK, b""))
            self.assertEqual((other.waiting(4), other.batch(4, 1)[0]), (16, 25))

    def test_entries_too_long_for_a_batch(self):
        lines = [b"a" * 4084, b"b" * 4085, b"c" * 4091, b"d" * 5000, b"end"]
        with Plc("--lines", "5=" + self.lines_file("long.txt", lines)) as plc:
            client = plc.client()
            self.assertEqual(client.batch(5, 16), (1, [(1, lines[0])]))  # fills the 4096 bytes exactly
            self.assertEqual(client.write(ACK_THROUGH, 5, 1), (OK, b""))
            # 4085 and more: count 0 with the head's number; a head read takes it.
            for sequence, text, mask in [(2, lines[1], ACK_THROUGH), (3, lines[2], ACK),
                                         (4, b"d" * 4091, ACK)]:  # cut to 4091
                with self.subTest(sequence=sequence):
                    self.assertEqual(client.read(BATCH_READ, 5, 16), (OK, struct.pack("<IH", sequence, 0)))
                    self.assertEqual(client.write(ACK_THROUGH, 5, sequence), (NOT_READ, b""))
                    self.assertEqual(client.head(5), (sequence, text))
                    self.assertEqual(client.write(mask, 5, sequence), (OK, b""))
            self.assertEqual(client.batch(5, 16), (5, [(5, b"end")]))

    def test_an_older_plc(self):
        with Plc("--no-batch", "--lines", self.example_queue(), "--unsupported", "7") as plc:
            client = plc.client()
            self.assertEqual(client.raw(DOC_BATCH_READ),
                             hexbytes("4F4C5652 01 82 1100 07000000 00000000"))
            for case, request in {
                "acknowledge through": write_request(3, ACK_THROUGH, 1),
                "batch read of an unsupported queue": read_request(BATCH_READ, 7, 16),
            }.items():
                with self.subTest(case=case):
                    self.assertEqual(client.exchange(*request), (BAD_ADDRESS, b""))
            self.assertEqual(client.waiting(3), 44, "status 17 changes nothing")
            for sequence in range(1, 42):
                self.assertEqual(client.head(3), (sequence, b"filler %d" % sequence))
                self.assertEqual(client.write(ACK, 3, sequence), (OK, b""))
            self.assertEqual(client.waiting(3), 3)
            # The document's single-entry example, byte for byte.
            self.assertEqual(client.raw(DOC_HEAD_READ),
                             hexbytes("4F4C5652 01 82 0000 05000000 07000000 2A000000 616200"))
            self.assertEqual(client.raw(hexbytes("4F4C5652 01 03 0000 06000000 10000000"
                                                 "EA00 0000 0300 0000 0002 0002 2A000000")),
                             hexbytes("4F4C5652 01 83 0000 06000000 00000000"))
            self.assertEqual(client.write(ACK, 3, 42), (OK, b""))
            self.assertEqual(client.head(3), (43, b""))


if __name__ == "__main__":
    unittest.main()
