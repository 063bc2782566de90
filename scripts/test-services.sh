#!/usr/bin/env bash
# Starts and stops the system services the integration tests use (each test starts its own
# servers on 127.0.0.1; only the print spooler is shared). Harmless when run twice. With
# KELVANE_SERVICES_RUN set to the same name for both, `stop` ends only what that `start` started.
# A service that hands the tests its settings appends `export NAME=VALUE` lines to the file
# $KELVANE_SERVICES_ENV names, which the caller sources before the tests run. A service that cannot
# start fails `start`, after the others have been tried; `stop` ends what did start.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rc=0
case "${1:-}" in
  start)
    for s in "$here"/services/*.sh; do [[ -f "$s" ]] && { bash "$s" start || rc=1; }; done
    ;;
  stop)
    for s in "$here"/services/*.sh; do [[ -f "$s" ]] && bash "$s" stop; done
    ;;
esac
exit $rc
