#!/usr/bin/env python3
"""A TCP proxy on loopback that can slow uploads down, for tests that must catch a transfer in
the middle (a progress bar, a cancel, a killed helper).

    python3 scripts/throttle-proxy.py TARGET_PORT RATE_FILE [RECEIVE_BUFFER]

Listens on 127.0.0.1 on a free port (printed as "throttle proxy listening on 127.0.0.1:PORT")
and forwards every connection unchanged to 127.0.0.1:TARGET_PORT. Bytes towards the target are
paced to the rate RATE_FILE holds (bytes a second, shared by all connections), read again for
every chunk so a test can change it at any time; a missing or empty file, or 0, means full speed.
Replies come back unpaced, unless the file holds a second number: the rate of the replies (for a
download to catch in the middle), shared by all connections like the first. Only loopback is
ever listened on or connected to.

With RECEIVE_BUFFER (bytes), the proxy's side of each connection keeps a receive buffer of about
that size, as a slow link holds little in flight: the sender then sees its bytes leave at the
paced rate, instead of the megabytes a loopback socket takes at once.
"""
import asyncio
import socket
import sys
import time

LOOPBACK = "127.0.0.1"


class Pacer:
    def __init__(self, rate_file, field=0):
        self.rate_file = rate_file
        self.field = field
        self.next_free = 0.0

    def rate(self):
        try:
            with open(self.rate_file) as f:
                fields = f.read().split()
            return max(0, int(fields[self.field])) if len(fields) > self.field else 0
        except (OSError, ValueError):
            return 0

    async def take(self, size, rate):
        if rate <= 0:
            return
        now = time.monotonic()
        self.next_free = max(self.next_free, now) + size / rate
        await asyncio.sleep(self.next_free - now)


async def pipe(reader, writer, pacer):
    try:
        while True:
            rate = pacer.rate() if pacer else 0
            # Small reads while paced, so the rate holds within a fraction of a second.
            data = await reader.read(65536 if rate <= 0 else max(1024, min(65536, rate // 20)))
            if not data:
                break
            if pacer:
                await pacer.take(len(data), rate)
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()
    except (ConnectionError, OSError):
        pass


async def serve(target_port, pacer, reply_pacer, receive_buffer):
    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection(LOOPBACK, target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, server_writer, pacer), pipe(server_reader, client_writer, reply_pacer))
        for w in (client_writer, server_writer):
            w.close()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer > 0:
        # Set before listening, so accepted connections take it with their window.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    listener.bind((LOOPBACK, 0))
    server = await asyncio.start_server(handle, sock=listener)
    port = server.sockets[0].getsockname()[1]
    print(f"throttle proxy listening on {LOOPBACK}:{port}", flush=True)
    async with server:
        await server.serve_forever()


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        sys.exit(2)
    try:
        receive_buffer = int(sys.argv[3]) if len(sys.argv) == 4 else 0
        asyncio.run(serve(int(sys.argv[1]), Pacer(sys.argv[2]), Pacer(sys.argv[2], 1), receive_buffer))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
