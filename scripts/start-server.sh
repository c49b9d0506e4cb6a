# shellcheck shell=bash disable=SC2034  # its results are for the script that sources it
# Sourced by scripts/soak, scripts/bench, scripts/flood and tests/probe_against_host, not run:
# starts a server on a free port and reads the port from its start line ("... listening on
# ADDRESS:PORT, ...") as the server writes it, through a fifo, waiting at most a bounded time.
# After the start line the server's output keeps flowing into the log, so that a server writing
# more never blocks on a full pipe.
#
# start_server LOG SECONDS COMMAND...
#   server_pid    the server's process id (COMMAND runs in the background)
#   server_port   the port, or empty when no start line came within SECONDS or the server ended
#   server_drain  the process copying the server's output into LOG; it ends when the server's
#                 output closes, so `wait "$server_drain"` after the server's end finishes LOG
# LOG holds every line the server writes, the start line and what came before it too.
start_server() {
  local log=$1 seconds=$2 fifo_dir fd line deadline
  shift 2
  fifo_dir=$(mktemp -d)
  mkfifo "$fifo_dir/output"
  "$@" >"$fifo_dir/output" 2>&1 &
  server_pid=$!
  # Opening the read end waits for the server's shell to open the write end, which it does first.
  exec {fd}<"$fifo_dir/output"
  rm -rf "$fifo_dir"
  server_port=
  : >"$log"
  deadline=$((SECONDS + seconds))
  # `read` takes a fifo a byte at a time, so nothing past the start line is taken from the drain.
  while line=; [ "$SECONDS" -lt "$deadline" ] &&
    IFS= read -r -t "$((deadline - SECONDS))" line <&"$fd"; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ listening\ on\ [^\ ]*:([0-9]+), ]]; then
      server_port=${BASH_REMATCH[1]}
      break
    fi
  done
  # A partial line that the time ran out on.
  [ -z "$server_port" ] && [ -n "$line" ] && printf '%s' "$line" >>"$log"
  cat <&"$fd" >>"$log" &
  server_drain=$!
  exec {fd}<&-
}
