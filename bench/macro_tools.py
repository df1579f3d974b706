#!/usr/bin/env python3
"""Helpers of bench/macro.sh.

  macro_tools.py feed N [changed]       a deterministic feed of N events on stdout; with
                                        "changed", 1 % of them (every i % 100 == 37)
                                        changed (SUMMARY and LAST-MODIFIED)
  macro_tools.py baseline CONFIG N URL NETRC LOG [changed|first]
                                        a curl config (curl -K CONFIG, one process) that
                                        sends the requests of the ferrow run that logged
                                        LOG one after another: the feed read (file://),
                                        the three PROPFINDs, the calendar-query and, with
                                        "changed", one PUT per changed event to the path
                                        the run wrote it at; with "first" (a first mirror
                                        into an empty calendar), one PUT per event, with
                                        If-None-Match: * as ferrow sends it
  macro_tools.py measure OUT TIMEOUT -- CMD...
                                        runs CMD (stdout and stderr to OUT.log), ended by
                                        SIGTERM after TIMEOUT seconds (0: no limit); writes
                                        "wall user sys maxrss_kb status" to OUT, status
                                        "timeout" when it was ended so
  macro_tools.py proxy PORT_FILE UPSTREAM_PORT
                                        a counting TCP proxy on 127.0.0.1 in front of
                                        UPSTREAM_PORT; GET /_proxy/stats and
                                        GET /_proxy/reset answer like the fake
                                        server's /_fake/ controls, with a line
                                        "METHOD n" for each request method seen
  macro_tools.py cpu PID                the process's user+sys CPU seconds so far
  macro_tools.py groupcpu DIR           the same for every process of the process groups
                                        whose leaders DIR/*.pid name (a lab server's)
  macro_tools.py empty                  a feed without events on stdout
"""

import datetime
import os
import random
import socket
import subprocess
import sys
import threading
import time

# ---------------------------------------------------------------------------
# The feed

VTIMEZONES = {
    "Europe/Berlin": [
        ("DAYLIGHT", "+0100", "+0200", "CEST", "19700329T020000", "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU"),
        ("STANDARD", "+0200", "+0100", "CET", "19701025T030000", "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU"),
    ],
    "America/New_York": [
        ("DAYLIGHT", "-0500", "-0400", "EDT", "19700308T020000", "FREQ=YEARLY;BYMONTH=3;BYDAY=2SU"),
        ("STANDARD", "-0400", "-0500", "EST", "19701101T020000", "FREQ=YEARLY;BYMONTH=11;BYDAY=1SU"),
    ],
    "Asia/Tokyo": [
        ("STANDARD", "+0900", "+0900", "JST", "19700101T000000", None),
    ],
}
ZONES = ["Europe/Berlin"] * 6 + ["America/New_York"] * 3 + ["Asia/Tokyo"]

TOPICS = ["Design review", "Sprint planning", "One-on-one", "Customer call", "Release check",
          "Architecture sync", "Hiring panel", "Budget review", "Retrospective", "Demo day",
          "Security briefing", "Support rotation handover", "Roadmap workshop", "Lunch and learn"]
TEAMS = ["platform", "mobile", "billing", "search", "data", "infra", "web", "growth"]
ROOMS = ["Room 1\\, Building A", "Room 4\\, Building B", "Canteen", "Video call", "Board room"]
SENTENCES = [
    "Agenda: status of open items\\, risks and next steps.",
    "Please read the notes of the last meeting beforehand.",
    "Dial-in details are in the invitation\\; the call starts on time.",
    "Bring your numbers for the quarter and one idea to improve them.",
    "We will go through the open tickets one by one and assign owners.",
    "Slides will be shared afterwards in the team folder.",
    "Coffee and snacks are provided\\, no need to bring anything.",
]
RRULES = ["FREQ=WEEKLY;COUNT=12", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=20",
          "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=6", "FREQ=DAILY;INTERVAL=2;COUNT=10"]


def fold(line):
    """RFC 5545 folding at 75 octets, never inside a UTF-8 sequence."""
    data = line.encode()
    out, start, limit = [], 0, 75
    while len(data) - start > limit:
        end = start + limit
        while end > start and (data[end] & 0xC0) == 0x80:
            end -= 1
        out.append(data[start:end])
        start, limit = end, 74
    out.append(data[start:])
    return b"\r\n ".join(out) + b"\r\n"


def is_changed(i):
    return i % 100 == 37


def event_lines(i, changed=False):
    rnd = random.Random(1_000_003 * (i + 1))  # each event alone: the first N events never depend on N
    zone = rnd.choice(ZONES)
    day = datetime.date(2025, 1, 1) + datetime.timedelta(days=rnd.randrange(365))
    start = datetime.datetime(day.year, day.month, day.day, 8 + rnd.randrange(10), rnd.choice([0, 15, 30, 45]))
    end = start + datetime.timedelta(minutes=rnd.choice([15, 30, 45, 60, 90, 120]))
    team = rnd.choice(TEAMS)
    summary = "%s: %s" % (rnd.choice(TOPICS), team)
    if i % 11 == 0:
        summary += "\\, part %d" % (1 + i % 3)
    if changed and is_changed(i):
        summary += " (moved)"
    description = " ".join(rnd.choice(SENTENCES) for _ in range(1 + rnd.randrange(4)))
    lines = [
        "BEGIN:VEVENT",
        "UID:bench-%06d-%s@example.org" % (i, team),
        "DTSTAMP:20250101T090000Z",
        "CREATED:20241201T120000Z",
        ("LAST-MODIFIED:20260101T000000Z" if changed and is_changed(i) else
         "LAST-MODIFIED:2025%02d%02dT%02d%02d00Z" % (1 + i % 12, 1 + i % 28, i % 24, i % 60)),
        "SEQUENCE:%d" % (i % 4),
    ]
    if i % 17 == 5:
        lines += ["DTSTART;VALUE=DATE:" + day.strftime("%Y%m%d"),
                  "DTEND;VALUE=DATE:" + (day + datetime.timedelta(days=1)).strftime("%Y%m%d")]
    else:
        lines += ["DTSTART;TZID=%s:%s" % (zone, start.strftime("%Y%m%dT%H%M%S")),
                  "DTEND;TZID=%s:%s" % (zone, end.strftime("%Y%m%dT%H%M%S"))]
    if i % 5 == 0:
        lines.append("RRULE:" + rnd.choice(RRULES))
    lines += [
        "SUMMARY:" + summary,
        "DESCRIPTION:" + description,
        "LOCATION:" + rnd.choice(ROOMS),
        "ORGANIZER;CN=Team %s:mailto:%s@example.org" % (team.capitalize(), team),
        "STATUS:CONFIRMED",
        "TRANSP:OPAQUE",
        "CATEGORIES:%s,meeting" % team.upper(),
    ]
    if i % 3 == 0:
        lines += ["BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Reminder",
                  "TRIGGER:-PT%dM" % rnd.choice([5, 10, 15, 30]), "END:VALARM"]
    lines.append("END:VEVENT")
    return lines


def zone_lines(zone):
    lines = ["BEGIN:VTIMEZONE", "TZID:" + zone]
    for kind, off_from, off_to, name, start, rule in VTIMEZONES[zone]:
        lines += ["BEGIN:" + kind, "TZOFFSETFROM:" + off_from, "TZOFFSETTO:" + off_to,
                  "TZNAME:" + name, "DTSTART:" + start]
        if rule:
            lines.append("RRULE:" + rule)
        lines.append("END:" + kind)
    return lines + ["END:VTIMEZONE"]


def feed(n, changed=False):
    out = sys.stdout.buffer
    head = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Example Team//Bench Calendar 1.0//EN",
            "CALSCALE:GREGORIAN", "METHOD:PUBLISH", "X-WR-CALNAME:Bench calendar"]
    for zone in VTIMEZONES:
        head += zone_lines(zone)
    out.write(b"".join(fold(line) for line in head))
    for i in range(n):
        out.write(b"".join(fold(line) for line in event_lines(i, changed)))
    out.write(fold("END:VCALENDAR"))


# ---------------------------------------------------------------------------
# The raw-request baseline: the request bodies are ferrow's own (see
# platform/caldav/client.cpp), byte for byte.

PROPFIND_PRINCIPAL = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                      '<propfind xmlns="DAV:"><prop><current-user-principal/></prop></propfind>')
PROPFIND_HOME = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                 '<propfind xmlns="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">'
                 '<prop><C:calendar-home-set/></prop></propfind>')
PROPFIND_CALENDARS = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                      '<propfind xmlns="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><prop>'
                      '<resourcetype/><displayname/></prop></propfind>')
QUERY = ('<?xml version="1.0" encoding="UTF-8"?>\n'
         '<C:calendar-query xmlns="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">'
         '<prop><C:calendar-data/><getetag/></prop>'
         '<C:filter><C:comp-filter name="VCALENDAR"><C:comp-filter name="VEVENT"/></C:comp-filter></C:filter>'
         '</C:calendar-query>')


def logged(log, prefix):
    """The quoted operands of the log lines that contain prefix, in order."""
    out = []
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            at = line.find(prefix)
            if at >= 0:
                rest = line[at + len(prefix):].rstrip("\n")
                out.append(rest[rest.find('"') + 1:rest.rfind('"')])
    return out


def netrc_login(netrc):
    """login:password of the first entry of a netrc file (curl's own netrc
    lookup ignores entries whose machine carries a port)."""
    with open(netrc, encoding="utf-8") as f:
        words = f.read().split()
    pairs = dict(zip(words[::2], words[1::2]))
    return "%s:%s" % (pairs.get("login", ""), pairs.get("password", ""))


def baseline(config, n, url, netrc, log, mode):
    """Writes the curl config of the raw requests of one run (see the usage)."""
    folder = os.path.dirname(os.path.abspath(config))
    login = netrc_login(netrc).replace("\\", "\\\\").replace('"', '\\"')
    base = url.rstrip("/")
    origin = base[:base.find("/", len("http://"))] if base.count("/") > 2 else base
    principal, home, calendar = (logged(log, p)[-1] for p in
                                 ("finding home: ", "finding calendars: ", "getting existing events: "))
    changed = mode == "changed"
    feed_path = os.path.join(folder, "feed-%d%s.ics" % (n, "-changed" if changed else ""))
    sections = [['url = "file://%s"' % feed_path]]

    def dav(method, path, depth, body_name, body, content_type, extra=()):
        body_path = os.path.join(folder, body_name)
        with open(body_path, "w", encoding="utf-8") as f:
            f.write(body)
        lines = ['url = "%s%s"' % (origin, path), 'request = "%s"' % method,
                 'header = "Content-Type: %s"' % content_type, 'data-binary = "@%s"' % body_path,
                 'user = "%s"' % login, "fail",
                 # ferrow offers every content coding libcurl decodes, as this
                 # does: Radicale then compresses its answers in both runs.
                 "compressed"]
        if depth is not None:
            lines.append('header = "Depth: %s"' % depth)
        lines += ['header = "%s"' % h for h in extra]
        sections.append(lines)

    xml = 'text/xml; charset=\\"utf-8\\"'
    dav("PROPFIND", url[len(origin):] or "/", "0", "principal.xml", PROPFIND_PRINCIPAL, xml)
    dav("PROPFIND", principal, "0", "home.xml", PROPFIND_HOME, xml)
    dav("PROPFIND", home, "1", "calendars.xml", PROPFIND_CALENDARS, xml)
    dav("REPORT", calendar, "1", "query.xml", QUERY, xml)
    def put(k, i, path, changed, extra=()):
        lines = event_lines(i, changed)
        zones = sorted({l.split("TZID=")[1].split(":")[0] for l in lines if "TZID=" in l})
        text = ["BEGIN:VCALENDAR", "PRODID:-//bench//NONSGML baseline//EN", "VERSION:2.0"]
        for zone in zones:
            text += zone_lines(zone)
        text += lines + ["END:VCALENDAR"]
        dav("PUT", path, None, "put-%d.ics" % k, "".join(l + "\r\n" for l in text), "text/calendar", extra)

    if mode == "first":
        # Every event is new: the run wrote the i-th at a path ending in "-i.ics",
        # in whatever order the answers came.
        for path in logged(log, "wrote event: "):
            i = int(path.rsplit("-", 1)[1][:-len(".ics")])
            put(i, i, path, False, ["If-None-Match: *"])
    if changed:
        paths = [p for p in logged(log, "wrote event: ")]
        events = [i for i in range(n) if is_changed(i)]
        for k, (i, path) in enumerate(zip(events, paths)):
            lines = event_lines(i, True)
            zones = sorted({l.split("TZID=")[1].split(":")[0] for l in lines if "TZID=" in l})
            text = ["BEGIN:VCALENDAR", "PRODID:-//bench//NONSGML baseline//EN", "VERSION:2.0"]
            for zone in zones:
                text += zone_lines(zone)
            text += lines + ["END:VCALENDAR"]
            dav("PUT", path, None, "put-%d.ics" % k, "".join(l + "\r\n" for l in text), "text/calendar")
    with open(config, "w", encoding="utf-8") as f:
        f.write("\nnext\n".join("\n".join(lines + ['output = "/dev/null"', "silent", "show-error"])
                                for lines in sections) + "\n")


# ---------------------------------------------------------------------------
# Measuring one process

def measure(out_path, timeout, argv):
    with open(out_path + ".log", "wb") as log:
        started = time.monotonic()
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        timer = None
        timed_out = threading.Event()
        if timeout > 0:
            def stop():
                timed_out.set()
                proc.terminate()
            timer = threading.Timer(timeout, stop)
            timer.start()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - started
        if timer:
            timer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    with open(out_path, "w") as out:
        out.write("%.3f %.3f %.3f %d %s\n" % (wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss,
                                              "timeout" if timed_out.is_set() else proc.returncode))


def cpu(pid):
    with open("/proc/%s/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    # Own user and system time, then that of waited-for children (fields 14 to 17).
    print("%.3f" % (sum(int(x) for x in fields[11:15]) / ticks))


# ---------------------------------------------------------------------------
# The counting proxy

class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = 0
        self.connections = 0
        self.methods = {}


def read_head(sock, buf):
    """Reads up to the end of one request head; returns (head, rest) or (None, buf) at EOF."""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            return None, buf
        buf += chunk
    head, rest = buf.split(b"\r\n\r\n", 1)
    return head + b"\r\n\r\n", rest


def content_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
        if name.strip().lower() == b"transfer-encoding":
            raise ValueError("chunked request bodies are not counted by this proxy")
    return 0


def pump_back(upstream, client):
    try:
        while True:
            data = upstream.recv(65536)
            if not data:
                break
            client.sendall(data)
    except OSError:
        pass
    finally:
        try:
            client.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(client, upstream_port, counts):
    upstream = None
    back = None
    buf = b""
    try:
        while True:
            head, buf = read_head(client, buf)
            if head is None:
                break
            target = head.split(b" ", 2)[1] if head.count(b" ") >= 2 else b""
            if upstream is None and target.startswith(b"/_proxy/"):
                with counts.lock:
                    if target == b"/_proxy/reset":
                        counts.requests = counts.connections = 0
                        counts.methods = {}
                    body = b"requests %d\nconnections %d\n" % (counts.requests, counts.connections)
                    for method in sorted(counts.methods):
                        body += b"%s %d\n" % (method, counts.methods[method])
                client.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                               b"Connection: close\r\n\r\n%s" % (len(body), body))
                break
            if upstream is None:
                upstream = socket.create_connection(("127.0.0.1", upstream_port))
                upstream.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                back = threading.Thread(target=pump_back, args=(upstream, client), daemon=True)
                back.start()
                with counts.lock:
                    counts.connections += 1
            method = head.split(b" ", 1)[0]
            with counts.lock:
                counts.requests += 1
                counts.methods[method] = counts.methods.get(method, 0) + 1
            length = content_length(head)
            upstream.sendall(head)
            while length > 0:
                if not buf:
                    buf = client.recv(65536)
                    if not buf:
                        raise EOFError
                part, buf = buf[:length], buf[length:]
                upstream.sendall(part)
                length -= len(part)
    except (OSError, EOFError, ValueError):
        pass
    finally:
        if upstream is not None:
            try:
                upstream.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            back.join()
            upstream.close()
        client.close()


def proxy(port_file, upstream_port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)
    counts = Counts()
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(client, upstream_port, counts), daemon=True).start()


def groupcpu(folder):
    groups = set()
    for name in os.listdir(folder):
        if name.endswith(".pid"):
            with open(os.path.join(folder, name)) as f:
                groups.add(f.read().strip())
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[2] in groups:  # the process group
            total += sum(int(x) for x in fields[11:15])
    print("%.3f" % (total / ticks))


EMPTY_FEED = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//NONSGML macro//EN\r\nEND:VCALENDAR\r\n"


def main():
    args = sys.argv[1:]
    if len(args) in (2, 3) and args[0] == "feed" and args[2:] in ([], ["changed"]):
        feed(int(args[1]), args[2:] == ["changed"])
    elif len(args) in (6, 7) and args[0] == "baseline" and args[6:] in ([], ["changed"], ["first"]):
        baseline(args[1], int(args[2]), args[3], args[4], args[5], (args[6:] or [""])[0])
    elif len(args) >= 5 and args[0] == "measure" and args[3] == "--":
        measure(args[1], float(args[2]), args[4:])
    elif len(args) == 3 and args[0] == "proxy":
        proxy(args[1], int(args[2]))
    elif len(args) == 2 and args[0] == "cpu":
        cpu(args[1])
    elif len(args) == 2 and args[0] == "groupcpu":
        groupcpu(args[1])
    elif args == ["empty"]:
        sys.stdout.write(EMPTY_FEED)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
