#!/usr/bin/env bash
# The phone remote of the real program on a free port, talked to over 127.0.0.1 only: curl for the
# page, the PIN, the state (parsed by python, an accented title) and commands acting on deck A;
# headless chromium entering the PIN and driving deck A from the page, a hostile title shown as
# text, and a screenshot; CUE held from the page ends however the press ends (lifted on or off the
# button, a cancelled touch, the page left), and a hold whose phone went quiet (127.0.0.2) is
# released by the program; hostile HTTP (a 20 KB header, no blank line, junk, a path outside,
# a silent client); the PIN guessed from 1,000 addresses is never found, the phone already in goes
# on; SIGTERM under a slowloris attack ends the program within 2 s with its settings saved; the same
# port serves again at the next start; a taken port is reported.
# Labels: slow
# Cost: 65
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_preamble.sh"
py=/usr/bin/python3
need veldmix Xvfb xdpyinfo curl ffmpeg chromium chromedriver slowhttptest "$py"
"$py" -c "import selenium" 2>/dev/null || fail "python3-selenium is not installed"
private_home
own_sound_server unless-shared
start_private_display "$work/xvfb.log" -screen 0 1280x800x24 || fail "no virtual display could be started"
artifacts="$build/e2e-artifacts/phone_remote"
rm -rf "$artifacts"
mkdir -p "$artifacts"

readonly pin=2468
readonly title='Café Ñandú <img src=x onerror="document.body.dataset.owned=1">'
free_port() { "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
base="http://127.0.0.1:$port"
mkdir -p "$(dirname "$settings")"
printf '[Tour]\nDone=1\n[Remote]\nOn=1\nPin=%s\nPort=%s\n' "$pin" "$port" >"$settings"
mkdir -p "$HOME/Music"  # the library's default folder: the browser shows these three
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=40" -ac 2 -ar 44100 \
  -metadata title="$title" -metadata artist="Émilie" "$HOME/Music/track.mp3" || fail "ffmpeg could not make the track"
for name in "Second Song" "Third Song"; do
  ffmpeg -v error -f lavfi -i "sine=frequency=220:duration=5" -ac 2 "$HOME/Music/$name.wav" || fail "ffmpeg: $name"
done

app_pid=""
start_app() {
  "$app" "$@" >>"$work/app.out" 2>&1 &
  app_pid=$!
}
stop_app() {  # SIGTERM; sets stop_ms to how long the exit took
  local start end
  start=$(date +%s%N)
  kill -TERM "$app_pid"
  wait "$app_pid"
  end=$(date +%s%N)
  stop_ms=$(((end - start) / 1000000))
}
# state EXPR: the python expression over the parsed state `s`, printed.
state() {
  curl --noproxy '*' -s --max-time 3 "$base/api/state?pin=$pin" | "$py" -c "import json,sys; s=json.load(sys.stdin); print($1)"
}
state_is() { [ "$(state "$1" 2>/dev/null)" = "$2" ]; }
do_cmd() { curl --noproxy '*' -s --max-time 3 -o /dev/null -w '%{http_code}' "$base/api/do?pin=$pin&$1"; }

start_app "$HOME/Music/track.mp3"
wait_for 20 log_has "Remote: listening on port $port" || fail "the remote did not start on port $port"

# --- curl: the page, the PIN, the state ---
for path in / /index.html "/index.html?pin=0000"; do
  curl --noproxy '*' -s -D "$work/headers" -o "$work/page" --max-time 3 "$base$path" || fail "no answer at $path"
  grep -q '^HTTP/1.1 200 OK' "$work/headers" || fail "$path: $(head -1 "$work/headers")"
  grep -qF VELDMIX "$work/page" || fail "$path has no VELDMIX"
done
grep -qi '^Connection: close' "$work/headers" || fail "no Connection: close"
grep -qi '^Cache-Control: no-store' "$work/headers" || fail "no Cache-Control: no-store"
[ "$(curl --noproxy '*' -s -o "$work/body" -w '%{http_code}' "$base/api/state")" = 403 ] || fail "the state without the PIN was not refused"
[ "$(cat "$work/body")" = PIN ] || fail "the refusal said: $(cat "$work/body")"
wait_for 20 state_is 's["decks"][0]["title"]' "$title" || fail "the state's title: $(state 's["decks"][0]["title"]')"
[ "$(state 's["decks"][0]["artist"]')" = "Émilie" ] || fail "the artist came back as $(state 's["decks"][0]["artist"]')"
[ "$(state 's["decks"][1]["title"] == "" and s["decks"][1]["bpm"] == ""')" = True ] || fail "deck B is not empty"

# --- curl: commands act on the program ---
[ "$(do_cmd 'name=mixer.xfader&value=0.25')" = 200 ] || fail "the cross-fader command was refused"
wait_for 1 state_is 's["xf"]' 0.25 || fail "the cross-fader did not move to 0.25: $(state 's["xf"]')"
for bad in 'value=nan' 'value=inf' 'value=1e999' 'delta=99999999999'; do
  do_cmd "name=mixer.xfader&$bad" >/dev/null
done
sleep 0.5
[ "$(state 's["xf"]')" = 0.25 ] || fail "a non-finite value moved the cross-fader to $(state 's["xf"]')"
[ "$(do_cmd 'name=deck.0.play&press=1')" = 200 ] || fail "play was refused"
wait_for 1 state_is 's["decks"][0]["playing"]' True || fail "deck A did not start playing"
do_cmd 'name=deck.0.play&press=1' >/dev/null
wait_for 1 state_is 's["decks"][0]["playing"]' False || fail "deck A did not pause"

# The browser's rows around its selection, moved from the phone.
wait_for 20 state_is 'len(s["lib"])' 3 || fail "the library rows: $(state 's["lib"]')"
selected='[r["sel"] for r in s["lib"]].index(True) if any(r["sel"] for r in s["lib"]) else -1'
do_cmd 'name=lib.browse&delta=1' >/dev/null
sleep 0.5
row=$(state "$selected")
do_cmd 'name=lib.browse&delta=1' >/dev/null
wait_for 1 state_is "$selected" $((row + 1)) || fail "lib.browse 1 left the selection at $(state "$selected") (was $row)"
do_cmd 'name=lib.browse&delta=-1' >/dev/null
wait_for 1 state_is "$selected" "$row" || fail "lib.browse -1 left the selection at $(state "$selected")"

# --- chromium: the PIN screen, the deck card, buttons and slider, the hostile title ---
"$py" - "$base" "$pin" "$artifacts/page.png" "$log" >"$work/browser.out" 2>&1 <<'EOF' || fail "the browser check: $(tail -5 "$work/browser.out")"
import json, sys, time, urllib.request
from selenium import webdriver
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait
base, pin, shot, log = sys.argv[1:5]
direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
def deck_a():
    with direct.open(base + "/api/state?pin=" + pin, timeout=3) as r:
        return json.load(r)["decks"][0]
def playing():
    return deck_a()["playing"]
options = webdriver.ChromeOptions()
for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=420,1100", "--no-proxy-server"):
    options.add_argument(arg)
driver = webdriver.Chrome(options=options)
try:
    driver.get(base + "/")
    wait = WebDriverWait(driver, 20, poll_frequency=0.05)  # for a state: a loaded machine is slow to show it
    wait.until(lambda d: d.find_element(By.ID, "pin").is_displayed())
    assert "Enter the PIN shown in Veldmix" in driver.find_element(By.ID, "pin").text
    connect = driver.find_element(By.ID, "connect")
    assert connect.size["height"] < 80, "CONNECT is %d px tall" % connect.size["height"]
    assert not driver.find_element(By.ID, "pinmsg").text, "wrong before any PIN was tried"
    # A wrong PIN brings the screen back saying so.
    wrong = "1" if pin[0] != "1" else "2"
    driver.find_element(By.ID, "pinfield").send_keys(wrong * 4)
    connect.click()
    wait.until(lambda d: d.find_element(By.ID, "pinmsg").is_displayed() and "Wrong PIN" in d.find_element(By.ID, "pinmsg").text)
    assert connect.size["height"] < 80, "CONNECT is %d px tall" % connect.size["height"]
    driver.save_screenshot(shot.replace("page.png", "wrong-pin.png"))
    driver.find_element(By.ID, "pinfield").clear()
    driver.find_element(By.ID, "pinfield").send_keys(pin)
    connect.click()
    started = time.monotonic()
    card = driver.find_element(By.CSS_SELECTOR, '.deck[data-side="0"]')
    # The page asks for the state at once, and again every 300 ms: how soon the card fills is the
    # round trip, printed to be seen; the wait only ends a check that never sees it.
    wait.until(lambda d: "Café" in card.find_element(By.CLASS_NAME, "title").text)
    print("deck card after %.0f ms" % ((time.monotonic() - started) * 1000))
    assert driver.execute_script("return localStorage.getItem('vxpin')") == pin
    title = card.find_element(By.CLASS_NAME, "title").text
    assert '<img src=x onerror="document.body.dataset.owned=1">' in title, title
    assert not driver.find_elements(By.CSS_SELECTOR, "main img"), "the title became markup"
    assert driver.execute_script("return document.body.dataset.owned") is None, "the title's script ran"
    play = card.find_element(By.CSS_SELECTOR, 'button[data-a="play"]')
    play.click()
    wait.until(lambda d: "on" in play.get_attribute("class"))
    vol = card.find_element(By.CLASS_NAME, "vol")
    driver.execute_script("arguments[0].value = 300; arguments[0].dispatchEvent(new Event('input'))", vol)
    wait.until(lambda d: abs(deck_a()["vol"] - 0.3) < 1e-6)
    time.sleep(0.8)
    assert vol.get_attribute("value") == "300", vol.get_attribute("value")
    time.sleep(0.5)
    driver.save_screenshot(shot)
    play.click()
    wait.until(lambda d: "on" not in play.get_attribute("class"))
    # CUE on the paused deck: the first press sets the cue point there; held, it plays from the
    # cue until the finger lifts, however the press ends.
    cue = card.find_element(By.CSS_SELECTOR, 'button[data-a="cue"]')
    header = driver.find_element(By.TAG_NAME, "h1")
    ActionChains(driver).click_and_hold(cue).pause(0.3).release().perform()
    time.sleep(0.3)
    assert not playing(), "a CUE press on a paused deck played it"
    def quiet_releases():
        with open(log, encoding="utf-8") as f:
            return sum("Remote: 127.0.0.1 went quiet" in line for line in f)
    def held_until(end, what, hold_s=0.0):
        wait.until(lambda d: playing(), what + ": CUE held did not play the deck")
        time.sleep(hold_s)
        assert playing(), what + ": the deck stopped while CUE was held"
        end()
        wait.until(lambda d: not playing(), what + ": the deck still plays from its cue")
        # The program also releases the hold of a phone quiet for 2 s: its log tells that apart
        # from the page's own release, however long a loaded machine took.
        assert quiet_releases() == 0, what + ": the program released the hold of a page gone quiet"
    ActionChains(driver).click_and_hold(cue).perform()
    held_until(lambda: ActionChains(driver).release().perform(), "released on the button", hold_s=3.0)
    ActionChains(driver).click_and_hold(cue).perform()
    held_until(lambda: ActionChains(driver).move_to_element(header).release().perform(), "released off the button")
    # A touch that the system takes over (a scroll, a call) ends in pointercancel.
    driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 1})
    box = driver.execute_script("const r = arguments[0].getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]", cue)
    touch = lambda kind, points: driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})
    touch("touchStart", [{"x": box[0], "y": box[1]}])
    held_until(lambda: touch("touchCancel", []), "a cancelled touch")
    # Leaving the page in the middle of a press.
    ActionChains(driver).click_and_hold(cue).perform()
    held_until(lambda: driver.get("about:blank"), "the page left")
finally:
    driver.quit()
EOF
[ "$(state 's["decks"][0]["vol"]')" = 0.3 ] || fail "the page's slider left deck A's volume at $(state 's["decks"][0]["vol"]')"
grep -F "deck card after" "$work/browser.out"

# --- A phone that holds CUE and goes quiet (another address than the one asking for the state) ---
quiet_down=$(curl --noproxy '*' -s --max-time 3 --interface 127.0.0.2 -o /dev/null -w '%{http_code}' \
  "$base/api/do?pin=$pin&name=deck.0.cue&down=1")
[ "$quiet_down" = 200 ] || fail "CUE from 127.0.0.2 was refused ($quiet_down)"
held_at=$(date +%s%N)
wait_for 1 state_is 's["decks"][0]["playing"]' True || fail "CUE held from 127.0.0.2 did not play deck A"
wait_for 5 state_is 's["decks"][0]["playing"]' False || fail "CUE held by a phone that went quiet still plays deck A"
released_ms=$((($(date +%s%N) - held_at) / 1000000))
log_has "Remote: 127.0.0.2 went quiet while holding control 5201; released" || fail "no log line for the released hold"
echo "CUE held by a phone gone quiet: released after $released_ms ms"

# --- Hostile requests ---
"$py" - "$port" "$pin" <<'EOF' || fail "a hostile request broke the server"
import socket, sys, time
port, pin = int(sys.argv[1]), sys.argv[2]
def ask(data, half_close=True):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(data)
    if half_close:
        s.shutdown(socket.SHUT_WR)
    reply = b""
    while chunk := s.recv(4096):
        reply += chunk
    s.close()
    return reply
big = ask(b"GET /api/state?pin=" + pin.encode() + b" HTTP/1.1\r\nX-Fill: " + b"a" * 20480, half_close=False)
assert big.startswith(b"HTTP/1.1 200 OK"), big[:60]
assert ask(b"GET /api/state?pin=" + pin.encode() + b" HTTP/1.1\r\nHost: x").startswith(b"HTTP/1.1 200 OK")
assert ask(b"\x00\xff\xfe junk\r\n\r\n") == b""
assert ask(bytes(range(256)) * 40 + b"\r\n\r\n", half_close=False).startswith(b"HTTP/1.1 403 Forbidden")  # a junk target needs the PIN
assert ask(bytes(range(256)) * 40, half_close=False) == b""  # no line end within a second: dropped
assert ask(b"GET /../../etc/passwd?pin=" + pin.encode() + b" HTTP/1.1\r\n\r\n").startswith(b"HTTP/1.1 404 Not Found")
# A client that connects and says nothing holds the server up for at most 3 s.
silent = socket.create_connection(("127.0.0.1", port))
time.sleep(0.1)
started = time.monotonic()
page = ask(b"GET / HTTP/1.1\r\n\r\n")
waited = time.monotonic() - started
silent.close()
assert b"VELDMIX" in page
assert waited <= 3.5, waited
print("a silent client delayed the next request by %.2f s" % waited)
EOF

# --- The PIN guessed from 1,000 addresses, 9 PINs each: past the budget every check is refused,
# the burst is logged, and the phone already in goes on ---
"$py" "$source_dir/bench/remote_pin_guess.py" "$port" 1000 9 60 >"$work/guess.out" 2>&1 &
guesser=$!
phone_polls=0
while kill -0 "$guesser" 2>/dev/null; do
  [ "$(state 's["xf"]' 2>/dev/null)" = 0.25 ] && phone_polls=$((phone_polls + 1))
  sleep 0.3
done
wait "$guesser" && fail "the PIN was guessed: $(cat "$work/guess.out")"
cat "$work/guess.out"
grep -q "^no PIN found" "$work/guess.out" || fail "the guessing run: $(cat "$work/guess.out")"
log_has "wrong PINs from" || fail "no log line for the burst of wrong PINs"
[ "$phone_polls" -ge 1 ] || fail "the phone already in was refused while the guesses came"
echo "the phone already in was answered $phone_polls times during the guessing"

# --- SIGTERM during a slowloris attack: a quick exit, settings saved ---
stdbuf -o0 slowhttptest -c 60 -H -i 1 -r 60 -t GET -u "$base/" -x 24 -p 3 -l 30 >"$work/slowloris.out" 2>&1 &
slow_pid=$!
# The signal goes while the attack holds its connections. The program drops each after 3 s, so a
# fixed wait could miss them all on a loaded machine, where the attack opens them late.
# One address is served 6 connections at a time; the rest are closed at once.
held() { attackers=$(ss -Htn state established "( dport = :$port )" | wc -l); [ "$attackers" -ge 4 ]; }
wait_for 20 held
touch -d '-1 minute' "$settings"
before=$(stat -c %Y "$settings")
stop_app
kill "$slow_pid" 2>/dev/null
wait "$slow_pid" 2>/dev/null
[ "$attackers" -ge 4 ] || fail "slowhttptest held only $attackers connections"
[ "$stop_ms" -le 2000 ] || fail "SIGTERM under slowloris took $stop_ms ms to end the program"
[ "$(stat -c %Y "$settings")" -gt "$before" ] || fail "the settings were not saved at the exit"
echo "SIGTERM under slowloris ($attackers connections held): the program ended after $stop_ms ms"

# --- The same port at the next start; a taken port ---
start_app
serves_page() { curl --noproxy '*' -s --max-time 2 "$base/" | grep -qF VELDMIX; }
wait_for 5 serves_page || fail "the restarted program does not serve on port $port"
stop_app
"$py" -c 'import socket,sys,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1); s.bind(("127.0.0.1",int(sys.argv[1]))); s.listen(1); print("held", flush=True); time.sleep(30)' "$port" >"$work/holder.out" 2>&1 &
holder=$!
wait_for 5 grep -q held "$work/holder.out" || fail "the port could not be held"
start_app
wait_for 20 log_has "Remote: Couldn't open port $port (is something else using it?)" || fail "the taken port was not reported"
stop_app
kill "$holder" 2>/dev/null
echo "phone_remote: OK"
