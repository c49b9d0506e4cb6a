# shellcheck shell=bash disable=SC2034  # its result is for the script that sources it
# Sourced by every script that builds or runs in parallel, not run: sets `jobs`, the number of
# build jobs, test jobs and fuzz workers, from QUORVEL_JOBS, or by default the cores this process
# may run on (nproc, which honours an affinity that taskset set). One setting for every script.
if [ -n "${QUORVEL_JOBS:-}" ]; then
  if ! [[ $QUORVEL_JOBS =~ ^[1-9][0-9]*$ ]]; then
    echo "QUORVEL_JOBS is '$QUORVEL_JOBS': give it a whole number of jobs from 1 up, or unset it" \
      "to use the $(nproc) cores" >&2
    exit 2
  fi
  jobs=$QUORVEL_JOBS
else
  jobs=$(nproc)
fi
