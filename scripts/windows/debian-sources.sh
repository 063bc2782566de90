#!/usr/bin/env bash
# Makes `apt-get source` work against the archive this machine already installs from: every apt
# source entry of this release gets a deb-src twin in a file of its own. Nothing is done when the
# machine already lists source packages. The archive's address is read from apt's own files, so it
# is never written down here.
set -euo pipefail
out=/etc/apt/sources.list.d/kelvane-windows-src.sources
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")

if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
  exit 0
fi

# One deb822 stanza per entry: the one-line sources.list form is rewritten too.
stanzas() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f && $f != "$out" ]] || continue
    awk -v RS= -v ORS='\n\n' '/(^|\n)Types:[ a-z-]*deb([ \n]|$)/ && !/(^|\n)Enabled: *no/' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    awk '$1 == "deb" {
      i = 2; opts = ""
      if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ }; opts = opts " " $i; i++ }
      printf "Types: deb\nURIs: %s\nSuites: %s\nComponents:", $i, $(i + 1)
      for (j = i + 2; j <= NF; j++) printf " %s", $j
      if (opts ~ /signed-by=/) { match(opts, /signed-by=[^] ]+/); printf "\nSigned-By: %s", substr(opts, RSTART + 10, RLENGTH - 10) }
      printf "\n\n"
    }' "$f"
  done
}

# Only entries of this release's own suites: a third party's archive rarely has sources.
stanzas | awk -v RS= -v ORS='\n\n' -v c="$codename" '
  $0 ~ "Suites:[^\n]*" c {
    sub(/Types:[^\n]*/, "Types: deb-src")
    gsub(/\n#[^\n]*/, "")
    print
  }' >"$out.new"
if [[ ! -s "$out.new" ]]; then
  rm -f "$out.new"
  echo "No apt source of Debian $codename found to take the source packages from." >&2
  exit 1
fi
mv "$out.new" "$out"
echo "  wrote $out ($(grep -c '^Types:' "$out") entries); reading the source lists"
apt-get -q -o DPkg::Lock::Timeout=300 update >/dev/null
