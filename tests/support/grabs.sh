# shellcheck shell=bash
# Sourced by the end-to-end scripts that must catch something the screen shows for a few seconds
# only (a status pill, a banner): a screenshot and its check (OCR, say) take longer than that on a
# loaded machine, so the pictures are taken one after another in the background, from before the
# message can come, and read in turn afterwards. One series at a time; $grab is the picture read.

grabs_prefix="" grabs_taker="" grabs_read=0 grab=""

# grabs_begin PREFIX PAUSE IMPORT-ARGS...: a background taker runs `import IMPORT-ARGS` over and
# over, PAUSE seconds apart, naming the pictures PREFIX1.png, PREFIX2.png... and logging "N time"
# to PREFIX.times; it stops at grabs_end or at its deadline, 300 s unless grabs_until sets another,
# so that a script that fails first leaves no taker behind, and then leaves PREFIX.done. An earlier
# series is ended first; grabs_next starts from the first picture.
grabs_begin() {
  local p=$1 pause=$2
  shift 2
  grabs_end
  rm -f "$p"[0-9]*.png "$p".tmp.png "$p".times "$p".until "$p".until.tmp "$p".stop "$p".done
  grabs_prefix=$p grabs_read=0 grab=""
  grabs_until 300
  (
    n=0
    while [ ! -e "$p.stop" ] && [ "${EPOCHREALTIME//[!0-9]/}" -lt "$(<"$p.until")" ]; do
      # Named only once whole, so the reader never opens a picture half written; a grab can fail
      # while a window opens or closes, and only that one is lost.
      timeout 20 import "$@" "$p.tmp.png" 2>/dev/null && n=$((n + 1)) && mv "$p.tmp.png" "$p$n.png" &&
        echo "$n $EPOCHREALTIME" >>"$p.times"
      [ "$pause" = 0 ] || sleep "$pause"
    done
    : >"$p.done"
  ) &
  grabs_taker=$!
}

# grabs_until SECONDS: the taker takes no picture from SECONDS (whole) from now on; the deadline is
# read before each picture, so a reader that has just started can give the message more time.
grabs_until() {
  echo $((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000)) >"$grabs_prefix.until.tmp" &&
    mv "$grabs_prefix.until.tmp" "$grabs_prefix.until"
}

# grabs_from_last SECONDS: grabs_next goes on from the first picture taken in the last SECONDS, or
# from the next one to come when none was: the message may have come while the script waited.
grabs_from_last() {
  [ -s "$grabs_prefix.times" ] || return 0
  grabs_read=$(awk -v t="$EPOCHREALTIME" -v back="$1" '
    $2 >= t - back { print $1 - 1; found = 1; exit }
    { n = $1 }
    END { if (!found) print n + 0 }' "$grabs_prefix.times")
}

# grabs_next: waits for the picture after the last one read and names it in $grab; false once the
# taker has ended and every picture it took was read.
grabs_next() {
  local n=$((grabs_read + 1))
  while [ ! -e "$grabs_prefix$n.png" ]; do
    if [ -e "$grabs_prefix.done" ]; then [ -e "$grabs_prefix$n.png" ] || return 1; fi
    sleep 0.1
  done
  # shellcheck disable=SC2034  # for the caller
  grab="$grabs_prefix$n.png" grabs_read=$n
}

# grabs_end: the taker stops after the picture it is taking, and is waited for; the pictures stay.
grabs_end() {
  [ -n "$grabs_taker" ] || return 0
  : >"$grabs_prefix.stop"
  wait "$grabs_taker" 2>/dev/null || true
  grabs_taker=""
}
