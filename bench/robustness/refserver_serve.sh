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
  serve_registry
}

# Starts the server over the registry and configuration that $OUT already holds (a rerun of the
# checks); sets the same variables.
serve_registry() {
  KEY=$(sed -n 's/^handshake_key=//p' "$OUT/refserver.conf")
  rm -f "$OUT/ports"
  "$BIN/ostrel-refserver" serve --config "$OUT/refserver.conf" --ready-file "$OUT/ports" --quiet 2>"$OUT/refserver.log" &
  SERVER=$!
  trap 'kill $SERVER 2>/dev/null; wait $SERVER 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -s "$OUT/ports" ] && break; sleep 0.1; done
  read -r VPORT APORT <"$OUT/ports"
  SITE="ospid=1;video_ip=127.0.0.1;video_port=$VPORT;audio_ip=127.0.0.1;audio_port=$APORT;apitype=3;file_level=OFF;handshake_key=$KEY"
}

# Registers every original that $OUT/manifest.tsv lists (rows "path reg name ... content-id"),
# from folder $1, each under its content id; what was enrolled goes to $OUT/register.txt.
register_originals() {
  awk -F'\t' '$2 == "reg" && !seen[$3]++ { print $6 "\t" $3 }' "$OUT/manifest.tsv" | while IFS=$'\t' read -r cid name; do
    "$BIN/ostrel-refserver" register --config "$OUT/refserver.conf" --workers 4 --id "$cid" "$1/$name" ||
      echo "ostrel-refserver register refused $name" >&2
  done >"$OUT/register.txt"
}
