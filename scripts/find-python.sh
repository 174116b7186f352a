#!/usr/bin/env bash
# Prints the path of a CPython 3.12 or later interpreter, or fails with a clear
# message. $KESTRO_PYTHON, when set, is the one to use. Otherwise the first
# usable of: pyenv's chosen interpreter, python3 on PATH, python3.NN on PATH,
# pyenv's installed versions; among versions the oldest usable comes first,
# so a machine with several builds against the same one each time.
# With --newest: the newest usable of the same candidates instead (the one
# CI also builds against once); $KESTRO_PYTHON plays no part then.
set -euo pipefail
newest=0
if [ "${1:-}" = --newest ]; then newest=1; fi

# Exit status 0 when "$1" runs and is CPython 3.12 or later.
usable() {
  [ -n "$1" ] && [ -x "$1" ] && "$1" -c 'import sys
sys.exit(0 if sys.implementation.name == "cpython" and sys.version_info >= (3, 12) else 1)' 2>/dev/null
}

# How to get an interpreter, after the error that says none was found.
how_to_get_one() {
  echo "  Where the distribution has none (Debian 12 has 3.11), install one with pyenv (\`pyenv install 3.12\`)" >&2
  echo "  or build one from a python.org source release, then put it on PATH or name it in KESTRO_PYTHON." >&2
  echo "  README.md (\"Build and test\") says how to get pyenv and which packages building CPython needs." >&2
}

if [ "$newest" = 0 ] && [ -n "${KESTRO_PYTHON:-}" ]; then
  if usable "$KESTRO_PYTHON"; then echo "$KESTRO_PYTHON"; exit 0; fi
  echo "error: KESTRO_PYTHON=$KESTRO_PYTHON is not a CPython 3.12 or later" >&2
  how_to_get_one
  exit 1
fi

cands=()
pyenv_root="${PYENV_ROOT:-$HOME/.pyenv}"
# pyenv's shims on PATH each start pyenv itself (about a second on a busy
# machine), and stand for interpreters that its versions below list anyway.
add_from_path() {
  local found
  found=$(command -v "$1" 2>/dev/null) || return 0
  case "$found" in "$pyenv_root"/shims/*) return 0 ;; esac
  cands+=("$found")
}
if command -v pyenv >/dev/null 2>&1; then cands+=("$(pyenv which python3 2>/dev/null || true)"); fi
add_from_path python3
for minor in $(seq 12 40); do add_from_path "python3.$minor"; done
versions="$pyenv_root/versions"
if [ -d "$versions" ]; then
  while IFS= read -r v; do cands+=("$versions/$v/bin/python3"); done \
    < <(ls "$versions" | grep -E '^3\.[0-9]+\.[0-9]+$' | sort -t. -k2,2n -k3,3n)
fi

if [ "$newest" = 1 ]; then
  best="" best_version=""
  for cand in "${cands[@]}"; do
    if usable "$cand"; then
      version=$("$cand" -c 'import sys; print("%05d.%05d.%05d" % sys.version_info[:3])')
      if [[ "$version" > "$best_version" ]]; then best=$cand best_version=$version; fi
    fi
  done
  if [ -n "$best" ]; then echo "$best"; exit 0; fi
fi
for cand in "${cands[@]}"; do
  if usable "$cand"; then
    echo "$cand"
    exit 0
  fi
done
echo "error: CPython 3.12 or later not found (looked at pyenv, python3 and python3.NN on PATH, and pyenv's versions)" >&2
how_to_get_one
exit 1
