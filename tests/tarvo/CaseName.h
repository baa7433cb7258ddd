#pragma once
// Names table rows after their `name` field, in the test listing and in
// failure messages (instead of a dump of the row's bytes).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

struct CaseName {
    template <class P> std::string operator()(const testing::TestParamInfo<P>& info) const {
        return info.param.name;
    }
};

template <class Row>
requires requires(const Row& row) {
    row.name;
}
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}
