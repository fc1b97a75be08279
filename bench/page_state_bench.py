#!/usr/bin/python3
"""Save states on the page's machine in headless Chromium: the mean save and
load of a whole machine in the middle of a game of two robots, and a state's
size (bench/page_state_bench.cpp, which scripts/web.sh builds beside the
page), as bench/save_state_bench measures them natively.

    bench/page_state_bench.py [BUILD_FOLDER]   (build-web-obj/page/tests/page)

Not a test: it prints figures.  Serves the bench from 127.0.0.1 only.
"""
import functools
import http.server
import os
import shutil
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

built = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-web-obj/page/tests/page")
RUNS = 5

PAGE = """<!doctype html><html><body><script>
window.said = [];
var Module = { print: (t) => said.push(t), printErr: (t) => said.push(t) };
</script><script src="page_state_bench.js"></script></body></html>
"""


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


work = tempfile.mkdtemp(prefix="pelixorn-page-state-bench-")
try:
    for name in ("page_state_bench.js", "page_state_bench.wasm"):
        shutil.copy(os.path.join(built, name), work)
    with open(os.path.join(work, "index.html"), "w") as f:
        f.write(PAGE)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=work))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for a in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--user-data-dir=" + os.path.join(work, "profile")]:
        options.add_argument(a)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    browser = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    try:
        for _ in range(RUNS):
            browser.get("http://127.0.0.1:%d/index.html" % server.server_address[1])
            deadline = time.time() + 120
            line = None
            while time.time() < deadline and not line:
                line = browser.execute_script(
                    "return said.find((t) => t.startsWith('page_state_bench:')) || null;")
                time.sleep(0.1)
            print(line or "page_state_bench: no figures in 120 s: %s" % browser.execute_script("return said;"))
    finally:
        browser.quit()
        server.shutdown()
finally:
    shutil.rmtree(work, ignore_errors=True)
