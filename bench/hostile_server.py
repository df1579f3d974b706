#!/usr/bin/env python3
"""A misbehaving feed host and CalDAV server on 127.0.0.1, for bench/hostile.sh.

  hostile_server.py PORT_FILE [EVENTS] [EVENT_BYTES]

Serves one user with one calendar "Work" at /cal/work/ whose calendar-query
answer lists EVENTS generated events of about EVENT_BYTES each (default 0
events), generated as it is sent; below 420 bytes, the smallest events it
makes (about 315 bytes a response, as a calendar of short entries). Feed routes:
  /stall.ics    accepts, reads the request, never answers
  /trickle.ics  a 200 head, then one byte a second
  /endless.ics  a 200 head, then a body without end
  /bomb.ics     2 GiB of zeros as gzip (about 2 MB on the wire)
  /nested.ics   2 MB: an event holding 100,000 components nested one in the other
  /ok.ics       a feed of one event
Server routes: PROPFIND /deep/ answers with 375,000 nested elements (use
-caldav http://127.0.0.1:PORT/deep/), PUT and DELETE succeed. Ends on SIGTERM.
"""

import http.server
import os
import socketserver
import sys
import time
import zlib

EVENTS = int(sys.argv[2]) if len(sys.argv) > 2 else 0
EVENT_BYTES = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
FEED = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//hostile//EN\r\nBEGIN:VEVENT\r\n"
        "UID:feed-1@bench\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240102T100000Z\r\n"
        "DTEND:20240102T110000Z\r\nSUMMARY:One\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n").encode()


def bomb():
    """2 GiB of zeros, gzip-compressed once at start (about 2 MB)."""
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    chunk = bytes(1 << 20)
    out = [z.compress(chunk) for _ in range(2048)]
    out.append(z.flush())
    return b"".join(out)


BOMB = None
NESTED = (FEED.split(b"END:VEVENT")[0] + b"BEGIN:X-N\r\n" * 100000 + b"END:X-N\r\n" * 100000 +
          b"END:VEVENT\r\nEND:VCALENDAR\r\n")


def multistatus(inner):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<d:multistatus xmlns:d="DAV:" '
            'xmlns:c="urn:ietf:params:xml:ns:caldav">' + inner + '</d:multistatus>').encode()


def prop_response(href, props):
    return ('<d:response><d:href>' + href + '</d:href><d:propstat><d:prop>' + props +
            '</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>')


def small_event_response(i):
    data = ("BEGIN:VCALENDAR\r\nPRODID:-//b//h//EN\r\nBEGIN:VEVENT\r\n"
            f"UID:s{i}@b\r\nDTSTART:20240102T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
    return (f'<d:response><d:href>/cal/work/s{i}</d:href><d:propstat><d:prop>'
            f'<d:getetag>"e{i}"</d:getetag><c:calendar-data>{data}</c:calendar-data>'
            '</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n')


def event_response(i):
    if EVENT_BYTES < 420:
        return small_event_response(i)
    pad = "x" * max(0, EVENT_BYTES - 420)
    data = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//hostile//EN\r\nBEGIN:VEVENT\r\n"
            f"UID:stored-{i}@bench\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240102T100000Z\r\n"
            f"DTEND:20240102T110000Z\r\nSUMMARY:Stored event {i}\r\nDESCRIPTION:{pad}\r\n"
            "END:VEVENT\r\nEND:VCALENDAR\r\n")
    return (f'<d:response><d:href>/cal/work/stored-{i}.ics</d:href><d:propstat><d:prop>'
            f'<d:getetag>"e{i}"</d:getetag><c:calendar-data>{data}</c:calendar-data>'
            '</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def handle(self):
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError):
            pass  # ferrow hung up, as it should

    def log_message(self, *args):
        pass

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def head(self, status, ctype, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()

    def do_GET(self):
        p = self.path
        if p == "/stall.ics":
            time.sleep(3600)
        elif p == "/trickle.ics":
            self.head(200, "text/calendar")
            while True:
                self.wfile.write(b"B")
                self.wfile.flush()
                time.sleep(1)
        elif p == "/endless.ics":
            self.head(200, "text/calendar")
            chunk = b"X" * 65536
            while True:
                self.wfile.write(chunk)
        elif p == "/nested.ics":
            self.head(200, "text/calendar", [("Content-Length", str(len(NESTED)))])
            self.wfile.write(NESTED)
        elif p == "/bomb.ics":
            self.head(200, "text/calendar", [("Content-Encoding", "gzip"), ("Content-Length", str(len(BOMB)))])
            self.wfile.write(BOMB)
        else:
            self.head(200, "text/calendar", [("Content-Length", str(len(FEED)))])
            self.wfile.write(FEED)

    def do_PROPFIND(self):
        self.body()
        p = self.path
        if p.rstrip("/") == "/deep":
            depth = 375000
            doc = multistatus("<d:response>" + "<d:x>" * depth + "</d:x>" * depth + "</d:response>")
        elif p == "/":
            doc = multistatus(prop_response(p, "<d:current-user-principal><d:href>/p/</d:href>"
                                               "</d:current-user-principal>"))
        elif p == "/p/":
            doc = multistatus(prop_response(p, "<c:calendar-home-set><d:href>/cal/</d:href></c:calendar-home-set>"))
        else:
            doc = multistatus(
                prop_response("/cal/", "<d:resourcetype><d:collection/></d:resourcetype>") +
                prop_response("/cal/work/", "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
                              "<d:displayname>Work</d:displayname><c:supported-calendar-component-set>"
                              '<c:comp name="VEVENT"/></c:supported-calendar-component-set>'))
        self.head(207, "application/xml; charset=utf-8", [("Content-Length", str(len(doc)))])
        self.wfile.write(doc)

    def do_REPORT(self):
        self.body()
        self.head(207, "application/xml; charset=utf-8")
        self.wfile.write(b'<?xml version="1.0" encoding="utf-8"?>\n<d:multistatus xmlns:d="DAV:" '
                         b'xmlns:c="urn:ietf:params:xml:ns:caldav">\n')
        batch = []
        for i in range(EVENTS):
            batch.append(event_response(i))
            if len(batch) == 500:
                self.wfile.write("".join(batch).encode())
                batch = []
        self.wfile.write(("".join(batch) + "</d:multistatus>").encode())

    def do_PUT(self):
        self.body()
        self.head(201, "text/plain", [("ETag", '"new"'), ("Content-Length", "0")])

    def do_DELETE(self):
        self.head(204, "text/plain", [("Content-Length", "0")])


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


if __name__ == "__main__":
    BOMB = bomb() if EVENTS == 0 else b""
    server = Server(("127.0.0.1", 0), Handler)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()
