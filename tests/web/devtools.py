"""Headless Chromium driven through the DevTools protocol, the site served
from a folder, zimbrel-still under node, and the pictures they give."""

import base64
import functools
import http.server
import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import urllib.request
import zlib

import websocket  # Debian's python3-websocket

# Quiet and offline: no first-run pages, no background fetches, no updates,
# a profile of its own. There is no sandbox as root, nor in containers
# without user namespaces, so it is off everywhere.
CHROMIUM_FLAGS = [
    '--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--disable-default-apps', '--hide-scrollbars',
    '--mute-audio', '--no-proxy-server', '--remote-debugging-port=0',
]

# Straight to 127.0.0.1, whatever proxy the environment names.
_LOCAL = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Site:
    """The site's folder over HTTP on 127.0.0.1, as `python3 -m http.server`
    serves it."""

    def __init__(self, folder):
        self.requested = []  # the paths asked for, in order
        handler = functools.partial(_QuietHandler, self.requested, directory=folder)
        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
        self.url = f'http://127.0.0.1:{self.server.server_port}/'
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, requested, *args, **kwargs):
        self.requested = requested
        super().__init__(*args, **kwargs)

    def log_request(self, code='-', size='-'):
        self.requested.append(self.path)

    def log_message(self, *args):
        pass


class Browser:
    """One headless Chromium with one page, driven through the protocol,
    on a screen of `scale` device pixels to the CSS pixel."""

    def __init__(self, chromium, scale=1):
        self.profile = tempfile.mkdtemp(prefix='zimbrel-chromium-')
        # The scale is the screen's own rather than the protocol's emulated
        # one: under emulation Chromium 156 reports the canvas's
        # devicePixelContentBoxSize in CSS pixels, though it shows and
        # screenshots it at the emulated scale.
        # A session of its own, so that every process it starts is ended
        # with it. Its temporary folder inside the profile: Chromium makes
        # a folder there for its singleton socket and leaves it behind when
        # it is ended, so in /tmp one would be left for every browser.
        self.process = subprocess.Popen(
            [chromium, *CHROMIUM_FLAGS, f'--force-device-scale-factor={scale}',
             f'--user-data-dir={self.profile}', 'about:blank'],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
            env={**os.environ, 'TMPDIR': self.profile})
        try:
            port = self._port()
            self.socket = websocket.create_connection(self._page_socket(port),
                                                      suppress_origin=True, timeout=60)
        except BaseException:
            self.close()
            raise
        self.next_id = 0
        self.events = []
        self.send('Page.enable')

    def _port(self):
        active = os.path.join(self.profile, 'DevToolsActivePort')
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f'chromium exited with {self.process.returncode}')
            try:
                with open(active) as file:
                    lines = file.read().split('\n')
                if lines[0]:
                    return int(lines[0])
            except (FileNotFoundError, ValueError):
                pass
            time.sleep(0.05)
        raise RuntimeError('chromium did not open its DevTools port')

    @staticmethod
    def _page_socket(port):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with _LOCAL.open(f'http://127.0.0.1:{port}/json/list') as reply:
                pages = [t for t in json.load(reply) if t['type'] == 'page']
            if pages:
                return pages[0]['webSocketDebuggerUrl']
            time.sleep(0.05)
        raise RuntimeError('chromium shows no page')

    def close(self):
        if getattr(self, 'socket', None):
            self.socket.close()
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=10)
        except ProcessLookupError:
            pass
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def send(self, method, **params):
        """Sends a command and returns its result; events that come first
        are kept in self.events."""
        self.next_id += 1
        self.socket.send(json.dumps({'id': self.next_id, 'method': method, 'params': params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get('id') == self.next_id:
                if 'error' in message:
                    raise RuntimeError(f'{method}: {message["error"]}')
                return message['result']
            if 'method' in message:
                self.events.append(message)

    def evaluate(self, expression):
        result = self.send('Runtime.evaluate', expression=expression, returnByValue=True,
                           awaitPromise=True)
        if 'exceptionDetails' in result:
            raise RuntimeError(f'{expression}: {result["exceptionDetails"]}')
        return result['result'].get('value')

    def emulate(self, width, height):
        """The viewport's size in CSS pixels, at the screen's scale."""
        self.send('Emulation.setDeviceMetricsOverride', width=width, height=height,
                  deviceScaleFactor=0, mobile=False)

    def open(self, url):
        """Navigates and returns once the new page has loaded, so that what
        is asked next is asked of it."""
        self.events = []
        self.send('Page.navigate', url=url)
        self.wait_event('Page.loadEventFired')

    def wait_event(self, method, seconds=60):
        deadline = time.monotonic() + seconds
        while not any(event['method'] == method for event in self.events):
            if time.monotonic() > deadline:
                raise AssertionError(f'no {method} in {seconds} s')
            self.socket.settimeout(max(deadline - time.monotonic(), 0.01))
            message = json.loads(self.socket.recv())
            if 'method' in message:
                self.events.append(message)
        self.socket.settimeout(60)

    def wait_for(self, expression, seconds=60):
        """Waits until the page's `expression` is truthy; returns its value."""
        deadline = time.monotonic() + seconds
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f'still not true after {seconds} s: {expression}')
            time.sleep(0.05)

    def state(self):
        return self.evaluate('({...document.documentElement.dataset})')

    def screenshot(self):
        """The page as shown, at device pixels: (width, height, RGB bytes)."""
        shot = self.send('Page.captureScreenshot', format='png')
        return decode_png(base64.b64decode(shot['data']))

    def key(self, key, code, key_code, modifiers=0, repeats=0):
        """Presses and releases one key, held for `repeats` more key downs
        than the first; modifiers as the protocol counts them (1 Alt,
        2 Ctrl, 4 Meta, 8 Shift)."""
        text = {'Enter': '\r'}.get(key, key if len(key) == 1 else '')
        for repeat in range(repeats + 1):
            self.send('Input.dispatchKeyEvent', type='keyDown', key=key, code=code,
                      windowsVirtualKeyCode=key_code, modifiers=modifiers, text=text,
                      autoRepeat=repeat > 0)
        self.send('Input.dispatchKeyEvent', type='keyUp', key=key, code=code,
                  windowsVirtualKeyCode=key_code, modifiers=modifiers)

    def tap(self, x, y):
        self.send('Emulation.setTouchEmulationEnabled', enabled=True, maxTouchPoints=1)
        self.send('Input.dispatchTouchEvent', type='touchStart', touchPoints=[{'x': x, 'y': y}])
        self.send('Input.dispatchTouchEvent', type='touchEnd', touchPoints=[])

    def click(self, x, y, button='left'):
        for kind in ('mousePressed', 'mouseReleased'):
            self.send('Input.dispatchMouseEvent', type=kind, x=x, y=y, button=button,
                      clickCount=1)


def decode_png(data):
    """An 8-bit RGB or RGBA PNG as (width, height, RGB bytes)."""
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
    position = 8
    idat = []
    while position < len(data):
        length, kind = struct.unpack('>I4s', data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, 'unexpected PNG format'
        elif kind == b'IDAT':
            idat.append(body)
        position += 12 + length
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(b''.join(idat))
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(channels, stride):
                row[i] = (row[i] + row[i - channels]) & 255
        elif kind == 2:
            row = bytearray((a + b) & 255 for a, b in zip(row, previous))
        elif kind == 3:
            for i in range(stride):
                left = row[i - channels] if i >= channels else 0
                row[i] = (row[i] + ((left + previous[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = row[i - channels] if i >= channels else 0
                b = previous[i]
                c = previous[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                row[i] = (row[i] + predictor) & 255
        rows.append(row)
        previous = row
    pixels = b''.join(rows)
    if channels == 4:
        rgb = bytearray(width * height * 3)
        rgb[0::3] = pixels[0::4]
        rgb[1::3] = pixels[1::4]
        rgb[2::3] = pixels[2::4]
        pixels = bytes(rgb)
    return width, height, bytes(pixels)


def still(node, still_js, width, height, folder):
    """zimbrel-still under node at width x height: (width, height, RGB bytes)."""
    path = os.path.join(folder, f'still-{width}x{height}.ppm')
    subprocess.run([node, '--no-experimental-fetch', still_js, '--size',
                    f'{width}x{height}', path], check=True, timeout=300)
    return read_ppm(path)


def read_ppm(path):
    with open(path, 'rb') as file:
        data = file.read()
    magic, width, height, maximum, pixels = data.split(maxsplit=4)
    assert magic == b'P6' and maximum == b'255', 'not a binary PPM of bytes'
    return int(width), int(height), pixels


def differing_pixels(first, second):
    """How many pixels differ between two (width, height, RGB) pictures of
    one size, and the first few of them as (x, y)."""
    width, height, a = first
    assert (width, height) == second[:2], f'sizes differ: {first[:2]} and {second[:2]}'
    b = second[2]
    if a == b:
        return 0, []
    where = [i // 3 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3]]
    return len(where), [(i % width, i // width) for i in where[:5]]
