#!/usr/bin/python3
"""Serves the page's folder to this machine alone, with its precompressed
files: a file's .br or .gz (scripts/web.sh writes them beside it) goes to a
browser that takes that encoding, as the file itself with Content-Encoding.

    scripts/serve.py [FOLDER [PORT]]     (build-web, 8000: http://127.0.0.1:8000/)
"""
import functools
import http.server
import os
import re
import sys

TYPES = {".wasm": "application/wasm", ".webmanifest": "application/manifest+json", ".js": "text/javascript"}


class Page(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **TYPES}

    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path) and self.path.split("?")[0].endswith("/"):
            path = os.path.join(path, "index.html")
        # The encodings the browser takes ("gzip, br", and not those of q=0).
        takes = [e.split(";")[0].strip() for e in self.headers.get("Accept-Encoding", "").split(",")
                 if not re.search(r";\s*q=0(\.0*)?\s*$", e)]
        if os.path.isfile(path):
            for encoding, suffix in (("br", ".br"), ("gzip", ".gz")):
                if encoding in takes and os.path.isfile(path + suffix):
                    return self.send_encoded(path, path + suffix, encoding)
        return super().send_head()

    def send_encoded(self, path, packed, encoding):
        f = open(packed, "rb")
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Encoding", encoding)
        self.send_header("Content-Length", str(os.fstat(f.fileno()).st_size))
        self.send_header("Vary", "Accept-Encoding")
        self.end_headers()
        return f


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "build-web"
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 8000
    if not os.path.isfile(os.path.join(folder, "index.html")):
        sys.exit("serve.py: no page in %s (scripts/web.sh builds it)" % folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Page, directory=folder))
    print("serving %s on http://127.0.0.1:%d/ (Ctrl+C stops)" % (folder, server.server_address[1]))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
