#!/usr/bin/env bash
# The cluster's scale table: bench/presence_load over 1, 2 and 4 nodes (one
# Redis between them when more than one), each at rising update rates, one
# run after the other. Never part of the tests. Usage:
#   bash bench/cluster_scale.sh [build-dir]
# RUNS ("nodes:updates:placement ..."), CLIENTS, SECONDS_RUN, WORKERS change it.
set -euo pipefail
build=${1:-build}
clients=${CLIENTS:-4000}
seconds=${SECONDS_RUN:-8}
workers=${WORKERS:-8}
runs=${RUNS:-"1:6000:spread 1:10000:spread 1:14000:spread 2:12000:spread 2:20000:spread 2:28000:spread 4:20000:spread 4:32000:spread 4:44000:spread 4:20000:same"}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for run in $runs; do
    IFS=: read -r nodes updates placement <<<"$run"
    line=$("$build/bench/presence_load" --clients "$clients" --updates "$updates" \
        --seconds "$seconds" --idle-seconds 2 --workers "$workers" --nodes "$nodes" \
        --placement "$placement" | grep '^RESULT' || true)
    echo "nodes=$nodes placement=$placement load=$(cut -d' ' -f1 /proc/loadavg) ${line#RESULT }"
done
