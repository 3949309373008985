#!/usr/bin/env bash
# A private Derby network server outside the test build.
#   scripts/derby.sh start DIR   writes DIR/derby.properties (BUILTIN
#                                authentication, one user, 127.0.0.1, a free
#                                port), starts the server, creates the
#                                database and prints the port once it listens
#   scripts/derby.sh stop DIR    shuts it down; the JVM is killed when the
#                                shutdown does not end it within 20 seconds
# DERBY_USER, DERBY_PASSWORD and DERBY_DATABASE (in capitals) name the user
# and the database; defaults dbuser, Secret123, TESTDB. DERBY_CLASSPATH, when
# set, joins the server's class path (classes of Java procedures). The server's output
# goes to DIR/server.log, its process id to DIR/derby.pid.
set -euo pipefail

JAVA=${JAVA:-/usr/bin/java}
JARS=/usr/share/java
CP="$JARS/derby.jar:$JARS/derbynet.jar:$JARS/derbytools.jar:$JARS/derbyclient.jar"
SERVER_CP=$CP${DERBY_CLASSPATH:+:$DERBY_CLASSPATH}
USER_NAME=${DERBY_USER:-dbuser}
PASSWORD=${DERBY_PASSWORD:-Secret123}
DATABASE=${DERBY_DATABASE:-TESTDB}

usage() {
  echo "usage: $0 start DIR | stop DIR" >&2
  exit 2
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 40000))
    if ! listening "$p"; then
      echo "$p"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

port_of() { sed -n 's/^derby\.drda\.portNumber=//p' "$1/derby.properties"; }

start() {
  local dir=$1 port pid
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [[ -f $dir/derby.pid ]] && kill -0 "$(cat "$dir/derby.pid")" 2>/dev/null; then
    echo "a server runs in $dir already (pid $(cat "$dir/derby.pid"))" >&2
    exit 1
  fi
  port=$(free_port)
  umask 077
  cat > "$dir/derby.properties" <<PROPS
derby.connection.requireAuthentication=true
derby.authentication.provider=BUILTIN
derby.user.$USER_NAME=$PASSWORD
derby.drda.host=127.0.0.1
derby.drda.portNumber=$port
PROPS
  (cd "$dir" && exec nohup "$JAVA" -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -Dderby.system.home="$dir" -cp "$SERVER_CP" \
    org.apache.derby.drda.NetworkServerControl start -h 127.0.0.1 -p "$port" > "$dir/server.log" 2>&1 < /dev/null) &
  pid=$!
  echo "$pid" > "$dir/derby.pid"
  for _ in $(seq 1 600); do
    listening "$port" && break
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the server ended; see $dir/server.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! listening "$port"; then
    echo "the server does not listen on $port; see $dir/server.log" >&2
    stop "$dir"
    exit 1
  fi
  # The database, through the server itself.
  if ! printf "connect 'jdbc:derby://127.0.0.1:%s/%s;create=true;user=%s;password=%s';\nexit;\n" \
      "$port" "$DATABASE" "$USER_NAME" "$PASSWORD" |
      (cd "$dir" && "$JAVA" -XX:TieredStopAtLevel=1 -Dij.outfile="$dir/create.log" \
        -Dderby.stream.error.file="$dir/client.log" -cp "$CP" org.apache.derby.tools.ij) \
        > /dev/null 2>&1 || grep -q "ERROR" "$dir/create.log"; then
    echo "cannot create $DATABASE; see $dir/create.log" >&2
    stop "$dir"
    exit 1
  fi
  echo "$port"
}

stop() {
  local dir=$1 port pid
  [[ -f $dir/derby.pid ]] || { echo "no server in $dir" >&2; exit 1; }
  pid=$(cat "$dir/derby.pid")
  port=$(port_of "$dir")
  if kill -0 "$pid" 2>/dev/null; then
    (cd "$dir" && timeout 20 "$JAVA" -cp "$CP" org.apache.derby.drda.NetworkServerControl shutdown -h 127.0.0.1 -p "$port" \
      -user "$USER_NAME" -password "$PASSWORD") >> "$dir/server.log" 2>&1 || true
    for _ in $(seq 1 200); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$dir/derby.pid"
}

[[ $# -eq 2 ]] || usage
case $1 in
  start) start "$2" ;;
  stop) stop "$2" ;;
  *) usage ;;
esac
