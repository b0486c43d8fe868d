// Checks leading_decimal_value, and the wait the entry routine asks for,
// against strtol in the "C" locale and the documented range rules.
#include "leading_decimal_value.h"
#include "sleep.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

int waitsec_main(int argc, char *argv[]);

namespace {

int calls;
DWORD waited;

}

void
Sleep(DWORD milliseconds)
{
	calls++;
	waited = milliseconds;
}

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	// The argument ends at its first NUL, as an argument vector's does.
	const std::string arg(reinterpret_cast<const char *>(data), size);
	const char *text = arg.c_str();

	using limits = std::numeric_limits<std::int32_t>;
	const long parsed = std::strtol(text, nullptr, 10);
	const auto expected = static_cast<std::int32_t>(
	    std::clamp<long>(parsed, limits::min(), limits::max()));
	if (leading_decimal_value(text) != expected)
		__builtin_trap();

	DWORD expected_wait = 4294967000U;
	if (expected < 0)
		expected_wait = 0;
	else if (expected <= 4294967)
		expected_wait = static_cast<DWORD>(expected) * 1000U;
	char name[] = "waitsec";
	char *argv[] = { name, const_cast<char *>(text), nullptr };
	calls = 0;
	waitsec_main(2, argv);
	if (calls != 1 || waited != expected_wait)
		__builtin_trap();
	return 0;
}
