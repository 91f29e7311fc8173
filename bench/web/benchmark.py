#!/usr/bin/python3
"""The page's figures: zimbrel-still in WebAssembly under node against the
native one, navigation to the complete figure in headless Chromium against
a minimal page that puts the finished picture from a file on a canvas, the
weight of everything the page loads, and the pixels where the page parts
from the desktop still, each explained.

Run from anywhere after building both presets:
  cmake --preset web && cmake --build --preset web
  cmake --preset release && cmake --build --preset release --target zimbrel-still zimbrel-bench
  bench/web/benchmark.py [--runs N]
"""

import argparse
import gzip
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'web'))
import devtools  # noqa: E402

WEB = os.path.join(ROOT, 'build', 'web')
SITE = os.path.join(WEB, 'site')
RELEASE = os.path.join(ROOT, 'build', 'release')
NODE = ['node', '--no-experimental-fetch']
CHROMIUM = shutil.which('chromium') or 'chromium'
PAGE_FILES = ['index.html', 'figure.wasm']
# The sizes the tests show the page at, and screens people have.
SIZES = [(800, 600), (1920, 1080), (960, 640), (960, 540), (501, 777), (360, 640),
         (333, 517), (800, 600), (600, 840), (511, 383), (500, 400), (640, 480),
         (320, 240), (1024, 768), (1280, 720), (1366, 768), (1440, 900), (1536, 864), (1600, 900),
         (1600, 1200), (1680, 1050), (1920, 1200), (2560, 1440), (2560, 1600),
         (3840, 2160)]


def median_seconds(command, runs):
    times = []
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.monotonic() - start)
    return statistics.median(times)


def stills(runs, folder):
    print('## zimbrel-still: WebAssembly under node against native\n')
    native = subprocess.run(
        [os.path.join(RELEASE, 'bench', 'zimbrel-bench'),
         '--benchmark_filter=BM_StillPpm/(1920/1080|3840/2160)',
         f'--benchmark_repetitions={runs}', '--benchmark_report_aggregates_only=true'],
        check=True, capture_output=True, text=True).stdout
    native_ms = {}
    for match in re.finditer(r'BM_StillPpm/(\d+)/(\d+)/real_time_median\s+([\d.]+) ms', native):
        native_ms[int(match[1]), int(match[2])] = float(match[3])
    wasm = subprocess.run([*NODE, os.path.join(WEB, 'web', 'zimbrel-web-still-bench.js'),
                           str(runs)], check=True, capture_output=True, text=True).stdout
    wasm_ms = {}
    for match in re.finditer(r'StillPpm/(\d+)/(\d+) ([\d.]+) ms', wasm):
        wasm_ms[int(match[1]), int(match[2])] = float(match[3])
    output = os.path.join(folder, 'still.ppm')
    node_start = median_seconds([*NODE, '-e', '0'], runs)
    print('| size | native (BM_StillPpm) | WebAssembly, in node | ratio '
          '| whole run: native / node (node alone starts in %.0f ms) |' % (node_start * 1000))
    print('| --- | --- | --- | --- | --- |')
    for size in sorted(native_ms):
        text = f'{size[0]}x{size[1]}'
        whole_native = median_seconds([os.path.join(RELEASE, 'zimbrel-still'), '--size', text,
                                       output], runs)
        whole_wasm = median_seconds([*NODE, os.path.join(WEB, 'web', 'zimbrel-still.js'),
                                     '--size', text, output], runs)
        print(f'| {text} | {native_ms[size]:.1f} ms | {wasm_ms[size]:.1f} ms '
              f'| {wasm_ms[size] / native_ms[size]:.2f} '
              f'| {whole_native * 1000:.0f} ms / {whole_wasm * 1000:.0f} ms |')
    print()


def navigation(runs, folder):
    print('## Navigation to the complete figure, 1920x1080, sweep 0, headless Chromium\n')
    served = os.path.join(folder, 'served')
    shutil.copytree(SITE, served)
    shutil.copy(os.path.join(ROOT, 'bench', 'web', 'minimal.html'), served)
    subprocess.run([os.path.join(RELEASE, 'zimbrel-still'), '--size', '1920x1080',
                    os.path.join(served, 'figure.png')], check=True)
    site = devtools.Site(served)
    times = {'page': [], 'minimal': []}
    try:
        # Alternately, each in a browser of its own with nothing cached.
        for _ in range(runs):
            for name, address in (('minimal', 'minimal.html'), ('page', '?sweep=0')):
                browser = devtools.Browser(CHROMIUM)
                try:
                    browser.emulate(1920, 1080)
                    browser.open(site.url + address)
                    browser.wait_for("document.documentElement.dataset.drawn === '1920x1080'")
                    times[name].append(float(browser.evaluate(
                        'document.documentElement.dataset.drawnAt')))
                finally:
                    browser.close()
    finally:
        site.close()
    page = statistics.median(times['page'])
    minimal = statistics.median(times['minimal'])
    # Each run of the page beside the run of the minimal page just before
    # it, which met the same load on a shared machine.
    paired = statistics.median(p / m for p, m in zip(times['page'], times['minimal']))
    print(f'| medians of {runs} | minimal page | Zimbrel\'s page | ratio of the medians '
          '| median of the runs\' ratios |')
    print('| --- | --- | --- | --- | --- |')
    print(f'| navigation to complete figure | {minimal:.0f} ms | {page:.0f} ms '
          f'| {page / minimal:.2f} | {paired:.2f} |')
    print(f'\nAll runs, page: {sorted(times["page"])}; minimal: {sorted(times["minimal"])}\n')


def weight():
    print('## Everything the page loads\n')
    print('| file | bytes | gzip -9 |')
    print('| --- | --- | --- |')
    total = [0, 0]
    for name in PAGE_FILES + ['zimbrel.html']:
        with open(os.path.join(SITE, name), 'rb') as file:
            data = file.read()
        packed = len(gzip.compress(data, 9, mtime=0))
        if name in PAGE_FILES:
            total[0] += len(data)
            total[1] += packed
        else:
            print(f'| **page, all files** | {total[0]} | **{total[1]}** ({total[1] / 1024:.1f} KB) |')
        print(f'| {name} | {len(data)} | {packed} |')
    print()


def pixels(folder):
    print('## The page against the desktop zimbrel-still\n')
    ties_native = os.path.join(folder, 'ties')
    subprocess.run(['c++', '-std=c++20', '-O2', f'-I{ROOT}',
                    os.path.join(ROOT, 'bench', 'web', 'ties.cpp'),
                    *[os.path.join(ROOT, 'figure', f'{name}.cpp') for name in
                      ('geometry', 'circle', 'ring', 'literal_pass', 'frame_buffer')],
                    '-o', ties_native], check=True)
    site = devtools.Site(SITE)
    browser = devtools.Browser(CHROMIUM)
    reports = []
    try:
        print('| size | differing pixels: page / node still | page / desktop still |')
        print('| --- | --- | --- |')
        for width, height in sorted(set(SIZES)):
            browser.emulate(width, height)
            browser.open(site.url + '?sweep=0')
            browser.wait_for(f"document.documentElement.dataset.drawn === '{width}x{height}'")
            shot = browser.screenshot()
            node_still = devtools.still(NODE[0], os.path.join(WEB, 'web', 'zimbrel-still.js'),
                                        width, height, folder)
            path = os.path.join(folder, 'desktop.ppm')
            subprocess.run([os.path.join(RELEASE, 'zimbrel-still'), '--size',
                            f'{width}x{height}', path], check=True)
            desktop = devtools.read_ppm(path)
            to_node, _ = devtools.differing_pixels(shot, node_still)
            count, where = devtools.differing_pixels(shot, desktop)
            print(f'| {width}x{height} | {to_node} | {count}'
                  f'{" at " + ", ".join(map(str, where)) if where else ""} |')
            if where:
                points = [f'{x},{y}' for x, y in where]
                for ties in ([ties_native], [*NODE, os.path.join(WEB, 'web', 'zimbrel-web-ties.js')]):
                    reports.append(subprocess.run([*ties, f'{width}x{height}', *points], check=True,
                                                  capture_output=True, text=True).stdout)
    finally:
        browser.close()
        site.close()
    print('\nWhy they differ, desktop (x87) then page (binary128):\n')
    print('```\n' + ''.join(reports) + '```')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--runs', type=int, default=7)
    parser.add_argument('--only', choices=['stills', 'navigation', 'weight', 'pixels'])
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix='zimbrel-web-bench-')
    try:
        if args.only in (None, 'weight'):
            weight()
        if args.only in (None, 'stills'):
            stills(args.runs, folder)
        if args.only in (None, 'navigation'):
            navigation(args.runs, folder)
        if args.only in (None, 'pixels'):
            pixels(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
