#!/bin/bash
# The updater's download, signature check and extraction of a 50 MiB signed archive from a local http.server,
# side by side with curl, openssl pkeyutl -verify and bsdtar -x on the same files. Goal: within 1.5x.
#   bench/updater_vs_tools.sh ZVTOOL [RUNS]
set -euo pipefail
tool=$1
runs=${2:-3}
work=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
/usr/bin/python3 - <<'PY'
import os, zipfile
with zipfile.ZipFile("update.zip", "w", zipfile.ZIP_STORED) as archive:
    for index in range(50):
        archive.writestr("zevolan/share/blob%02d" % index, os.urandom(1 << 20))
    archive.writestr("zevolan/bin/zevolan", b"#!/bin/sh\n")
PY
openssl genpkey -algorithm ed25519 -out key.pem
openssl pkey -in key.pem -pubout -out public.pem
openssl pkeyutl -sign -inkey key.pem -rawin -in update.zip -out update.sig
signature=$(base64 -w0 update.sig)
# The server picks a free port and writes it down before serving.
/usr/bin/python3 -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.log_message = lambda *a: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
open(sys.argv[1] + "/port.tmp", "w").write(str(server.server_address[1]))
__import__("os").rename(sys.argv[1] + "/port.tmp", sys.argv[1] + "/port")
server.serve_forever()' "$work" 2>/dev/null &
server=$!
for _ in $(seq 1 600); do [ -f port ] && break; sleep 0.05; done
port=$(cat port)
url=http://127.0.0.1:$port
printf '<rss xmlns:sparkle="s"><channel><item><enclosure url="%s/update.zip" length="%s" sparkle:version="2" sparkle:shortVersionString="2" sparkle:edSignature="%s"/></item></channel></rss>' \
    "$url" "$(stat -c %s update.zip)" "$signature" > feed.xml

now() { date +%s.%N; }
best_tool=999999
best_ref=999999
for run in $(seq 1 "$runs"); do
    rm -rf dest ref && mkdir -p dest/zevolan ref
    start=$(now)
    XDG_DATA_HOME=$work/share "$tool" updater install --feed "$url/feed.xml" --build 1 --public-key public.pem \
        --dest dest > out.txt
    end=$(now)
    grep -q "^installed " out.txt || { cat out.txt; exit 1; }
    t=$(echo "$end - $start" | bc)
    start=$(now)
    curl -s -o ref/update.zip "$url/update.zip"
    openssl pkeyutl -verify -pubin -inkey public.pem -rawin -in ref/update.zip -sigfile update.sig > /dev/null
    bsdtar -x -f ref/update.zip -C ref
    end=$(now)
    r=$(echo "$end - $start" | bc)
    echo "run $run: updater ${t}s, curl+openssl+bsdtar ${r}s"
    best_tool=$(echo "if ($t < $best_tool) $t else $best_tool" | bc)
    best_ref=$(echo "if ($r < $best_ref) $r else $best_ref" | bc)
done
echo "best: updater ${best_tool}s, tools ${best_ref}s, ratio $(echo "scale=2; $best_tool / $best_ref" | bc)"
