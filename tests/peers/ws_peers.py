"""WebSocket servers of the websockets library (Debian's python3-websockets, asyncio API) for the
WebSocket client's tests.

Usage: ws_peers.py MODE HOST [CERT KEY]. Listens on HOST on a free port (TLS with CERT and KEY), prints
"port N" once it listens and serves until killed. Modes:
  echo       every message back as it came (binary as binary, text as text)
  pinger     pings every second; 5 s after the opening it sends b"still here" and closes: only a
             client that answers the pings gets that far
  early      sends b"early bird" right after the handshake, then closes
  ping       sends a ping with payload b"abc", then b"after", then closes
  messages   a binary message in three fragments, then the text "text \u00fc", then closes
"""
import asyncio
import ssl
import sys

import websockets

MODE = sys.argv[1]
HOST = sys.argv[2]


async def echo(ws, path=None):
    try:
        async for message in ws:
            await ws.send(message)
    except websockets.ConnectionClosed:
        pass  # the client under test closes without a close frame


async def pinger(ws, path=None):
    await asyncio.sleep(5)
    await ws.send(b"still here")
    await ws.close()


async def early(ws, path=None):
    await ws.send(b"early bird")
    await ws.close()


async def ping(ws, path=None):
    await ws.ping(b"abc")
    await ws.send(b"after")
    await ws.close()


async def messages(ws, path=None):
    await ws.send([b"one ", b"two ", b"three"])
    await ws.send("text \u00fc")
    await ws.close()


HANDLERS = {"echo": echo, "pinger": pinger, "early": early, "ping": ping, "messages": messages}


async def main():
    context = None
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    options = {"max_size": None, "close_timeout": 1, "ssl": context}
    if MODE == "pinger":
        options.update(ping_interval=1, ping_timeout=2)
    else:
        options.update(ping_interval=None)
    async with websockets.serve(HANDLERS[MODE], HOST, 0, **options) as server:
        print("port", server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


asyncio.run(main())
