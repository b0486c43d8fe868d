// Table rows derive from Named, which names their tests and prints them.
#ifndef NAMED_ROW_H
#define NAMED_ROW_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace rows {

struct Named {
	const char *name;
};

inline std::ostream &
operator<<(std::ostream &os, const Named &row)
{
	return os << row.name;
}

template <class Row>
std::string
row_name(const testing::TestParamInfo<Row> &info)
{
	return info.param.name;
}

}

#endif
