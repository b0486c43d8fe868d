#include <stdint.h>

#include "leading_decimal_value.h"
#include "sleep.h"

// The longest wait that fits in a DWORD of milliseconds without being
// the all-bits-set value that means forever.
static constexpr int32_t max_seconds = 4294967;

// waitsec [seconds]: waits that many whole seconds in one Sleep call.
int
main(int argc, char *argv[])
{
	if (argc < 2)
		return 0;

	// Negative counts wait 0, huge ones the longest: never a wrapped wait.
	int32_t seconds = leading_decimal_value(argv[1]);
	if (seconds < 0)
		seconds = 0;
	else if (seconds > max_seconds)
		seconds = max_seconds;
	Sleep(static_cast<DWORD>(seconds) * 1000);
	return 0;
}
