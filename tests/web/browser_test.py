#!/usr/bin/env python3
"""The page in a real browser: headless Chromium driven through Selenium
opens a signed link and runs a study to its end with keys sent to the page.
The data file must be byte for byte the one a station writes for the same
answers (the station: quorvel on tmux's terminal), the page's terminal rows,
read through xterm.js, the station's screens at three points, and the page
must go to the study's completion address only after a complete session.

Usage: browser_test.py QUORVEL_WEB QUORVEL
Exit 77 (skipped) without Chromium, unless CI=true, where that fails."""

import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
CHROMEDRIVER = "/usr/bin/chromedriver"
CHROMIUM = "/usr/bin/chromium"
TIMEOUT = 20

STIMULI = ["house", "cat", "tree"]
SQUARE = "1 2 3\r\n2 3 1\r\n3 1 2\r\n1 3 2\r\n2 1 3\r\n3 2 1\r\n"
ANSWERS = {"integer": ["3", "7", "0"], "key": ["f", "j", "f"]}
KINDS = {
    "integer": 'response = "integer"\nlowest = 0\nhighest = 9\n',
    "key": 'response = "key"\nkeys = "fj"\n',
}


def trial(k, n=3):
    return "     Presentation %d of %d" % (k, n)


def write_study(folder, kind, web=""):
    with open(os.path.join(folder, "stimuli.txt"), "w", newline="") as f:
        f.write("".join(s + "\r\n" for s in STIMULI))
    with open(os.path.join(folder, "square.txt"), "w", newline="") as f:
        f.write(SQUARE)
    with open(os.path.join(folder, "study.toml"), "w") as f:
        f.write('stimuli = "stimuli.txt"\nsquare = "square.txt"\n' + KINDS[kind] +
                'data = "data/{subject}.txt"\n' + web)
    os.makedirs(os.path.join(folder, "data"), exist_ok=True)


def wait(what, test, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Station:
    """quorvel on a tmux server of its own, 80 x 25, ended by its socket."""

    def __init__(self, folder, quorvel):
        self.socket = "quorvel-browser-%d" % os.getpid()
        self.tmux = ["tmux", "-L", self.socket, "-f", "/dev/null"]
        subprocess.run(self.tmux + ["new-session", "-d", "-x", "80", "-y", "25", "-c", folder,
                                    "env", "TERM=xterm-256color", "LANG=C.UTF-8", quorvel,
                                    "--study", "study.toml", "--subject=S1"], check=True)

    def rows(self):
        out = subprocess.run(self.tmux + ["capture-pane", "-p"], capture_output=True,
                             text=True).stdout
        rows = [r.rstrip(" ") for r in out.split("\n")][:25]
        return rows + [""] * (25 - len(rows))

    def shows(self, text):
        return any(text in r for r in self.rows())

    def keys(self, *keys):
        subprocess.run(self.tmux + ["send-keys"] + list(keys), check=True)

    def close(self):
        subprocess.run(self.tmux + ["kill-server"], capture_output=True)


def station_run(folder, quorvel, kind):
    """The answers typed at a station; its screens at the three points."""
    station = Station(folder, quorvel)
    screens = []
    try:
        wait("the station's title", lambda: station.shows("Hit Any Key to Continue"))
        station.keys("Space")
        for k, answer in enumerate(ANSWERS[kind], 1):
            wait("station trial %d" % k, lambda: station.shows(trial(k)))
            time.sleep(0.3)
            if k < 3:
                screens.append(station.rows())
            station.keys("-l", answer)
            if kind == "integer":
                station.keys("Enter")
        wait("the station's end", lambda: station.shows("Hit Any Key to Exit"))
        time.sleep(0.7)
        screens.append(station.rows())
        station.keys("q")
        wait("the station's data file", lambda: os.path.exists(
            os.path.join(folder, "data/S1.txt.session.csv")) and "# end:" in open(
                os.path.join(folder, "data/S1.txt.session.csv")).read())
    finally:
        station.close()
    return screens


class CompletionSite:
    """A stand-in for the recruitment platform's completion address."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = b"<html><body>completed</body></html>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/done?cc=XYZ" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


class Server:
    """quorvel-web on a free loopback port, ended by its pid."""

    def __init__(self, quorvel_web, folder):
        self.process = subprocess.Popen([quorvel_web, "study.toml", "--listen", "127.0.0.1:0"],
                                        cwd=folder, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            self.close()
            raise AssertionError("quorvel-web did not start: " + line)
        self.port = int(line.rsplit(":", 1)[1])

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    options.add_argument("--headless=new")
    options.add_argument("--window-size=1280,900")
    options.add_argument("--disable-dev-shm-usage")
    options.add_argument("--disable-gpu")
    if os.geteuid() == 0:
        # Chromium's sandbox cannot run as root.
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def page_rows(driver):
    # Without the blanks at the ends of the rows, as tmux gives them.
    return driver.execute_script(
        "return window.quorvelRows ? window.quorvelRows().map(r => r.replace(/ +$/, '')) : [];")


def page_shows(driver, text):
    return any(text in r for r in page_rows(driver))


def same_rows(driver, expected, what):
    try:
        wait(what, lambda: page_rows(driver) == expected, timeout=5)
    except AssertionError:
        raise AssertionError("%s: the page shows\n%s\nthe station shows\n%s" % (
            what, "\n".join(page_rows(driver)), "\n".join(expected)))


def web_run(driver, quorvel_web, folder, kind, screens, site):
    from selenium.webdriver.common.keys import Keys

    server = Server(quorvel_web, folder)
    try:
        link = subprocess.run([quorvel_web, "--links", "study.toml", "S1"], cwd=folder,
                              capture_output=True, text=True, check=True).stdout.strip()
        driver.get("http://127.0.0.1:%d%s" % (server.port, link))
        assert driver.title == "Rating study", driver.title
        wait("the page's title screen", lambda: page_shows(driver, "Hit Any Key to Continue"))
        keyboard = driver.switch_to.active_element
        assert keyboard.get_attribute("class") == "xterm-helper-textarea", \
            "the terminal keeps the focus"
        keyboard.send_keys(" ")
        for k, answer in enumerate(ANSWERS[kind], 1):
            wait("page trial %d" % k, lambda: page_shows(driver, trial(k)))
            time.sleep(0.3)
            if k < 3:
                same_rows(driver, screens[k - 1], "trial %d" % k)
            driver.switch_to.active_element.send_keys(answer + (Keys.ENTER if kind == "integer" else ""))
        wait("the page's end", lambda: page_shows(driver, "Hit Any Key to Exit"))
        same_rows(driver, screens[2], "the end")
        time.sleep(0.7)
        driver.switch_to.active_element.send_keys("q")
        wait("the completion address", lambda: driver.current_url == site.url)
    finally:
        server.close()


def main():
    quorvel_web, quorvel = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not (os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)) or not shutil.which("tmux"):
        print("Chromium, chromedriver or tmux is not installed")
        return 1 if os.environ.get("CI") == "true" else SKIP
    site = CompletionSite()
    driver = browser()
    failures = 0
    try:
        for kind in ("integer", "key"):
            with tempfile.TemporaryDirectory() as station, tempfile.TemporaryDirectory() as web:
                write_study(station, kind)
                write_study(web, kind, '[web]\ntitle = "Rating study"\ncomplete_url = "%s"\n' % site.url)
                try:
                    screens = station_run(station, quorvel, kind)
                    web_run(driver, quorvel_web, web, kind, screens, site)
                    with open(os.path.join(station, "data/S1.txt"), "rb") as f:
                        expected = f.read()
                    with open(os.path.join(web, "data/S1.txt"), "rb") as f:
                        got = f.read()
                    assert got == expected, "data files differ:\n%r\n%r" % (got, expected)
                    log = open(os.path.join(web, "data/S1.txt.session.csv")).read()
                    assert "# network: round trip median " in log, log
                    assert "a web browser" in log, log
                    print("ok: %s study in the browser" % kind)
                except AssertionError as e:
                    failures += 1
                    print("FAIL: %s study: %s" % (kind, e))
    finally:
        driver.quit()
        site.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
