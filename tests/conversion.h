// The argument cases of tests/conversion.table, as rows.
#ifndef CONVERSION_H
#define CONVERSION_H

#include "named_row.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rows {

struct Conversion : Named {
	bool has_argument;
	long long value; // what the first argument converts to
	std::vector<std::string> args;
};

inline const std::vector<Conversion> &
conversions()
{
	static const std::vector<Conversion> all = {
#include "conversion_rows.inc"
	};
	return all;
}

}

#endif
