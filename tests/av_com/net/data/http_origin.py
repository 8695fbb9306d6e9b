#!/usr/bin/python3
"""A small HTTP origin for the HTTP client tests, on 127.0.0.1 only.

Usage: http_origin.py PORT.  Answers by path, writing raw bytes so that
answers a real server would not give (a cut body, a huge header) can be had:
  /              200, "root"
  /hello         200, "hello world" with Content-Length
  /echo          200, the request as received (request line, header, body)
  /status/N      status N with a short body
  /longheader    200 after a header of about 3000 bytes, body "after-long-header"
  /cut           200 announcing 100 bytes, sends 10 and closes
  /stall         200 and 5 body bytes, then nothing for 5 s
  /big           200, 100000 bytes i % 251 without Content-Length, then close
  /closeearly    closes without an answer
  /drip          200, then one body byte every 100 ms for 60 s
  /driphead      the header itself one byte every 100 ms
  /announcebig   200 announcing 20000000 bytes, then 1000 of them, slowly
  /bignolength   200, 3000000 bytes without Content-Length, then close
"""
import socket
import socketserver
import sys
import time

from http_wire import read_request


class Handler(socketserver.BaseRequestHandler):
    def read_request(self):
        self.request.settimeout(5)
        return read_request(self.request)

    def handle(self):
        request = self.read_request()
        line = request.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split(" ")
        path = parts[1] if len(parts) > 1 else "/"
        send = self.request.sendall
        if path == "/":
            send(b"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nroot")
        elif path == "/hello":
            send(b"HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\nhello world")
        elif path == "/echo":
            send(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(request) + request)
        elif path.startswith("/status/"):
            code = int(path[len("/status/"):])
            send(b"HTTP/1.0 %d Other\r\nContent-Length: 4\r\n\r\nnope" % code)
        elif path == "/longheader":
            filler = b"".join(b"X-Filler-%02d: %s\r\n" % (i, b"f" * 90) for i in range(30))
            send(b"HTTP/1.0 200 OK\r\n" + filler + b"\r\nafter-long-header")
        elif path == "/cut":
            send(b"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
        elif path == "/stall":
            send(b"HTTP/1.0 200 OK\r\n\r\nstall")
            time.sleep(5)
        elif path == "/big":
            send(b"HTTP/1.0 200 OK\r\n\r\n" + bytes(i % 251 for i in range(100000)))
        elif path == "/closeearly":
            pass
        elif path == "/drip":
            send(b"HTTP/1.0 200 OK\r\n\r\n")
            for _ in range(600):
                send(b"d")
                time.sleep(0.1)
        elif path == "/driphead":
            for byte in b"HTTP/1.0 200 OK\r\nX-Slow: " + b"s" * 600 + b"\r\n\r\nbody":
                send(bytes([byte]))
                time.sleep(0.1)
        elif path == "/announcebig":
            send(b"HTTP/1.0 200 OK\r\nContent-Length: 20000000\r\n\r\n")
            for _ in range(100):
                send(b"x" * 10)
                time.sleep(0.1)
        elif path == "/bignolength":
            send(b"HTTP/1.0 200 OK\r\n\r\n" + b"y" * 3000000)
        else:
            send(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


if __name__ == "__main__":
    with Server(("127.0.0.1", int(sys.argv[1])), Handler) as server:
        server.serve_forever()
