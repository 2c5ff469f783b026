#!/usr/bin/env bash
# Prints how many compile jobs to run at once: $TESSEL_JOBS, else $CMAKE_BUILD_PARALLEL_LEVEL, else one per
# processor as far as the available memory holds them (a sanitized compile takes up to about 1 GB, a plain one
# about half that).
# Usage: scripts/build-jobs.sh sanitized|plain
set -euo pipefail
for given in "${TESSEL_JOBS:-}" "${CMAKE_BUILD_PARALLEL_LEVEL:-}"; do
  if [ -n "$given" ]; then
    echo "$given"
    exit 0
  fi
done
case "${1:-sanitized}" in
  plain) per_job_mb=512 ;;
  *) per_job_mb=1024 ;;
esac
cpus=$(nproc)
avail_mb=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo 2>/dev/null || true)
jobs=$cpus
if [ -n "$avail_mb" ]; then
  by_memory=$((avail_mb / per_job_mb))
  [ "$by_memory" -ge "$jobs" ] || jobs=$by_memory
fi
[ "$jobs" -ge 1 ] || jobs=1
echo "$jobs"
