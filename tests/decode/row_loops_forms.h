// The forms of the row loops as a suite's parameter: every form this build
// has, by its place in the table, each skipped where this CPU does not run it.
#ifndef TESTS_DECODE_ROW_LOOPS_FORMS_H
#define TESTS_DECODE_ROW_LOOPS_FORMS_H

#include "decode/row_loops/row_loops.h"

#include <gtest/gtest.h>

#include <string>

namespace decode_test {

class RowLoopsFormTest : public testing::TestWithParam<ULONG> {
protected:
    void SetUp() override
    {
        loops = RowLoopsAt(GetParam());
        ASSERT_NE(loops, nullptr);
        if (!RowLoopsRunHere(loops))
            GTEST_SKIP() << "this CPU does not run the " << loops->name << " row loops";
    }
    const struct RowLoops* loops = nullptr;
};

inline std::string RowLoopsFormName(const testing::TestParamInfo<ULONG>& info)
{
    return RowLoopsAt(info.param)->name;
}

}   // namespace decode_test

#endif
