#!/usr/bin/env python3
"""Runs a command while an HTTPS server listens on 127.0.0.1.

    with_tls_server.py -- command args...

A certificate authority and a server certificate for 127.0.0.1 (and no other name) are made with
openssl in a fresh folder. The server answers GET /release.json with a small JSON body. The
command sees MURMELO_TLS_URL (the server's base address, ending in "/"), MURMELO_TLS_CA (the
authority's certificate, PEM), MURMELO_TLS_BODY (the body it serves) and MURMELO_PLAIN_URL (the
same server without TLS, on a port of its own); its exit status is returned.
"""
import http.server
import os
import ssl
import subprocess
import sys
import tempfile
import threading

BODY = b'{"version":"9.9.9","note":"served over TLS"}'


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=murmelo test authority", "-keyout", "ca.key", "-out", "ca.pem",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", "server.key", "-out", "server.csr", cwd=folder)
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\n"
                  "extendedKeyUsage=serverAuth\n"
                  "basicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem",
            cwd=folder)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/release.json":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


def main():
    args = sys.argv[1:]
    if args[:1] == ["--"]:
        args = args[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="murmelo-tls-") as folder:
        make_certificates(folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, "server.pem"),
                                os.path.join(folder, "server.key"))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        for each in (server, plain):
            threading.Thread(target=each.serve_forever, daemon=True).start()
        env = dict(os.environ,
                   MURMELO_TLS_URL=f"https://127.0.0.1:{server.server_address[1]}/",
                   MURMELO_TLS_CA=os.path.join(folder, "ca.pem"),
                   MURMELO_TLS_BODY=BODY.decode(),
                   MURMELO_PLAIN_URL=f"http://127.0.0.1:{plain.server_address[1]}/")
        try:
            return subprocess.run(args, env=env).returncode
        finally:
            server.shutdown()
            plain.shutdown()


if __name__ == "__main__":
    sys.exit(main())
