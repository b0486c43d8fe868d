# tools/facts.bash, sourced by tools/targets.bash and release/lib/package.bash: every fact of tools/targets.toml and release/release.toml, read by one start of tools/facts.py and kept in arrays (facts_value[PRESET,KEY], facts_field, ...).
# shellcheck shell=bash
facts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "${facts_loaded:-}" != "$facts_dir" ]; then
	facts_key="$facts_dir $(stat -c '%s %y' "$facts_dir/targets.toml" "$facts_dir/../release/release.toml" | tr '\n' ' ')"
	if [ "${WAITSEC_FACTS_KEY:-}" != "$facts_key" ]; then
		WAITSEC_FACTS=$(python3 -S "$facts_dir/facts.py" shell bash) || return 1
		# The scripts this shell starts read the same files' facts without a
		# start of their own; a change to either file, or another tree, reads
		# them again.
		export WAITSEC_FACTS WAITSEC_FACTS_KEY=$facts_key
	fi
	# shellcheck disable=SC2034 # read by the libraries that source this one
	declare -ga facts_keys=() facts_targets=() facts_documents=() facts_licences=()
	# shellcheck disable=SC2034
	declare -gA facts_value=() facts_field=() facts_description=() facts_channels=()
	# shellcheck disable=SC2034
	declare -g facts_host=''
	eval "$WAITSEC_FACTS"
	facts_loaded=$facts_dir
fi
