#!/usr/bin/env bash
# Runs a program of an unpacked root filesystem inside it: chroot to ROOT,
# change to DIR there (coreutils' chroot would stay at /), then run COMMAND.
# Needs root. For the checks of the RPM and of the container image, which run
# their static programs this way where nothing of this system can help them.
#   tools/run_in_root.sh ROOT DIR COMMAND [ARG]...
set -euo pipefail
exec perl -e '
  my ($root, $dir) = splice @ARGV, 0, 2;
  chroot $root or die "chroot $root: $!\n";
  chdir $dir or die "$root: chdir $dir: $!\n";
  exec { $ARGV[0] } @ARGV or die "$root: $ARGV[0]: $!\n";' "$@"
