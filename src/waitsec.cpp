#include <algorithm>
#include <cstdint>

#include "leading_decimal_value.h"
#include "sleep.h"

// The longest wait that fits in a DWORD of milliseconds without being
// the all-bits-set value that means forever.
static constexpr std::int32_t max_seconds = 4294967;

int
main(int argc, char *argv[])
{
	if (argc < 2)
		return 0;

	// Negative counts wait 0, huge ones the longest: never a wrapped wait.
	const std::int32_t seconds =
	    std::clamp(leading_decimal_value(argv[1]), 0, max_seconds);
	Sleep(static_cast<DWORD>(seconds) * 1000);
	return 0;
}
