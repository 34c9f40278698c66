#!/usr/bin/python3
"""The scan page in a real headless browser against qv70d and the virtual scanner.

Runs qv70d on a free port of 127.0.0.1, drives the page with Chromium through
chromedriver and checks what a user sees and downloads: preview, a dragged
area, a gray 150 dpi PNG equal to qv70scan's image of the same area, a
three-page feeder batch in one PDF, the busy and empty-feeder messages,
Cancel, the access token, and screenshots at phone and desktop width.

usage: page_test.py --qv70d PATH --qv70scan PATH --artefacts DIR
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
from selenium.webdriver.common.actions.action_builder import ActionBuilder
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


class Page:
    def __init__(self, driver, base):
        self.driver = driver
        self.base = base

    def open(self, fragment=""):
        self.driver.get(self.base + "/" + fragment)
        self.wait(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "true")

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


def check_preview_area_and_scan(page, args, work, downloads):
    """Preview, a dragged area, gray 150 dpi PNG and JPEG: the downloads equal qv70scan's images."""
    page.open()
    bed = page.el("bed")
    ratio = bed.size["width"] / bed.size["height"]
    info = json.loads(page.driver.execute_script(
        "return fetch('/api/scanner').then(r => r.text())"))
    assert abs(ratio - info["bed"]["width"] / info["bed"]["height"]) < 0.02, "bed drawn as %.3f" % ratio

    page.choose("mode", "gray")
    page.el("preview-button").click()
    label = page.wait_job_end()
    assert "Preview done" in label, "preview ended with %r / %r" % (label, page.message())
    preview = page.el("preview")
    assert preview.is_displayed()
    natural = page.driver.execute_script("return [arguments[0].naturalWidth, arguments[0].naturalHeight]", preview)
    assert natural[0] > 100 and natural[1] > 100, "preview is %r" % natural

    page.drag(0.2, 0.1, 0.6, 0.45)
    left, top, width, height = page.area()
    bw, bh = info["bed"]["width"], info["bed"]["height"]
    for got, want in ((left, 0.2 * bw), (top, 0.1 * bh), (width, 0.4 * bw), (height, 0.35 * bh)):
        assert abs(got - want) < 0.02 * bw, "dragged area %r, bed %dx%d" % (page.area(), bw, bh)
    assert "Area:" in page.el("area-summary").text

    page.choose("resolution", "150")
    page.choose("format", "png")
    page.el("scan-button").click()
    page.wait_job_end()
    assert page.progress() == 100 and "100 %" in page.label(), "progress %d %r" % (page.progress(), page.label())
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


def check_keyboard(page):
    """The area moves and resizes with the keyboard alone, and Enter scans."""
    page.open()
    page.el("whole-bed").click()
    bed = page.el("bed")
    bed.send_keys(Keys.SHIFT + Keys.ARROW_LEFT)
    bed.send_keys(Keys.SHIFT + Keys.ARROW_UP)
    bed.send_keys(Keys.ARROW_RIGHT)
    left, top, width, height = page.area()
    bw = json.loads(page.driver.execute_script("return fetch('/api/scanner').then(r => r.text())"))["bed"]["width"]
    assert (left, top) == (39, 0) and width == bw - 39, "area after the keys: %r" % page.area()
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
    """Another client's job makes the page say busy; Cancel stops a scan and the next one works."""
    page.open()
    status, _, body = server.request("POST", "/api/jobs", {"mode": "color", "resolution": 600, "format": "tiff"})
    assert status == 201, "long job: %d %r" % (status, body)
    job = json.loads(body)["id"]
    page.el("scan-button").click()
    page.wait_job_end()
    assert "busy" in page.message(), "message %r" % page.message()
    status, _, _ = server.request("DELETE", "/api/jobs/" + job)
    assert status == 200, "cancel of the long job: %d" % status
    page.wait(lambda d: json.loads(server.request("GET", "/api/jobs/" + job)[2])["state"] != "scanning",
              what="the long job to end")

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

    page.choose("resolution", "100")
    page.choose("format", "png")
    page.el("scan-button").click()
    label = page.wait_job_end()
    assert "100 %" in label, "scan after Cancel ended with %r / %r" % (label, page.message())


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


def check_screenshots(page, artefacts):
    """Screenshots at phone and desktop width; nothing wider than a phone's screen."""
    for name, (width, height) in (("phone", (390, 844)), ("desktop", (1366, 900))):
        page.driver.set_window_size(width, height)
        page.open()
        page.el("preview-button").click()
        page.wait_job_end()
        page.drag(0.1, 0.08, 0.7, 0.45)
        overflow = page.driver.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        assert overflow <= 0, "%s width: the page is %d px too wide" % (name, overflow)
        save_full_screenshot(page.driver, os.path.join(artefacts, "page-%s.png" % name), width)
    page.driver.set_window_size(1366, 900)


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
        page.el("token-input").send_keys(token + Keys.ENTER)
        page.wait(lambda d: len(Select(page.el("resolution")).options) > 0, what="the page to load with the token")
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
    args = parser.parse_args()
    os.makedirs(args.artefacts, exist_ok=True)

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
            ("preview, area and scan", lambda: check_preview_area_and_scan(page, args, work, downloads)),
            ("keyboard", lambda: check_keyboard(page)),
            ("document options", lambda: check_document_options(page, server, downloads)),
            ("feeder batch and empty feeder", lambda: check_feeder_batch_and_no_paper(page, downloads)),
            ("busy and cancel", lambda: check_busy_and_cancel(page, server)),
            ("device error", lambda: check_device_error(args, driver)),
            ("screenshots", lambda: check_screenshots(page, args.artefacts)),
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
    print("%s: %d check(s) failed" % (sys.argv[0], failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
