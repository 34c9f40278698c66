#!/usr/bin/python3
"""The scan page in a real headless browser against qv70d and the virtual scanner.

Runs qv70d on a free port of 127.0.0.1, drives the page with Chromium through
chromedriver and checks what a user sees and downloads: preview, a dragged
area, a gray 150 dpi PNG equal to qv70scan's image of the same area, a
three-page feeder batch in one PDF, the busy and empty-feeder messages,
Cancel, the access token, and the user flows at phone and desktop width
(the area by handles and keys, presets, kept settings, formats by mode, a
wrong then right token). axe-core checks every state the flows reach, and a
screenshot of each is kept in the artefacts folder.

usage: page_test.py --qv70d PATH --qv70scan PATH --artefacts DIR [--axe FILE]
"""

import argparse
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

TIMEOUT = 60


# --- the server -------------------------------------------------------------


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """qv70d on the virtual scanner, stopped with SIGTERM."""

    def __init__(self, binary, log_dir, name, extra=()):
        self.port = free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        self.log_path = os.path.join(log_dir, "qv70d-%s.log" % name)
        self.log = open(self.log_path, "wb")
        args = [binary, "-d", "virtual", "--no-dns-sd", "--listen", "127.0.0.1:%d" % self.port, *extra]
        self.process = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("qv70d ended at start, see " + self.log_path)
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    break
            except OSError:
                if time.time() > deadline:
                    raise RuntimeError("qv70d does not listen, see " + self.log_path)
                time.sleep(0.1)

    def request(self, method, path, body=None, headers=None):
        """(status, headers, bytes) of one request, errors included."""
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        for key, value in (headers or {}).items():
            request.add_header(key, value)
        try:
            with urllib.request.urlopen(request, timeout=30) as response:
                return response.status, response.headers, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        return self.process.returncode


# --- images -----------------------------------------------------------------


def png_pixels(data):
    """(width, height, channels, rows) of an 8-bit gray or RGB PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        chunk = data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (0, 2) and interlace == 0, "unexpected PNG %r" % (header,)
    channels = 1 if colour == 0 else 3
    raw, stride, rows, previous = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up, corner = previous[x], previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[x] = (line[x] + pred) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def write_glass(path, box, paper, bed=(8260, 11700), dpi=100):
    """A gray PNG of the glass at dpi: white, with a page of level paper over box (thousandths of an inch)."""
    w, h = bed[0] * dpi // 1000, bed[1] * dpi // 1000
    x0, y0, x1, y1 = (v * dpi // 1000 for v in (box[0], box[1], box[0] + box[2], box[1] + box[3]))
    rows = bytearray()
    for y in range(h):
        on = y0 <= y < y1
        print_row = on and (y - y0) % 50 < 4
        line = bytearray([255]) * w
        if on:
            line[x0:x1] = bytes([paper]) * (x1 - x0)
            if print_row and x1 - x0 > 60:
                line[x0 + 30:x1 - 30] = bytes([20]) * (x1 - x0 - 60)
        rows += b"\0" + line
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    ppm = round(dpi / 0.0254)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
                + chunk(b"pHYs", struct.pack(">IIB", ppm, ppm, 1))
                + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def pdf_page_count(path):
    """The page count poppler's pdfinfo reads from the file."""
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True)
    assert info.returncode == 0, "pdfinfo cannot read %s: %s" % (path, info.stderr.strip())
    found = re.search(r"^Pages:\s*(\d+)$", info.stdout, re.M)
    assert found, "pdfinfo gives no page count: %r" % info.stdout
    return int(found.group(1))


# --- the browser ------------------------------------------------------------


def start_browser(download_dir, profile_dir):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in (
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-dev-shm-usage",
        "--user-data-dir=" + profile_dir,
        "--window-size=1366,900",
    ):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option(
        "prefs", {"download.default_directory": download_dir, "download.prompt_for_download": False}
    )
    service = Service(executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(options=options, service=service)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": download_dir})
    return driver


WIDTHS = {"phone": (390, 844), "desktop": (1280, 900)}


class Checker:
    """axe-core on every state the flows reach, and a screenshot of each."""

    def __init__(self, axe_path, artefacts):
        self.axe = open(axe_path, encoding="utf-8").read() if axe_path else None
        self.artefacts = artefacts
        self.names = set()
        self.states = 0

    def state(self, driver, name):
        width = driver.execute_script("return window.innerWidth")
        label = "%s-%d" % (name, width)
        base, n = label, 2
        while label in self.names:
            label, n = "%s-%d" % (base, n), n + 1
        self.names.add(label)
        driver.save_screenshot(os.path.join(self.artefacts, "state-%s.png" % label))
        self.states += 1
        if not self.axe:
            return
        if not driver.execute_script("return typeof window.axe === 'object'"):
            driver.execute_script(self.axe)
        found = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']})"
            ".then(r => done(r.violations.map(v => [v.id, v.impact, v.help,"
            " v.nodes.map(n => n.target.join(' ')).join(', ')])))"
            ".catch(e => done([['axe', 'error', String(e), '']]))")
        assert not found, "axe-core in state %s: %r" % (label, found)


CHECKER = Checker(None, tempfile.gettempdir())


class Page:
    def __init__(self, driver, base):
        self.driver = driver
        self.base = base

    def open(self, fragment="", keep=False):
        """Opens the page; with keep False the settings of earlier flows are forgotten first."""
        if not keep:
            self.driver.get(self.base + "/favicon.ico")
            self.driver.execute_script("localStorage.clear(); sessionStorage.removeItem('qv70-preview');"
                                       " sessionStorage.removeItem('qv70-document')")
        self.driver.get(self.base + "/" + fragment)
        self.wait(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "true")

    def state(self, name):
        CHECKER.state(self.driver, name)

    def click(self, id_):
        """Clicks a control as a user does: scrolled to the middle, clear of the phone's action bar."""
        self.driver.execute_script("document.getElementById(arguments[0]).scrollIntoView({block: 'center'})", id_)
        self.el(id_).click()

    def el(self, id_):
        return self.driver.find_element(By.ID, id_)

    def wait(self, condition, timeout=TIMEOUT, what="the page"):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.1).until(condition, "waiting for " + what)

    def choose(self, id_, value):
        Select(self.el(id_)).select_by_value(value)

    def area(self):
        return [int(v) for v in self.el("bed").get_attribute("data-area").split(",")]

    def progress(self):
        return int(float(self.el("progress").get_attribute("value")))

    def label(self):
        return self.el("progress-label").text

    def message(self):
        box = self.el("message")
        return box.text if box.is_displayed() else ""

    def wait_job_end(self):
        """Waits for the buttons to come back; returns the progress label."""
        self.wait(lambda d: self.el("scan-button").is_enabled(), what="the job to end")
        return self.label()

    def bed_size(self):
        info = json.loads(self.driver.execute_script("return fetch('/api/scanner').then(r => r.text())"))
        return info["bed"]["width"], info["bed"]["height"]

    def formats(self):
        return [o.get_attribute("value") for o in Select(self.el("format")).options]

    def in_view(self, id_):
        """Whether the element lies wholly inside the window."""
        return self.driver.execute_script(
            "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
            "return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight + 1 && r.right <= innerWidth + 1",
            id_)

    def drag(self, x0, y0, x1, y1):
        """Drags over the bed between two points given as fractions of its size."""
        box = self.driver.execute_script(
            "const bed = document.getElementById('bed');"
            "bed.scrollIntoView({block: 'center'});"
            "const r = bed.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];")
        at = lambda fx, fy: (int(box[0] + fx * box[2]), int(box[1] + fy * box[3]))
        actions = ActionBuilder(self.driver)
        pointer = actions.pointer_action
        pointer.move_to_location(*at(x0, y0))
        pointer.pointer_down()
        pointer.move_to_location(*at((x0 + x1) / 2, (y0 + y1) / 2))
        pointer.move_to_location(*at(x1, y1))
        pointer.pointer_up()
        actions.perform()

    def drag_from(self, selector, fx, fy, touch=False):
        """Drags the element of selector by fractions of the bed's size (with a finger when touch)."""
        box = self.driver.execute_script(
            "document.getElementById('bed').scrollIntoView({block: 'center'});"
            "const b = document.getElementById('bed').getBoundingClientRect();"
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2, b.width, b.height, innerWidth, innerHeight];",
            selector)
        x, y = int(box[0]), int(box[1])
        # Past the bed, but never out of the window.
        inside = lambda v, size: max(0, min(int(v), int(size) - 1))
        end = (inside(x + fx * box[2], box[4]), inside(y + fy * box[3], box[5]))
        finger = PointerInput(interaction.POINTER_TOUCH, "finger") if touch else None
        actions = ActionBuilder(self.driver, mouse=finger) if touch else ActionBuilder(self.driver)
        pointer = actions.pointer_action
        pointer.move_to_location(x, y)
        pointer.pointer_down()
        pointer.move_to_location((x + end[0]) // 2, (y + end[1]) // 2)
        pointer.move_to_location(*end)
        pointer.pointer_up()
        actions.perform()


def wait_download(directory, suffix, before):
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        names = [n for n in os.listdir(directory) if n.endswith(suffix) and n not in before]
        if names and not any(n.endswith(".crdownload") for n in os.listdir(directory)):
            return os.path.join(directory, names[0])
        time.sleep(0.1)
    raise AssertionError("no %s download in %s" % (suffix, directory))


def download_first(page, directory, suffix):
    before = set(os.listdir(directory))
    link = page.driver.find_element(By.CSS_SELECTOR, "#results a.download")
    link.click()
    return wait_download(directory, suffix, before)


# --- the checks -------------------------------------------------------------


def check_preview_area_and_scan(page, args, work, downloads, width_name):
    """Preview, a dragged area, gray 150 dpi PNG and JPEG: the downloads equal qv70scan's images."""
    page.driver.set_window_size(*WIDTHS[width_name])
    page.open()
    bed = page.el("bed")
    ratio = bed.size["width"] / bed.size["height"]
    info = json.loads(page.driver.execute_script(
        "return fetch('/api/scanner').then(r => r.text())"))
    assert abs(ratio - info["bed"]["width"] / info["bed"]["height"]) < 0.02, "bed drawn as %.3f" % ratio

    page.state("loaded")
    page.choose("mode", "gray")
    page.el("preview-button").click()
    label = page.wait_job_end()
    assert "Preview done" in label, "preview ended with %r / %r" % (label, page.message())
    preview = page.el("preview")
    assert preview.is_displayed()
    natural = page.driver.execute_script("return [arguments[0].naturalWidth, arguments[0].naturalHeight]", preview)
    assert natural[0] > 100 and natural[1] > 100, "preview is %r" % natural
    page.state("preview")

    # A small area first, so that the drag starts outside it and draws a new one.
    page.choose("preset", "card")
    page.drag(0.4, 0.35, 0.8, 0.7)
    left, top, width, height = page.area()
    bw, bh = info["bed"]["width"], info["bed"]["height"]
    for got, want in ((left, 0.4 * bw), (top, 0.35 * bh), (width, 0.4 * bw), (height, 0.35 * bh)):
        assert abs(got - want) < 0.02 * bw, "dragged area %r, bed %dx%d" % (page.area(), bw, bh)
    assert "Area:" in page.el("area-summary").text
    assert Select(page.el("preset")).first_selected_option.get_attribute("value") == "custom"
    page.state("drawn-area")

    page.choose("resolution", "150")
    page.choose("format", "png")
    page.el("scan-button").click()
    page.wait_job_end()
    assert page.progress() == 100 and "100 %" in page.label(), "progress %d %r" % (page.progress(), page.label())
    # The result is scrolled to and focused, the action bar still in view.
    assert page.driver.execute_script("return document.activeElement.id") == "result-heading"
    assert page.in_view("result-heading") and page.in_view("action-bar"), "result or bar out of view"
    page.state("result")
    got_path = download_first(page, downloads, ".png")

    reference = os.path.join(work, "reference.png")
    area_scan = [args.qv70scan, "-d", "virtual", "--mode", "gray", "--resolution", "150",
                 "-l", "%.3fin" % (left / 1000), "-t", "%.3fin" % (top / 1000),
                 "-x", "%.3fin" % (width / 1000), "-y", "%.3fin" % (height / 1000)]
    subprocess.run(area_scan + ["-o", reference], check=True)
    got, want = open(got_path, "rb").read(), open(reference, "rb").read()
    got_image, want_image = png_pixels(got), png_pixels(want)
    assert got_image[:3] == want_image[:3], "page %r, qv70scan %r" % (got_image[:3], want_image[:3])
    assert got_image[3] == want_image[3], "pixels differ from qv70scan's"
    assert len(got) == len(want), "size %d, qv70scan %d" % (len(got), len(want))

    # The same area as JPEG: the very file qv70scan writes.
    page.choose("format", "jpeg")
    page.el("scan-button").click()
    page.wait_job_end()
    assert page.progress() == 100, "JPEG progress %d %r" % (page.progress(), page.label())
    got_path = download_first(page, downloads, ".jpg")
    subprocess.run(area_scan + ["--format", "jpeg", "-o", reference + ".jpg"], check=True)
    assert open(got_path, "rb").read() == open(reference + ".jpg", "rb").read(), "JPEG differs from qv70scan's"
    page.driver.set_window_size(1366, 900)


def check_keyboard(page):
    """The area moves and resizes with the keyboard alone, and Enter scans."""
    page.open()
    page.el("whole-bed").click()
    bed = page.el("bed")
    bed.send_keys(Keys.SHIFT + Keys.ARROW_LEFT)
    bed.send_keys(Keys.SHIFT + Keys.ARROW_UP)
    bed.send_keys(Keys.ARROW_RIGHT)
    left, top, width, height = page.area()
    bw, bh = page.bed_size()
    assert (left, top) == (39, 0) and width == bw - 39, "area after the keys: %r" % page.area()
    # Alt moves the left or top edge; the other edges stay.
    bed.send_keys(Keys.ALT + Keys.ARROW_RIGHT)
    bed.send_keys(Keys.ALT + Keys.ARROW_DOWN)
    assert page.area() == [78, 39, bw - 78, bh - 78], "area after Alt and the keys: %r" % page.area()
    bed.send_keys(Keys.ALT + Keys.ARROW_LEFT)
    bed.send_keys(Keys.ALT + Keys.ARROW_UP)
    left, top, width, height = page.area()
    assert (left, top) == (39, 0) and width == bw - 39, "area after the keys back: %r" % page.area()
    # Fields typed with the keyboard set the area; Enter in a field submits the form.
    page.choose("units", "in")
    field = page.el("area-width")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("1.5", Keys.TAB)
    assert page.area() == [39, 0, 1500, height], "typed width gave %r" % page.area()
    page.choose("resolution", "50")
    page.el("area-height").send_keys(Keys.ENTER)
    label = page.wait_job_end()
    assert "100 %" in label, "keyboard scan ended with %r / %r" % (label, page.message())


def check_feeder_batch_and_no_paper(page, downloads):
    """Three feeder pages into one PDF; then the empty feeder's message."""
    page.open()
    assert page.el("source-label").is_displayed(), "no source choice for a scanner with a feeder"
    page.choose("source", "adf")
    page.choose("mode", "gray")
    page.choose("resolution", "100")
    page.choose("format", "pdf")
    page.el("whole-bed").click()
    page.el("scan-button").click()
    label = page.wait_job_end()
    assert "100 %" in label, "batch ended with %r / %r" % (label, page.message())
    links = page.driver.find_elements(By.CSS_SELECTOR, "#results a.download")
    assert len(links) == 1, "the batch gave %d files" % len(links)
    pages = pdf_page_count(download_first(page, downloads, ".pdf"))
    assert pages == 3, "the PDF has %d pages" % pages

    page.el("scan-button").click()
    page.wait_job_end()
    assert "feeder is empty" in page.message(), "message %r" % page.message()
    assert page.in_view("message"), "the empty feeder's message is out of view"
    page.state("feeder-empty")


def check_document_options(page, server, downloads):
    """OCR shows for PDF where the server has languages, the blank-page box for the feeder; a PDF with OCR scans."""
    _, _, body = server.request("GET", "/api/scanner")
    languages = json.loads(body)["ocrLanguages"]
    page.open()
    page.choose("source", "flatbed")
    page.choose("format", "png")
    assert not page.el("ocr-option").is_displayed(), "OCR offered for PNG"
    assert not page.el("skip-blank-option").is_displayed(), "blank pages offered on the flatbed"
    page.choose("source", "adf")
    assert page.el("skip-blank-option").is_displayed(), "no blank-page choice for the feeder"
    page.choose("source", "flatbed")
    page.choose("format", "pdf")
    if not languages:
        assert not page.el("ocr-option").is_displayed(), "OCR offered with no language installed"
        return
    assert page.el("ocr-option").is_displayed(), "no OCR choice for PDF with %r installed" % languages
    page.choose("ocr", languages[0])
    page.choose("resolution", "100")
    page.el("whole-bed").click()
    page.el("scan-button").click()
    label = page.wait_job_end()
    assert "100 %" in label, "OCR scan ended with %r / %r" % (label, page.message())
    pdf = download_first(page, downloads, ".pdf")
    assert pdf_page_count(pdf) == 1
    os.remove(pdf)  # the later checks look for downloads of their own, named by the second


def check_busy_and_cancel(page, server):
    """Another client's job makes the page say busy; Cancel stops a scan, clears the last result, and the next one works."""
    page.open()
    status, _, body = server.request("POST", "/api/jobs", {"mode": "color", "resolution": 600, "format": "tiff"})
    assert status == 201, "long job: %d %r" % (status, body)
    job = json.loads(body)["id"]
    page.el("scan-button").click()
    page.wait_job_end()
    assert "busy" in page.message(), "message %r" % page.message()
    page.state("busy")
    status, _, _ = server.request("DELETE", "/api/jobs/" + job)
    assert status == 200, "cancel of the long job: %d" % status
    page.wait(lambda d: json.loads(server.request("GET", "/api/jobs/" + job)[2])["state"] != "scanning",
              what="the long job to end")

    # A result on show, which the cancelled scan must take away.
    page.choose("resolution", "50")
    page.el("scan-button").click()
    assert "100 %" in page.wait_job_end(), page.message()
    assert page.el("result-section").is_displayed()

    page.choose("mode", "color")
    page.choose("resolution", "600")
    page.choose("format", "tiff")
    page.el("whole-bed").click()
    # The virtual scanner is quick: a scan that ended before the click is tried again.
    for attempt in range(3):
        page.el("scan-button").click()
        page.wait(lambda d: page.progress() > 0 or page.el("scan-button").is_enabled(), what="the scan to start")
        if page.el("cancel-button").is_enabled():
            page.el("cancel-button").click()
        label = page.wait_job_end()
        if "100 %" not in label:
            break
    assert label == "Cancelled" and "cancelled" in page.message(), "after Cancel: %r / %r" % (label, page.message())
    assert not page.el("result-section").is_displayed(), "the last result still shows after Cancel"
    assert page.in_view("message"), "the message is out of view"
    page.state("cancelled")

    page.choose("resolution", "100")
    page.choose("format", "png")
    page.el("scan-button").click()
    label = page.wait_job_end()
    assert "100 %" in label, "scan after Cancel ended with %r / %r" % (label, page.message())


def mils(value_mm):
    return round(value_mm * 1000 / 25.4)


def check_area_flow(page, width_name):
    """At one width: presets and orientation, moving by the body, resizing by handles snapped to the bed, typed values refused."""
    page.driver.set_window_size(*WIDTHS[width_name])
    page.open()
    bw, bh = page.bed_size()
    near = lambda got, want, what: abs(got - want) <= 0.015 * bw or (_ for _ in ()).throw(
        AssertionError("%s: %r, want about %r (area %r)" % (what, got, want, page.area())))

    page.choose("preset", "a5")
    assert page.area() == [0, 0, mils(148), mils(210)], "A5 portrait: %r" % page.area()
    page.choose("orientation", "landscape")
    # The bed may be a hair narrower than A4's 210 mm: the area then takes the bed's width.
    assert page.area() == [0, 0, min(mils(210), bw), mils(148)], "A5 landscape: %r" % page.area()
    # A4 lies across the bed only one way: landscape cannot be chosen.
    page.choose("preset", "a4")
    landscape = page.driver.find_element(By.CSS_SELECTOR, "#orientation option[value=landscape]")
    assert landscape.get_attribute("disabled"), "A4 landscape can be chosen on a bed %d wide" % bw
    assert page.area()[2:] == [min(mils(210), bw), min(mils(297), bh)], "A4: %r" % page.area()
    presets = [o.get_attribute("value") for o in Select(page.el("preset")).options]
    # Only the sizes that fit: this bed is A4, narrower than Letter and shorter than Legal.
    assert "legal" not in presets and ("letter" in presets) == (bw >= 8480), "presets for a bed %dx%d: %r" % (bw, bh, presets)

    page.choose("preset", "photo")
    page.choose("orientation", "portrait")
    start = page.area()
    # Dragging inside moves it, keeping its size.
    page.drag_from("#selection", 0.2, 0.3)
    left, top, width, height = page.area()
    assert [width, height] == start[2:], "the move changed the size: %r from %r" % (page.area(), start)
    near(left, 0.2 * bw, "left after the move")
    near(top, 0.3 * bh, "top after the move")
    page.state("area-moved")
    # A finger moves it too; the bed outside it is left to scroll the page.
    page.drag_from("#selection", -0.1, 0.0, touch=True)
    near(page.area()[0], left - 0.1 * bw, "left after the finger's move")
    assert page.area()[1:] == [top, width, height], "the finger's move: %r" % page.area()
    page.drag_from("#selection", 0.1, 0.0, touch=True)
    assert page.driver.execute_script(
        "return getComputedStyle(document.getElementById('bed')).touchAction") != "none"
    left, top, width, height = page.area()
    # The bottom right handle dragged past the bed's corner stops on its edges.
    page.drag_from(".handle[data-edge=se]", 0.9, 0.9)
    left2, top2, width2, height2 = page.area()
    assert (left2, top2) == (left, top) and left2 + width2 == bw and top2 + height2 == bh, \
        "the corner handle past the bed: %r" % page.area()
    # The top handle moves the top edge only; the left one the left edge.
    page.drag_from(".handle[data-edge=n]", 0.0, -0.1)
    near(page.area()[1], top - 0.1 * bh, "top after the top handle")
    assert page.area()[0] == left and page.area()[1] + page.area()[3] == bh
    page.drag_from(".handle[data-edge=w]", -0.1, 0.0)
    near(page.area()[0], left - 0.1 * bw, "left after the left handle")
    assert page.area()[0] + page.area()[2] == bw
    # Near the bed's edge the side snaps onto it.
    page.drag_from(".handle[data-edge=nw]", -1.0, -1.0)
    assert page.area() == [0, 0, bw, bh], "the top left handle past the bed: %r" % page.area()
    page.state("area-resized")

    # A typed size off the bed is refused with a message, not clamped.
    page.choose("preset", "card")
    before = page.area()
    page.choose("units", "mm")
    field = page.el("area-width")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("500", Keys.TAB)
    assert page.area() == before, "500 mm changed the area to %r" % page.area()
    assert field.get_attribute("aria-invalid") == "true", "the field is not marked"
    error = page.el("area-error").text
    assert "width must lie from" in error and "mm" in error, "message %r" % error
    page.state("area-refused")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("100", Keys.TAB)
    assert page.area()[2] == mils(100) and not page.el("area-error").text, "100 mm: %r" % page.area()
    page.driver.set_window_size(1366, 900)


def check_formats_by_mode(page):
    """Black and white cannot be written as JPEG, so JPEG is not offered with it."""
    page.open()
    page.choose("mode", "gray")
    page.choose("format", "jpeg")
    for mode in ("lineart", "halftone"):
        page.choose("mode", mode)
        assert "jpeg" not in page.formats(), "%s offers %r" % (mode, page.formats())
        assert "png" in page.formats() and "pdf" in page.formats(), page.formats()
    assert Select(page.el("format")).first_selected_option.get_attribute("value") == "png"
    page.choose("mode", "color")
    assert "jpeg" in page.formats(), "colour offers %r" % page.formats()


def check_kept_settings(page):
    """Mode, resolution, format, paper, orientation, the custom area and the preview survive a reload."""
    page.open()
    page.el("preview-button").click()
    assert "Preview done" in page.wait_job_end(), page.message()
    page.choose("mode", "color")
    page.choose("resolution", "300")
    page.choose("format", "pdf")
    page.choose("preset", "a5")
    page.choose("orientation", "landscape")
    page.choose("units", "in")
    page.open(keep=True)
    chosen = lambda id_: Select(page.el(id_)).first_selected_option.get_attribute("value")
    got = [chosen(i) for i in ("mode", "resolution", "format", "preset", "orientation", "units")]
    assert got == ["color", "300", "pdf", "a5", "landscape", "in"], "after the reload: %r" % got
    bw, bh = page.bed_size()
    assert page.area() == [0, 0, min(mils(210), bw), mils(148)], "area after the reload: %r" % page.area()
    page.drag_from("#selection", 0.1, 0.1)
    custom = page.area()
    page.open(keep=True)
    assert page.area() == custom and chosen("preset") == "custom", "custom area %r, kept %r" % (custom, page.area())
    assert page.el("preview").is_displayed(), "the preview is gone after the reload"
    # Kept values the scanner cannot take are dropped for the defaults.
    page.driver.execute_script(
        "localStorage.setItem('qv70-settings', JSON.stringify({mode: 'lineart', resolution: 7, format: 'jpeg',"
        " area: {left: 0, top: 0, width: 99999, height: 100}}))")
    page.open(keep=True)
    assert chosen("mode") == "lineart" and chosen("format") == "png" and chosen("resolution") == "150", \
        [chosen(i) for i in ("mode", "format", "resolution")]
    assert page.area() == [0, 0, bw, bh], "a kept area off the bed gave %r" % page.area()


def check_session(page, downloads):
    """Three flatbed scans collected as pages, one turned and one moved first, kept over a reload, saved as one PDF."""
    page.open()
    page.el("collect").click()
    assert not page.el("format-label").is_displayed(), "the format is offered while collecting pages"
    page.choose("resolution", "50")
    for preset in ("card", "photo", "a5"):
        page.choose("preset", preset)
        page.el("scan-button").click()
        label = page.wait_job_end()
        assert "Page added" in label, "%s: %r / %r" % (preset, label, page.message())
    # The list is drawn anew on every change: read in one go, never through old elements.
    order = lambda: [tuple(p) for p in page.driver.execute_script(
        "return [...document.querySelectorAll('#pages li')].map(li => [li.dataset.id, li.dataset.turns])")]
    page.wait(lambda d: len(order()) == 3, what="three pages")
    ids = [i for i, _ in order()]
    page.state("session")

    def press(label):
        page.driver.find_element(By.CSS_SELECTOR, "#pages button[aria-label='%s']" % label).click()

    press("Turn page 2 right")
    page.wait(lambda d: order()[1][1] == "1", what="page 2 turned")
    press("Move page 3 earlier")
    page.wait(lambda d: order()[1][0] == ids[2], what="page 3 moved")
    press("Move page 2 earlier")
    page.wait(lambda d: order()[0][0] == ids[2], what="page 3 moved first")
    want = [(ids[2], "0"), (ids[0], "0"), (ids[1], "1")]
    assert order() == want, "order %r" % order()

    page.open(keep=True)
    page.wait(lambda d: len(order()) == 3, what="the pages after a reload")
    assert order() == want and page.el("collect").is_selected(), "after the reload: %r" % order()
    page.wait(lambda d: d.execute_script(
        "return [...document.querySelectorAll('#pages img')].every(i => i.complete && i.naturalWidth > 0)"),
        what="the thumbnails")
    page.state("session-reloaded")

    before = set(os.listdir(downloads))
    page.el("save-pdf").click()
    path = wait_download(downloads, ".pdf", before)
    assert pdf_page_count(path) == 3, "the session PDF has %d pages" % pdf_page_count(path)
    info = subprocess.run(["pdfinfo", "-f", "1", "-l", "3", path], capture_output=True, text=True).stdout
    sizes = [(float(w), float(h)) for w, h in re.findall(r"Page\s+\d+ size:\s*([\d.]+) x ([\d.]+)", info)]
    mm = lambda points: points / 72 * 25.4
    # A5 upright, the business card upright, the photo turned to lie across.
    for (w, h), (want_w, want_h) in zip(sizes, ((148, 210), (55, 85), (150, 100))):
        assert abs(mm(w) - want_w) < 2 and abs(mm(h) - want_h) < 2, "page sizes %r" % sizes
    assert len(sizes) == 3, info
    page.state("session-saved")

    page.el("clear-pages").click()
    page.wait(lambda d: len(order()) == 0, what="the pages to go")
    page.el("collect").click()


def check_find_document(args, driver, work):
    """Find document after a preview selects the laid page (within 1.5 mm), dark or light, at phone and desktop width."""
    for (name, box, paper, width) in (("dark", (1500, 2500, 3000, 4200), 80, "phone"),
                                      ("light", (3800, 5200, 4000, 5500), 228, "desktop")):
        glass = os.path.join(work, "glass-%s.png" % name)
        write_glass(glass, box, paper)
        server = Server(args.qv70d, args.artefacts, "glass-" + name, ["--virtual-document", glass])
        try:
            driver.set_window_size(*WIDTHS[width])
            page = Page(driver, server.base)
            page.open()
            assert not page.el("find-document").is_enabled(), "Find document before a preview"
            page.el("preview-button").click()
            assert "Preview done" in page.wait_job_end(), page.message()
            page.click("find-document")
            got = page.area()
            want = [box[0], box[1], box[2], box[3]]
            edges = lambda a: (a[0], a[1], a[0] + a[2], a[1] + a[3])
            for g, w in zip(edges(got), edges(want)):
                assert abs(g - w) <= 59, "%s page: found %r, laid at %r" % (name, got, want)
            assert "Found the document" in page.message(), page.message()
            assert Select(page.el("preset")).first_selected_option.get_attribute("value") == "custom"
            page.state("document-found")
        finally:
            driver.set_window_size(1366, 900)
            assert server.stop() == 0, "qv70d ended badly, see " + server.log_path


def check_layout(page):
    """At phone and desktop width: nothing wider than the window, the action bar always in view."""
    for name, size in WIDTHS.items():
        page.driver.set_window_size(*size)
        page.open()
        page.el("preview-button").click()
        page.wait_job_end()
        page.choose("preset", "a5")
        overflow = page.driver.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        assert overflow <= 0, "%s width: the page is %d px too wide" % (name, overflow)
        for where in ("0", "document.documentElement.scrollHeight"):
            page.driver.execute_script("window.scrollTo(0, %s)" % where)
            assert page.in_view("action-bar"), "%s width: the action bar is out of view at %s" % (name, where)
        page.driver.execute_script("window.scrollTo(0, 0)")
        page.state("layout")
        save_full_screenshot(page.driver, os.path.join(page_artefacts(), "page-%s.png" % name), size[0])
    page.driver.set_window_size(1366, 900)


def save_full_screenshot(driver, path, width):
    """The whole page at this width, not just the part in the window."""
    driver.execute_script("window.scrollTo(0, 0); document.activeElement.blur()")
    height = driver.execute_script("return document.documentElement.scrollHeight")
    metrics = {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False}
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
    try:
        driver.save_screenshot(path)
    finally:
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def check_device_error(args, driver):
    """A scan the scanner fails: the page says so; the next scan works."""
    server = Server(args.qv70d, args.artefacts, "device-error", ["--virtual-fault", "device-error"])
    try:
        page = Page(driver, server.base)
        page.open()
        # The virtual fault fails the first SCAN command only.
        page.el("scan-button").click()
        label = page.wait_job_end()
        assert label == "Failed" and "scanner reported an error" in page.message(), \
            "after a device error: %r / %r" % (label, page.message())
        page.el("scan-button").click()
        label = page.wait_job_end()
        assert "100 %" in label and not page.message(), "the scan after: %r / %r" % (label, page.message())
    finally:
        assert server.stop() == 0, "qv70d ended badly, see " + server.log_path


ARTEFACTS = []


def page_artefacts():
    return ARTEFACTS[0]


def check_token(args, driver, work):
    """With a token file, requests without the token are refused; the page asks for it."""
    token = "test-token-0123456789abcdef"
    token_file = os.path.join(work, "token")
    with open(token_file, "w") as f:
        f.write(token + "\n")
    os.chmod(token_file, 0o600)
    server = Server(args.qv70d, args.artefacts, "token", ["--token-file", token_file])
    try:
        for headers in ({}, {"Authorization": "Bearer wrong-token-0123456789ab"}, {"Authorization": token}):
            status, _, _ = server.request("GET", "/api/scanner", headers=headers)
            assert status == 401, "%r got %d" % (headers, status)
            status, _, _ = server.request("POST", "/api/jobs", {"preview": True}, headers=headers)
            assert status == 401, "job with %r got %d" % (headers, status)
        status, _, _ = server.request("GET", "/eSCL/ScannerStatus")
        assert status == 401, "eSCL without the token got %d" % status
        status, _, _ = server.request("GET", "/api/scanner", headers={"Authorization": "Bearer " + token})
        assert status == 200, "with the token: %d" % status
        with open(server.log_path, "rb") as log:
            assert token.encode() not in log.read(), "the token is in the log"

        page = Page(driver, server.base)
        driver.get(server.base + "/")
        page.wait(lambda d: page.el("token-dialog").is_displayed(), what="the token prompt")
        page.state("token-asked")
        # A wrong token is asked for again in place, saying so; the right one then loads the scanner.
        page.el("token-input").send_keys("wrong-token-0123456789ab" + Keys.ENTER)
        page.wait(lambda d: "not accepted" in page.el("token-error").text, what="the wrong token's message")
        assert page.el("token-dialog").is_displayed()
        page.state("token-wrong")
        page.el("token-input").send_keys(token + Keys.ENTER)
        page.wait(lambda d: len(Select(page.el("resolution")).options) > 0, what="the page to load with the token")
        assert page.el("title").text.startswith("Scanner ") and page.el("title").text != "Scanner", page.el("title").text
        page.el("preview-button").click()
        assert "Preview done" in page.wait_job_end(), page.message()

        # The prompt dismissed: the page says why nothing works; a #token= link then loads it.
        driver.execute_script("sessionStorage.clear()")
        driver.get(server.base + "/")
        page.wait(lambda d: page.el("token-dialog").is_displayed(), what="the token prompt")
        page.el("token-input").send_keys(Keys.ESCAPE)
        page.wait(lambda d: "token" in page.message(), what="the missing token's message")
        page.state("token-missing")
        driver.execute_script("location.hash = arguments[0]", "token=" + token)
        page.wait(lambda d: len(Select(page.el("resolution")).options) > 0, what="the page to load from #token=")
        assert "#" not in driver.current_url and not page.message(), (driver.current_url, page.message())
        page.el("preview-button").click()
        assert "Preview done" in page.wait_job_end(), page.message()
        driver.execute_script("sessionStorage.clear()")
        driver.get("about:blank")
        page.open("#token=" + token)
        assert "#" not in driver.current_url, "the token stays in the address"
        page.el("preview-button").click()
        assert "Preview done" in page.wait_job_end(), page.message()
        driver.execute_script("sessionStorage.clear()")
    finally:
        assert server.stop() == 0, "qv70d with a token ended badly, see " + server.log_path

    server = Server(args.qv70d, args.artefacts, "token-escl", ["--token-file", token_file, "--escl-without-token"])
    try:
        assert server.request("GET", "/eSCL/ScannerStatus")[0] == 200, "eSCL with --escl-without-token"
        assert server.request("GET", "/api/scanner")[0] == 401, "the page's API stays closed"
    finally:
        assert server.stop() == 0, "qv70d with --escl-without-token ended badly, see " + server.log_path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qv70d", required=True)
    parser.add_argument("--qv70scan", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--only", help="run only the checks whose names contain this")
    parser.add_argument("--axe", help="axe-core's axe.min.js, run on every state")
    args = parser.parse_args()
    os.makedirs(args.artefacts, exist_ok=True)
    ARTEFACTS.append(args.artefacts)
    global CHECKER
    CHECKER = Checker(args.axe, args.artefacts)

    work = tempfile.mkdtemp(prefix="qv70-browser-")
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    server = Server(args.qv70d, args.artefacts, "virtual", ["--virtual-pages", "3"])
    driver = None
    failures = 0
    try:
        driver = start_browser(downloads, os.path.join(work, "profile"))
        page = Page(driver, server.base)
        checks = [
            ("preview, area and scan at phone width",
             lambda: check_preview_area_and_scan(page, args, work, downloads, "phone")),
            ("preview, area and scan at desktop width",
             lambda: check_preview_area_and_scan(page, args, work, downloads, "desktop")),
            ("keyboard", lambda: check_keyboard(page)),
            ("document options", lambda: check_document_options(page, server, downloads)),
            ("feeder batch and empty feeder", lambda: check_feeder_batch_and_no_paper(page, downloads)),
            ("busy and cancel", lambda: check_busy_and_cancel(page, server)),
            ("device error", lambda: check_device_error(args, driver)),
            ("area at phone width", lambda: check_area_flow(page, "phone")),
            ("area at desktop width", lambda: check_area_flow(page, "desktop")),
            ("formats by mode", lambda: check_formats_by_mode(page)),
            ("kept settings", lambda: check_kept_settings(page)),
            ("session of pages", lambda: check_session(page, downloads)),
            ("find document", lambda: check_find_document(args, driver, work)),
            ("layout", lambda: check_layout(page)),
            ("token", lambda: check_token(args, driver, work)),
        ]
        for name, check in checks:
            if args.only and args.only not in name:
                continue
            started = time.time()
            try:
                check()
                print("ok   %s (%.1f s)" % (name, time.time() - started), flush=True)
            except Exception:
                failures += 1
                print("FAIL %s" % name, flush=True)
                traceback.print_exc()
                driver.save_screenshot(os.path.join(args.artefacts, "failed-%s.png" % name.replace(" ", "-")))
    finally:
        if driver:
            driver.quit()
        status = server.stop()
        shutil.rmtree(work, ignore_errors=True)
    if status != 0:
        print("FAIL qv70d ended with status %r, see %s" % (status, server.log_path))
        failures += 1
    print("axe-core %s on %d state(s)" % ("run" if args.axe else "NOT run", CHECKER.states))
    print("%s: %d check(s) failed" % (sys.argv[0], failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
