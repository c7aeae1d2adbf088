#!/usr/bin/env python3
"""Serves the web page's site on 127.0.0.1: python3 web/serve.py SITE_DIR [PORT].

Only regular files inside SITE_DIR are sent (a path that leads out of it, by .. or a link, is not
found; a directory is its index.html or nothing). Where the request's Accept-Encoding allows, a
file's Brotli or gzip copy beside it (FILE.br, FILE.gz, which the build writes) is sent instead,
with Content-Encoding saying so. Port 0 takes a free one; the line "serving on port N" says which.
"""
import email.utils
import http.server
import mimetypes
import os
import posixpath
import sys
import urllib.parse

TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm',
    '.webmanifest': 'application/manifest+json',
    '.svg': 'image/svg+xml',
    '.json': 'application/json',
    '.png': 'image/png',
    '.raw': 'application/octet-stream',
}
# Each copy beside a file: its suffix and the Content-Encoding it is sent with, the best first.
ENCODINGS = (('.br', 'br'), ('.gz', 'gzip'))


def accepted(header):
    """The content codings an Accept-Encoding header allows (q above 0)."""
    allowed = set()
    for part in header.split(','):
        name, _, params = part.strip().partition(';')
        name = name.strip().lower()
        quality = 1.0
        for param in params.split(';'):
            key, _, value = param.strip().partition('=')
            if key.strip().lower() == 'q':
                try:
                    quality = float(value)
                except ValueError:
                    quality = 0.0
        if name and quality > 0:
            allowed.add(name)
    if '*' in allowed:
        allowed.update(encoding for _, encoding in ENCODINGS)
    return allowed


class SiteHandler(http.server.BaseHTTPRequestHandler):
    root = ''  # the site directory, resolved
    server_version = 'rotozoom'

    def site_file(self):
        """The regular file inside the site that the request's path names, or None."""
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path, errors='strict')
        if '\0' in path or not path.startswith('/'):
            return None
        path = posixpath.normpath(path)
        if path.startswith('//'):
            path = path[1:]
        parts = [part for part in path.split('/') if part]
        if any(part in ('.', '..') for part in parts):
            return None
        target = os.path.realpath(os.path.join(self.root, *parts))
        if os.path.commonpath([self.root, target]) != self.root:
            return None
        if os.path.isdir(target):
            target = os.path.join(target, 'index.html')
        return target if os.path.isfile(target) else None

    def send_site_file(self, with_body):
        try:
            file = self.site_file()
        except UnicodeDecodeError:
            file = None
        if file is None:
            self.send_error(404, 'Not found')
            return
        send, encoding = file, None
        allowed = accepted(self.headers.get('Accept-Encoding', ''))
        for suffix, name in ENCODINGS:
            if name in allowed and os.path.isfile(file + suffix):
                send, encoding = file + suffix, name
                break
        try:
            source = open(send, 'rb')
        except OSError:
            self.send_error(404, 'Not found')
            return
        with source:
            status = os.fstat(source.fileno())
            modified = email.utils.formatdate(os.stat(file).st_mtime, usegmt=True)
            since = self.headers.get('If-Modified-Since')
            if since:
                try:
                    if email.utils.parsedate_to_datetime(since).timestamp() >= int(os.stat(file).st_mtime):
                        self.send_response(304)
                        self.send_header('Last-Modified', modified)
                        self.send_header('Vary', 'Accept-Encoding')
                        self.end_headers()
                        return
                except (TypeError, ValueError):
                    pass
            extension = os.path.splitext(file)[1].lower()
            self.send_response(200)
            self.send_header('Content-Type', TYPES.get(extension) or mimetypes.guess_type(file)[0]
                             or 'application/octet-stream')
            self.send_header('Content-Length', str(status.st_size))
            self.send_header('Last-Modified', modified)
            self.send_header('Vary', 'Accept-Encoding')
            if encoding:
                self.send_header('Content-Encoding', encoding)
            self.end_headers()
            if with_body:
                while chunk := source.read(1 << 16):
                    self.wfile.write(chunk)

    def do_GET(self):
        self.send_site_file(True)

    def do_HEAD(self):
        self.send_site_file(False)

    def log_message(self, format, *args):
        pass


def main():
    if len(sys.argv) not in (2, 3):
        print('usage: serve.py SITE_DIR [PORT]', file=sys.stderr)
        return 2
    root = os.path.realpath(sys.argv[1])
    if not os.path.isdir(root):
        print(f'serve.py: {sys.argv[1]} is not a directory', file=sys.stderr)
        return 2
    port = int(sys.argv[2]) if len(sys.argv) == 3 else 8000
    SiteHandler.root = root
    server = http.server.ThreadingHTTPServer(('127.0.0.1', port), SiteHandler)
    print(f'serving on port {server.server_address[1]}', flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
