// The page's glue: the canvas, the keyboard, the gamepads and the sound of
// the browser, handed to the game's PC (pelixorn.js/.wasm) once an animation
// frame.  The machine runs to the machine time the frame's clock stands for;
// its picture goes to a 320 x 200 canvas drawn, pixel for pixel, into the
// screen's canvas at the page's size (4:3, as a monitor showed it).  On a
// touch screen the sockets' sticks and the keys the game asks for are on the
// page beside the picture.  The player's games and settings are kept in the
// browser (IndexedDB), and a service worker (sw.js) keeps the page's files
// for a start with no network.
'use strict';

var Module = {
  print: (text) => console.log(text),
  printErr: (text) => console.warn(text),
  onAbort: (what) => pelixornPage.cannotRun(what),
};

const pelixornPage = (() => {
  const screen = document.getElementById('screen');
  const stage = document.getElementById('stage');
  const card = document.getElementById('card');
  const status = document.getElementById('status');
  const soundButton = document.getElementById('sound');
  const pauseButton = document.getElementById('pause');
  const opponentChoice = document.getElementById('opponent');
  const volumeChoice = document.getElementById('volume');
  const touchPanel = document.getElementById('touch');
  const gameList = document.getElementById('game-list');
  // The machine's 320 x 200 picture is the canvas itself; the page scales
  // it to 4:3 by its style, each pixel a sharp block (image-rendering:
  // pixelated), which the browser's compositor does for nothing.
  const picture = screen;
  const pictureContext = picture.getContext('2d', { alpha: false });
  const pictureData = pictureContext.createImageData(320, 200);

  // The page's settings: its address's (?solo, ?robot-level=N, ?sticks=A,B,
  // ?volume=N, ?trace, read by the game as they stand there), and the
  // player's choices on the page, kept in the browser, for what the address
  // does not say.  A choice made on the page takes the address's word for
  // it out of the address.
  const kept = { opponent: 0, volume: 100 };
  const opponentNames = ['solo', 'robot-level', 'sticks'];
  function query() {
    return new URLSearchParams(location.search);
  }
  function settings() {
    const own = location.search.slice(1);
    const q = query();
    const more = [];
    if (!opponentNames.some((n) => q.has(n)) && kept.opponent) more.push('solo', 'robot-level=' + kept.opponent);
    return [own, ...more].filter((p) => p).join('&');
  }
  function volume() {
    const q = query();
    const v = q.has('volume') ? Number(q.get('volume')) : kept.volume;
    return Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : 100;
  }
  // The robot's level the game plays against, 0 for a second player.
  function opponent() {
    const q = query();
    if (!opponentNames.some((n) => q.has(n))) return kept.opponent;
    const robot = q.has('solo') || /robot/.test(q.get('sticks') || '');
    const level = Number(q.get('robot-level') || 3);
    return robot ? (level >= 1 && level <= 5 ? Math.floor(level) : 3) : 0;
  }
  function leaveAddress(names) {
    const q = query();
    names.forEach((n) => q.delete(n));
    const rest = q.toString();
    history.replaceState(null, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
  }
  // The largest file the page reads as a recording (the game's own bound:
  // it says why it takes none larger).
  const mostRecordingBytes = 1024 * 1024;

  const api = {};
  let running = false;
  let over = false;
  let frames = 0;
  // What the page measures of itself: when the first picture came, the
  // time its frames have taken, the sound's samples and how far ahead of the
  // audio clock they were queued.
  const shown = { firstPictureMs: -1, busyMs: 0, soundSamples: 0, soundLeadMs: 0 };

  function bind() {
    const c = (name, ret, args) => Module.cwrap(name, ret, args);
    api.start = c('page_start', 'string', ['number', 'number', 'number', 'number', 'number']);
    api.stop = Module._page_stop;
    api.frame = Module._page_frame;
    api.keyDown = c('page_key_down', 'number', ['string', 'string', 'number']);
    api.keyUp = c('page_key_up', null, ['string']);
    api.pad = Module._page_pad;
    api.padsRead = Module._page_pads_read;
    api.letGo = Module._page_let_go;
    api.pause = Module._page_pause;
    api.paused = Module._page_paused;
    api.picture = Module._page_picture;
    api.pictureChanged = Module._page_picture_changed;
    api.sound = Module._page_sound;
    api.audio = Module._page_audio;
    api.samples = Module._page_sound_samples;
    api.recording = () => Module.UTF8ToString(Module._page_recording());
    api.trace = () => Module.UTF8ToString(Module._page_trace());
    api.ended = Module._page_ended;
    api.said = () => Module.UTF8ToString(Module._page_said());
    api.status = Module._page_status;
    api.replaying = Module._page_replaying;
    api.waiting = Module._page_waiting;
    api.machineUs = Module._page_machine_us;
    api.touch = Module._page_touch;
    api.touchSockets = Module._page_touch_sockets;
    api.screenText = () => Module.UTF8ToString(Module._page_screen_text());
  }

  // The player's time of day, for the BIOS clock.
  function timeOfDayUs() {
    const d = new Date();
    return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1e6 + d.getMilliseconds() * 1000;
  }

  // The page says "Loading…" until the game runs; when it cannot, why.
  function cannotRun(what) {
    const why = String((what && what.message) || what);
    let fix = why;
    if (location.protocol === 'file:') fix = 'a page opened as a file cannot load its game: serve this folder over http';
    else if (/Refused to compile|unsafe-eval|Content.Security.Policy/i.test(why))
      fix = "the site's policy forbids WebAssembly (its Content-Security-Policy needs 'wasm-unsafe-eval')";
    showCard(['PELIXORN cannot run', '', fix]);
    status.textContent = fix;
  }
  if (location.protocol === 'file:') cannotRun('');
  // A part of the page that does not come (pelixorn.js), the why.
  window.addEventListener('error', (e) => e.target instanceof HTMLScriptElement && cannotRun(e.target.src + ' did not load'),
    true);

  function showCard(lines) {
    card.hidden = !lines;
    if (lines) card.textContent = lines.join('\n');
  }

  // Strings (as UTF-8) and bytes handed to the game, in its memory for the
  // call (not on its stack, which a recording would overflow); null as 0.
  function onHeap(parts, use) {
    const at = parts.map((p) => {
      if (p === null) return 0;
      const bytes = typeof p === 'string' ? new TextEncoder().encode(p) : p;
      const to = Module._malloc(bytes.length + 1);
      Module.HEAPU8.set(bytes, to);
      Module.HEAPU8[to + bytes.length] = 0;
      return to;
    });
    try {
      return use(...at);
    } finally {
      at.forEach((to) => to && Module._free(to));
    }
  }

  // A game of one's own, or the recording file given to watch: its name,
  // size and bytes (none for a file too large to read).
  function begin(recording) {
    if (running) {
      keepGame();
      api.stop();
    }
    running = false;
    over = false;
    own = { id: null, started: Date.now(), dropped: false, unkept: false, keptUs: 0 };
    const file = recording || { name: null, size: 0, bytes: null };
    const why = onHeap([settings(), file.name, file.bytes], (s, name, bytes) =>
      api.start(s, timeOfDayUs(), name, bytes, file.size));
    if (why) {
      showCard(['PELIXORN cannot start', '', why]);
      status.textContent = why;
      return false;
    }
    running = true;
    showCard(null);
    api.sound(audio.wanted ? 1 : 0);
    status.textContent = recording ? 'watching a recording: Esc stops' : '';
    showPause();
    showSticks();
    asking = null;
    waited = false;
    wake();
    return true;
  }

  // ---- the picture

  // The largest 4:3 that fits the stage (the page less its bar and help;
  // the whole screen in fullscreen).
  function layout() {
    const full = document.fullscreenElement === stage;
    const w = full ? window.innerWidth : stage.clientWidth;
    const h = full ? window.innerHeight : Math.max(120, stage.clientHeight);
    // In whole device pixels, so that the blocks keep their sizes.
    const dpr = window.devicePixelRatio || 1;
    const deviceW = Math.max(320, Math.floor(Math.min(w, (h * 4) / 3) * dpr));
    screen.style.width = deviceW / dpr + 'px';
    screen.style.height = Math.floor((deviceW * 3) / 4) / dpr + 'px';
  }

  function takePicture() {
    const at = api.picture();
    if (!at) return;
    pictureData.data.set(Module.HEAPU8.subarray(at, at + 320 * 200 * 4));
    pictureContext.putImageData(pictureData, 0, 0);
    if (shown.firstPictureMs < 0) {
      shown.firstPictureMs = performance.now();
      keepForOffline();
    }
  }

  // The page's files kept for a start with no network (served over http
  // only), once the game shows: the worker fetches them all again, which on
  // a slow link would otherwise hold back the page's own.
  function keepForOffline() {
    if (!('serviceWorker' in navigator) || !/^https?:$/.test(location.protocol)) return;
    navigator.serviceWorker.register('sw.js').catch((e) => console.warn('the page is not kept for offline play: ' + e));
  }

  // ---- the sound: the speaker's samples, queued on the audio clock a
  // little ahead of it

  // The sound is queued this far ahead of the audio clock.
  // wanted: the player's Sound on/off (a paused game keeps the audio clock
  // suspended, which costs nothing).
  const audio = { context: null, gain: null, next: 0, lead: 0.05, wanted: false };

  function startSound() {
    if (audio.context) return showSound();
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    try {
      audio.context = new Context({ sampleRate: 48000 });
    } catch (e) {
      audio.context = new Context();
    }
    audio.gain = audio.context.createGain();
    audio.gain.gain.value = (volume() / 100) ** 2;
    audio.gain.connect(audio.context.destination);
    audio.wanted = true;
    if (running) api.sound(1);
    showSound();
  }

  function toggleSound() {
    if (!audio.context) return startSound();
    audio.wanted = !audio.wanted;
    if (running) api.sound(audio.wanted ? 1 : 0);
    showSound();
  }

  // The sound's button and the audio clock as the player and the pause
  // want them.
  function showSound() {
    soundButton.textContent = audio.wanted ? 'Sound off' : 'Sound on';
    if (!audio.context) return;
    if (audio.wanted && !(running && api.paused())) audio.context.resume();
    else audio.context.suspend();
  }

  function showPause() {
    pauseButton.textContent = running && api.paused() ? 'Go on' : 'Pause';
    showSound();
  }

  // What the machine sounded since the last frame goes to Web Audio; gives
  // how many of its samples were not silence (a page whose game waits for
  // a key with the speaker quiet asks for no more frames).
  function pumpSound() {
    const n = api.audio();
    if (!n || !audio.context || audio.context.state !== 'running') return 0;
    const from = api.samples() >> 1;
    const samples = Module.HEAP16.subarray(from, from + n);
    const audible = samples.some((v) => v !== 0) ? n : 0;
    const now = audio.context.currentTime;
    // Run dry (at the start, after a stall): a lead ahead again.
    if (audio.next < now + 0.01) audio.next = now + audio.lead;
    // Further ahead than the lead (the machine made up for a stall with
    // sound queued already): the oldest new samples go until it is back.
    const ahead = Math.round((audio.next - now - audio.lead) * 48000);
    const skip = ahead > 0.02 * 48000 ? Math.min(n, ahead) : 0;
    shown.soundLeadMs = (audio.next - now) * 1000;
    shown.soundSamples += n;
    if (skip === n) return audible;
    const buffer = audio.context.createBuffer(1, n - skip, 48000);
    const out = buffer.getChannelData(0);
    for (let i = skip; i < n; ++i) out[i - skip] = samples[i] / 32768;
    const source = audio.context.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.gain);
    source.start(audio.next);
    audio.next += (n - skip) / 48000;
    return audible;
  }

  // ---- keys and pads

  function mods(e) {
    return (e.ctrlKey ? 1 : 0) | (e.altKey ? 2 : 0) | (e.shiftKey ? 4 : 0);
  }

  function onKeyDown(e) {
    startSound();
    // The browser keeps its own: F11, F12, and Ctrl or Cmd with a key
    // (reloading, a new tab, copying); AltGr, which some layouts type
    // characters with, is Ctrl and Alt and goes to the game.
    if (e.key === 'F11' || e.key === 'F12' || e.metaKey || (e.ctrlKey && !e.altKey)) return;
    // Tab and Shift+Tab go from button to button (the game asks for no
    // Tab), and Enter or Space on one presses it.
    if (e.key === 'Tab') return;
    if ((e.key === 'Enter' || e.key === ' ') && e.target.closest && e.target.closest('#bar')) return;
    if (over) {
      e.preventDefault();
      if (!e.repeat) begin(null);
      return;
    }
    if (!running) return;
    e.preventDefault();
    if (e.repeat) return;
    if (api.replaying() && e.key === 'Escape') {
      begin(null);
      return;
    }
    const kind = api.keyDown(e.key, e.code, mods(e));
    if (kind === 1) own.unkept = true;
    if (kind === 2) showPause();
    if (kind === 3) toggleFullscreen();
    wake();
  }

  function onKeyUp(e) {
    if (running) api.keyUp(e.code);
  }

  // Keys let go while the page has no keyboard never say so: what is held
  // is let go when the page loses it.
  function letGo() {
    if (running) api.letGo();
  }

  // The pads are read once the browser has told of one, and it is asked to
  // tell only while the game moves: a page that listens for pads or reads
  // them has the browser polling them (a still page's whole cost).  A pad
  // is taken up at its first push or press in play.
  let padsSeen = false;
  let padsHeard = false;
  function padNews() {
    padsSeen = true;
    wake();
  }
  function hearPads(on) {
    if (padsSeen || on === padsHeard) return;
    padsHeard = on;
    if (on) window.addEventListener('gamepadconnected', padNews);
    else window.removeEventListener('gamepadconnected', padNews);
  }

  function readPads() {
    if (!padsSeen) return;
    const pads = navigator.getGamepads ? navigator.getGamepads() : [];
    for (let i = 0; i < 4; ++i) {
      const p = pads[i];
      if (!p || !p.connected) {
        api.pad(i, 0, 0, 0, 0, 0);
        continue;
      }
      const b = (n) => (p.buttons[n] && p.buttons[n].pressed ? 1 : 0);
      // The standard mapping: buttons 12-15 the D-pad.
      api.pad(i, 1, p.axes[0] || 0, p.axes[1] || 0, b(15) - b(14), b(13) - b(12));
    }
    api.padsRead();
  }

  // ---- the frames: one each animation frame while the game moves.  While
  // it stands still the page asks the browser for none (each costs the
  // browser a frame of its own, drawn or not): a paused or ended game waits
  // for a key or a click (wake), a program waiting for a key with its
  // picture unchanged is looked at every 100 ms (its clock goes on, well
  // within how far the machine follows the page's clock).

  let asked = false;  // an animation frame asked for
  let timer = 0;  // or a look at a program waiting for a key

  function wake() {
    clearTimeout(timer);
    timer = 0;
    if (asked) return;
    asked = true;
    requestAnimationFrame(frame);
  }

  function frame(t) {
    asked = false;
    timer = 0;
    if (!running) return;
    const began = performance.now();
    readPads();
    api.frame(t);
    ++frames;
    const changed = api.pictureChanged();
    if (changed) takePicture();
    const sounded = pumpSound();
    shown.busyMs += performance.now() - began;
    if (api.ended() && !over) {
      over = true;
      const was = api.replaying() ? 'The recording is over.' : 'The game is over.';
      showCard([was, '', 'A key or a click plays again.']);
      if (api.said()) status.textContent = api.said();
    }
    showAsks(changed);
    // and every 5 s of play
    if (api.machineUs() - own.keptUs >= 5e6) keepGame();
    const moving = !over && !api.paused() && (Boolean(changed) || sounded > 0 || !api.waiting());
    hearPads(moving);
    if (over || api.paused()) return;
    if (moving) wake();
    else timer = setTimeout(() => frame(performance.now()), 100);
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen();
  }

  function saveRecording() {
    const text = running ? api.recording() : '';
    if (!text) {
      status.textContent = api.replaying() ? 'a recording watched is saved already' : 'nothing to save yet';
      return;
    }
    const name = gameName({ started: Date.now() });
    download(name, text);
    status.textContent = 'saved ' + name + ': pelixorn --replay ' + name + ' plays it again';
  }

  // A file that is no recording of this game is said so, and a game of
  // one's own goes on.
  function watchBytes(name, size, bytes) {
    if (begin({ name, size, bytes })) return;
    const why = status.textContent;
    begin(null);
    status.textContent = 'not watched: ' + why;
  }

  function loadRecording(file) {
    if (!file) return;
    if (file.size > mostRecordingBytes) watchBytes(file.name, file.size, null);
    else file.arrayBuffer().then((b) => watchBytes(file.name, file.size, new Uint8Array(b)));
  }

  function start() {
    bind();
    document.getElementById('fullscreen').addEventListener('click', toggleFullscreen);
    soundButton.addEventListener('click', toggleSound);
    pauseButton.addEventListener('click', () => {
      if (!running) return;
      api.pause(api.paused() ? 0 : 1);
      showPause();
      wake();
    });
    document.getElementById('save').addEventListener('click', saveRecording);
    const input = document.getElementById('load-file');
    input.addEventListener('change', () => {
      loadRecording(input.files[0]);
      input.value = '';
    });
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('keyup', onKeyUp);
    window.addEventListener('blur', letGo);
    document.addEventListener('visibilitychange', () => document.hidden && letGo());
    // A click or a tap on the picture is a key where the game waits for one.
    screen.addEventListener('click', () => {
      startSound();
      if (over) begin(null);
      else if (running && !api.replaying() && api.waiting()) press('Enter', 'Enter');
    });
    touchControls();
    opponentChoice.value = String(opponent());
    opponentChoice.addEventListener('change', () => {
      kept.opponent = Number(opponentChoice.value) || 0;
      leaveAddress(opponentNames);
      keepSettings();
      begin(null);
    });
    volumeChoice.value = String(volume());
    volumeChoice.addEventListener('input', () => {
      kept.volume = Number(volumeChoice.value);
      leaveAddress(['volume']);
      if (audio.gain) audio.gain.gain.value = (volume() / 100) ** 2;
      keepSettings();
    });
    new ResizeObserver(layout).observe(stage);
    document.addEventListener('fullscreenchange', layout);
    // What is played is kept when the page goes (or another tab hides it).
    document.addEventListener('visibilitychange', () => document.hidden && keepGame());
    window.addEventListener('pagehide', keepGame);
    layout();
    begin(null);
    showGames();
    screen.focus();
  }

  // ---- the touch screen: a stick for each socket that takes a pad (the
  // robot's has none), and the keys the game asks for, shown as it asks

  let asking = null;  // the keys shown: null, 'key', 'yn' or 'stop' (a recording watched)
  let waited = false;

  function useTouch() {
    if (!touchPanel.hidden) return;
    touchPanel.hidden = false;
    document.body.classList.add('touch');
    layout();
  }

  function showSticks() {
    const sockets = running ? api.touchSockets() : 0;
    touchPanel.querySelectorAll('.stick').forEach((el) => {
      el.classList.toggle('off', !(sockets & (1 << Number(el.dataset.socket))));
    });
  }

  // The keys for the game: y and n where it asks "(y/n)?", else a key (to
  // start a game, end one, go on); watching a recording, a key that stops.
  function showAsks(changed) {
    const waits = running && !over && !api.replaying() && api.waiting();
    if (asking !== null && !changed && waits === waited) return;
    waited = waits;
    const now = !running ? null : over ? 'key' : api.replaying() ? 'stop'
      : waits && /\(y\/n\)/.test(api.screenText()) ? 'yn' : 'key';
    if (now !== asking) {
      asking = now;
      touchPanel.querySelectorAll('.ask').forEach((b) => {
        b.hidden = b.dataset.key === 'Enter' ? asking === null || asking === 'yn' : asking !== 'yn';
      });
      touchPanel.querySelector('.ask').textContent = asking === 'stop' ? 'Stop' : 'Key';
    }
    // What is played so far is kept each time the game waits for a key
    // after one.
    if (waits && own.unkept) keepGame();
  }

  // A key from the page's own keys, down and up.
  function press(key, code) {
    startSound();
    if (over || (running && api.replaying())) {
      begin(null);
      return;
    }
    if (!running) return;
    api.keyDown(key, code, 0);
    api.keyUp(code);
    own.unkept = true;
    wake();
  }

  function touchControls() {
    if (navigator.maxTouchPoints > 0 || matchMedia('(any-pointer: coarse)').matches) useTouch();
    window.addEventListener('pointerdown', (e) => e.pointerType === 'touch' && useTouch(), true);
    // Sound may start only at the end of a touch.
    touchPanel.addEventListener('pointerup', startSound);
    touchPanel.querySelectorAll('.stick').forEach((el) => {
      const socket = Number(el.dataset.socket);
      const knob = el.firstElementChild;
      let finger = null;
      // Where the finger is from the stick's middle, its radius 1: a pad's
      // stick, pushed past the dead zone from a quarter of the way out.
      const move = (e) => {
        const r = el.getBoundingClientRect();
        const half = r.width / 2;
        let x = (e.clientX - r.left - half) / half;
        let y = (e.clientY - r.top - half) / half;
        const far = Math.hypot(x, y);
        if (far > 1) {
          x /= far;
          y /= far;
        }
        knob.style.transform = `translate(${x * 75}%, ${y * 75}%)`;
        api.touch(socket, 1, x, y);
        wake();
      };
      el.addEventListener('pointerdown', (e) => {
        e.preventDefault();
        if (finger !== null || !running) return;
        finger = e.pointerId;
        el.setPointerCapture(finger);
        move(e);
      });
      el.addEventListener('pointermove', (e) => e.pointerId === finger && move(e));
      const lift = (e) => {
        if (e.pointerId !== finger) return;
        finger = null;
        knob.style.transform = '';
        if (running) api.touch(socket, 0, 0, 0);
        wake();
      };
      ['pointerup', 'pointercancel', 'lostpointercapture'].forEach((t) => el.addEventListener(t, lift));
    });
    touchPanel.querySelectorAll('.ask').forEach((b) => {
      b.addEventListener('pointerdown', (e) => {
        e.preventDefault();
        press(b.dataset.key, b.dataset.code);
      });
      // Enter or Space on the focused key.
      b.addEventListener('click', (e) => e.detail === 0 && press(b.dataset.key, b.dataset.code));
    });
  }

  // ---- kept in the browser (IndexedDB): the player's games, each as its
  // recording (the newest 20, each up to the most the page watches), and the
  // settings chosen on the page

  const mostKeptGames = 20;
  // The game of one's own being played: its entry, and whether keys have
  // been played since it was last kept.
  let own = { id: null, started: 0, dropped: false, unkept: false, keptUs: 0 };
  let keeping = Promise.resolve();
  const db = new Promise((resolve) => {
    try {
      const open = indexedDB.open('pelixorn', 1);
      open.onupgradeneeded = () => {
        open.result.createObjectStore('games', { keyPath: 'id', autoIncrement: true });
        open.result.createObjectStore('settings');
      };
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => resolve(null);
    } catch (e) {
      resolve(null);  // no IndexedDB (a page opened as a file, some private windows)
    }
  });

  // One request in a transaction of its own, as a promise.
  function stored(store, mode, ask) {
    return db.then((d) => d && new Promise((resolve, reject) => {
      const t = d.transaction(store, mode);
      const r = ask(t.objectStore(store));
      t.oncomplete = () => resolve(r.result);
      t.onerror = () => reject(t.error);
    }));
  }

  function readSettings() {
    return stored('settings', 'readonly', (s) => s.get('page')).then((v) => {
      // Kept by an older page or bent: only what makes sense is taken.
      if (v && Number.isInteger(v.opponent) && v.opponent >= 0 && v.opponent <= 5) kept.opponent = v.opponent;
      if (v && Number.isInteger(v.volume) && v.volume >= 0 && v.volume <= 100) kept.volume = v.volume;
    }, () => {});
  }

  function keepSettings() {
    stored('settings', 'readwrite', (s) => s.put({ ...kept }, 'page')).catch(() => {});
  }

  // The game of one's own so far, once it has a key of the player's: kept
  // (the same entry each time), the oldest let go beyond the newest 20.
  // (A page going away may not finish its last write: what is kept is at
  // most 5 s or the game's last question behind.)
  function keepGame() {
    if (!running || api.replaying() || own.dropped) return;
    own.unkept = false;
    own.keptUs = api.machineUs();
    const text = api.recording();
    if (!/^at \d+us key /m.test(text) || text.length > mostRecordingBytes) return;
    const game = { started: own.started, us: api.machineUs(), text };
    const mine = own;
    keeping = keeping.then(() => db).then((d) => {
      if (!d || mine.dropped) return;
      if (mine.id !== null) game.id = mine.id;
      return stored('games', 'readwrite', (s) => s.put(game)).then((id) => {
        mine.id = id;
        return stored('games', 'readonly', (s) => s.getAllKeys());
      }).then((ids) => Promise.all(ids.slice(0, Math.max(0, ids.length - mostKeptGames))
        .map((old) => stored('games', 'readwrite', (s) => s.delete(old)))))
        .then(showGames);
    }).catch(() => {});
  }

  function gameName(game) {
    const d = new Date(game.started);
    const two = (n) => String(n).padStart(2, '0');
    return `pelixorn-${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}.rec`;
  }

  function download(name, text) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  // The kept games, the newest first: each watched, downloaded or deleted.
  function showGames() {
    return stored('games', 'readonly', (s) => s.getAll()).then((games) => {
      gameList.replaceChildren();
      // (what another page of the site kept there is taken only as it makes sense)
      for (const game of (games || []).filter((g) => typeof g.text === 'string').reverse()) {
        const li = document.createElement('li');
        const s = Number.isFinite(game.us) ? Math.max(0, Math.floor(game.us / 1e6)) : 0;
        const when = new Date(game.started).toLocaleString([], { dateStyle: 'medium', timeStyle: 'short' });
        li.append(`${when}, ${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')} `);
        const button = (label, act) => {
          const b = document.createElement('button');
          b.type = 'button';
          b.textContent = label;
          b.addEventListener('click', act);
          li.append(b, ' ');
        };
        const name = gameName(game);
        button('Watch', () => {
          const bytes = new TextEncoder().encode(game.text);
          watchBytes(name, bytes.length, bytes);
        });
        button('Download', () => download(name, game.text));
        button('Delete', () => {
          if (game.id === own.id) own.dropped = true;
          stored('games', 'readwrite', (st) => st.delete(game.id)).then(showGames);
        });
        gameList.append(li);
      }
      document.getElementById('games').hidden = !gameList.children.length;
    }).catch(() => {});
  }

  // What tests ask of the page.
  return { start, begin, cannotRun, shown, picture, frames: () => frames, api, recording: () => api.recording(), trace: () => api.trace(),
    readSettings, kept: () => keeping };
})();

// The game starts once its program has loaded and the kept settings are read.
Promise.all([new Promise((resolve) => (Module.onRuntimeInitialized = resolve)), pelixornPage.readSettings()])
  .then(() => pelixornPage.start());

