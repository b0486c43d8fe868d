# bench/floors.bash, sourced by bench/run: the floors, static PIEs of bench/floor.c with no C library at all.
# shellcheck shell=bash
# floor OUT COMPILER [FLAGS...]: builds one floor.
floor() {
	"$2" -O2 -fPIE -static-pie -nostdlib -Wl,-z,noexecstack "${@:3}" bench/floor.c -o "$1"
}

# cpuids PROGRAM: how many CPUID instructions PROGRAM runs (by gdb, a
# breakpoint on each).
cpuids() {
	CPUID_AT=$(objdump -d "$1" | awk '/\tcpuid/ { sub(":", "", $1); print $1 }') \
	    gdb -q -batch -x bench/cpuid.py --args "$1" 2>/dev/null | tail -n 1
}
