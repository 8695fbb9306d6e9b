#!/usr/bin/python3
"""A TLS front for the HTTPS tests: accepts TLS on a loopback address and
passes the bytes both ways to a plain TCP server behind it.

Usage: tls_front.py LISTEN_ADDRESSES PORT CERT KEY BACKEND_ADDRESS BACKEND_PORT
LISTEN_ADDRESSES is a comma-separated list (IPv4 and IPv6).  CERT "plain" makes it a plain forwarder (an IPv6 front of an IPv4-only
server).  Once the backend has closed, the TLS side is closed with TLS's
own close, so an answer that runs to the close reads whole.
"""
import selectors
import socket
import ssl
import sys
import threading

from http_wire import read_request


def serve(client, context, backend):
    # One thread a connection, reading and then writing: a TLS socket is
    # never used from two threads at once.
    try:
        client.settimeout(30)
        if context is not None:
            client = context.wrap_socket(client, server_side=True)
        request = read_request(client)
        upstream = socket.create_connection(backend, timeout=60)
        upstream.sendall(request)
        while True:
            data = upstream.recv(65536)
            if not data:
                break
            client.sendall(data)
        upstream.close()
        if isinstance(client, ssl.SSLSocket):
            client.unwrap()
    except (OSError, ssl.SSLError, ValueError):
        pass
    client.close()


def main():
    addresses, port, cert, key, backend_address, backend_port = sys.argv[1:7]
    context = None
    if cert != "plain":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    selector = selectors.DefaultSelector()
    for address in addresses.split(","):
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        listener = socket.socket(family, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        listener.bind((address, int(port)))
        listener.listen(64)
        selector.register(listener, selectors.EVENT_READ)
    backend = (backend_address, int(backend_port))
    while True:
        for key_, _ in selector.select():
            client, _ = key_.fileobj.accept()
            threading.Thread(target=serve, args=(client, context, backend), daemon=True).start()


if __name__ == "__main__":
    main()
