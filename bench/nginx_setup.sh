# shellcheck shell=bash
# Sourced by the whole-process comparisons that download from a local nginx; not run on its own.
# Sets $work, a scratch folder removed on exit (with the nginx stopped first), and $port, a free
# loopback port, and defines start_nginx.

work=$(mktemp -d /tmp/quillix-bench-XXXXXX)
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/nginx"
# A loopback port free at the time of asking.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)

# start_nginx [LOAD_MODULE_LINE] < BLOCKS: runs nginx in the foreground of a background job, with
# the module line, the settings every comparison shares and the http or rtmp BLOCKS read from
# stdin (which listen on $port), and waits until it accepts connections.
start_nginx() {
  {
    [ -z "${1:-}" ] || echo "$1"
    cat <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
CONF
    cat
  } > "$work/nginx/nginx.conf"
  /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  nginx_pid=$!
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
}
