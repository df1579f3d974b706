#!/usr/bin/env python3
"""A latency proxy for the benchmarks: a TCP proxy on 127.0.0.1 that adds a set
round trip to every connection through it, as a server that far away would.

  latency_proxy.py PORT_FILE UPSTREAM_PORT RTT_MS

Every piece of data is handed on half a round trip after it arrived, in each
direction, in the order it came and as fast as it came: a delay line, not a
throttle, so bandwidth is kept. Opening a connection costs one round trip more
(TCP's handshake): nothing reaches the other side until a round trip after the
connection was accepted, plus the half round trip of the way. Half-closes are
handed on in their place in the stream. The port listened on is written to
PORT_FILE once it listens. This machine's kernel has no netem, so the delay is
made here, in user space; it is meant for loopback benchmarks only.
"""

import asyncio
import os
import sys


async def carry(reader, writer, delay, opened_at):
    """Copies reader to writer, each piece delay seconds after it arrived."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def read():
        while True:
            try:
                data = await reader.read(65536)
            except (ConnectionError, OSError):
                data = b""
            due = max(loop.time(), opened_at) + delay
            await queue.put((due, data))
            if not data:
                return

    async def write():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            try:
                if not data:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()
            except (ConnectionError, OSError):
                return

    await asyncio.gather(read(), write())


async def serve(client_reader, client_writer, upstream_port, rtt):
    loop = asyncio.get_running_loop()
    # The handshake's round trip: the first byte either way may leave no
    # earlier than one round trip after the connection was accepted.
    opened_at = loop.time() + rtt
    try:
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(carry(client_reader, up_writer, rtt / 2, opened_at),
                         carry(up_reader, client_writer, rtt / 2, opened_at))
    for w in (up_writer, client_writer):
        w.close()


async def main(port_file, upstream_port, rtt_ms):
    rtt = rtt_ms / 1000.0
    server = await asyncio.start_server(lambda r, w: serve(r, w, upstream_port, rtt), "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.rename(port_file + ".tmp", port_file)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), float(sys.argv[3])))
