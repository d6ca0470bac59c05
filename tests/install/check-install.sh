#!/usr/bin/env bash
# What a user gets from a build: `cmake --install` into a prefix, or the Debian package that cpack
# makes. Each check runs in a temporary folder of its own and builds nothing; it takes the programs
# and man pages the build already made.
#
# usage: check-install.sh install|package BUILD_DIR VERSION MAN_PAGES(0|1)
set -euo pipefail

mode="$1"
build="$2"
version="$3"
man_pages="$4"

# The programs a user gets, each with the page of the same name. The test programs are not among them.
programs=(kavrion kavrion-convert kavrion-demo vorlan-info vorlan-repair vorlan-export vorlan-bench)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work="$(mktemp -d "${TMPDIR:-/tmp}/kavrion-install-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Lines of $1 that are not in $2 (both sorted lists).
extra() { comm -23 <(printf '%s\n' "$1" | sort) <(printf '%s\n' "$2" | sort) | grep -v '^$' || true; }

expected_files() {
  local prefix="$1" p
  for p in "${programs[@]}"; do
    echo "$prefix/bin/$p"
    if [ "$man_pages" = 1 ]; then echo "$prefix/share/man/man1/$p.1.gz"; fi
  done
}

check_install() {
  local prefix="$work/prefix" manifest="$build/install_manifest.txt" saved=""
  # cmake --install records what it installed in the build folder; keep the record of the user's
  # own install, not this throwaway one.
  if [ -f "$manifest" ]; then
    saved="$work/install_manifest.txt"
    cp "$manifest" "$saved"
  fi
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; return; }
  if [ -n "$saved" ]; then cp "$saved" "$manifest"; else rm -f "$manifest"; fi

  local installed wanted
  installed="$(cd "$work" && find prefix -type f)"
  wanted="$(expected_files prefix)"
  local missing unexpected
  missing="$(extra "$wanted" "$installed")"
  unexpected="$(extra "$installed" "$wanted")"
  [ -z "$missing" ] || fail "not installed: $(echo $missing)"
  [ -z "$unexpected" ] || fail "installed but not a user's program or its page: $(echo $unexpected)"

  local p out status page
  for p in "${programs[@]}"; do
    [ -x "$prefix/bin/$p" ] || continue
    # --help must work from the prefix alone and, for the dialog too, without a display.
    status=0
    out="$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/$p" --help 2>&1)" || status=$?
    [ "$status" -eq 0 ] || fail "$p --help exited with $status, expected 0: $out"
    grep -qE "(^|[ /])$p( |$)" <<<"$out" || fail "$p --help does not name the program: $out"

    [ "$man_pages" = 1 ] || continue
    page="$prefix/share/man/man1/$p.1.gz"
    [ -f "$page" ] || continue
    gzip -t "$page" 2>/dev/null || { fail "$page is not a whole gzip file"; continue; }
    out="$(zcat "$page")"
    local upper="${p^^}"
    grep -qF ".TH $upper \"1\"" <<<"$out" || fail "$p.1.gz has no title line for $upper in section 1"
    grep -qF "\"$p $version\"" <<<"$out" || fail "$p.1.gz does not carry version $version"
    grep -qE "^$p \\\\- [a-z]" <<<"$out" || fail "$p.1.gz has no NAME line '$p \\- ...'"
  done
}

check_package() {
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; return; }
  local debs=("$work"/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "expected one .deb, got: ${debs[*]}"; return; }
  local deb="${debs[0]}"

  local name got_version depends
  name="$(dpkg-deb -f "$deb" Package)"
  got_version="$(dpkg-deb -f "$deb" Version)"
  depends="$(dpkg-deb -f "$deb" Depends)"
  [ "$name" = kavrion ] || fail "package name '$name', expected 'kavrion'"
  [ "$got_version" = "$version" ] || fail "package version '$got_version', expected '$version'"
  # The libraries the programs load come from their Debian packages.
  local lib
  for lib in libavcodec libavformat libswscale libqt6widgets6; do
    grep -qE "(^|, )$lib" <<<"$depends" || fail "Depends does not name $lib: '$depends'"
  done
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package names no maintainer"
  [ "$(dpkg-deb -f "$deb" Section)" = video ] || fail "the package's section is not 'video'"

  local listed files wanted missing unexpected
  listed="$(dpkg-deb -c "$deb")" || { fail "dpkg-deb -c cannot list $deb"; return; }
  # The last field of a regular file's line is its path, as ./usr/...
  files="$(awk '$1 ~ /^-/ { print $NF }' <<<"$listed")"
  wanted="$(expected_files ./usr)"
  missing="$(extra "$wanted" "$files")"
  unexpected="$(extra "$files" "$wanted")"
  [ -z "$missing" ] || fail "not in the package: $(echo $missing)"
  [ -z "$unexpected" ] || fail "in the package but not a user's program or its page: $(echo $unexpected)"
}

case "$mode" in
  install) check_install ;;
  package) check_package ;;
  *) echo "usage: $0 install|package BUILD_DIR VERSION MAN_PAGES" >&2; exit 2 ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all $mode checks passed for: ${programs[*]}"
