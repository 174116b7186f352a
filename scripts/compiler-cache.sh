# Sourced by the scripts that compile: when ccache is installed, sets
# `launcher` to the CMake option that compiles through it and exports the
# settings every tree shares; otherwise leaves `launcher` empty.
#
# Checkouts in other directories (a fresh clone, a worktree) share the
# cache: paths below the checkout are hashed relative to it. The trees of a
# test run together need more than ccache's default 5 GB. Depend mode takes
# a compile's dependencies from the compiler's own dependency file, so a
# miss costs the compile alone, not a preprocessor run before it.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_DEPEND=true
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
fi
