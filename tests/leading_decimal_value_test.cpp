#include "leading_decimal_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace {

constexpr std::int32_t max32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t min32 = std::numeric_limits<std::int32_t>::min();

struct Row {
	const char *name;
	std::string text;
	std::int32_t value;
};

void
PrintTo(const Row &row, std::ostream *os)
{
	*os << row.name;
}

const Row rows[] = {
	{ "empty", "", 0 },
	{ "plain", "5", 5 },
	{ "letters", "abc", 0 },
	{ "leading_point", ".5", 0 },
	{ "fraction_cut", "3.9", 3 },
	{ "exponent_stops", "1e3", 1 },
	{ "radix_prefix_stops", "0x10", 0 },
	{ "leading_zeros", "007", 7 },
	{ "trailing_text", "12abc", 12 },
	{ "stops_at_space", "2 7", 2 },
	{ "space_tab_plus", "  \t+12xyz", 12 },
	{ "tab", "\t4", 4 },
	{ "lf", "\n4", 4 },
	{ "vt", "\v4", 4 },
	{ "ff", "\f4", 4 },
	{ "cr", "\r4", 4 },
	{ "all_white_space", " \t\n\v\f\r 4", 4 },
	{ "white_space_only", " \t ", 0 },
	{ "backspace_is_not_space", "\b4", 0 },
	{ "so_is_not_space",
	    "\x0e"
	    "4",
	    0 },
	{ "us_is_not_space",
	    "\x1f"
	    "4",
	    0 },
	{ "nel_is_not_space",
	    "\x85"
	    "4",
	    0 },
	{ "nbsp_is_not_space",
	    "\xa0"
	    "4",
	    0 },
	{ "ff_byte_is_not_space",
	    "\xff"
	    "4",
	    0 },
	{ "utf8_nbsp_is_not_space",
	    "\xc2\xa0"
	    "4",
	    0 },
	{ "arabic_indic_digit", "\xd9\xa1", 0 },
	{ "fullwidth_digit", "\xef\xbc\x91", 0 },
	{ "negative", "-42", -42 },
	{ "plus", "+42", 42 },
	{ "minus_zero", "-0", 0 },
	{ "sign_alone", "-", 0 },
	{ "two_signs", "+-5", 0 },
	{ "double_minus", "--5", 0 },
	{ "sign_then_space", "- 5", 0 },
	{ "longest_wait", "4294967", 4294967 },
	{ "max", "2147483647", max32 },
	{ "just_above_max", "2147483648", max32 },
	{ "wraps_to_zero_if_unchecked", "4294967296", max32 },
	{ "far_above_max", "99999999999999999999", max32 },
	{ "min", "-2147483648", min32 },
	{ "just_below_min", "-2147483649", min32 },
	{ "far_below_min", "-99999999999999999999", min32 },
	{ "many_leading_zeros", "00000000000000000000000000000009", 9 },
	{ "saturated_then_text", "99999999999x5", max32 },
};

class LeadingDecimalValue : public testing::TestWithParam<Row> {};

TEST_P(LeadingDecimalValue, Converts)
{
	const Row &row = GetParam();
	EXPECT_EQ(leading_decimal_value(row.text.c_str()), row.value);
}

INSTANTIATE_TEST_SUITE_P(Rows, LeadingDecimalValue, testing::ValuesIn(rows),
    [](const testing::TestParamInfo<Row> &row) { return row.param.name; });

}
