#!/usr/bin/env bash
# A PostgreSQL 15 cluster of its own for one test run: made with initdb in a private folder,
# listening on a Unix socket in that folder and with TLS on 127.0.0.1 only, its certificate signed
# by a certificate authority made for the run. A test database and role are made in it. `stop`
# ends the server and removes the folder.
#
# The server never runs as root (PostgreSQL refuses to): as root it runs as the system's
# `postgres` user, otherwise as the user running the tests.
#
# The tests learn of it through variables written to $KELVANE_SERVICES_ENV (one `export` a line):
#   KELVANE_TEST_PG_CONNINFO         TLS on localhost, verify-full against KELVANE_TEST_PG_CA
#   KELVANE_TEST_PG_SOCKET_CONNINFO  the Unix socket
#   KELVANE_TEST_PG_PASSWORD         the test role's password (never in a connection string)
#   KELVANE_TEST_PG_CA               the run's certificate authority
#   KELVANE_TEST_PG_OTHER_CA         an authority that did not sign the server's certificate
# Unlike the print spooler, a server that cannot be made fails the run and says why: the tests of
# the second engine would otherwise pass by skipping.
set -uo pipefail
# The settings hold the test role's password, the folder the server's key: the user's alone.
umask 077
env_file=${KELVANE_SERVICES_ENV:-}
bin=/usr/lib/postgresql/15/bin
# Where this run's folder is recorded, beside the tests' settings; the folder itself has a name
# nobody can guess.
state=${env_file:+$env_file.postgres}

fail() {
  echo "postgres: $*" >&2
  exit 1
}
# The lines of a tool's log that say why it failed.
why() { grep -E -i 'error|fatal|could not|denied' "$1" 2>/dev/null | tail -n 3 || tail -n 3 "$1" 2>/dev/null; }

if [[ $(id -u) -eq 0 ]]; then
  [[ ${1:-} != start ]] || id postgres >/dev/null 2>&1 ||
    fail "running as root and there is no 'postgres' user to run the server as"
  as_server() { runuser -u postgres -- "$@"; }
  server_user=postgres
else
  as_server() { "$@"; }
  server_user=$(id -un)
fi

stop() {
  [[ -n $state && -f $state ]] || return 0
  local dir
  dir=$(cat "$state")
  if [[ -n $dir && -d $dir ]]; then
    [[ -f $dir/data/postmaster.pid ]] && as_server "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null 2>&1
    rm -rf --one-file-system "$dir"
  fi
  rm -f "$state"
}

start() {
  [[ -x $bin/initdb && -x $bin/pg_ctl ]] || fail "PostgreSQL 15 is not installed ($bin/initdb); run scripts/setup.sh"
  command -v openssl >/dev/null || fail "openssl is not installed"
  [[ -n $env_file ]] || fail "KELVANE_SERVICES_ENV names no file for the tests' settings"
  stop  # a folder a killed run of the same name left behind
  local began=$SECONDS dir port password
  dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-test-pg.XXXXXX") || fail "no private folder could be made"
  echo "$dir" >"$state"
  trap '[[ $? -eq 0 ]] || stop' EXIT
  mkdir -p "$dir/socket" "$dir/tls"

  # The run's authority, the server's certificate for localhost and 127.0.0.1, and an authority
  # that signed nothing here.
  local tls=$dir/tls key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  {
    openssl req -x509 "${key[@]}" -days 2 -subj "/CN=Kelvane test authority" \
      -keyout "$tls/ca.key" -out "$tls/ca.crt" &&
      openssl req -x509 "${key[@]}" -days 2 -subj "/CN=Kelvane other authority" \
        -keyout "$tls/other-ca.key" -out "$tls/other-ca.crt" &&
      openssl req "${key[@]}" -subj "/CN=localhost" -keyout "$tls/server.key" -out "$tls/server.csr" &&
      printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$tls/server.ext" &&
      openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
        -extfile "$tls/server.ext" -out "$tls/server.crt"
  } >"$dir/openssl.log" 2>&1 || fail "the test certificates could not be made: $(why "$dir/openssl.log")"
  rm -f "$tls/ca.key" "$tls/other-ca.key" "$tls/server.csr"
  chmod 600 "$tls/server.key"
  password=$(openssl rand -hex 24)

  chmod 700 "$dir" "$dir/socket"
  [[ $server_user == "$(id -un)" ]] || chown -R "$server_user:" "$dir"
  as_server "$bin/initdb" -N -D "$dir/data" -U "$server_user" --auth-local=peer --auth-host=reject -E UTF8 \
    --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || fail "initdb failed: $(why "$dir/initdb.log")"
  # The run's own rules: the superuser only through the socket as the server's own user, the test
  # role by password (SCRAM) through the socket or over TLS, nothing unencrypted over TCP.
  as_server tee "$dir/data/pg_hba.conf" >/dev/null <<EOF
local all $server_user peer
local all all scram-sha-256
hostssl all all 127.0.0.1/32 scram-sha-256
host all all 0.0.0.0/0 reject
EOF
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])') ||
    fail "no free port on 127.0.0.1"
  as_server tee -a "$dir/data/postgresql.conf" >/dev/null <<EOF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir/socket'
unix_socket_permissions = 0770
ssl = on
ssl_cert_file = '$tls/server.crt'
ssl_key_file = '$tls/server.key'
ssl_min_protocol_version = 'TLSv1.2'
password_encryption = 'scram-sha-256'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 60
log_destination = 'stderr'
EOF
  as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null 2>&1 ||
    fail "the server did not start: $(why "$dir/server.log")"
  # The role's password goes in through standard input, never on a command line. CREATEROLE, as the
  # role that sets up a centre's people on a real server has it, and CREATEDB: the tests make
  # centres of their own, each a database with its reception and manager roles.
  as_server "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir/socket" -p "$port" -U "$server_user" -d postgres \
    >"$dir/psql.log" 2>&1 <<EOF || fail "the test role and database could not be made: $(why "$dir/psql.log")"
CREATE ROLE kelvane_test LOGIN CREATEROLE CREATEDB PASSWORD '$password';
CREATE DATABASE kelvane_test OWNER kelvane_test TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C.UTF-8' LC_CTYPE 'C.UTF-8';
\c kelvane_test
CREATE EXTENSION pg_trgm;
EOF
  local common="port=$port dbname=kelvane_test user=kelvane_test"
  {
    # The name is what the certificate is checked against; the address spares a name lookup, which a
    # machine without "localhost" in its hosts file cannot make.
    printf 'export KELVANE_TEST_PG_CONNINFO=%q\n' \
      "host=localhost hostaddr=127.0.0.1 $common sslmode=verify-full sslrootcert=$tls/ca.crt"
    printf 'export KELVANE_TEST_PG_SOCKET_CONNINFO=%q\n' "host=$dir/socket $common"
    printf 'export KELVANE_TEST_PG_PASSWORD=%q\n' "$password"
    printf 'export KELVANE_TEST_PG_CA=%q\n' "$tls/ca.crt"
    printf 'export KELVANE_TEST_PG_OTHER_CA=%q\n' "$tls/other-ca.crt"
  } >>"$env_file" || fail "the tests' settings could not be written to $env_file"
  echo "postgres: PostgreSQL 15 on 127.0.0.1:$port and $dir/socket, up in $((SECONDS - began)) s"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
exit 0
