# Sourced by the robustness scripts: starts a reference server on free ports over $OUT/registry.db
# (made anew) with a fresh handshake key, stopped when the script exits. Sets KEY, SERVER, VPORT,
# APORT and SITE; needs BIN and OUT.
start_refserver() {
  KEY=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
  rm -f "$OUT/registry.db"* "$OUT/ports"
  # The configuration holds the key.
  umask 077
  printf 'video_port=0\naudio_port=0\ndb=%s\nhandshake_key=%s\n' "$OUT/registry.db" "$KEY" >"$OUT/refserver.conf"
  umask 022
  "$BIN/ostrel-refserver" serve --config "$OUT/refserver.conf" --ready-file "$OUT/ports" --quiet 2>"$OUT/refserver.log" &
  SERVER=$!
  trap 'kill $SERVER 2>/dev/null; wait $SERVER 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -s "$OUT/ports" ] && break; sleep 0.1; done
  read -r VPORT APORT <"$OUT/ports"
  SITE="ospid=1;video_ip=127.0.0.1;video_port=$VPORT;audio_ip=127.0.0.1;audio_port=$APORT;apitype=3;file_level=OFF;handshake_key=$KEY"
}
