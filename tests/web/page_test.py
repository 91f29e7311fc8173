#!/usr/bin/python3
"""The page in headless Chromium: its picture read back at the screen's
device pixels against zimbrel-still under node, its drawing anew at a new
size, the keys and clicks that end it, its address's settings, and the
single file.

usage: page_test.py SUITE --site FOLDER --still JS --node NODE --chromium CHROMIUM
"""

import argparse
import os
import shutil
import sys
import tempfile
import unittest

import devtools

ARGS = None
DRAWN = "document.documentElement.dataset.state === 'drawn' && document.documentElement.dataset.drawn"


class PageTest(unittest.TestCase):
    """A site server and a folder of stills for the suite; a browser per
    test or case."""

    @classmethod
    def setUpClass(cls):
        cls.site = devtools.Site(ARGS.site)
        cls.folder = tempfile.mkdtemp(prefix='zimbrel-web-test-')
        cls.stills = {}

    @classmethod
    def tearDownClass(cls):
        cls.site.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def browser(self, scale=1):
        browser = devtools.Browser(ARGS.chromium, scale)
        self.addCleanup(browser.close)
        return browser

    def still(self, width, height):
        if (width, height) not in self.stills:
            self.stills[width, height] = devtools.still(ARGS.node, ARGS.still, width, height,
                                                        self.folder)
        return self.stills[width, height]

    def open_drawn(self, browser, address='?sweep=0'):
        """Opens the page and waits for its finished figure; returns its size."""
        browser.open(self.site.url + address)
        return self.wait_drawn(browser)

    @staticmethod
    def wait_drawn(browser, size=None):
        """Waits for a finished figure, of `size` when given; returns its size."""
        wanted = DRAWN if size is None else f"{DRAWN} === '{size[0]}x{size[1]}' && '{size[0]}x{size[1]}'"
        return tuple(map(int, browser.wait_for(wanted).split('x')))

    def assert_shows_still(self, browser, size):
        """The screenshot is the still of the size the page drew, exactly."""
        shot = browser.screenshot()
        self.assertEqual(shot[:2], size, 'the canvas is not the viewport in device pixels')
        count, where = devtools.differing_pixels(shot, self.still(*size))
        self.assertEqual(count, 0, f'{count} pixels differ from zimbrel-still, first at {where}')


class PixelsTest(PageTest):
    # CSS viewport, screen scale, the device pixels the figure must fill.
    CASES = [
        ('scale 1', 800, 600, 1, (800, 600)),
        ('scale 1, 1920x1080', 1920, 1080, 1, (1920, 1080)),
        ('scale 2', 480, 320, 2, (960, 640)),
        ('scale 1.5', 640, 360, 1.5, (960, 540)),
        ('scale 1.5, odd device pixels', 334, 518, 1.5, (501, 777)),
        ('portrait', 360, 640, 1, (360, 640)),
        ('odd', 333, 517, 1, (333, 517)),
        ('one pixel', 1, 1, 1, (1, 1)),
        ('a strip', 100, 3, 1, (100, 3)),
    ]

    def test_figure_fills_the_screen_exactly(self):
        for name, width, height, scale, device in self.CASES:
            with self.subTest(name):
                browser = self.browser(scale)
                browser.emulate(width, height)
                self.assertEqual(self.open_drawn(browser), device)
                self.assert_shows_still(browser, device)

    def test_a_screen_too_large_for_the_memory_is_said_so(self):
        browser = self.browser(4)
        browser.emulate(8000, 8000)
        browser.open(self.site.url + '?sweep=0')
        browser.wait_for("document.documentElement.dataset.state === 'failed'")
        self.assertEqual(browser.evaluate("document.getElementById('line').textContent"),
                         'cannot draw the figure at 32000x32000: not enough memory')

    def test_sweep_shows_the_columns_from_the_left(self):
        browser = self.browser()
        browser.emulate(640, 480)
        browser.open(self.site.url + '?sweep=8')
        browser.wait_for('Number(document.documentElement.dataset.columns) > 200')
        width, height, shown = browser.screenshot()
        finished = self.still(width, height)[2]
        # Every column is the finished one up to where the sweep has come,
        # and from there on holds none of the cells' white.
        columns = [[shown[3 * (y * width + x):3 * (y * width + x) + 3] for y in range(height)]
                   for x in range(width)]
        expected = [[finished[3 * (y * width + x):3 * (y * width + x) + 3] for y in range(height)]
                    for x in range(width)]
        reached = next((x for x in range(width) if columns[x] != expected[x]), width)
        self.assertLess(reached, width, 'the sweep ended before it could be looked at')
        self.assertGreater(reached, 200)
        for x in range(reached, width):
            cells = sum(1 for pixel in columns[x] if pixel == b'\xff\xff\xff')
            self.assertLessEqual(cells, sum(1 for pixel in expected[x] if pixel == b'\xff\xff\xff'))
            self.assertLess(cells, 40, f'column {x} has cells before the sweep reached it')
        self.assertEqual(self.open_drawn(browser, '?sweep=0.5'), (640, 480))
        self.assert_shows_still(browser, (640, 480))


class ResizeTest(PageTest):
    def test_drawn_anew_at_each_size(self):
        browser = self.browser(2)
        browser.emulate(400, 300)
        self.assertEqual(self.open_drawn(browser), (800, 600))
        self.assert_shows_still(browser, (800, 600))
        browser.emulate(300, 420)
        self.wait_drawn(browser, (600, 840))
        self.assert_shows_still(browser, (600, 840))

    def test_storm_of_resizes_ends_in_the_last_size(self):
        browser = self.browser()
        browser.emulate(640, 480)
        self.open_drawn(browser)
        for width, height in [(700, 500), (300, 300), (900, 400), (256, 700), (511, 383)]:
            browser.emulate(width, height)
        self.wait_drawn(browser, (511, 383))
        self.assert_shows_still(browser, (511, 383))


class InputTest(PageTest):
    # key, code, Windows key code, modifiers (1 is Alt), whether it ends it.
    KEYS = [
        ('space', ' ', 'Space', 32, 0, True),
        ('a letter', 'a', 'KeyA', 65, 0, True),
        ('Escape', 'Escape', 'Escape', 27, 0, True),
        ('Enter', 'Enter', 'Enter', 13, 0, True),
        ('F10', 'F10', 'F10', 121, 0, False),
        ('Alt', 'Alt', 'AltLeft', 18, 1, False),
        ('Alt with a letter', 'a', 'KeyA', 65, 1, False),
        ('Alt with F4', 'F4', 'F4', 115, 1, False),
    ]
    BUTTONS = [('left', True), ('right', False), ('middle', False)]

    def assert_ended(self, browser, ended):
        state = browser.evaluate('''({state: document.documentElement.dataset.state,
            canvas: !document.getElementById('figure').hidden,
            line: document.getElementById('line').hidden ? null
                  : document.getElementById('line').textContent})''')
        if ended:
            self.assertEqual(state, {'state': 'ended', 'canvas': False,
                                     'line': 'Zimbrel has ended.Start again, full screen'})
        else:
            self.assertEqual(state, {'state': 'drawn', 'canvas': True, 'line': None})

    def test_keys(self):
        browser = self.browser()
        browser.emulate(320, 240)
        for name, key, code, key_code, modifiers, ends in self.KEYS:
            with self.subTest(name):
                self.open_drawn(browser)
                browser.key(key, code, key_code, modifiers)
                self.assert_ended(browser, ends)

    def test_a_held_key_ends_it_and_no_more(self):
        browser = self.browser()
        browser.emulate(320, 240)
        for name, key, code, key_code in [('Enter', 'Enter', 'Enter', 13),
                                          ('space', ' ', 'Space', 32)]:
            with self.subTest(name):
                self.open_drawn(browser)
                browser.key(key, code, key_code, repeats=3)
                self.assert_ended(browser, True)

    def test_buttons_and_a_tap(self):
        browser = self.browser()
        browser.emulate(320, 240)
        for button, ends in self.BUTTONS:
            with self.subTest(button):
                self.open_drawn(browser)
                browser.click(100, 100, button)
                self.assert_ended(browser, ends)
        with self.subTest('tap'):
            self.open_drawn(browser)
            browser.tap(100, 100)
            self.assert_ended(browser, True)

    def test_start_again_full_screen_and_leave_it_on_a_key(self):
        browser = self.browser()
        browser.emulate(320, 240)
        self.open_drawn(browser)
        browser.click(10, 10)
        self.assert_ended(browser, True)
        x, y = browser.evaluate('''(() => {
            const box = document.querySelector('#line button').getBoundingClientRect();
            return [box.x + box.width / 2, box.y + box.height / 2]; })()''')
        browser.click(x, y)
        browser.wait_for('document.fullscreenElement !== null')
        self.assert_shows_still(browser, self.wait_drawn(browser))
        browser.key('q', 'KeyQ', 81)
        self.assert_ended(browser, True)
        browser.wait_for('document.fullscreenElement === null')


class AddressTest(PageTest):
    EXPECTED = 'expected seconds from 0 to 86400, such as 2 or 0.5'
    # The address, and the line the page shows ('' for none).
    CASES = [
        ('?sweep=0', ''),
        ('?sweep=0&delay=86400', ''),
        ('?sweep=0&utm=x', ''),
        ('?sweep=1&sweep=0', ''),
        ('?sweep=0.0004', ''),
        ('?sweep=abc', f"bad sweep 'abc': {EXPECTED}; kept the default, 2"),
        ('?sweep=', f"bad sweep '': {EXPECTED}; kept the default, 2"),
        ('?sweep=-1', f"bad sweep '-1': {EXPECTED}; kept the default, 2"),
        ('?sweep=1e3', f"bad sweep '1e3': {EXPECTED}; kept the default, 2"),
        ('?sweep=1.2.3', f"bad sweep '1.2.3': {EXPECTED}; kept the default, 2"),
        ('?sweep=86400.001', f"bad sweep '86400.001': {EXPECTED}; kept the default, 2"),
        ('?sweep=0&delay=.', f"bad delay '.': {EXPECTED}; kept the default, 30"),
        ('?sweep=%20&delay=x%0A', f"bad sweep ' ': {EXPECTED}; kept the default, 2; "
                                  f"bad delay 'x?': {EXPECTED}; kept the default, 30"),
        ('?sweep=' + '9' * 70, f"bad sweep '{'9' * 64}...': {EXPECTED}; kept the default, 2"),
    ]

    def test_settings_and_bad_values(self):
        browser = self.browser()
        browser.emulate(320, 240)
        for address, line in self.CASES:
            with self.subTest(address):
                browser.open(self.site.url + address)
                shown = browser.evaluate('''document.getElementById('line').hidden ? ''
                                            : document.getElementById('line').textContent''')
                self.assertEqual(shown, line)
                # Bad values or not, the figure is drawn.
                self.wait_drawn(browser)

    def test_delay_draws_it_again(self):
        browser = self.browser()
        browser.emulate(320, 240)
        browser.open(self.site.url + '?sweep=0&delay=0.2')
        browser.wait_for('Number(document.documentElement.dataset.draws) >= 3')
        self.assert_shows_still(browser, (320, 240))


class FilesTest(PageTest):
    def test_single_file_from_disk(self):
        browser = self.browser()
        browser.emulate(500, 400)
        browser.open('file://' + os.path.join(os.path.abspath(ARGS.site), 'zimbrel.html') +
                     '?sweep=0')
        self.assert_shows_still(browser, self.wait_drawn(browser, (500, 400)))

    def test_loads_its_own_files_only_and_stores_nothing(self):
        browser = self.browser()
        browser.emulate(500, 400)
        browser.send('Network.enable')
        self.site.requested.clear()
        self.open_drawn(browser)
        self.assertEqual(sorted(set(self.site.requested)),
                         ['/?sweep=0', '/figure.wasm'])
        # The worker starts from a blob: of the page's own text.
        elsewhere = [event['params']['request']['url'] for event in browser.events
                     if event['method'] == 'Network.requestWillBeSent'
                     and not event['params']['request']['url'].startswith(
                         (self.site.url, f'blob:{self.site.url}'))]
        self.assertEqual(elsewhere, [])
        stored = browser.evaluate('''(async () => [localStorage.length, sessionStorage.length,
            document.cookie, (await caches.keys()).length,
            (await indexedDB.databases()).length])()''')
        self.assertEqual(stored, [0, 0, '', 0, 0])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('suite')
    for option in ('site', 'still', 'node', 'chromium'):
        parser.add_argument(f'--{option}', required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], ARGS.suite, *rest], verbosity=2)


if __name__ == '__main__':
    main()
