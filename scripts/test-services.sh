#!/usr/bin/env bash
# Starts and stops the system services the integration tests use (each test starts its own
# servers on 127.0.0.1; only the print spooler is shared). Harmless when run twice. With
# KELVANE_SERVICES_RUN set to the same name for both, `stop` ends only what that `start` started.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case "${1:-}" in
  start)
    for s in "$here"/services/*.sh; do [[ -f "$s" ]] && bash "$s" start; done
    ;;
  stop)
    for s in "$here"/services/*.sh; do [[ -f "$s" ]] && bash "$s" stop; done
    ;;
esac
exit 0
