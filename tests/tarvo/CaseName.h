#pragma once
// Names table rows after their `name` field in the test listing.
#include <gtest/gtest.h>

#include <string>

struct CaseName {
    template <class P> std::string operator()(const testing::TestParamInfo<P>& info) const {
        return info.param.name;
    }
};
