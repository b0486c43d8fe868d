#include "leading_decimal_value.h"

#include <stdint.h>

int32_t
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
	const int64_t bound = negative ? -int64_t{ INT32_MIN } : INT32_MAX;
	int64_t magnitude = 0;
	for (; *p >= '0' && *p <= '9'; p++) {
		magnitude = magnitude * 10 + (*p - '0');
		if (magnitude > bound)
			magnitude = bound;
	}

	return static_cast<int32_t>(negative ? -magnitude : magnitude);
}
