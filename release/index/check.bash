# release/index/check.bash, sourced by release/check-dist: the index pages, as a person and uscan read them on a host that lists no folders.
# shellcheck shell=bash
check_index() { echo "index: pending"; }
