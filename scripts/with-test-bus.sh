#!/usr/bin/env bash
# Runs a command on a private session bus that can start no service of the
# machine's: its configuration names one service folder, empty unless
# TEST_BUS_SERVICES names a folder of the test's own stand-in services
# (*.service files). The default session configuration would read the
# machine's service files, and on a desktop with portals, a file manager or
# a notification daemon installed, a test's bus would start those instead of
# (or beside) the test's stand-ins; the tests must not depend on what the
# machine has.
set -euo pipefail

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT

services=${TEST_BUS_SERVICES:-$workdir/services}
mkdir -p "$services"
cat >"$workdir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=$workdir</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

status=0
dbus-run-session --config-file="$workdir/session.conf" -- "$@" || status=$?
exit "$status"
