# Sourced (with $root set to the checkout) by the scripts that install the
# tests' packages or run the tests: the folder into which
# `install-deps.sh test` unpacks the tests' own sshd and gnome-keyring-daemon
# (KESTRO_TEST_TOOLS, told to the tests through the environment), and the
# keyring daemon's folder first on PATH, where the tests look for it.
export KESTRO_TEST_TOOLS="${KESTRO_TEST_TOOLS:-${KESTRO_BUILD_DIR:-$root/build}/test-tools}"
case ":$PATH:" in
  *":$KESTRO_TEST_TOOLS/gnome-keyring/usr/bin:"*) ;;
  *) export PATH="$KESTRO_TEST_TOOLS/gnome-keyring/usr/bin:$PATH" ;;
esac
