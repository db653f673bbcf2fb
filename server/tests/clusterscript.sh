#!/usr/bin/env bash
# scripts/cluster as a user runs it: start, an account's backup through the balancer (both
# processes answer it), read back by awscli from the store, stop, nothing left running.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ ! -f "$root/server/tests/s3rver/node_modules/s3rver/bin/s3rver.js" ] || [ ! -x /usr/bin/aws ]; then
    echo "SKIPPED: s3rver or awscli is not installed (bash scripts/deps)"
    exit 77
fi
export WRENLET_SERVER=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/wrenlet-cluster-test.XXXXXX")
trap 'bash "$root/scripts/cluster" stop "$dir" >/dev/null 2>&1 || true' EXIT
rmdir "$dir"
url=$(bash "$root/scripts/cluster" start "$dir")
# shellcheck disable=SC1091
. "$dir/cluster.env"

register='{"username":"cluster_user","password":"secret1","email":"c@example.org","deviceId":"pc","deviceName":"PC","platform":"Linux"}'
token=$(curl -sf -H 'Content-Type: application/json' -d "$register" "$url/api/register" \
    | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
head -c 3000000 /dev/urandom >"$dir/archive.zip"
curl -sf -H "Authorization: Bearer $token" -H 'Content-Type: application/octet-stream' \
    --data-binary @"$dir/archive.zip" "$url/api/upload" >/dev/null
name=$(curl -sf -H "Authorization: Bearer $token" "$url/api/uploads" \
    | python3 -c 'import json,sys; print(json.load(sys.stdin)["files"][0]["name"])')
for _ in 1 2; do # one download through each process
    curl -sf -H "Authorization: Bearer $token" -o "$dir/down.zip" "$url/api/download/$name"
    cmp "$dir/archive.zip" "$dir/down.zip"
done
# The balancer hands requests to both processes (a busy machine may send a few in a row to
# one of them, so it is asked until both have answered one).
answered_both() {
    for s in $WRENLET_CLUSTER_SERVERS; do
        # Read whole first: grep -q stops reading early, and pipefail would count curl's
        # broken pipe against the match.
        metrics=$(curl -sf "$s/metrics") || return 1
        grep -q 'requests_total{route="uploads"' <<<"$metrics" || return 1
    done
}
for _ in $(seq 20); do
    answered_both && break
    curl -sf -H "Authorization: Bearer $token" "$url/api/uploads" >/dev/null
done
answered_both || { echo "a server behind the balancer was never asked" >&2; exit 1; }
key=$(psql -qtA "$WRENLET_CLUSTER_DATABASE" -c "SELECT object_key FROM backups")
AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1 \
    AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null \
    /usr/bin/aws --endpoint-url "$WRENLET_CLUSTER_S3" s3 cp "s3://wrenlet/$key" "$dir/stored.zip" >/dev/null
cmp "$dir/archive.zip" "$dir/stored.zip"

pids=$(cat "$dir"/*.pid)
bash "$root/scripts/cluster" stop "$dir"
for pid in $pids; do
    if kill -0 "$pid" 2>/dev/null; then echo "process $pid still runs" >&2; exit 1; fi
done
[ ! -e "$dir" ]
echo "cluster script: 1 passed, 0 failed"
