#!/usr/bin/python3
"""The browser page in a real browser: headless Chromium, driven by Selenium.

    web_chromium.py PELIXORN_BINARY PAGE_FOLDER

The page (scripts/web.sh builds it) is served from 127.0.0.1 by a server of
the test's own.  Its canvas must show the headless machine's title picture
pixel for pixel, at the 320 x 200 of the machine and at the screen's scale;
keys start a game; the recording saved from the page replays on the native
headless machine to the same trace as the page played, and loaded into the
page it plays that game again, as a long recording does; what the native
program refuses the page refuses in its words; a stick held is let go when
the page loses the keyboard; the sound comes back to its lead after a stall.
Served by scripts/serve.py, the page comes compressed.  On a phone (mobile
emulation at 390 x 844, touch only, the DevTools protocol's touch events) a
game is started, played with both sticks on the screen and a key at once,
ended, and its questions answered.  Its games and settings are kept across
a reload, and are watched, downloaded and deleted; after one visit it starts
with its server stopped, and a new build is taken at the next start.
Exits 77 (skipped) where Chromium, its driver, Selenium or the page are
missing.
"""

import base64
import functools
import gzip
import http.server
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIP)


binary, page = os.path.abspath(sys.argv[1]), sys.argv[2]
if not os.path.exists(os.path.join(page, "pelixorn.wasm")):
    skip("no page built in " + page + " (scripts/web.sh builds it)")
chromium = shutil.which("chromium") or shutil.which("chromium-browser")
driver_path = shutil.which("chromedriver")
if not chromium or not driver_path:
    skip("no chromium and chromedriver (Debian's chromium, chromium-driver)")
try:
    from PIL import Image
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError as e:
    skip("no " + e.name + " (Debian's python3-selenium, python3-pil)")

failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import serve  # noqa: E402  (the README's server)


class Quiet(serve.Page):
    policy = None

    def log_message(self, *args):
        pass

    def end_headers(self):
        if self.policy:
            self.send_header("Content-Security-Policy", self.policy)
        super().end_headers()


def serving(folder, port=0, policy=None):
    """A server of the page's folder on 127.0.0.1, as scripts/serve.py
    serves it: a site of its own (a port of its own, and so the page's
    storage and service worker its own)."""
    handler = type("Served", (Quiet,), {"policy": policy})
    s = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(handler, directory=folder))
    threading.Thread(target=s.serve_forever, daemon=True).start()
    return s, "http://127.0.0.1:%d/index.html" % s.server_address[1]


def stop_serving(s):
    s.shutdown()
    s.server_close()


server, url = serving(page)

work = tempfile.mkdtemp(prefix="pelixorn-web-")
options = webdriver.ChromeOptions()
options.binary_location = chromium
# No network of its own (this machine has none to give), a profile of its own.
for a in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
          "--disable-component-update", "--disable-sync", "--window-size=1000,900",
          "--user-data-dir=" + os.path.join(work, "profile")]:
    options.add_argument(a)
if hasattr(os, "geteuid") and os.geteuid() == 0:
    options.add_argument("--no-sandbox")  # Chromium will not start as root with it
options.add_experimental_option("prefs", {"download.default_directory": work})
browser = webdriver.Chrome(service=Service(driver_path), options=options)
browser.set_script_timeout(30)
# What the page asks of the browser each frame, counted: the animation
# frames it asks for, the pictures it hands the canvas, its looks at the
# gamepads and its ears for them (either sets the browser polling them).
browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
window.asks = { frames: 0, pictures: 0, pads: 0, padEars: 0 };
const pads = navigator.getGamepads.bind(navigator);
navigator.getGamepads = () => { ++asks.pads; return pads(); };
const add = window.addEventListener.bind(window), remove = window.removeEventListener.bind(window);
window.addEventListener = (t, ...a) => { if (t === 'gamepadconnected') ++asks.padEars; return add(t, ...a); };
window.removeEventListener = (t, ...a) => { if (t === 'gamepadconnected') --asks.padEars; return remove(t, ...a); };
const raf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (f) => { ++asks.frames; return raf(f); };
const put = CanvasRenderingContext2D.prototype.putImageData;
CanvasRenderingContext2D.prototype.putImageData = function (...a) { ++asks.pictures; return put.apply(this, a); };
"""})


def js(script, *args):
    return browser.execute_script(script, *args)


def wait_for(script, what, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = js(script)
        if value:
            return value
        time.sleep(0.05)
    check(False, what)
    raise SystemExit(1)


def machine_us():
    return js("return pelixornPage.api.machineUs();")


def wait_machine(us):
    wait_for("return pelixornPage.api.machineUs() >= %d;" % us, "the machine reaches %.1f s" % (us / 1e6))


# The picture on the canvas, 320 x 200 RGB.
PICTURE = """
const c = pelixornPage.picture;
const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
let s = '';
for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
return [c.width, c.height, btoa(s)];
"""


def canvas(which):
    w, h, data = js(PICTURE, which)
    return Image.frombytes("RGB", (w, h), base64.b64decode(data))


def headless_picture(at_s):
    script = os.path.join(work, "title.script")
    shot = os.path.join(work, "title.png")
    with open(script, "w") as f:
        f.write("at %gs shot %s\nat %gs end\n" % (at_s, shot, at_s + 0.1))
    subprocess.run([binary, "--headless", "--script", script], check=True, capture_output=True, timeout=60)
    return Image.open(shot).convert("RGB")


def native_run(rec, *more):
    """The native headless machine run on a script in the test's folder, by
    its name there: its status, and what it said (without "pelixorn: ")."""
    done = subprocess.run([binary, "--headless", "--script", os.path.basename(rec), *more], capture_output=True,
                          timeout=120, cwd=os.path.dirname(rec))
    said = done.stderr.decode(errors="replace").strip().split("\n")[-1]
    return done.returncode, said.removeprefix("pelixorn: ")


def watch(rec):
    browser.find_element(By.ID, "load-file").send_keys(rec)


def status_line():
    return js("return document.getElementById('status').textContent;")


def replays_the_same(label, must_have):
    """Saved from the page, the game replays natively to the page's trace;
    loaded into the page, it plays that game again."""
    js("pelixornPage.api.pause(1);")
    recording = js("return pelixornPage.recording();")
    page_trace = js("return pelixornPage.trace();")
    rec = os.path.join(work, label + ".rec")
    with open(rec, "w") as f:
        f.write(recording)
    check(all(re.search(m, recording, re.M) for m in must_have), label + ": the recording has " + ", ".join(must_have))
    native = os.path.join(work, label + ".trace")
    done = subprocess.run([binary, "--headless", "--script", rec, "--trace", native], capture_output=True,
                          timeout=120)
    check(done.returncode == 0, label + ": the native replay ends well (%d: %s)" % (done.returncode, done.stderr[-300:]))
    native_trace = open(native).read() if os.path.exists(native) else ""
    check(len(page_trace) > 1000 and native_trace == page_trace,
          label + ": the native replay's trace is the page's (%d and %d bytes)" % (len(native_trace), len(page_trace)))
    watch(rec)
    wait_for("return pelixornPage.api.replaying() && pelixornPage.api.ended();",
             label + ": the recording plays to its end on the page", 60)
    check(js("return pelixornPage.trace();") == page_trace, label + ": watched on the page, it is the same game")
    return recording


def sticks_a_y(recording):
    return re.findall(r"^at \d+us stick A y (\S+)$", recording, re.M)


def asks_over(seconds):
    """The animation frames and pictures the page asks for over a while,
    and how far the machine went."""
    a, m = js("return asks;"), machine_us()
    time.sleep(seconds)
    b = js("return asks;")
    return b["frames"] - a["frames"], b["pictures"] - a["pictures"], machine_us() - m


def key_event(kind, key, code):
    js("window.dispatchEvent(new KeyboardEvent(arguments[0], { key: arguments[1], code: arguments[2] }));",
       kind, key, code)


try:
    # The folder served holds the page and nothing else (no build tree).
    # Each file beside its gzipped .gz (and .br where brotli is installed).
    files = ["icon-192.png", "icon-512.png", "index.html", "manifest.webmanifest", "page.css", "page.js",
             "pelixorn.js", "pelixorn.wasm", "sw.js"]
    packs = [".gz", ".br"] if shutil.which("brotli") else [".gz"]
    served = sorted(os.listdir(page))
    check(served == sorted(files + [f + p for f in files for p in packs]),
          "the page's folder holds the page alone, compressed beside it: %s" % served)
    check(all(gzip.open(os.path.join(page, f + ".gz")).read() == open(os.path.join(page, f), "rb").read()
              for f in files), "each .gz is its file")
    t0 = time.time()
    browser.get(url + "?trace")
    wait_for("return typeof pelixornPage !== 'undefined' && pelixornPage.shown.firstPictureMs >= 0;",
             "the page shows a picture")
    first = js("return pelixornPage.shown.firstPictureMs;")
    print("figure: the title on the canvas %.0f ms after the page's navigation began" % first)
    # Served as the README serves it, the page comes compressed.
    sizes = js("const e = performance.getEntriesByType('resource').find((r) => r.name.endsWith('pelixorn.wasm'));"
               "return e && [e.encodedBodySize, e.decodedBodySize];")
    check(sizes and 0 < sizes[0] < sizes[1] * 0.6, "the game's .wasm comes compressed (%s bytes for %s)"
          % tuple(sizes or ["no", "?"]))

    # The title, as the headless machine shows it.
    wait_machine(2_000_000)
    title = canvas("picture")
    want = headless_picture(2.0)
    check(title.tobytes() == want.tobytes(), "the title on the page is the headless machine's, pixel for pixel")
    # As the page shows it, at its scale: every machine pixel's middle
    # shows its colour.
    element = browser.find_element(By.ID, "screen")
    shown = Image.open(io.BytesIO(element.screenshot_as_png)).convert("RGB")
    sw, sh = shown.size
    check(abs(sw * 3 - sh * 4) <= 4 and sw >= 640, "the screen is 4:3 and scaled up (%d x %d)" % (sw, sh))
    bad = 0
    for y in range(200):
        for x in range(320):
            px = shown.getpixel((int((x + 0.5) * sw / 320), int((y + 0.5) * sh / 200)))
            bad += px != want.getpixel((x, y))
    # Sharp: nothing between two colours, only the machine's own.
    colours = set(want.getdata())
    blended = sum(1 for px in shown.getdata() if px not in colours)
    check(blended == 0, "the scaled screen has only the picture's colours (%d pixels blended)" % blended)
    check(bad == 0, "the screen shows the title scaled, each pixel sharp (%d pixels off)" % bad)
    # A still title costs the browser nothing each frame: no picture handed
    # to the canvas, hardly an animation frame asked for (the program's clock
    # goes on as it waits for its key).
    still = asks_over(1.0)
    check(still[0] <= 5 and still[1] == 0 and still[2] >= 500_000,
          "a still title asks for no frames nor pictures (%d frames, %d pictures, %d us of machine time in 1 s)"
          % still)
    check(js("return [asks.pads, asks.padEars];") == [0, 0],
          "a still title neither reads nor listens for gamepads (%s)" % js("return [asks.pads, asks.padEars];"))

    # Keys start a game: Enter leaves the title for the field, Space serves.
    body = browser.find_element(By.TAG_NAME, "body")
    ActionChains(browser).send_keys(Keys.ENTER).perform()
    wait_machine(machine_us() + 500_000)
    field = canvas("picture")
    check(field.tobytes() != title.tobytes(), "Enter leaves the title")
    ActionChains(browser).send_keys(" ").perform()
    wait_machine(machine_us() + 300_000)
    ActionChains(browser).key_down("w").perform()
    wait_machine(machine_us() + 700_000)
    ActionChains(browser).key_up("w").key_down(Keys.ARROW_DOWN).perform()
    wait_machine(machine_us() + 500_000)
    ActionChains(browser).key_up(Keys.ARROW_DOWN).perform()
    # A gamepad, as the Gamepad API gives one: into socket A, its stick
    # pushed down.
    js("navigator.getGamepads = () => [{ connected: true, axes: [0, 1], buttons: [] }];"
       "window.dispatchEvent(new Event('gamepadconnected'));")
    wait_machine(machine_us() + 500_000)
    js("navigator.getGamepads = () => [];")
    wait_machine(machine_us() + 300_000)
    check(js("return pelixornPage.shown.soundSamples;") > 48000,
          "the sound, started by the first key, is queued on the page's audio clock")
    # The main thread stalls for 200 ms: within a second the sound is back at
    # its lead of 50 ms (its least over half a second, frames late under load
    # only shorten it).
    js("const t = performance.now(); while (performance.now() - t < 200);")
    wait_machine(machine_us() + 1_000_000)
    leads = []
    for _ in range(10):
        leads.append(js("return pelixornPage.shown.soundLeadMs;"))
        time.sleep(0.05)
    check(min(leads) < 50 + 25, "after a stall the sound is back at its lead (%.0f ms at least)" % min(leads))
    a = canvas("picture")
    wait_machine(machine_us() + 200_000)
    b = canvas("picture")
    check(a.tobytes() != b.tobytes() and b.tobytes() != field.tobytes(), "the game is in play: the ball moves")
    playing = asks_over(0.5)
    check(playing[0] >= 5 and playing[1] >= 5, "in play the page draws each frame (%d frames, %d pictures in 0.5 s)"
          % playing[:2])
    check(js("return asks.padEars;") == 1, "in play the page listens for gamepads (%d)" % js("return asks.padEars;"))
    # Paused, the page asks for nothing until a key or a click.
    browser.find_element(By.ID, "pause").click()
    time.sleep(0.1)
    paused = asks_over(0.5)
    check(paused == (0, 0, 0) and js("return pelixornPage.api.paused();") == 1, "paused, the page asks for no frames (%d frames, %d pictures, %d us)" % paused)
    browser.find_element(By.ID, "pause").click()
    check(js("return pelixornPage.api.paused();") == 0 and asks_over(0.3)[0] >= 3, "the Pause button goes on")

    # The Save button gives the game so far as a file.
    js("pelixornPage.api.pause(1);")
    recording = js("return pelixornPage.recording();")
    browser.find_element(By.ID, "save").click()
    saved = None
    deadline = time.time() + 10
    while time.time() < deadline and not saved:
        names = [n for n in os.listdir(work) if n.startswith("pelixorn-") and n.endswith(".rec")]
        saved = os.path.join(work, names[0]) if names else None
        time.sleep(0.1)
    check(saved is not None, "the Save button downloads a recording")
    if saved:
        with open(saved) as f:
            check(f.read() == recording, "the downloaded recording is the game's")
    replays_the_same("keys", ["key code 13$", "key code 32$", "stick A y 0ohm$", "stick B y 100000ohm$",
                              "stick A y 100000ohm$"])

    # A recording larger than the wasm stack (a 14-minute game is 69 KB) plays
    # as natively: the same trace.
    long_rec = os.path.join(work, "long.rec")
    with open(long_rec, "w") as f:
        f.write("at 1s key Enter\nat 2s key Space\n")
        for t in range(2_100_000, 8_000_000, 1500):
            f.write("at %dus stick %s y %dohm\n" % (t, "AB"[t // 1500 % 2], (t // 1500 * 7919) % 100000))
        f.write("at 9s end\n")
    check(os.path.getsize(long_rec) > 100_000, "the long recording is over 64 KB")
    _, native = native_run(long_rec, "--trace", "long.trace")
    watch(long_rec)
    wait_for("return pelixornPage.api.replaying() && pelixornPage.api.ended();",
             "a recording over 64 KB plays to its end on the page", 60)
    check(js("return pelixornPage.trace();") == open(os.path.join(work, "long.trace")).read(),
          "watched on the page, the long recording is the native program's game")

    # What the native program refuses the page refuses, in its words: a NUL
    # byte, a file of UTF-16, bytes that are no UTF-8, one over 1 MB (which
    # the page does not read).
    refused = {
        "nul.rec": b"at 1s key Enter\0at 2s key Space\nat 3s end\n",
        "utf16.rec": "at 1s key Enter\nat 2s end\n".encode("utf-16"),
        "latin1.rec": b"at 1s key \xe9\nat 2s end\n",
        "huge.rec": b"# a comment to fill the file\n" * 40000 + b"at 1s end\n",
    }
    for name, data in refused.items():
        rec = os.path.join(work, name)
        with open(rec, "wb") as f:
            f.write(data)
        code, native = native_run(rec)
        js("document.getElementById('status').textContent = '';")
        watch(rec)
        wait_for("return document.getElementById('status').textContent.startsWith('not watched');",
                 name + ": refused")
        check(code == 2 and status_line() == "not watched: " + native and not js("return pelixornPage.api.replaying();"),
              name + ": refused as natively (%s): %s" % (native, status_line()))
    # An empty file is a recording that has run out at once, as in the
    # window; no game of one's own.
    empty = os.path.join(work, "empty.rec")
    open(empty, "w").close()
    watch(empty)
    wait_for("return pelixornPage.api.ended();", "an empty recording ends")
    check(js("return pelixornPage.api.replaying() && pelixornPage.api.status() === 3;")
          and status_line().startswith("the recording has run out: the program waits for a key at "),
          "an empty file is watched, and has run out: " + status_line())

    # A file that is no recording is said so; a game of one's own goes on.
    bad = os.path.join(work, "bad.rec")
    with open(bad, "w") as f:
        f.write("at 1s key Enter\nat 2s fly away\n")
    browser.find_element(By.ID, "load-file").send_keys(bad)
    said = wait_for("return document.getElementById('status').textContent.startsWith('not watched');",
                    "a bad recording is refused")
    said = js("return document.getElementById('status').textContent;")
    check("line 2" in said or ":2:" in said, "the refusal names the line: " + said)
    wait_machine(500_000)
    check(not js("return pelixornPage.api.replaying();"), "a game of one's own runs after a bad recording")

    # A setting the page does not take is said on it, and nothing starts; a
    # value is one line.
    for query, reason in [("robot-level=9", "robot's level"), ("volume=50%0Asolo", "one line of text"),
                          ("nonsense", "the page takes")]:
        browser.get(url + "?" + query)
        card = wait_for("const c = document.getElementById('card'); return !c.hidden && c.textContent;",
                        "the page says what is wrong with its address")
        check(reason in card and js("return pelixornPage.api.machineUs();") == 0,
              "?%s is refused with the reason: %s" % (query, card.replace("\n", " | ")))
    # Every setting it takes is on its help, and in the README.
    takes = re.search(r"the page takes (.*)\)", card).group(1)
    names = re.findall(r"([a-z-]+)(?:=[^ ,]+)?(?:,| and|$)", takes)
    helped = js("return document.getElementById('keys').textContent;")
    readme = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")).read()
    check(len(names) >= 5 and all("?" + n in helped for n in names) and all("`?" + n in readme for n in names),
          "every setting (%s) is on the page's help and in the README" % ", ".join(names))

    # Alone against the robot: its stick's every position, to the last bit.
    browser.get(url + "?solo&trace&robot-level=4")
    wait_for("return typeof pelixornPage !== 'undefined' && pelixornPage.shown.firstPictureMs >= 0;",
             "the page shows a picture again")
    ActionChains(browser).send_keys(Keys.ENTER).perform()
    wait_machine(machine_us() + 500_000)
    ActionChains(browser).send_keys(" ").perform()
    wait_machine(machine_us() + 3_000_000)
    # A stick key held when the page loses the keyboard (its window left, its
    # tab hidden) is let go: no key-up would come.
    hidden = "Object.defineProperty(document, 'hidden', { value: arguments[0], configurable: true });" \
             "document.dispatchEvent(new Event('visibilitychange'));"
    for key, code, pushed, lose, back in [
            ("w", "KeyW", "0ohm", "window.dispatchEvent(new Event('blur'));", ""),
            ("s", "KeyS", "100000ohm", hidden.replace("arguments[0]", "true"), hidden.replace("arguments[0]", "false"))]:
        key_event("keydown", key, code)
        wait_machine(machine_us() + 500_000)
        js(lose)
        wait_machine(machine_us() + 500_000)
        if back:
            js(back)
        ys = sticks_a_y(js("return pelixornPage.recording();"))
        after = ys[len(ys) - 1 - ys[::-1].index(pushed) + 1:] if pushed in ys else []
        check(after and after[0] not in ("0ohm", "100000ohm"),
              "%s held, let go when the page loses the keyboard (stick A y: ... %s)" % (key, ys[-4:]))
    wait_machine(machine_us() + 4_000_000)
    # (a robot's stick stands between the ends: fractions of an ohm)
    replays_the_same("solo", [r"stick B y \d+\.\d+(e-?\d+)?ohm$", "key code 32$"])

    # Tab is the browser's: Shift+Tab from the screen reaches the buttons,
    # the focus shown on them.
    js("document.getElementById('screen').focus();")
    ActionChains(browser).key_down(Keys.SHIFT).send_keys(Keys.TAB).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
    focused = js("const e = document.activeElement; return [e.id, getComputedStyle(e).outlineStyle];")
    check(focused == ["save", "solid"], "Shift+Tab reaches the buttons, the focus shown (%s)" % focused)
    # A phone held sideways: the picture as large as the page's height (or
    # width) lets it, at 4:3.
    for w, h in [(844, 390), (390, 844), (1000, 900)]:
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                {"width": w, "height": h, "deviceScaleFactor": 1, "mobile": False})
        time.sleep(0.3)
        sw, sh = js("const r = document.getElementById('screen').getBoundingClientRect(); return [r.width, r.height];")
        check(abs(sw * 3 - sh * 4) <= 4 and (sh >= 0.9 * h or sw >= 0.9 * w),
              "at %d x %d the picture is 4:3 and fills what binds (%d x %d)" % (w, h, sw, sh))
    browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    # ---- kept in the browser: the games played, and the choices made on
    # the page, across a reload.
    def reload_page(where=None):
        browser.get(where or url)
        wait_for("return typeof pelixornPage !== 'undefined' && pelixornPage.shown.firstPictureMs >= 0;",
                 "the page shows a picture")

    def kept_games():
        return js("return [...document.querySelectorAll('#game-list li')].map((li) => li.textContent);")

    def game_button(n, label):
        js("[...document.querySelectorAll('#game-list li')][arguments[0]].querySelector("
           "'button:nth-of-type(' + arguments[1] + ')').click();", n, ["Watch", "Download", "Delete"].index(label) + 1)

    reload_page()
    before = len(kept_games())
    ActionChains(browser).send_keys(Keys.ENTER).perform()
    wait_machine(machine_us() + 500_000)
    ActionChains(browser).send_keys(" ").perform()
    wait_machine(machine_us() + 1_500_000)
    ActionChains(browser).send_keys("q").perform()
    wait_for("return /\\(y\\/n\\)/.test(pelixornPage.api.screenText()) && pelixornPage.api.waiting();",
             "a key ends the game, and the game asks")
    time.sleep(0.3)
    played = js("return pelixornPage.recording();")
    reload_page()
    games = kept_games()
    check(len(games) == before + 1 and not js("return document.getElementById('games').hidden;"),
          "the game played is kept across a reload and listed (%d, then %d)" % (before, len(games)))
    # The newest first: it downloads as its recording, as far as it was
    # played, and plays on the page.
    for n in os.listdir(work):
        if n.startswith("pelixorn-") and n.endswith(".rec"):
            os.remove(os.path.join(work, n))
    game_button(0, "Download")
    deadline = time.time() + 10
    names = []
    while time.time() < deadline and not names:
        names = [n for n in os.listdir(work) if n.startswith("pelixorn-") and n.endswith(".rec")]
        time.sleep(0.1)
    kept_text = open(os.path.join(work, names[0])).read() if names else ""
    def head(t):
        return t.split("# saved from the page here")[0]
    check(head(kept_text) == head(played) and "key code 113" in kept_text,
          "the kept game downloads as its recording, as far as it was played")
    code, said = native_run(os.path.join(work, names[0])) if names else (-1, "")
    check(code == 0, "the kept game's recording plays natively (%d: %s)" % (code, said))
    game_button(0, "Watch")
    wait_for("return pelixornPage.api.replaying() && pelixornPage.api.ended();", "the kept game is watched to its end", 30)
    game_button(0, "Delete")
    wait_for("return document.querySelectorAll('#game-list li').length === %d;" % before, "a deleted game goes")
    reload_page()
    check(len(kept_games()) == before, "a deleted game stays gone after a reload")

    # Alone against the robot, chosen on the page: kept, and the address's
    # word goes before it.
    opponent = browser.find_element(By.ID, "opponent")
    check(opponent.is_displayed() and js("return pelixornPage.api.touchSockets();") == 3,
          "the choice of an opponent is on the page; two players by default")
    js("const o = document.getElementById('opponent'); o.value = '4'; o.dispatchEvent(new Event('change'));")
    js("const v = document.getElementById('volume'); v.value = '30'; v.dispatchEvent(new Event('input'));")
    check(js("return pelixornPage.api.touchSockets();") == 1, "chosen, the robot plays the right paddle")
    time.sleep(0.3)
    reload_page()
    check(js("return [document.getElementById('opponent').value, document.getElementById('volume').value,"
             "pelixornPage.api.touchSockets()];") == ["4", "30", 1],
          "the robot's level and the volume are kept across a reload")
    reload_page(url + "?robot-level=2&solo")
    check(js("return document.getElementById('opponent').value;") == "2", "the address's settings go before the kept")
    browser.get(url + "?volume=50%0Asolo")
    card = wait_for("const c = document.getElementById('card'); return !c.hidden && !c.textContent.startsWith('Loading')"
                    "&& c.textContent;", "the page says what is wrong with its address")
    check("one line of text" in card, "the address's bad settings are refused beside the kept ones: " + card.replace("\n", " | "))

    # ---- on a phone, touch only: 390 x 844, the DevTools protocol's touch
    # events.
    def touch(kind, *points):
        browser.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": kind, "touchPoints": [
            {"x": x, "y": y, "id": i} for i, (x, y) in points]})

    def middle(element_id, dx=0.0, dy=0.0):
        """The middle of an element, or a point dx, dy of its half-width from it."""
        r = js("const r = document.getElementById(arguments[0]).getBoundingClientRect();"
               "return [r.left, r.top, r.width, r.height];", element_id)
        return (r[0] + r[2] / 2 * (1 + dx), r[1] + r[3] / 2 * (1 + dy))

    def tap(element_id, finger=9):
        touch("touchStart", (finger, middle(element_id)))
        touch("touchEnd")

    def tap_ask(label):
        wait_for("return [...document.querySelectorAll('.ask')].some((b) => !b.hidden && b.textContent === %r);"
                 % label, "the key " + label + " is shown")
        touch("touchStart", (9, js("const b = [...document.querySelectorAll('.ask')].find((b) => b.textContent === "
                                   "arguments[0]); const r = b.getBoundingClientRect();"
                                   "return [r.left + r.width / 2, r.top + r.height / 2];", label)))
        touch("touchEnd")

    def asks_shown():
        return js("return [...document.querySelectorAll('.ask')].filter((b) => !b.hidden).map((b) => b.textContent);")

    def rects_apart(w, h):
        """Nothing of the touch controls over the picture, all on the screen."""
        rs = js("return ['screen', 'stick-a', 'stick-b', 'asks'].map((i) => {"
                "const r = document.getElementById(i).getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; });")
        pic, others = rs[0], rs[1:]
        over = [o for o in others if o[0] < pic[2] and pic[0] < o[2] and o[1] < pic[3] and pic[1] < o[3]]
        inside = all(o[0] >= 0 and o[1] >= 0 and o[2] <= w + 1 and o[3] <= h + 1 for o in others)
        return not over and inside, rs

    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})
    browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
    reload_page()
    visible = js("return ['stick-a', 'stick-b'].map((i) => getComputedStyle(document.getElementById(i)).visibility);")
    check(js("return document.body.classList.contains('touch');") and visible == ["visible", "hidden"],
          "on a touch screen alone against the robot (kept), the left stick alone is shown (%s)" % visible)
    js("const o = document.getElementById('opponent'); o.value = '0'; o.dispatchEvent(new Event('change'));")
    wait_for("return getComputedStyle(document.getElementById('stick-b')).visibility === 'visible';",
             "two players: both sticks are shown")
    for w, h in [(844, 390), (390, 844)]:
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                {"width": w, "height": h, "deviceScaleFactor": 3, "mobile": True})
        time.sleep(0.3)
        apart, rs = rects_apart(w, h)
        pw, ph = rs[0][2] - rs[0][0], rs[0][3] - rs[0][1]
        check(apart and (pw >= 0.9 * w or ph >= 0.9 * h), "at %d x %d the sticks and keys are beside the picture, "
              "which fills what binds (%s)" % (w, h, rs))
    check(asks_shown() == ["Key"], "on the title a key is shown (%s)" % asks_shown())
    # A tap on the picture leaves the title; the key starts a game.
    title = canvas("picture")
    tap("screen")
    wait_machine(machine_us() + 500_000)
    check(canvas("picture").tobytes() != title.tobytes(), "a tap on the picture leaves the title")
    # Both sticks held, and a key with a third finger: the game starts with
    # the paddles moving, left up and right down.
    # (each finger put on its stick's middle, then pushed out past its edge)
    a, b = middle("stick-a"), middle("stick-b")
    up, down = (a[0], a[1] - 300), (b[0], b[1] + 300)
    touch("touchStart", (1, a))
    touch("touchStart", (1, a), (2, b))
    touch("touchMove", (1, up), (2, down))
    wait_machine(machine_us() + 300_000)
    key = js("const b = document.querySelector('.ask'); const r = b.getBoundingClientRect();"
             "return [r.left + r.width / 2, r.top + r.height / 2];")
    touch("touchStart", (1, up), (2, down), (3, key))
    wait_machine(machine_us() + 1_500_000)
    touch("touchEnd")
    wait_machine(machine_us() + 300_000)
    rec = js("return pelixornPage.recording();")
    kinds = re.findall(r"^at \d+us (key code 13|stick A y 0ohm|stick B y 100000ohm|stick [AB] y 50000ohm)$", rec, re.M)
    last_key = len(kinds) - 1 - kinds[::-1].index("key code 13") if "key code 13" in kinds else -1
    # (a recording has the sticks as the game reads them: from its start on)
    after = kinds[last_key + 1:]
    check(kinds.count("key code 13") >= 2 and sorted(after[:2]) == ["stick A y 0ohm", "stick B y 100000ohm"]
          and sorted(after[2:]) == ["stick A y 50000ohm", "stick B y 50000ohm"],
          "both sticks held on the screen and a key at once, then let go (%s)" % kinds)
    # In play the key ends the game; the question is answered on the screen:
    # yes, a game again, ended; no, the farewell, and its key.
    tap_ask("Key")
    tap_ask("Yes")
    wait_for("return !/\\(y\\/n\\)/.test(pelixornPage.api.screenText());", "yes: another game")
    tap_ask("Key")
    wait_machine(machine_us() + 500_000)
    tap_ask("Key")
    wait_for("return /\\(y\\/n\\)/.test(pelixornPage.api.screenText()) && pelixornPage.api.waiting();",
             "the game ends at the key, and asks")
    check(asks_shown() == ["Yes", "No"], "asked (y/n), the page shows yes and no (%s)" % asks_shown())
    # Asked, with the sound on and the speaker quiet, the page goes still:
    # the silence its machine makes as it waits is no reason for frames.
    time.sleep(0.5)
    asked = asks_over(1.0)
    check(js("return pelixornPage.shown.soundSamples;") > 0 and asked[0] <= 5,
          "asked with the sound on, the page asks for hardly a frame (%d frames in 1 s, %d samples sounded)"
          % (asked[0], js("return pelixornPage.shown.soundSamples;")))
    tap_ask("No")
    wait_for("return /Thanks/.test(pelixornPage.api.screenText()) && pelixornPage.api.waiting();", "no: the farewell")
    tap_ask("Key")
    wait_for("return pelixornPage.api.ended() && !document.getElementById('card').hidden;", "the program ends")
    check(js("return pelixornPage.api.status();") == 0, "a touch-only player plays the program to its end")
    tap_ask("Key")
    wait_for("return !pelixornPage.api.ended() && document.getElementById('card').hidden;", "the key plays again")
    browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
    browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    # ---- installable, and kept for a start with no network: a site of its
    # own, its server stopped after one visit; a new build taken at the next
    # start after it is out.
    mine = os.path.join(work, "site")
    shutil.copytree(page, mine)
    site, site_url = serving(mine)
    port = site.server_address[1]
    reload_page(site_url)
    wait_for("return navigator.serviceWorker.controller !== null;", "the service worker takes the page")
    problems = browser.execute_cdp_cmd("Page.getInstallabilityErrors", {}).get("installabilityErrors")
    check(problems == [], "the page can be installed (%s)" % problems)
    icons = browser.execute_cdp_cmd("Page.getAppManifest", {})
    check(not icons.get("errors") and '"icon-512.png"' in icons.get("data", ""), "its manifest has the icons")
    stop_serving(site)
    reload_page(site_url + "?trace")
    wait_machine(1_000_000)
    check(canvas("picture").tobytes() == title.tobytes(), "with its server stopped, the page starts and shows its title")
    # A new build on the site: the next start still the old, taken meanwhile;
    # the start after it the new.
    with open(os.path.join(mine, "sw.js")) as f:
        worker = f.read()
    with open(os.path.join(mine, "sw.js"), "w") as f:
        f.write(worker.replace("const kept = 'pelixorn-", "const kept = 'pelixorn-new"))
    with open(os.path.join(mine, "index.html")) as f:
        html_new = f.read().replace("<title>PELIXORN</title>", "<title>PELIXORN new</title>")
    with open(os.path.join(mine, "index.html"), "w") as f:
        f.write(html_new)
    for f in os.listdir(mine):  # the new files alone, not their old packs
        if f.endswith((".gz", ".br")):
            os.remove(os.path.join(mine, f))
    site, _ = serving(mine, port)
    reload_page(site_url)
    check(browser.title == "PELIXORN", "a new build: the start after it still the old page (%s)" % browser.title)
    wait_for("return caches.keys().then((k) => k.length === 1 && k[0].startsWith('pelixorn-new'));",
             "the new build is kept meanwhile", 30)
    reload_page(site_url)
    check(browser.title == "PELIXORN new", "and the start after that is the new page (%s)" % browser.title)
    stop_serving(site)

    errors = [e for e in browser.get_log("browser") if e.get("level") == "SEVERE" and "favicon" not in e["message"]]
    check(not errors, "no errors in the page's console %s" % errors[:3])

    # Until the game runs the page says it is loading; when it cannot run,
    # why: opened as a file, or where the site's policy forbids WebAssembly.
    html = open(os.path.join(page, "index.html"), encoding="utf-8").read()
    check(re.search(r'<div id="card">Loading…</div>', html), "the page says it is loading until the game runs")
    # (a site of its own: the page's service worker keeps the files of the
    # test's first site, the policy's header not among them)
    strict, strict_url = serving(page, policy="script-src 'self'")
    for where, reason in [("file://" + os.path.abspath(os.path.join(page, "index.html")), "serve this folder over http"),
                          (strict_url, "the site's policy forbids WebAssembly")]:
        browser.get(where)
        card = wait_for("const c = document.getElementById('card');"
                        "return !c.hidden && !c.textContent.startsWith('Loading') && c.textContent;",
                        "the page says why it cannot run")
        check(reason in card, "%s: the page says why it cannot run: %s" % (where[:8], card.replace("\n", " | ")))
    stop_serving(strict)
finally:
    browser.quit()
    stop_serving(server)
    shutil.rmtree(work, ignore_errors=True)

sys.exit(1 if failures else 0)
