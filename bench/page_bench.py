#!/usr/bin/python3
"""The browser page's costs, beside the native window's.

    bench/page_bench.py [PELIXORN_BINARY [PAGE_FOLDER]]   (build-test/pelixorn, build-web)

- the page's size: pelixorn.wasm and pelixorn.js, gzipped (-9);
- the title on the canvas: when the first picture came after the page's
  navigation began (the median of several loads);
- the title on a slow mobile link (the DevTools protocol's
  Network.emulateNetworkConditions: 150 ms and 1.6 Mbit/s, 400 ms and
  400 kbit/s), served compressed by scripts/serve.py or plain, at a first
  visit and at the next (the page from its service worker);
- CPU over 10 s of a page standing still: about:blank, a plain canvas page
  (a 320 x 200 picture drawn once, scaled by its style), the page's title,
  the page paused in a game (its sound started, then suspended);
- CPU over 10 s of a robot against a robot, at 70 Hz by machine time:
  headless Chromium's processes together, its renderer alone, and the
  page's own work in its animation frames; beside them the floor, the
  plainest page that shows a moving ball on a 320 x 200 canvas the same way
  (the picture put on the canvas every frame, scaled by its style); then the
  native window under Xvfb, the same game, for the same time.  CPU is utime + stime of
  /proc/PID/stat over the time, as a share of one core.
Not a test: it prints figures.  Serves the page from 127.0.0.1 only.
"""
import functools
import gzip
import importlib.util
import http.server
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-test/pelixorn")
page = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build-web")
play_s = float(os.environ.get("PELIXORN_BENCH_PLAY_S", "10"))
tck = os.sysconf("SC_CLK_TCK")

for name in ("pelixorn.wasm", "pelixorn.js"):
    with open(os.path.join(page, name), "rb") as f:
        data = f.read()
    print("size: %s %.1f KB, gzipped %.1f KB" % (name, len(data) / 1024, len(gzip.compress(data, 9)) / 1024))


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def descendants(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,args="], capture_output=True, text=True).stdout
    kids = {}
    args = {}
    for line in out.splitlines():
        p, pp, a = line.split(None, 2) if len(line.split(None, 2)) == 3 else (*line.split(), "")
        kids.setdefault(int(pp), []).append(int(p))
        args[int(p)] = a
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for k in kids.get(p, []):
            found.append(k)
            todo.append(k)
    return found, args


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


_spec = importlib.util.spec_from_file_location(
    "serve", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "serve.py"))
serve = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(serve)


class QuietPacked(serve.Page):
    def log_message(self, *args):
        pass


STILL = """<!doctype html><html><body style="margin:0;background:#000">
<canvas id="c" width="320" height="200" style="width:912px;height:684px;image-rendering:pixelated"></canvas>
<script>
const c = document.getElementById('c').getContext('2d', { alpha: false });
const d = c.createImageData(320, 200);
new Uint32Array(d.data.buffer).fill(0xffaa0000);
c.putImageData(d, 0, 0);
</script></body></html>
"""


FLOOR = """<!doctype html><html><body style="margin:0;background:#000">
<canvas id="c" width="320" height="200" style="width:912px;height:684px;image-rendering:pixelated"></canvas>
<script>
const c = document.getElementById('c').getContext('2d', { alpha: false });
const d = c.createImageData(320, 200);
const px = new Uint32Array(d.data.buffer);
let x = 10, y = 10, dx = 2, dy = 1;
function frame() {
  requestAnimationFrame(frame);
  px.fill(0xff000000);
  x += dx; y += dy;
  if (x < 0 || x > 316) dx = -dx;
  if (y < 0 || y > 196) dy = -dy;
  for (let j = 0; j < 4; ++j) for (let i = 0; i < 4; ++i) px[(y + j) * 320 + x + i] = 0xffffffff;
  c.putImageData(d, 0, 0);
}
requestAnimationFrame(frame);
</script></body></html>
"""

work = tempfile.mkdtemp(prefix="pelixorn-page-bench-")
for name, text in (("floor", FLOOR), ("still", STILL)):
    os.makedirs(os.path.join(work, name))
    with open(os.path.join(work, name, "index.html"), "w") as f:
        f.write(text)
servers = []
for folder, handler in ((page, Quiet), (os.path.join(work, "floor"), Quiet), (os.path.join(work, "still"), Quiet),
                        (page, QuietPacked)):
    servers.append(http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(handler, directory=folder)))
    threading.Thread(target=servers[-1].serve_forever, daemon=True).start()
url, floor_url, still_url, packed_url = ("http://127.0.0.1:%d/index.html" % s.server_address[1] for s in servers)
options = webdriver.ChromeOptions()
options.binary_location = shutil.which("chromium")
for a in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
          "--disable-component-update", "--disable-sync", "--window-size=1000,800",
          "--user-data-dir=" + os.path.join(work, "profile")]:
    options.add_argument(a)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
service = Service(shutil.which("chromedriver"))
browser = webdriver.Chrome(service=service, options=options)
try:
    firsts = []
    for _ in range(7):
        browser.get(url + "?sticks=robot")
        while not browser.execute_script("return typeof pelixornPage !== 'undefined' && pelixornPage.shown.firstPictureMs >= 0"):
            time.sleep(0.02)
        firsts.append(browser.execute_script("return pelixornPage.shown.firstPictureMs"))
    print("the title on the canvas after the page's navigation began: median %.0f ms (%.0f-%.0f)"
          % (statistics.median(firsts), min(firsts), max(firsts)))

    def title_ms(where):
        browser.get(where)
        while not browser.execute_script("return typeof pelixornPage !== 'undefined' && pelixornPage.shown.firstPictureMs >= 0"):
            time.sleep(0.02)
        return browser.execute_script("return pelixornPage.shown.firstPictureMs")

    # On a slow link: a first visit (nothing kept of the site), then the next.
    browser.execute_cdp_cmd("Network.enable", {})
    for latency, kbit in ((150, 1600), (400, 400)):
        browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": False, "latency": latency, "downloadThroughput": kbit * 1000 / 8,
            "uploadThroughput": kbit * 1000 / 8})
        for label, where in (("compressed", packed_url), ("plain", url)):
            origin = where.rsplit("/", 1)[0]
            browser.execute_cdp_cmd("Storage.clearDataForOrigin", {"origin": origin, "storageTypes": "all"})
            browser.execute_cdp_cmd("Network.clearBrowserCache", {})
            first_ms = title_ms(where + "?sticks=robot")
            browser.execute_script("return navigator.serviceWorker.ready")
            time.sleep(latency * 8 / 1000 + 600 * 8 / kbit)  # the worker keeps the files meanwhile
            again_ms = title_ms(where + "?sticks=robot")
            print("the title on a link of %d ms and %d kbit/s, %s: %.0f ms at a first visit, %.0f ms at the next"
                  % (latency, kbit, label, first_ms, again_ms))
    browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
        "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
    browser.execute_cdp_cmd("Network.disable", {})
    browser.execute_script("pelixornPage.api.keyDown('Enter', 'Enter', 0)")
    time.sleep(0.5)
    browser.execute_script("pelixornPage.api.keyDown(' ', 'Space', 0)")
    time.sleep(1)

    def measure():
        procs, args = descendants(service.process.pid)
        renderer = [p for p in procs if "--type=renderer" in args.get(p, "")]
        before = {p: cpu_ticks(p) for p in procs}
        t0 = time.time()
        time.sleep(play_s)
        wall = time.time() - t0
        after = {p: cpu_ticks(p) for p in procs if os.path.exists("/proc/%d" % p)}
        total = sum(after[p] - before[p] for p in after) / tck / wall * 100
        rend = sum(after[p] - before[p] for p in renderer if p in after) / tck / wall * 100
        kinds = {}
        for p in after:
            m = re.search(r"--type=(\S+)", args.get(p, ""))
            kind = m.group(1) if m else ("chromedriver" if "chromedriver" in args.get(p, "") else "browser")
            if kind == "utility":
                m = re.search(r"--utility-sub-type=(\S+)", args.get(p, ""))
                kind = m.group(1).split(".")[-1] if m else kind
            kinds[kind] = kinds.get(kind, 0) + (after[p] - before[p]) / tck / wall * 100
        if os.environ.get("PELIXORN_BENCH_PROCESSES"):
            print("  " + ", ".join("%s %.1f %%" % k for k in sorted(kinds.items())))
        return wall, total, rend

    # Standing still.
    for label, where in (("about:blank", "about:blank"), ("a plain canvas page", still_url),
                         ("the page's title", url + "?sticks=robot")):
        browser.get(where)
        time.sleep(1)
        print("still, %s: Chromium %.1f %% of a core, its renderer %.1f %%" % ((label,) + measure()[1:]))
    browser.execute_script("pelixornPage.api.keyDown('Enter', 'Enter', 0)")
    time.sleep(0.5)
    browser.execute_script("pelixornPage.api.keyDown(' ', 'Space', 0)")
    time.sleep(1)
    browser.find_element("id", "sound").click()  # the sound started by a click
    time.sleep(1)
    browser.find_element("id", "pause").click()
    time.sleep(1)
    print("still, the page paused in a game: Chromium %.1f %% of a core, its renderer %.1f %%" % measure()[1:])
    browser.find_element("id", "pause").click()

    busy0 = browser.execute_script("return pelixornPage.shown.busyMs")
    m0 = browser.execute_script("return pelixornPage.api.machineUs()")
    wall, total, rend = measure()
    busy = browser.execute_script("return pelixornPage.shown.busyMs") - busy0
    machine = (browser.execute_script("return pelixornPage.api.machineUs()") - m0) / 1e6
    print("the page, %.0f s of robots' play (%.2f s of machine time): Chromium %.1f %% of a core, its renderer "
          "%.1f %%, the page's own frames %.2f %% (%.1f ms a second)" % (wall, machine, total, rend, busy / wall / 10,
                                                                       busy / wall))
    browser.get(floor_url)
    time.sleep(1)
    wall, total, rend = measure()
    print("the floor page, the same time: Chromium %.1f %% of a core, its renderer %.1f %%" % (total, rend))
finally:
    browser.quit()
    for s in servers:
        s.shutdown()

# The native window, the same game, under an Xvfb of its own.
xvfb = shutil.which("Xvfb")
if xvfb:
    display = ":%d" % (90 + os.getpid() % 100)
    x = subprocess.Popen([xvfb, display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                         stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy", XDG_STATE_HOME=work, XDG_CONFIG_HOME=work)
    os.makedirs(os.path.join(work, "pelixorn"), exist_ok=True)
    open(os.path.join(work, "pelixorn", "help-seen"), "w").close()
    game = subprocess.Popen([binary, "--sticks", "robot"], env=env, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(game.pid), "key", "Return"],
                   env=env, capture_output=True, timeout=10)
    time.sleep(0.5)
    subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(game.pid), "key", "space"], env=env,
                   capture_output=True, timeout=10)
    time.sleep(1)
    c0, t0 = cpu_ticks(game.pid), time.time()
    time.sleep(play_s)
    c1, wall = cpu_ticks(game.pid), time.time() - t0
    print("the native window, 960 x 720, the same play: %.1f %% of a core" % ((c1 - c0) / tck / wall * 100))
    game.terminate()
    game.wait(10)
    x.terminate()
shutil.rmtree(work, ignore_errors=True)
