#!/usr/bin/env bash
# The monitoring service's systemd unit: systemd-analyze verify finds nothing
# to say about an instance of it (running this build's korvane-cli), it runs
# as the korvane user with its state and logs where the package expects them,
# and the example configuration is one korvane-cli reads.
# Usage: test_monitor_unit.sh SOURCE_DIR BIN_DIR
set -euo pipefail
source_dir=$1 bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_STATE_HOME="$work/home/.local/state"
mkdir -p "$HOME"

template=$source_dir/res/linux/systemd/korvane-monitor@.service.in
sed "s|@KORVANE_BINDIR@|$bin|g" "$template" >"$work/korvane-monitor@.service"
unit=$work/korvane-monitor@.service

# An instance of the template, as `systemctl start korvane-monitor@line3` makes
# one. Its documentation is a manual page this machine may not have installed.
out=$(systemd-analyze verify --man=no "$work/korvane-monitor@line3.service" 2>&1) ||
  { echo "systemd-analyze verify failed:" >&2; echo "$out" >&2; exit 1; }
[[ -z "$out" ]] || { echo "systemd-analyze verify has something to say:" >&2; echo "$out" >&2; exit 1; }

for line in \
  "ExecStart=$bin/korvane-cli monitor --config /etc/korvane/monitor/%i.conf" \
  "User=korvane" "StateDirectory=korvane" "Environment=XDG_STATE_HOME=%S/korvane" "LogsDirectory=korvane" \
  "Restart=on-failure" "KillSignal=SIGTERM" "StandardOutput=journal" "StandardError=journal" \
  "NoNewPrivileges=yes" "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" "WantedBy=multi-user.target"; do
  grep -qxF -- "$line" "$unit" || { echo "the unit lacks the line: $line" >&2; exit 1; }
done
# Its exposure as systemd rates it: "OK" or better, not "MEDIUM", "EXPOSED" or "UNSAFE".
rating=$(systemd-analyze security --offline=yes "$work/korvane-monitor@line3.service" 2>&1 | tail -n 1)
[[ $rating == *" OK "* || $rating == *" SAFE "* ]] || { echo "the unit is rated: $rating" >&2; exit 1; }

# The example configuration is read as it is: with a log of the test's own and
# a PLC port nobody listens on, the run gets as far as the connection (exit 6).
example=$source_dir/res/linux/systemd/example.conf.sample
code=0
"$bin/korvane-cli" monitor --config "$example" --address 127.0.0.1 --port 9 --log "$work/logs/" \
  >"$work/out" 2>"$work/err" || code=$?
[[ $code -eq 6 ]] || { echo "korvane-cli with the example configuration: exit $code" >&2; cat "$work/err" >&2; exit 1; }
echo "monitoring unit: verified, rated ${rating##*: }; the example configuration reads"
