#!/usr/bin/env python3
"""Forwards connections on loopback ports to one plain HTTP server on loopback, terminating TLS on the
ports given with --tls, so a test's server can answer https:// requests for names that a hosts file maps
to 127.0.0.1. Prints "ready" once every port listens, then "tls" for every connection to a TLS port
before its handshake; ends with its parent (or on SIGTERM)."""
import argparse
import asyncio
import ssl
import sys


async def pump(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, ssl.SSLError, OSError):
        pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--upstream", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--tls", type=int, action="append", default=[])
    parser.add_argument("--plain", type=int, action="append", default=[])
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    async def forward(client_reader, client_writer):
        try:
            upstream_reader, upstream_writer = await asyncio.open_connection("127.0.0.1", args.upstream)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, upstream_writer), pump(upstream_reader, client_writer))

    async def forward_tls(client_reader, client_writer):
        print("tls", flush=True)
        try:
            await client_writer.start_tls(context)
        except (ConnectionError, ssl.SSLError, OSError):
            # A client that gives up on the handshake (an untrusted certificate) is no error of ours.
            client_writer.close()
            return
        await forward(client_reader, client_writer)

    asyncio.get_running_loop().set_exception_handler(lambda loop, context: None)
    servers = []
    for port in args.tls:
        servers.append(await asyncio.start_server(forward_tls, "127.0.0.1", port))
    for port in args.plain:
        servers.append(await asyncio.start_server(forward, "127.0.0.1", port))
    print("ready", flush=True)
    await asyncio.gather(*(server.serve_forever() for server in servers))


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except OSError as error:
        print(f"tls_front: {error}", file=sys.stderr, flush=True)
        sys.exit(1)
