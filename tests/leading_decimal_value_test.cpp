/*
 * Runs leading_decimal_value on the first argument of each conversion row that has one, as one
 * named test per row.
 */
#include "conversion.h"
#include "leading_decimal_value.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<rows::Conversion>
with_argument()
{
	std::vector<rows::Conversion> found;
	// Rows without an argument must stay out, since the test reads args[0].
	for (const auto &row : rows::conversions())
		if (row.has_argument)
			found.push_back(row);
	return found;
}

class LeadingDecimalValue : public testing::TestWithParam<rows::Conversion> {};

TEST_P(LeadingDecimalValue, Converts)
{
	const rows::Conversion &row = GetParam();
	EXPECT_EQ(leading_decimal_value(row.args[0].c_str()), row.value);
}

INSTANTIATE_TEST_SUITE_P(Rows, LeadingDecimalValue,
    testing::ValuesIn(with_argument()), rows::row_name<rows::Conversion>);

}
