#!/usr/bin/env bash
# The print spooler for the printing tests: cupsd with a cups-pdf queue "PDF" as the default.
# `start` is idempotent and quick (a running cupsd and an existing queue are kept); `stop` ends
# only the cupsd this script started, by the process id it recorded.
set -uo pipefail
pid_file=/run/kelvane-test-cupsd.pid
[[ -w /run ]] || pid_file=/tmp/kelvane-test-cupsd.pid
cupsd=/usr/sbin/cupsd

running() { lpstat -r 2>/dev/null | grep -q 'is running'; }

case "${1:-}" in
  start)
    if [[ ! -x $cupsd ]] || ! command -v lpadmin >/dev/null; then
      echo "cups: not installed; the printing tests will skip"
      exit 0
    fi
    if [[ $(id -u) -ne 0 ]]; then
      running || echo "cups: no scheduler running and not root; the printing tests will skip"
      exit 0
    fi
    if ! running; then
      # Foreground mode, backgrounded: the process id is ours to stop.
      "$cupsd" -f >/dev/null 2>&1 &
      echo $! >"$pid_file"
      for _ in $(seq 1 100); do running && break; sleep 0.1; done
    fi
    if ! lpstat -v PDF >/dev/null 2>&1; then
      lpadmin -p PDF -E -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd 2>/dev/null ||
        echo "cups: the PDF queue could not be made"
    fi
    [[ "$(lpstat -d 2>/dev/null)" == *": PDF" ]] || lpadmin -d PDF
    ;;
  stop)
    if [[ -f $pid_file ]]; then
      pid=$(cat "$pid_file")
      if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      fi
      rm -f "$pid_file"
    fi
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
exit 0
