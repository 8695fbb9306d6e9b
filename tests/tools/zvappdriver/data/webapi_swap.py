#!/usr/bin/python3
"""A web API proxy for the hostile-answer tests: passes every request to the
local web API server behind it, except those of one method, which get a
hostile answer instead.

Usage: webapi_swap.py ADDRESS PORT BACKEND_PORT METHOD CASE
METHOD is the request's "method" value (umx.user.login, umx.join.room.get,
umx.org.user.get.dept, ...); CASE names the answer (see ANSWERS and the
special cases http500 and cut).  The backend is on the same address.
"""
import os
import socket
import socketserver
import sys

# The tests' shared HTTP request reader.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../av_com/net/data"))
from http_wire import read_request  # noqa: E402


def rooms(n):
    return ('{"return":"200","roomInfo":[' +
            ",".join('{"roomId":%d,"roomName":"R%d"}' % (i, i) for i in range(n)) + "]}")


def dept_chain(n):
    entries = ['{"id":%d,"pid":%d,"name":"D%d"}' % (i, i - 1, i) for i in range(n, 0, -1)]
    return '{"return":"200","deptInfoList":[' + ",".join(entries) + "]}"


ANSWERS = {
    "notjson": lambda: "<html><body>Service unavailable</body></html>",
    "empty": lambda: "",
    "truncated": lambda: '{"return":"200","loginInfo":{"userId":1001,"nick',
    "wrongtypes": lambda: '{"return":[200],"loginInfo":[1,2,3],"roomInfo":"Lobby","deptInfoList":7}',
    "loginwrongtypes": lambda: '{"return":200,"loginInfo":[1,2,3]}',
    "deepnest": lambda: '{"return":"200","loginInfo":' + "[" * 200000 + "]" * 200000 + "}",
    "bignick": lambda: ('{"return":"200","loginInfo":{"userId":1001,"username":"alice","nickname":"' +
                        "N" * (9 * 1024 * 1024) + '"}}'),
    "overcap": lambda: '{"return":"200","pad":"' + "x" * (11 * 1024 * 1024) + '"}',
    "controlnames": lambda: ('{"return":"200","roomInfo":[{"roomId":101,"roomName":"Lob\\u0007\\u001b[2Jby\\r\\n"},'
                             '{"roomId":102,"roomName":"\\u0000\\u0085Board"}]}'),
    "roomsobject": lambda: '{"return":"200","roomInfo":{"roomId":101,"roomName":"Lobby"}}',
    "rooms200k": lambda: rooms(200000),
    "deptcycles": lambda: ('{"return":"200","deptInfoList":[{"id":1,"pid":2,"name":"A"},{"id":2,"pid":1,"name":"B"},'
                           '{"id":3,"pid":3,"name":"C"},{"id":0,"pid":9,"name":"Top"},{"id":4,"pid":0,"name":"Sales"}]}'),
    "deptchain": lambda: dept_chain(100000),
}


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(30)
        request = read_request(self.request)
        body = request.partition(b"\r\n\r\n")[2]
        fields = dict(p.partition(b"=")[::2] for p in body.split(b"&") if p)
        try:
            if fields.get(b"method", b"").decode("latin-1") == self.server.method:
                self.swap()
            else:
                self.forward(request)
        except OSError:
            pass

    def swap(self):
        case = self.server.case
        send = self.request.sendall
        if case == "http500":
            send(b"HTTP/1.0 500 Internal Server Error\r\nContent-Length: 5\r\n\r\nerror")
        elif case == "cut":
            send(b"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + b'{"return":"200","roomInfo":[' * 3)
        else:
            answer = self.server.answer
            send(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(answer) + answer)

    def forward(self, request):
        upstream = socket.create_connection((self.server.server_address[0], self.server.backend_port), timeout=30)
        upstream.sendall(request)
        while True:
            data = upstream.recv(65536)
            if not data:
                break
            self.request.sendall(data)
        upstream.close()


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


if __name__ == "__main__":
    address, port, backend_port, method, case = sys.argv[1:6]
    with Server((address, int(port)), Handler) as server:
        server.backend_port = int(backend_port)
        server.method = method
        server.case = case
        server.answer = ANSWERS[case]().encode("utf-8") if case in ANSWERS else b""
        print("webapi_swap: %s:%d" % (address, server.server_address[1]), flush=True)
        server.serve_forever()
