"""Loopback HTTP server for the download tests.

Prints its port on the first line of standard output, then serves until
killed.  Only binds 127.0.0.1.

Routes:
  /file?size=N&cl=MODE   N bytes; MODE exact (default), none, plus, minus,
                         letter, empty, short (announces N+100, sends N), long (announces N-100, sends N)
  /keepalive?size=N      N bytes, then the connection stays open for 5 s
  /gzip?size=N           N bytes sent gzip-compressed
  /redirect?n=K&size=N   K relative redirects, then /file?size=N
  /loop                  redirects to itself forever
  /away                  redirects to http://localhost:<port>/file?size=10
  /status?code=C         an empty response with status C
  /static/NAME           the file NAME from the directory given as argv[1]
  /silent                reads the request and never answers
A CONNECT request (a proxy tunnel) to silent.invalid is never answered; any
other is refused.
Requests in absolute form (as sent to a proxy) get the body "via proxy".
"""
import gzip
import http.server
import os
import time
import sys
import urllib.parse


def body_bytes(n):
    return bytes((i * 7 + 3) % 251 for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if body:
            self.wfile.write(body)

    def never_answer(self):
        while True:
            time.sleep(60)

    def do_CONNECT(self):
        if self.path.startswith("silent.invalid:"):
            self.never_answer()
        self.send_error(501)

    def do_GET(self):
        if self.path.startswith("http://"):
            self.send(200, b"via proxy", [("Content-Length", "9")])
            return
        url = urllib.parse.urlparse(self.path)
        q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        size = int(q.get("size", "0"))
        if url.path == "/file":
            body = body_bytes(size)
            mode = q.get("cl", "exact")
            headers = {
                "exact": [("Content-Length", str(size))],
                "none": [],
                "plus": [("Content-Length", "+" + str(size))],
                "minus": [("Content-Length", "-" + str(size))],
                "letter": [("Content-Length", "12a4")],
                "empty": [("Content-Length", "")],
                "short": [("Content-Length", str(size + 100))],
                "long": [("Content-Length", str(max(size - 100, 0)))],
            }[mode]
            self.send(200, body, headers)
        elif url.path == "/keepalive":
            # Sends the body, then holds the connection open for a while.
            body = body_bytes(size)
            self.send(200, body, [("Content-Length", str(size))])
            self.wfile.flush()
            time.sleep(5)
        elif url.path == "/gzip":
            comp = gzip.compress(body_bytes(size))
            self.send(200, comp, [("Content-Encoding", "gzip"), ("Content-Length", str(len(comp)))])
        elif url.path == "/redirect":
            n = int(q.get("n", "0"))
            if n > 0:
                self.send(302, b"", [("Location", "redirect?n=%d&size=%d" % (n - 1, size))])
            else:
                self.send(302, b"", [("Location", "/file?size=%d" % size)])
        elif url.path == "/loop":
            self.send(301, b"", [("Location", "/loop")])
        elif url.path == "/away":
            port = self.server.server_address[1]
            self.send(302, b"", [("Location", "http://localhost:%d/file?size=10" % port)])
        elif url.path == "/status":
            self.send(int(q.get("code", "500")), b"")
        elif url.path == "/silent":
            self.never_answer()
        elif url.path.startswith("/static/"):
            name = os.path.basename(url.path)
            path = os.path.join(sys.argv[1], name)
            if not os.path.isfile(path):
                self.send(404, b"")
                return
            with open(path, "rb") as f:
                data = f.read()
            self.send(200, data, [("Content-Length", str(len(data)))])
        else:
            self.send(404, b"")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
