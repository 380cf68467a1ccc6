#!/bin/sh
# A false console for the remote console, run by socat once per connection. The connection on which
# the 28 bytes of the proof arrive is the command connection; the one that stays silent is the status
# connection (the remote console never writes there). Written from the protocol's byte tables alone.
# $SCENARIO picks the behaviour; $DIR is the test's folder.

# Four bytes, little-endian, of the number $1.
le32() {
  n=$1
  for i in 1 2 3 4; do
    printf "\\$(printf %03o $((n % 256)))"
    n=$((n / 256))
  done
}

# A whole push of the text $1 (printf escapes) into the file $2.
push_file() {
  printf "$1" > "$2.text"
  le32 "$(wc -c < "$2.text")" > "$2"
  cat "$2.text" >> "$2"
}

row() { printf '%s\\r\\n%s\\r\\nt\\r\\n2026-1-1,0:00:00\\r\\n%s\\r\\n0,0,1\\r\\n0,1\\r\\n0,2\\r\\n' "$1" "u$1" "$2"; }

probe="$DIR/probe.$$"
timeout 3 head -c 28 > "$probe" || true
if [ -s "$probe" ]; then
  # The command connection: the proof, then the login answer.
  mv "$probe" "$DIR/proof"
  case "$SCENARIO" in
    refuse) exit 0 ;;
    silent) cat > /dev/null; exit 0 ;;
  esac
  printf '11'
  # The status query: kind 0, code 8, length 0; the reply {1, 8, 9} "1\r\n1\r\n0\r\n".
  head -c 6 > "$DIR/query"
  printf '\001\010\011\000\000\0001\r\n1\r\n0\r\n'
  if [ "$SCENARIO" = ends ]; then
    # Every command 11 gets its plain reply; each line received is kept in the order of arrival.
    while head -c 6 > "$DIR/head" && [ -s "$DIR/head" ]; do
      head -c "$(($(od -An -tu1 -j2 -N1 "$DIR/head")))" >> "$DIR/ended"
      printf '\001\013\000\000\000\000'
    done
    exit 0
  fi
  if [ "$SCENARIO" = code12 ]; then
    # Command 11 with its line: a reply that answers another command.
    head -c 6 > "$DIR/command11.head"
    head -c "$(($(od -An -tu1 -j2 -N1 "$DIR/command11.head")))" > "$DIR/command11.line"
    printf '\001\014\000\000\000\000'
  fi
  cat > /dev/null
  exit 0
fi

# The status connection.
rm -f "$probe"
case "$SCENARIO" in
  oversize)
    printf '\377\377\377\377xxxx'
    ;;
  pushes)
    push_file "1M\\r\\n$(row 10.0.0.5 0:00:10)$(row 10.0.0.6 0:00:10)" "$DIR/a"
    push_file "1M\\r\\n$(row 10.0.0.6 0:00:13)$(row 10.0.0.7 0:00:01)" "$DIR/b"
    push_file "2M\\r\\n$(row 10.0.0.7 0:00:04)$(row 10.0.0.8 0:00:01)$(row 10.0.0.8 9:99:99)" "$DIR/c"
    # One push in three writes, then two pushes in one write.
    head -c 3 "$DIR/a"; sleep 0.1
    tail -c +4 "$DIR/a" | head -c 20; sleep 0.1
    tail -c +24 "$DIR/a"; sleep 0.1
    cat "$DIR/b" "$DIR/c"
    ;;
  ends)
    push_file "\\r\\n$(row 10.14.3.1 0:00:10)$(row 10.14.3.2 0:00:10)$(row 10.14.3.3 0:00:10)" "$DIR/a"
    cat "$DIR/a"
    ;;
  code12)
    push_file "\\r\\n$(row 10.0.0.5 0:00:10)" "$DIR/a"
    cat "$DIR/a"
    ;;
esac
cat > /dev/null
