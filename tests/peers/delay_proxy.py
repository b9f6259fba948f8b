#!/usr/bin/env python3
"""A TCP proxy that holds every byte back for a fixed time in each direction, so that a server
on the loopback device looks as far away as one across the world.

Usage: delay_proxy.py TARGET_PORT DELAY_MS
Prints "PORT <n>" once it listens on 127.0.0.1; forwards each connection to 127.0.0.1:TARGET_PORT.
Bytes are passed on in the order they came, each DELAY_MS after it arrived; the end of a
direction is passed on the same way.
"""
import asyncio
import sys
import time


async def carry(reader, writer, delay):
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            await asyncio.sleep(max(0.0, due - time.monotonic()))
            if data is None:
                break
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()

    delivery = asyncio.ensure_future(deliver())
    try:
        while True:
            data = await reader.read(65536)
            queue.put_nowait((time.monotonic() + delay, data or None))
            if not data:
                break
        await delivery
    except (ConnectionError, OSError):
        delivery.cancel()
        writer.close()


async def main():
    target_port, delay = int(sys.argv[1]), int(sys.argv[2]) / 1000.0

    async def serve(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(carry(client_reader, server_writer, delay), carry(server_reader, client_writer, delay),
                             return_exceptions=True)
        client_writer.close()
        server_writer.close()

    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print(f"PORT {server.sockets[0].getsockname()[1]}", flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
