#include "leading_decimal_value.h"

#include <algorithm>
#include <cstdint>
#include <limits>

std::int32_t
leading_decimal_value(const char *text)
{
	const auto *p = reinterpret_cast<const unsigned char *>(text);

	// Bytes, not the locale: a code page must not make 0xA0 white space.
	while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
		p++;

	const bool negative = *p == '-';
	if (*p == '-' || *p == '+')
		p++;

	// Saturate rather than overflow: the magnitude stops at the bound.
	using limits = std::numeric_limits<std::int32_t>;
	const std::int64_t bound =
	    negative ? -std::int64_t{ limits::min() } : limits::max();
	std::int64_t magnitude = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		magnitude = std::min(magnitude * 10 + (*p - '0'), bound);

	return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}
