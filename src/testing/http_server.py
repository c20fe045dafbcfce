"""A small HTTP(S) server on 127.0.0.1 for the download tests.

  http_server.py --root DIR --port-file FILE --log FILE [--cert PEM --key PEM]

Serves the files under DIR at their relative paths (404 when missing) and a
few answers that no file gives:
  /status/CODE               answers CODE with a short body
  /redirect/CODE?to=URL      answers CODE with "Location: URL"
  /truncated/PATH            announces the whole of DIR/PATH, sends half, closes
  /headers                   answers with the request's headers as its body
  /stall/PATH                announces DIR/PATH, sends its headers, then nothing
  /silent                    accepts the request and never answers
Every request path is appended to the log. The chosen port is written to the
port file once the server listens. The server ends by itself when the process
that started it goes away, or after ten minutes at the latest.
"""

import argparse
import http.server
import os
import ssl
import threading
import time
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def answer(self, code, body=b"", headers=()):
            self.send_response(code)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            with log_lock, open(args.log, "a") as log:
                log.write(self.path + "\n")
            url = urllib.parse.urlsplit(self.path)
            parts = url.path.split("/")
            if len(parts) == 3 and parts[1] == "status":
                self.answer(int(parts[2]), b"status %s\n" % parts[2].encode())
                return
            if url.path == "/silent":
                time.sleep(30)
                return
            if len(parts) > 2 and parts[1] == "stall":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.flush()
                time.sleep(30)
                return
            if url.path == "/headers":
                self.answer(200, str(self.headers).encode())
                return
            if len(parts) == 3 and parts[1] == "redirect":
                target = urllib.parse.parse_qs(url.query).get("to", [""])[0]
                self.answer(int(parts[2]), b"moved\n", [("Location", target)])
                return
            truncated = len(parts) > 2 and parts[1] == "truncated"
            relative = "/".join(parts[2:] if truncated else parts[1:])
            path = os.path.realpath(os.path.join(root, urllib.parse.unquote(relative)))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                self.answer(404, b"not found\n")
                return
            with open(path, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            if truncated:
                self.send_header("Connection", "close")
            self.end_headers()
            if truncated:
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            self.wfile.write(data)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)

    parent = os.getppid()

    def watch():
        deadline = time.monotonic() + 600
        while os.getppid() == parent and time.monotonic() < deadline:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
    pending = args.port_file + ".part"
    with open(pending, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(pending, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
