#!/usr/bin/env bash
# The print spooler for the printing tests: cupsd with a cups-pdf queue "PDF" as the default.
# The same for root and for a user with sudo (the spooler and its queues are the system's).
# `start` is idempotent and quick (a running cupsd and an existing queue are kept); `stop` ends
# only the cupsd that the `start` of the same run started (KELVANE_SERVICES_RUN names the run), by
# the process id it recorded.
set -uo pipefail
run=${KELVANE_SERVICES_RUN:-manual}
pid_file=/run/kelvane-test-cupsd.$run.pid
# Outside a user's PATH, hence by their full names.
cupsd=/usr/sbin/cupsd
lpadmin=/usr/sbin/lpadmin

running() { lpstat -r 2>/dev/null | grep -q 'is running'; }
skip() {
  echo "cups: $*; the printing tests will skip"
  exit 0
}

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || skip "not root and no sudo"
  as_root=(sudo)
fi

case "${1:-}" in
  start)
    [[ -x $cupsd && -x $lpadmin ]] && command -v lpstat >/dev/null || skip "not installed"
    if ! running; then
      # Foreground mode, backgrounded: the process id is ours to stop.
      "${as_root[@]}" sh -c '"$1" -f >/dev/null 2>&1 & echo $! >"$2"' sh "$cupsd" "$pid_file" ||
        skip "the scheduler could not be started"
      for _ in $(seq 1 100); do running && break; sleep 0.1; done
      running || skip "the scheduler did not come up"
    fi
    if ! lpstat -v PDF >/dev/null 2>&1; then
      "${as_root[@]}" "$lpadmin" -p PDF -E -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd 2>/dev/null ||
        skip "the PDF queue could not be made"
    fi
    [[ "$(lpstat -d 2>/dev/null)" == *": PDF" ]] || "${as_root[@]}" "$lpadmin" -d PDF ||
      skip "the PDF queue could not be made the default"
    echo "cups: the PDF queue is the default"
    ;;
  stop)
    if [[ -f $pid_file ]]; then
      pid=$(cat "$pid_file")
      if [[ -n $pid ]] && "${as_root[@]}" kill "$pid" 2>/dev/null; then
        for _ in $(seq 1 50); do "${as_root[@]}" kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      fi
      "${as_root[@]}" rm -f "$pid_file"
    fi
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
exit 0
